#pragma once
// Internals shared by the shell's implementation files. Not part of the public interface.
#include <shell/app.hpp>
#include <shell/worker_pool.hpp>

#include "single_instance.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <typeindex>

namespace shell {

struct Window::Impl {
    App::Impl* app = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    Position last_position{-1, -1};
    Size last_size{-1, -1};
    bool resize_cursor_shown = false;
    gint64 last_crash = 0;               // monotonic microseconds of the view's last web process crash
    std::optional<Position> last_press;  // root coordinates of the last primary press on the view

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Closes a window that is still open, so that none of its handlers can reach this object later.
    ~Impl();
};

struct App::Impl : std::enable_shared_from_this<App::Impl> {
    Context context;
    TestHooks hooks;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler on_command;
    SetupHook setup;
    WindowEventHandler on_window_event;

    WebKitWebContext* web_context = nullptr;
    std::string ipc_key;
    std::string origin_prefix;  // "<scheme>://localhost/"
    std::thread::id main_thread;
    // The lanes are declared before the pool so that they outlive the pool's last tasks.
    std::mutex lanes_mutex;
    std::map<std::string, std::unique_ptr<SerialQueue>, std::less<>> lanes;
    std::unique_ptr<WorkerPool> pool;

    // Event-loop thread only.
    std::map<std::string, std::unique_ptr<Window::Impl>, std::less<>> windows;
    bool automation_view_given = false;

    // Labels readable from any thread (emit_to checks them).
    mutable std::mutex labels_mutex;
    std::vector<std::string> labels;

    // Single instance: the window a later start presents, this process's lock and socket, or, when the
    // start was handed over to the running instance, nothing and handed_over.
    std::string instance_window;
    std::unique_ptr<SingleInstance> instance;
    bool handed_over = false;

    std::atomic<bool> loop_running{false};
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_code{0};

    std::mutex tap_mutex;
    std::FILE* tap = nullptr;

    App handle() { return App(shared_from_this()); }
    Window::Impl* find_window(std::string_view label);
    void publish_labels();
    void dispatch_window_event(Window::Impl& window, WindowEventKind kind);
    void deliver_event(std::string_view target, std::string message_json);
    void write_tap(std::string_view event, std::string_view target, const Json& payload);
};

// gtk.window.cpp
std::expected<Window::Impl*, std::string> create_native_window(App::Impl& app, const WindowOptions& options);
std::optional<MonitorInfo> primary_monitor_of(GdkDisplay* display);

// x11_errors.cpp: after gtk_init, drops the X errors of windows destroyed by another client.
void install_x_error_handler();

// scheme.cpp
void register_app_scheme(App::Impl& app);

// bridge.cpp
void attach_bridge(App::Impl& app, Window::Impl& window);

// Serialises for the pages: invalid UTF-8 is replaced, never thrown.
std::string dump_json(const Json& value);

}  // namespace shell
