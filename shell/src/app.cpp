/*
 * Builds and runs the GTK/WebKit application and its threading around the main loop. Builder
 * collects plugins, typed state, handlers and test hooks, and build() moves them into a shared
 * App::Impl. Before that it may hand the start to a running instance, then opens the X11 display,
 * creates the web context with per-user data and cache folders, and initialises the plugins in
 * order. App::run queues window creation and the set-up hook ahead of other events, runs gtk_main
 * until request_exit posts a quit, then calls each plugin's on_exit. Other threads reach the loop
 * through idle sources, and read window labels from a snapshot guarded by labels_mutex.
 */
#include "app_impl.hpp"

#include <shell/log.hpp>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>

namespace shell {

namespace {

// Wraps a move-only task so it can pass through a gpointer; the idle source owns it, and
// free_main_task deletes it when the source is removed.
struct MainTask {
    std::move_only_function<void()> task;
};

// Runs once: G_SOURCE_REMOVE removes the source, and GLib then calls the destroy notify
// free_main_task, so the task is freed after it ran.
gboolean run_main_task(gpointer data) {
    auto* task = static_cast<MainTask*>(data);
    task->task();
    return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

// 32 hexadecimal digits, each taken from its own std::random_device draw reduced modulo 16.
std::string random_key() {
    std::random_device device;
    std::string key;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) key += kHex[device() % 16];
    return key;
}

// A data folder for the web view's storage, private to the user.
std::string data_directory(const std::string& identifier, bool cache) {
    // The cache flag chooses the XDG cache folder over the data folder. g_chmod runs after
    // creation because g_mkdir_with_parents leaves the mode of an existing folder unchanged.
    const char* base = cache ? g_get_user_cache_dir() : g_get_user_data_dir();
    gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
    g_mkdir_with_parents(path, 0700);
    g_chmod(path, 0700);
    std::string result(path);
    g_free(path);
    return result;
}

// The launcher's startup-notification id ends in "_TIME<timestamp>" when it knows the time of the user's
// action; 0 (the current time) otherwise.
guint32 time_of_startup_id(const std::string& id) {
    // rfind takes the last "_TIME", and parsing starts 5 characters after it. "abc_TIME4567" gives
    // 4567. "abc_TIME12x" stops at 'x' and falls back to GDK_CURRENT_TIME. A bare "_TIME" parses
    // no digits and yields 0, which is GDK_CURRENT_TIME as well.
    auto at = id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    char* end = nullptr;
    auto time = std::strtoul(id.c_str() + at + 5, &end, 10);
    return end && *end == '\0' ? static_cast<guint32>(time) : GDK_CURRENT_TIME;
}

// A later start asked for the application: its window comes to the front. Without the time of the
// user's action the server's current time stands for it, so that the window manager's focus-stealing
// prevention sees a request newer than whatever the user did last in another window. An application
// that is ending does not take the start: the later one becomes the application once this one is gone.
bool present_for_activation(App::Impl& impl, const Activation& activation) {
    // Only an exit request refuses the start; a missing instance window, or one without a widget,
    // still counts as taken.
    if (impl.exit_requested) return false;
    auto* window = impl.find_window(impl.instance_window);
    if (!window || !window->window) return true;
    auto* gtk_window = GTK_WINDOW(window->window);
    if (!activation.startup_id.empty()) gtk_window_set_startup_id(gtk_window, activation.startup_id.c_str());
    guint32 time = time_of_startup_id(activation.startup_id);
    auto* gdk_window = gtk_widget_get_window(window->window);
    // Server time is asked for only when the window is realised on X11; otherwise the request
    // keeps GDK_CURRENT_TIME.
    if (time == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(gtk_window, time);
    return true;
}

// The application whose loop runs now: the termination signals end it. The signal sources are process-wide
// and installed once, so an application built after another in the same process is not left with a handler
// that points at the first.
std::atomic<App::Impl*> running_app{nullptr};

// Each handler reads running_app when the signal arrives, so whichever application is looping at
// that moment is ended. When no loop runs, the signal does nothing. G_SOURCE_CONTINUE keeps the
// handler for later signals, and repeated requests are absorbed by request_exit.
void end_loop_on_termination_signals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(
                signal_number,
                +[](gpointer) -> gboolean {
                    if (auto* impl = running_app.load()) impl->handle().request_exit(0);
                    return G_SOURCE_CONTINUE;
                },
                nullptr);
        }
    });
}

}  // namespace

