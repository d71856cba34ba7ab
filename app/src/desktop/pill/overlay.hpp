#pragma once
// The recording pill: a small window at the lower right of the primary monitor that floats above
// everything, never takes the focus and lets clicks through. Showing and hiding it also sets the
// process-wide recording flag that the hotkey handler reads to choose between start and stop.
#include "desktop/monitor.hpp"

#include <shell/app.hpp>

#include <expected>
#include <optional>
#include <string>

namespace tamberlo::commands {

void set_is_recording(bool recording);
bool is_recording();

// Where the pill goes: 20 logical pixels from the right edge and 66 from the bottom edge of the
// monitor's full area (the window is 200 x 48), or (1800, 1000) without a monitor.
LogicalPoint overlay_position(const std::optional<MonitorMetrics>& monitor);

// Event-loop thread: creates the hidden window "overlay"; logs and returns the shell's error on failure.
std::expected<void, std::string> create_overlay_window(shell::App& app);

// Any thread. Shows the pill and sets the recording flag; the shell's error text when it cannot be shown.
std::expected<void, std::string> show_overlay(shell::App& app);
// Any thread. Hides the pill and clears the recording flag; the shell's error text when it cannot be hidden.
std::expected<void, std::string> hide_overlay(shell::App& app);
// Any thread. Clears the recording and held-hotkey flags and hides the pill; never fails.
void reset_recording_state(shell::App& app);

}  // namespace tamberlo::commands
