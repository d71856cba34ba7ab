#pragma once
// The floating translation panel: created on first use, then only shown and hidden, so its page keeps
// its content and the user's placement. A panel closed by other means is created anew on the next show.
#include "desktop/monitor.hpp"

#include <shell/app.hpp>

#include <expected>
#include <optional>
#include <string>

namespace tamberlo::commands {

// Where a new panel goes: each coordinate the caller gave, else 40 logical pixels from the monitor's
// right edge and 160 above its bottom edge (the panel is 380 x 240), or (1400, 600) without a monitor.
LogicalPoint panel_position(const std::optional<MonitorMetrics>& monitor, std::optional<double> x,
                            std::optional<double> y);

// Any thread. Shows the panel (creating it when there is none); an existing panel is not moved.
std::expected<void, std::string> show_translation_panel(shell::App& app, std::optional<double> x,
                                                        std::optional<double> y);
// Any thread. Hides the panel when there is one.
std::expected<void, std::string> hide_translation_panel(shell::App& app);

}  // namespace tamberlo::commands