// Compact output (indent -1, non-ASCII kept). Invalid UTF-8 is replaced instead of making dump
// throw.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- Builder -----------------------------------------------------------------------------------------

struct Builder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler on_command;
    SetupHook setup;
    WindowEventHandler on_window_event;
    TestHooks hooks;
    std::optional<std::string> instance_window;
};

Builder::Builder() : m_parts(std::make_unique<Parts>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_parts->plugins.push_back(std::move(plugin));
    return *this;
}

// One state object per type: registering the same type twice is fatal rather than replacing the
// first.
Builder& Builder::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
    if (!m_parts->states.emplace(std::type_index(type), std::move(value)).second)
        log::fatal(std::string("state registered twice: ") + type.name());
    return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
    m_parts->on_command = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    m_parts->setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
    m_parts->on_window_event = std::move(handler);
    return *this;
}
Builder& Builder::test_hooks(TestHooks hooks) {
    m_parts->hooks = std::move(hooks);
    return *this;
}
Builder& Builder::single_instance(std::string window_label) {
    m_parts->instance_window = std::move(window_label);
    return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
    if (!context.assets) return std::unexpected(std::string("the context has no asset table"));

    // Before the display is opened: a start that is handed over needs none of it.
    std::unique_ptr<SingleInstance> instance;
    // claim returns an error, a null pointer when a running instance was asked to come to the
    // front, or the instance to keep. In the null case the App is marked handed_over and run()
    // returns 0 without opening a display.
    if (m_parts->instance_window) {
        const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
        auto claimed = SingleInstance::claim(data_directory(context.info.identifier, false), context.info.identifier,
                                             Activation{startup_id ? startup_id : ""});
        if (!claimed) return std::unexpected(claimed.error());
        if (!*claimed) {
            log::info("shell", "the application already runs with this data folder: it was asked to come to the front");
            auto impl = std::make_shared<App::Impl>();
            impl->context = std::move(context);
            impl->handed_over = true;
            return App(impl);
        }
        instance = std::move(*claimed);
    }

    // Only X11 is supported: under Wayland the process runs through XWayland.
    g_setenv("GDK_BACKEND", "x11", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    install_x_error_handler();

    // The icon is used only when its byte count matches a square RGBA image. A width of 32 needs
    // 32*32*4 = 4096 bytes, with a row stride of 128. The local references are dropped once GTK
    // holds the default icon.
    if (context.default_icon_width > 0 &&
        context.default_icon_rgba.size() ==
            static_cast<std::size_t>(context.default_icon_width) * context.default_icon_width * 4) {
        auto* bytes = g_bytes_new(context.default_icon_rgba.data(), context.default_icon_rgba.size());
        auto* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, context.default_icon_width,
                                               context.default_icon_width, context.default_icon_width * 4);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    auto impl = std::make_shared<App::Impl>();
    impl->context = std::move(context);
    impl->hooks = std::move(m_parts->hooks);
    impl->plugins = std::move(m_parts->plugins);
    impl->states = std::move(m_parts->states);
    impl->on_command = std::move(m_parts->on_command);
    impl->setup = std::move(m_parts->setup);
    impl->on_window_event = std::move(m_parts->on_window_event);
    impl->instance_window = m_parts->instance_window.value_or(std::string());
    impl->instance = std::move(instance);
    impl->main_thread = std::this_thread::get_id();
    // A fresh random key for each build of the application.
    impl->ipc_key = random_key();
    impl->origin_prefix = impl->context.scheme + "://localhost/";
    // At least 4 workers, since hardware_concurrency may report 0 or fewer cores.
    impl->pool = std::make_unique<WorkerPool>(std::max(4u, std::thread::hardware_concurrency()));

    if (!impl->hooks.event_tap_path.empty()) {
        // Appended to rather than truncated; a tap that cannot be opened fails the whole build.
        impl->tap = std::fopen(impl->hooks.event_tap_path.c_str(), "a");
        if (!impl->tap) return std::unexpected("cannot open the event tap " + impl->hooks.event_tap_path);
    }

    const auto& identifier = impl->context.info.identifier;
    // Both folders come from data_directory, so they exist with mode 0700 before WebKit uses them.
    // The web context takes its own reference to the manager, which is why ours is released right
    // after.
    auto* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_directory(identifier, false).c_str(),
                                        "base-cache-directory", data_directory(identifier, true).c_str(), nullptr);
    impl->web_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(*impl);

    // In automation, the session is told the application's name, and a request for a new web view
    // is answered with the "main" window's view. Failing that, it gets the first window in the
    // container's order, or null when there are none.
    if (impl->hooks.automation) {
        webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
        g_signal_connect(impl->web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* app = static_cast<App::Impl*>(data);
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, app->context.info.name.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(
                                 session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                     auto* app = static_cast<App::Impl*>(data);
                                     auto* main = app->find_window("main");
                                     if (!main && !app->windows.empty()) main = app->windows.begin()->second.get();
                                     return main ? main->view : nullptr;
                                 }),
                                 app);
                         }),
                         impl.get());
    }

    App app(impl);
    // Plugins are initialised in registration order. The first failure aborts the build with the
    // plugin's name as prefix, and plugins already initialised are not told.
    for (auto& plugin : impl->plugins) {
        if (auto initialised = plugin->initialize(app); !initialised)
            return std::unexpected("plugin " + std::string(plugin->name()) + ": " + initialised.error());
    }
    return app;
}

