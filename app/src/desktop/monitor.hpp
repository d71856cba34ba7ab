#pragma once
// The primary monitor as the small windows place themselves on it: its physical size and scale.
#include <shell/app.hpp>

#include <algorithm>
#include <optional>

namespace tamberlo::commands {

struct MonitorMetrics {
    double physical_width = 0;
    double physical_height = 0;
    double scale = 1;

    double logical_width() const { return physical_width / scale; }
    double logical_height() const { return physical_height / scale; }
};

struct LogicalPoint {
    double x = 0;
    double y = 0;
};

// Event-loop thread only.
inline std::optional<MonitorMetrics> primary_monitor_metrics(shell::App& app) {
    auto monitor = app.primary_monitor();
    if (!monitor) return std::nullopt;
    double scale = monitor->scale_factor;
    return MonitorMetrics{monitor->size.width * scale, monitor->size.height * scale, scale};
}

// X11 positions are 16-bit: anything beyond cannot be shown, and converting a huge or non-finite double
// to an integer is undefined, so positions are clamped into that range first.
inline LogicalPoint clamp_to_screen_range(LogicalPoint point) {
    auto clamp = [](double value) { return value == value ? std::clamp(value, -32768.0, 32767.0) : 0.0; };
    return {clamp(point.x), clamp(point.y)};
}

inline shell::Position to_window_position(LogicalPoint point) {
    auto clamped = clamp_to_screen_range(point);
    return {static_cast<int>(clamped.x), static_cast<int>(clamped.y)};
}

}  // namespace tamberlo::commands
