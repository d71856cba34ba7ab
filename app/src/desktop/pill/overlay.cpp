#include "overlay.hpp"

#include "desktop/hotkey/hotkey_handler.hpp"
#include "log_targets.hpp"

#include <shell/log.hpp>

#include <mutex>

namespace tamberlo::commands {

namespace {

std::mutex IS_RECORDING_MUTEX;
bool IS_RECORDING = false;

constexpr char kLabel[] = "overlay";

shell::WindowOptions overlay_window_options(LogicalPoint position) {
    shell::WindowOptions options;
    options.label = kLabel;
    options.page = "overlay.html";
    options.title = "Tamberlo Pill";
    options.size = {200, 48};
    options.position = to_window_position(position);
    options.resizable = false;
    options.visible = false;
    options.transparent = true;
    options.decorated = false;
    options.always_on_top = true;
    options.focus = false;
    options.accept_focus = false;
    options.skip_taskbar = true;
    // Override-redirect: the window manager never manages, decorates or focuses it, and an empty input
    // shape then really lets clicks through (a managed window still caught them).
    options.kind = shell::WindowKind::Popup;
    return options;
}

// Runs a show or hide of the pill on the event-loop thread; a missing window is not an error.
void with_overlay_window(shell::App& app, void (*operation)(shell::Window&)) {
    app.run_on_main([&] {
        if (auto window = app.window(kLabel)) operation(*window);
    });
}

}  // namespace

void set_is_recording(bool recording) {
    std::lock_guard lock(IS_RECORDING_MUTEX);
    IS_RECORDING = recording;
}

bool is_recording() {
    std::lock_guard lock(IS_RECORDING_MUTEX);
    return IS_RECORDING;
}

LogicalPoint overlay_position(const std::optional<MonitorMetrics>& monitor) {
    if (!monitor) return {1800, 1000};
    return {monitor->logical_width() - 220, monitor->logical_height() - 114};
}

std::expected<void, std::string> create_overlay_window(shell::App& app) {
    auto monitor = primary_monitor_metrics(app);
    if (!monitor) {
        shell::log::warn(log_target::overlay, "No primary monitor detected, using fallback position");
    } else {
        shell::log::info(log_target::overlay, "Monitor: {}x{} scale={} logical={}x{}", monitor->physical_width,
                         monitor->physical_height, monitor->scale, monitor->logical_width(), monitor->logical_height());
    }
    auto position = overlay_position(monitor);
    auto window = app.create_window(overlay_window_options(position));
    if (!window) {
        shell::log::error(log_target::overlay, "Failed to create overlay window: {}", window.error());
        return std::unexpected(window.error());
    }
    if (auto through = window->set_ignore_cursor_events(true); !through)
        shell::log::warn(log_target::overlay, "Failed to set ignore cursor events: {}", through.error());
    shell::log::info(log_target::overlay, "Overlay window created at ({}, {})", position.x, position.y);
    return {};
}

std::expected<void, std::string> show_overlay(shell::App& app) {
    std::expected<void, std::string> shown;
    app.run_on_main([&] {
        auto window = app.window(kLabel);
        if (!window) {
            // Another X client destroyed it: a recording must not go on without its indicator.
            if (auto created = create_overlay_window(app); !created) {
                shown = std::unexpected("Failed to create overlay window: " + created.error());
                return;
            }
            window = app.window(kLabel);
        }
        // The pill was created without the focus and is never managed, so showing it leaves the
        // application in front with the keyboard.
        if (window) window->show_without_focus();
    });
    if (!shown) return shown;
    set_is_recording(true);
    shell::log::info(log_target::overlay, "Overlay shown, IS_RECORDING=true");
    return {};
}

std::expected<void, std::string> hide_overlay(shell::App& app) {
    with_overlay_window(app, [](shell::Window& window) { window.hide(); });
    set_is_recording(false);
    shell::log::info(log_target::overlay, "Overlay hidden, IS_RECORDING=false");
    return {};
}

void reset_recording_state(shell::App& app) {
    set_is_recording(false);
    clear_hotkey_held();
    with_overlay_window(app, [](shell::Window& window) { window.hide(); });
    shell::log::info(log_target::overlay, "Recording state reset by frontend");
}

}  // namespace tamberlo::commands