// ---- App ---------------------------------------------------------------------------------------------

const AppInfo& App::info() const { return m_impl->context.info; }
const Context& App::context() const { return m_impl->context; }

void* App::find_state(const std::type_info& type) const {
    auto it = m_impl->states.find(std::type_index(type));
    return it == m_impl->states.end() ? nullptr : it->second.get();
}

std::vector<Plugin*> App::plugins() const {
    std::vector<Plugin*> result;
    for (auto& plugin : m_impl->plugins) result.push_back(plugin.get());
    return result;
}

int App::run() {
    // A local shared_ptr keeps Impl alive for the whole run, including on_exit after the loop.
    auto impl = m_impl;
    if (impl->handed_over) return 0;
    // Created when the loop is ready, before any other event: the configured windows, then the set-up hook.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* impl = static_cast<App::Impl*>(data);
            for (const auto& options : impl->context.windows) {
                if (auto created = create_native_window(*impl, options); !created)
                    log::fatal("failed to create window \"" + options.label + "\": " + created.error());
            }
            if (impl->setup) {
                App app = impl->handle();
                if (auto done = impl->setup(app); !done)
                    log::fatal("failed to set up the application: " + done.error());
            }
            return G_SOURCE_REMOVE;
        },
        impl.get(), nullptr);
    if (impl->instance)
        impl->instance->serve(
            [raw = impl.get()](const Activation& activation) { return present_for_activation(*raw, activation); });
    end_loop_on_termination_signals();
    // From here on request_exit is accepted; before this point it returns false.
    impl->loop_running = true;
    running_app = impl.get();
    gtk_main();
    running_app = nullptr;
    impl->loop_running = false;
    // Later starts wait for the lock from here on, and find the settings written when they get it.
    if (impl->instance) impl->instance->stop_serving();
    // on_exit runs after the loop has ended, so plugins can finish their work (the store's final
    // save) without racing the event loop.
    for (auto& plugin : impl->plugins) plugin->on_exit(*this);
    if (impl->tap) {
        std::lock_guard lock(impl->tap_mutex);
        std::fflush(impl->tap);
    }
    return impl->exit_code;
}

// Only the first request sets the exit code; later calls return true but keep it. The quit is
// posted as an idle task, so this can be called from any thread.
bool App::request_exit(int code) {
    if (!m_impl->loop_running) return false;
    if (m_impl->exit_requested.exchange(true)) return true;
    m_impl->exit_code = code;
    post_to_main([] { gtk_main_quit(); });
    return true;
}

bool App::on_main_thread() const { return std::this_thread::get_id() == m_impl->main_thread; }

void App::post_to_main(std::move_only_function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(task)}, free_main_task);
}

