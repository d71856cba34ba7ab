#pragma once
// The desktop web-view shell: windows with web views on the app scheme, a command bridge, an event bus,
// plug-ins, managed state, a worker pool and the event loop. It knows nothing of the application it hosts.
#include <shell/assets.hpp>
#include <shell/capability.hpp>
#include <shell/csp.hpp>
#include <shell/json.hpp>
#include <shell/page_names.hpp>

#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace shell {

// ---- windows ---------------------------------------------------------------------------------------

enum class WindowKind {
    Normal,  // managed top-level window
    Popup,   // override-redirect: never managed, never focused by the window manager
};

struct Size {
    int width = 0;
    int height = 0;
};
struct Position {
    int x = 0;
    int y = 0;
};

struct WindowOptions {
    std::string label;
    std::string page;  // e.g. "index.html", served from the app scheme
    std::string title;
    Size size{800, 600};               // logical pixels
    std::optional<Size> min_size;      // logical pixels
    std::optional<Position> position;  // logical; none with center=false leaves placement to the WM
    bool center = false;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focus = true;         // take the focus when shown
    bool accept_focus = true;  // may receive the focus at all
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool transparent = false;
    WindowKind kind = WindowKind::Normal;
};

enum class WindowEventKind { CloseRequested, Destroyed, Moved, Resized, Focused, Unfocused, ScaleChanged };

struct WindowEvent {
    WindowEventKind kind;
};

struct MonitorInfo {
    Position position;  // logical
    Size size;          // logical
    int scale_factor = 1;
};

class App;

// A live window, found by label. Every method must be called on the event-loop thread.
class Window {
public:
    const std::string& label() const;
    void show();  // shows and, when the window takes focus, focuses it
    void show_without_focus();
    void hide();
    void set_focus();
    void center();
    void move(Position logical);
    void start_dragging();
    void begin_resize_drag(int edge);  // GdkWindowEdge value
    // Lets every pointer event through to whatever lies beneath (an empty input shape), or takes them
    // again. Works on popup windows; a window manager may still route clicks to a managed window.
    std::expected<void, std::string> set_ignore_cursor_events(bool ignore);
    bool is_visible() const;
    bool is_focused() const;
    bool is_decorated() const;
    bool is_resizable() const;
    bool is_maximized() const;
    bool is_minimized() const;
    std::string title() const;
    Position outer_position() const;  // physical
    Position inner_position() const;  // physical
    Size outer_size() const;          // physical
    Size inner_size() const;          // physical
    int scale_factor() const;
    std::optional<MonitorInfo> primary_monitor() const;
    void* native_window() const;  // GtkWindow*
    void* native_view() const;    // WebKitWebView*

    struct Impl;
    explicit Window(Impl* impl) : m_impl(impl) {}

private:
    Impl* m_impl;
};

// ---- commands --------------------------------------------------------------------------------------

// Delivers exactly one answer to the calling page. An answer may be given from any thread. A responder
// dropped without an answer rejects the call, so a page never waits forever.
class Responder {
public:
    struct State;
    explicit Responder(std::shared_ptr<State> state);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(const Json& value);
    // The same; a large string answer is not copied on its way to the page.
    void resolve(Json&& value);
    void reject(std::string_view text);
    // A text answer the page takes as it is, without a JSON reader pass over it (a body chunk of a
    // megabyte): the page's invoke resolves with exactly `text`.
    void resolve_text(std::string text);
    bool answered() const;

private:
    std::shared_ptr<State> m_state;
};

struct Invocation {
    std::string command;
    Json args;                   // the JSON value of the call (an object in every call the pages make)
    bool bytes_payload = false;  // the page sent raw bytes instead of a JSON value
    std::string window;          // label of the calling window
    Responder responder;
};

// ---- plug-ins --------------------------------------------------------------------------------------

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Called once from the builder, in registration order; a failure fails the build.
    virtual std::expected<void, std::string> initialize(App&) { return {}; }
    // "plugin:<name>|<operation>" calls, already permission-checked, on the event-loop thread.
    virtual void handle(App& app, std::string_view operation, Invocation invocation) = 0;
    // Script injected into every app page after the shell's own ones (empty: none).
    virtual std::string page_script() const { return {}; }
    // A link the page asked to open outside (target "_blank"); true when taken.
    virtual bool open_external(App&, std::string_view /*uri*/) { return false; }
    // The page of the window is going away: it starts loading another (a reload included) or its window
    // was destroyed. Event-loop thread.
    virtual void on_page_unloaded(App&, std::string_view /*window*/) {}
    // Orderly exit, after the event loop ended.
    virtual void on_exit(App&) {}
};

