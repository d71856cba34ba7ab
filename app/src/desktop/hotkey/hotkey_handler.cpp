/*
 * Holds the two shared press flags and the production wiring of the press handler.
 * handle_hotkey_event puts the globals, the steady clock, is_recording and an emitter spawner into
 * a HotkeyPressContext. handle_hotkey_press_event then drops releases (clearing held), repeats and
 * presses inside the guard window; an accepted press starts a detached emitter for the event
 * chosen at that moment.
 */
#include "hotkey_handler.hpp"

#include "log_targets.hpp"
#include "desktop/pill/overlay.hpp"

#include <shell/log.hpp>

#include <system_error>
#include <thread>
#include <utility>

namespace tamberlo::commands {

Guarded<bool> HOTKEY_HELD;
Guarded<std::optional<HotkeyInstant>> LAST_HOTKEY_TRIGGER;

namespace {

// The App is taken by value, so the sink holds its own copy while it runs on the detached emitter
// thread.
HotkeyEventSink app_event_sink(shell::App app) {
    return [app](std::string_view event) mutable {
        // Emitting to every window cannot fail here: the payload is null, and a window without a
        // listener simply does not hear it.
        app.emit(event, nullptr);
        return std::expected<void, std::string>{};
    };
}

}  // namespace

void handle_hotkey_press_event(const HotkeyPressContext& context, const ParsedHotkey& hotkey,
                               shell::plugins::ShortcutState state) {
    if (state == shell::plugins::ShortcutState::Released) {
        context.held.set(false);
        return;
    }
    // A press that finds the flag set repeats one whose release has not arrived yet.
    bool repeat = context.held.with([](bool& held) { return std::exchange(held, true); });
    if (repeat) return;

    shell::log::info(log_target::hotkey, "Hotkey event received: {}", shell::plugins::to_debug_string(hotkey));

    // The window counts from the last accepted press only: presses at 0, 300 and 600 ms accept 0
    // and 600, because the rejected one at 300 leaves the time unchanged. A rejected press still
    // leaves held set until its release.
    bool guarded = context.last_trigger.with([&](std::optional<HotkeyInstant>& last) {
        auto now = context.instant_now();
        if (last && std::chrono::duration_cast<std::chrono::milliseconds>(now - *last) < kHotkeyRepeatGuard)
            return true;
        last = now;
        return false;
    });
    if (guarded) return;

    // Recording state is read at the press, not when the emitter fires 100 ms later.
    bool recording = context.is_recording();
    bool starting = !recording;
    shell::log::info(log_target::hotkey, "Hotkey: IS_RECORDING={} → starting={}", recording, starting);
    context.start_emitter(starting);
    shell::log::info(log_target::hotkey, "Hotkey: {} (Windows/Linux)",
                     recording ? "Stop recording" : "Start recording");
}

void handle_hotkey_event(shell::App& app, const ParsedHotkey& hotkey, shell::plugins::ShortcutState state) {
    HotkeyPressContext context{
        HOTKEY_HELD,
        LAST_HOTKEY_TRIGGER,
        &HotkeyClock::now,
        &is_recording,
        [&app](bool starting) { spawn_hotkey_emitter(app_event_sink(app), starting); },
    };
    handle_hotkey_press_event(context, hotkey, state);
}

void emit_hotkey_event(const HotkeyEventSink& sink, bool starting) {
    std::this_thread::sleep_for(kHotkeyEmitDelay);
    std::string_view event = starting ? "hotkey-start-recording" : "hotkey-stop-recording";
    if (auto sent = sink(event); sent)
        shell::log::info(log_target::hotkey, "Hotkey: emitted {}", event);
    else
        shell::log::error(log_target::hotkey, "Hotkey: failed to emit {}: {}", event, sent.error());
}

void spawn_hotkey_emitter(HotkeyEventSink sink, bool starting) {
    try {
        // The detached thread owns the moved sink and is never joined. std::thread reports a
        // failed start with std::system_error.
        std::thread(emit_hotkey_event, std::move(sink), starting).detach();
    } catch (const std::system_error& failure) {
        shell::log::fatal(std::string("failed to spawn the hotkey emitter thread: ") + failure.what());
    }
}

// Only the held flag is reset; the last trigger time stays, so a press inside the guard window is
// still dropped afterwards.
void clear_hotkey_held() { HOTKEY_HELD.set(false); }

}  // namespace tamberlo::commands