// On the main thread the task runs inline, since waiting there would block the loop that must run
// it. Capturing by reference is sound because the caller waits until the task has finished, but
// the wait ends only if the main loop is running.
void App::run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post_to_main([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

void App::spawn(std::move_only_function<void()> task) { m_impl->pool->post(std::move(task)); }

// Lanes are created on first use under lanes_mutex and never removed. Each lane is a SerialQueue
// over the shared pool, and the task is posted outside the lock.
void App::spawn_serial(std::string_view lane, std::move_only_function<void()> task) {
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(m_impl->lanes_mutex);
        auto it = m_impl->lanes.find(lane);
        if (it == m_impl->lanes.end())
            it = m_impl->lanes.emplace(std::string(lane), std::make_unique<SerialQueue>(*m_impl->pool)).first;
        queue = it->second.get();
    }
    queue->post(std::move(task));
}

std::optional<MonitorInfo> App::primary_monitor() const { return primary_monitor_of(gdk_display_get_default()); }

// A copy of the snapshot that publish_labels keeps, so any thread can read it without touching the
// windows map.
std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(m_impl->labels_mutex);
    return m_impl->labels;
}

std::expected<Window, std::string> App::create_window(const WindowOptions& options) {
    auto created = create_native_window(*m_impl, options);
    if (!created) return std::unexpected(created.error());
    return Window(*created);
}

std::optional<Window> App::window(std::string_view label) {
    if (auto* found = m_impl->find_window(label)) return Window(found);
    return std::nullopt;
}

// The tap line is written before delivery. A null target means every window with a view receives
// the event.
void App::emit(std::string_view event, const Json& payload) {
    m_impl->write_tap(event, {}, payload);
    Json message{{"event", event}, {"payload", payload}, {"target", nullptr}};
    m_impl->deliver_event({}, dump_json(message));
}

std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    {
        std::lock_guard lock(m_impl->labels_mutex);
        // Checked against the label snapshot; a window that closes after this check simply
        // receives nothing.
        if (std::find(m_impl->labels.begin(), m_impl->labels.end(), label) == m_impl->labels.end())
            return std::unexpected("window not found: " + std::string(label));
    }
    m_impl->write_tap(event, label, payload);
    Json message{{"event", event}, {"payload", payload}, {"target", label}};
    m_impl->deliver_event(label, dump_json(message));
    return {};
}

// ---- App::Impl ---------------------------------------------------------------------------------------

Window::Impl* App::Impl::find_window(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void App::Impl::publish_labels() {
    std::vector<std::string> current;
    for (const auto& [label, window] : windows) current.push_back(label);
    std::lock_guard lock(labels_mutex);
    labels = std::move(current);
}

// The script tests the global before calling it, so a page without it ignores the event. With
// global "x" it reads window["x"]&&window["x"].dispatchEvent({...}). Evaluation is posted to the
// main thread, which owns the windows map and WebKit. shared_from_this keeps Impl alive until the
// task runs.
void App::Impl::deliver_event(std::string_view target, std::string message_json) {
    // The global's name is the application's, so it is written as a quoted property name.
    const auto global = "window[" + dump_json(page_names().internals_global) + "]";
    auto script = global + "&&" + global + ".dispatchEvent(" + message_json + ")";
    auto send = [self = shared_from_this(), target = std::string(target), script = std::move(script)] {
        for (auto& [label, window] : self->windows) {
            if (!target.empty() && label != target) continue;
            if (!window->view) continue;
            webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    };
    handle().post_to_main(std::move(send));
}

// One JSON object per line, written under tap_mutex and flushed each time so a reader of the file
// sees whole lines as events happen.
void App::Impl::write_tap(std::string_view event, std::string_view target, const Json& payload) {
    if (!tap) return;
    Json line{{"event", event}, {"target", target.empty() ? Json(nullptr) : Json(target)}, {"payload", payload}};
    auto text = dump_json(line) + "\n";
    std::lock_guard lock(tap_mutex);
    std::fwrite(text.data(), 1, text.size(), tap);
    std::fflush(tap);
}

void App::Impl::dispatch_window_event(Window::Impl& window, WindowEventKind kind) {
    // Without a window-event handler, window events are dropped.
    if (on_window_event) {
        App app = handle();
        on_window_event(app, window.label, WindowEvent{kind});
    }
}

}  // namespace shell