// ---- the application -------------------------------------------------------------------------------

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// Everything the build of an application needs besides the handlers: its static configuration.
struct Context {
    AppInfo info;
    std::vector<WindowOptions> windows;  // created when the loop is ready, before the set-up hook
    CspPolicy csp;
    Capability capability;
    const AssetTable* assets = nullptr;
    std::string scheme = "app";  // pages are served as <scheme>://localhost/<path>
    // Icon of windows that set none: square, 8-bit RGBA rows (width * width * 4 bytes).
    std::vector<unsigned char> default_icon_rgba;
    int default_icon_width = 0;
};

// Options that only test runs set.
struct TestHooks {
    bool automation = false;     // WebDriver may drive the views
    std::string event_tap_path;  // every emitted event is appended to this file as a JSON line
    std::string refuse_window;   // creating a window with this label fails, as a real failure would
};

using CommandHandler = std::function<bool(App&, Invocation&)>;  // true: handled (took the responder)
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, const WindowEvent&)>;

class App {
public:
    struct Impl;
    explicit App(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

    const AppInfo& info() const;
    const Context& context() const;

    // Runs the loop on the calling (main) thread until an exit is requested; returns the exit code.
    // SIGTERM, SIGINT and SIGHUP request the exit with code 0, as request_exit(0) does, so the plug-ins'
    // orderly exit (the stores' final save) runs. An application whose start was handed over to the
    // instance already running (Builder::single_instance) returns 0 at once, with no loop and no window.
    int run();
    // Thread-safe. False when the loop cannot take the request.
    bool request_exit(int code);

    // Thread-safe: runs on the event-loop thread (inline when already there) and waits for it.
    void run_on_main(std::function<void()> task);
    // Thread-safe: queues on the event-loop thread without waiting.
    void post_to_main(std::move_only_function<void()> task);
    bool on_main_thread() const;
    // Thread-safe: runs on the worker pool.
    void spawn(std::move_only_function<void()> task);
    // Thread-safe: runs on the worker pool after every task posted earlier to the same lane has finished,
    // so the tasks of one lane never overtake or overlap each other.
    void spawn_serial(std::string_view lane, std::move_only_function<void()> task);

    // Thread-safe. Emits to every window.
    void emit(std::string_view event, const Json& payload);
    // Thread-safe. Emits to one window; fails when no window has that label.
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event, const Json& payload);

    // Event-loop thread only.
    std::expected<Window, std::string> create_window(const WindowOptions& options);
    std::optional<Window> window(std::string_view label);
    std::vector<std::string> window_labels() const;  // thread-safe
    // Event-loop thread only: the monitor containing the screen point (0, 0), else the primary one.
    std::optional<MonitorInfo> primary_monitor() const;

    template <typename T>
    std::expected<std::reference_wrapper<T>, std::string> state() const {
        auto* value = find_state(typeid(T));
        if (!value) return std::unexpected(std::string("state not managed for type ") + typeid(T).name());
        return std::ref(*static_cast<T*>(value));
    }

    template <typename T>
    T* plugin() const {
        for (auto* p : plugins())
            if (auto* typed = dynamic_cast<T*>(p)) return typed;
        return nullptr;
    }

private:
    void* find_state(const std::type_info& type) const;
    std::vector<Plugin*> plugins() const;
    std::shared_ptr<Impl> m_impl;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        return manage_erased(typeid(T), std::shared_ptr<void>(value, value.get()));
    }
    Builder& on_command(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& test_hooks(TestHooks hooks);
    // One running application per data folder ($XDG_DATA_HOME/<identifier>): a later start with the same
    // folder brings the window with this label of the running one to the front and ends with 0; its
    // plug-ins are not initialised and it opens no window. Other data folders are other applications.
    Builder& single_instance(std::string window_label);

    // Initialises GTK, the web context and the plug-ins (in registration order).
    std::expected<App, std::string> build(Context context);

private:
    Builder& manage_erased(const std::type_info& type, std::shared_ptr<void> value);
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace shell
