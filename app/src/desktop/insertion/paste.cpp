#include "paste.hpp"

#include "log_targets.hpp"

#include <plugins/clipboard.hpp>
#include <plugins/global_shortcut.hpp>
#include <shell/log.hpp>

#include <thread>
#include <utility>

namespace tamberlo::commands {

namespace {

// Long enough for the clipboard's new owner to be announced before the target asks for the content.
constexpr std::chrono::milliseconds kClipboardSettle{100};

Instant steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

PasteGuard LAST_PASTE;

PasteGuard::PasteGuard() : m_now(steady_now) {}

PasteGuard::PasteGuard(Clock now) : m_now(std::move(now)) {}

bool PasteGuard::try_accept() {
    std::lock_guard lock(m_mutex);
    Instant now = m_now();
    if (m_last && std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_last) < kRepeatWindow) return false;
    m_last = now;
    return true;
}

PasteServices desktop_paste_services(shell::App& app) {
    PasteServices services;
    services.write_clipboard = [app](std::string_view text) mutable -> std::expected<void, std::string> {
        auto* clipboard = app.plugin<shell::plugins::ClipboardPlugin>();
        if (!clipboard) return std::unexpected(std::string("the clipboard plug-in is not registered"));
        return clipboard->write_text(app, text);
    };
    services.now = steady_now;
    services.sleep_for = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    services.open_key_simulator = [] { return open_x11_key_simulator(); };
    services.wait_for_key_turn = [app]() mutable -> std::shared_ptr<void> {
        auto* shortcuts = app.plugin<shell::plugins::GlobalShortcutPlugin>();
        if (!shortcuts) return nullptr;
        return std::make_shared<shell::plugins::KeySequenceTurn>(shortcuts->wait_for_key_sequence_turn());
    };
    return services;
}

std::expected<bool, std::string> insert_text(PasteGuard& guard, const PasteServices& services, std::string_view text) {
    // Before the guard, so that the moment it keeps is when the keys went out, not when a recording
    // began to hold them back.
    std::shared_ptr<void> turn = services.wait_for_key_turn ? services.wait_for_key_turn() : nullptr;
    // The moment is taken before anything is tried, so a failed attempt still holds off the next ones.
    if (!guard.try_accept()) {
        shell::log::info(log_target::paste, "Paste debounced - ignoring duplicate request");
        return false;
    }
    if (auto written = services.write_clipboard(text); !written) return std::unexpected(written.error());
    const Instant written_at = services.now();
    // Opening the display connection and reading the keymap take round trips to the X server: they
    // happen while the clipboard settles, not after.
    auto simulator = services.open_key_simulator();
    if (!simulator) return std::unexpected(simulator.error());
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(services.now() - written_at);
    if (spent < kClipboardSettle) services.sleep_for(kClipboardSettle - spent);
    std::expected<void, std::string> failed;
    if (auto pressed = simulator->press(Key::Control); !pressed)
        failed = std::unexpected("key press: " + pressed.error());
    else if (auto clicked = simulator->click(Key::V); !clicked)
        failed = std::unexpected("key click: " + clicked.error());
    else if (auto released = simulator->release(Key::Control); !released)
        failed = std::unexpected("key release: " + released.error());
    simulator->close();
    if (!failed) return std::unexpected(failed.error());

    shell::log::info(log_target::paste, "Pasted the text through the key simulator (Control+V, {} bytes)", text.size());
    return true;
}

std::expected<bool, std::string> paste_text(shell::App& app, std::string_view text) {
    return insert_text(LAST_PASTE, desktop_paste_services(app), text);
}

std::expected<shell::Json, std::string> type_text_command(shell::App& app, std::string_view text) {
    auto inserted = paste_text(app, text);
    if (!inserted) return std::unexpected(inserted.error());
    return shell::Json(*inserted);
}

}  // namespace tamberlo::commands
