#pragma once
// The hotkey press handler: turns presses of the system-wide hotkey into "hotkey-start-recording" or
// "hotkey-stop-recording" for every window, chosen by the recording flag at the moment of the press.
// Repeats while the keys are held, and presses within 500 ms of the last accepted one, are ignored.
#include "guarded.hpp"
#include "hotkey_config.hpp"

#include <plugins/global_shortcut.hpp>
#include <shell/app.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlo::commands {

using HotkeyClock = std::chrono::steady_clock;
using HotkeyInstant = HotkeyClock::time_point;

inline constexpr std::chrono::milliseconds kHotkeyRepeatGuard{500};
inline constexpr std::chrono::milliseconds kHotkeyEmitDelay{100};

// True from a press that found it false until that press's release (or a reset of the recording state).
extern Guarded<bool> HOTKEY_HELD;
// When the last press that passed the 500 ms guard happened; nothing clears it.
extern Guarded<std::optional<HotkeyInstant>> LAST_HOTKEY_TRIGGER;

// What a press depends on besides the two flags; the application's own in production.
struct HotkeyPressContext {
    Guarded<bool>& held;
    Guarded<std::optional<HotkeyInstant>>& last_trigger;
    std::function<HotkeyInstant()> instant_now;
    std::function<bool()> is_recording;
    // Starts the emitter for an accepted press without waiting for it.
    std::function<void(bool starting)> start_emitter;
};

void handle_hotkey_press_event(const HotkeyPressContext& context, const ParsedHotkey& hotkey,
                               shell::plugins::ShortcutState state);

// The shortcut plug-in's handler: presses on the event-loop thread, releases on any thread.
void handle_hotkey_event(shell::App& app, const ParsedHotkey& hotkey, shell::plugins::ShortcutState state);

// Sends one event (payload null) to every window, or says why it could not.
using HotkeyEventSink = std::function<std::expected<void, std::string>(std::string_view event)>;

// The emitter's body: waits 100 ms, sends "hotkey-start-recording" (starting) or
// "hotkey-stop-recording" through the sink (the application's: to every window) and logs it. A press
// arrives while its keys are still down, and a quick press is let go within about 100 ms: the wait puts
// what the page does with the event (starting the microphone; after a stop, the upload that ends in
// Control+V) after that release, so the keys' clicks stay out of the start of the recording and no
// modifier of the combination is still down when a fast answer is pasted. It runs on the emitter's own
// thread: the event loop, which delivers the release, is never held.
void emit_hotkey_event(const HotkeyEventSink& sink, bool starting);

// Runs emit_hotkey_event on a detached thread of its own; a thread that cannot start ends the process.
void spawn_hotkey_emitter(HotkeyEventSink sink, bool starting);

// "reset_recording_state": a lost release must not block the hotkey for good.
void clear_hotkey_held();

}  // namespace tamberlo::commands
