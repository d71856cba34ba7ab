#pragma once
// Text insertion into the focused application (clipboard, then the paste key combination), behind a
// process-wide guard that refuses an insertion less than 3000 ms after the last accepted one.
#include "key_simulator.hpp"

#include <shell/app.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlo::commands {

using Instant = std::chrono::steady_clock::time_point;

// Remembers when the last insertion was accepted. The decision and the update happen under one lock,
// so of two requests arriving together exactly one is accepted.
class PasteGuard {
public:
    using Clock = std::function<Instant()>;
    static constexpr std::chrono::milliseconds kRepeatWindow{3000};

    PasteGuard();
    explicit PasteGuard(Clock now);

    // true: accepted, and this moment is now the last accepted one; false: refused, nothing changed.
    // The elapsed time is counted in whole milliseconds, fractions dropped.
    bool try_accept();

private:
    Clock m_now;
    std::mutex m_mutex;
    std::optional<Instant> m_last;
};

// The one guard of the process, shared by the "type_text" command and the native pipeline.
extern PasteGuard LAST_PASTE;

// What an insertion needs from the desktop; tests put fakes in.
struct PasteServices {
    std::function<std::expected<void, std::string>(std::string_view text)> write_clipboard;
    std::function<Instant()> now;
    std::function<void(std::chrono::milliseconds)> sleep_for;
    std::function<std::expected<KeySimulator, std::string>()> open_key_simulator;
    // Waits while a page records a key combination and keeps any recording from starting until the
    // answer is let go: our Control+V would be recorded as the user's. Absent: nothing to wait for.
    std::function<std::shared_ptr<void>()> wait_for_key_turn;
};

// The services of the running app: the clipboard plug-in, a real sleep and an XTest simulator.
PasteServices desktop_paste_services(shell::App& app);

// The insertion itself: the keyboard's turn, guard, clipboard, 100 ms for the clipboard owner to settle,
// then Control+V. The turn is held until the simulator is closed, so its keys are all sent by then.
// The simulator is opened within those 100 ms, so only the key events follow the wait. It is closed on
// every path that opened it, which lets go of every key it still holds.
std::expected<bool, std::string> insert_text(PasteGuard& guard, const PasteServices& services, std::string_view text);

// true: the text was placed on the clipboard and the keys were sent; false: the repeat guard refused
// it and nothing was done; otherwise the failure's text. Callable from any thread.
std::expected<bool, std::string> paste_text(shell::App& app, std::string_view text);

// "type_text": the boolean of paste_text as the command's JSON answer, or its error text unchanged.
std::expected<shell::Json, std::string> type_text_command(shell::App& app, std::string_view text);

}  // namespace tamberlo::commands
