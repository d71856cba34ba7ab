/*
 * Finds the window labelled "panel" and shows it, or creates it at a computed position when there
 * is none, all inside one event-loop task. Hiding also acts only on an existing window. The
 * position is computed only on the creation path, and it is logged after the task with the same
 * clamping the window received.
 */
#include "panel.hpp"

#include "log_targets.hpp"

#include <shell/log.hpp>

namespace tamberlo::commands {

namespace {

constexpr char kLabel[] = "panel";

shell::WindowOptions panel_window_options(LogicalPoint position) {
    shell::WindowOptions options;
    options.label = kLabel;
    options.page = "panel.html";
    options.title = "Tamberlo Panel";
    options.size = {380, 240};
    options.min_size = shell::Size{300, 160};
    options.position = to_window_position(position);
    options.resizable = true;  // undecorated: the shell gives it edge bands to resize by
    options.visible = true;
    options.transparent = true;
    options.decorated = false;
    options.always_on_top = true;
    options.focus = false;        // never steals the focus when it appears...
    options.accept_focus = true;  // ...but takes it when the user clicks into it
    options.skip_taskbar = true;
    return options;
}

}  // namespace

LogicalPoint panel_position(const std::optional<MonitorMetrics>& monitor, std::optional<double> x,
                            std::optional<double> y) {
    LogicalPoint position{1400, 600};
    // With a 1920 x 1080 monitor at scale 1 this gives (1500, 680); a caller's x of 10 then makes
    // it (10, 680).
    if (monitor) position = {monitor->logical_width() - 420, monitor->logical_height() - 400};
    if (x) position.x = *x;
    if (y) position.y = *y;
    return position;
}

std::expected<void, std::string> show_translation_panel(shell::App& app, std::optional<double> x,
                                                        std::optional<double> y) {
    std::expected<void, std::string> result;
    // Stays empty when an existing window was reused or creation failed, so only a fresh creation
    // is logged.
    std::optional<LogicalPoint> created_at;
    // One task on the event-loop thread: finding, showing and creating cannot interleave with a close.
    app.run_on_main([&] {
        if (auto window = app.window(kLabel)) {
            if (!window->is_visible()) window->show_without_focus();
            return;
        }
        auto position = panel_position(primary_monitor_metrics(app), x, y);
        if (auto window = app.create_window(panel_window_options(position)); !window)
            result = std::unexpected(window.error());
        else
            created_at = position;
    });
    if (created_at) {
        // to_window_position clamps the same way, so the log shows where the window really went:
        // an x of 40000 is logged as 32767.
        auto used = clamp_to_screen_range(*created_at);
        shell::log::info(log_target::panel, "Translation panel created at ({}, {})", used.x, used.y);
    }
    return result;
}

std::expected<void, std::string> hide_translation_panel(shell::App& app) {
    app.run_on_main([&] {
        if (auto window = app.window(kLabel)) window->hide();
    });
    // Hiding has no failure path: a missing window is simply left alone.
    return {};
}

}  // namespace tamberlo::commands
