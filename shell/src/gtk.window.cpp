// Windows and their web views on GTK 3 and WebKitGTK.
#include "app_impl.hpp"

#include <shell/log.hpp>

namespace shell {

namespace {

constexpr std::string_view kTarget = "shell";

// Called for every navigation action that is not a new-window request; the match is a plain prefix
// test on the full URI.
bool is_allowed_navigation(const App::Impl& app, std::string_view uri) {
    // App pages, and the blank and srcdoc documents of frames (refused at the top level on commit).
    return uri.starts_with(app.origin_prefix) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    auto& app = *window->app;
    // Response decisions (what to do with a fetched resource) are left to WebKit's default
    // handling by returning FALSE; every navigation decision below is answered here and returns
    // TRUE.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without a URI is read as empty text instead of being dereferenced.
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Links meant for a new window go to the system's handler, if a plug-in takes them.
        webkit_policy_decision_ignore(decision);
        // One handle serves every plug-in; they are asked in order, the first that accepts ends
        // the search, and if none accepts the link is simply dropped.
        App handle = app.handle();
        for (auto& plugin : app.plugins)
            if (plugin->open_external(handle, target)) break;
        return TRUE;
    }
    if (is_allowed_navigation(app, target)) {
        webkit_policy_decision_use(decision);
    } else {
        log::warn(kTarget, "navigation of window {} to another origin refused", window->label);
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    // The handler returns FALSE whatever the listeners do, so GTK's default handler destroys the
    // window and on_destroy runs next.
    window->app->dispatch_window_event(*window, WindowEventKind::CloseRequested);
    return FALSE;  // the close goes ahead
}

// Runs when a load starts and when the window is destroyed, so every plug-in hears of each page
// that ends, whether it ended by navigation or with its window.
void page_unloaded(Window::Impl& window) {
    App handle = window.app->handle();
    for (auto& plugin : window.app->plugins) plugin->on_page_unloaded(handle, window.label);
}

bool is_frame_only_document(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

// Two triggers can call this (the window's map signal and the first finished page). Clearing the
// flag before loading makes the later caller a no-op, and the view check skips a window whose view
// on_destroy has already cleared.
void load_deferred_page(Window::Impl& window) {
    if (!window.page_deferred || !window.view) return;
    window.page_deferred = false;
    auto uri = window.app->origin_prefix + window.options.page;
    webkit_web_view_load_uri(window.view, uri.c_str());
}

void on_map_load_deferred(GtkWidget*, gpointer data) { load_deferred_page(*static_cast<Window::Impl*>(data)); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        page_unloaded(*window);
        return;
    }
    // first_page_loaded is app-wide, so only the first page to finish in any window releases every
    // deferred page. This window's own flag is already false, so it loads nothing again here.
    if (event == WEBKIT_LOAD_FINISHED && !window->app->first_page_loaded) {
        window->app->first_page_loaded = true;
        for (auto& [label, other] : window->app->windows) load_deferred_page(*other);
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The navigation policy cannot tell a frame from the top level, so the blank and srcdoc documents
    // pass it for frames; this signal is the top level's only. There they would leave the window empty:
    // the window goes back to where it was, or to its page.
    const char* uri = webkit_web_view_get_uri(view);
    // Only the two frame-only documents are undone here; app pages and other URIs pass, since
    // other origins were refused earlier in on_decide_policy.
    if (!uri || !is_frame_only_document(uri)) return;
    log::warn(kTarget, "navigation of window {} to {} refused", window->label, uri);
    if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
    } else {
        // A window with no history, such as one whose first navigation was the blank document, is
        // sent back to its configured page under the app origin.
        auto page = window->app->origin_prefix + window->options.page;
        webkit_web_view_load_uri(view, page.c_str());
    }
}

// The order matters. Plug-ins are told first while the view still exists. The view is then cleared
// before listeners run, so load_deferred_page skips this window and a window created meanwhile
// does not relate to this dying view.
void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    auto* app = window->app;
    page_unloaded(*window);
    window->view = nullptr;
    app->dispatch_window_event(*window, WindowEventKind::Destroyed);
    // With window cleared, the destructor's early return skips its own teardown, so this GTK
    // window is not destroyed a second time.
    window->window = nullptr;
    window->content = nullptr;
    // The entry is removed only when the map's entry for this label is this very Impl; otherwise
    // the map is left untouched and nothing is freed here.
    if (auto it = app->windows.find(window->label); it != app->windows.end() && it->second.get() == window) {
        // Ownership moves out of the map, so the label is gone before publish_labels, while the
        // object itself stays alive until the low-priority idle callback deletes it.
        auto owned = std::move(it->second);
        app->windows.erase(it);
        app->publish_labels();
        // Freed after GTK has finished emitting on this widget.
        g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer p) -> gboolean {
                delete static_cast<Window::Impl*>(p);
                return G_SOURCE_REMOVE;
            },
            owned.release(), nullptr);
    }
}

// Configure events arrive for moves and resizes alike. Comparing with the last values sent means
// each kind is reported only when it really changed. Values are in device pixels: a move to
// logical x 100 at scale 2 is sent as {"x":200}.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    Window handle(window);
    auto position = handle.outer_position();
    auto size = handle.inner_size();
    // The App handle is made once and serves both page events below.
    App app = window->app->handle();
    if (position.x != window->last_position.x || position.y != window->last_position.y) {
        window->last_position = position;
        window->app->dispatch_window_event(*window, WindowEventKind::Moved);
        (void)app.emit_to(window->label, std::string(page_names().event_prefix) + "window-moved",
                          Json{{"x", position.x}, {"y", position.y}});
    }
    if (size.width != window->last_size.width || size.height != window->last_size.height) {
        window->last_size = size;
        window->app->dispatch_window_event(*window, WindowEventKind::Resized);
        (void)app.emit_to(window->label, std::string(page_names().event_prefix) + "window-resized",
                          Json{{"width", size.width}, {"height", size.height}});
    }
    // FALSE lets GTK carry on handling the configure event.
    return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    // The same handler serves focus-in and focus-out; the event's in field tells them apart, and
    // the page receives a bare true or false.
    bool focused = event->in != 0;
    window->app->dispatch_window_event(*window, focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
    (void)window->app->handle().emit_to(window->label, std::string(page_names().event_prefix) + "window-focus",
                                        Json(focused));
    return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    // WebKit emits close when the page's script asks to close the window. Destroying the GTK
    // window runs on_destroy, and the null check covers a close arriving after the window is
    // already gone.
    if (window->window) gtk_widget_destroy(window->window);
}

// Returning no view refuses any new web view WebKit asks for; links meant for a new window are
// handled in on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The windows share one web process: a crash ends every page at once, and each view loads its page
// again (its scripts and message handlers live in its content manager, which the new process gets).
// A page that ends its process again within a few seconds is left blank rather than reloaded in a loop.
constexpr gint64 kCrashLoopMicroseconds = 5 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    // A process ended deliberately through the API is neither counted nor reloaded.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto now = g_get_monotonic_time();
    // last_crash is updated on every crash, so only two crashes less than five seconds apart stop
    // the reload. Crashes at 0 s and 20 s both reload, while a third at 23 s leaves the page
    // blank.
    bool again = window->last_crash != 0 && now - window->last_crash < kCrashLoopMicroseconds;
    window->last_crash = now;
    if (again) {
        log::error(kTarget, "the web process of window {} ended again at once: the page is not reloaded",
                   window->label);
        return;
    }
    log::warn(kTarget, "the web process of window {} ended ({}): reloading its page", window->label,
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    // Cleared so that a later map of a still-deferred window does not load the page a second time.
    window->page_deferred = false;
    auto uri = window->app->origin_prefix + window->options.page;
    webkit_web_view_load_uri(view, uri.c_str());
}

// An undecorated window has no frame to resize it by: a thin band along the view's edges takes that
// role. The handlers run before the web view's own, so a press there never reaches the page.
constexpr int kResizeBand = 6;

// Coordinates are relative to the view. Each edge owns a 6-pixel strip and a point in two strips
// is a corner: in an 800x600 view, (2, 598) is west and south, so it gives SOUTH_WEST. A point in
// no strip gives nothing.
std::optional<GdkWindowEdge> resize_edge_at(GtkWidget* view, double x, double y) {
    int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
    bool west = x < kResizeBand, east = x >= width - kResizeBand;
    bool north = y < kResizeBand, south = y >= height - kResizeBand;
    if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (north) return GDK_WINDOW_EDGE_NORTH;
    if (south) return GDK_WINDOW_EDGE_SOUTH;
    if (west) return GDK_WINDOW_EDGE_WEST;
    if (east) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

// Maps each edge to a cursor name for gdk_cursor_new_from_name; any other value gives "default".
const char* resize_cursor_name(GdkWindowEdge edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

// Where the last primary press on the view was: a page asks for a move only after its script has seen
// the press, and the pointer may have moved on by then (the windows share one web process, which can
// be busy with another page); the move starts from the press so that the window follows the whole drag.
gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    // Only single primary presses are kept, in root-window coordinates, which
    // gtk_window_begin_move_drag expects. The value is never cleared, so start_dragging checks
    // that the button is still held before using it.
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
        window->last_press = Position{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    // FALSE lets the page still receive the press.
    return FALSE;
}

// Connected after on_view_press on the same signal, so a press in the band is still recorded
// before TRUE stops it here.
gboolean on_resize_band_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto edge = resize_edge_at(view, event->x, event->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(window->window), *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

gboolean on_resize_band_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    auto edge = resize_edge_at(view, event->x, event->y);
    auto* gdk_window = gtk_widget_get_window(view);
    // The cursor is reset to the window's default only when this handler set it, so the page's own
    // cursor is not overwritten on every motion inside the view.
    if (!edge) {
        if (window->resize_cursor_shown && gdk_window) gdk_window_set_cursor(gdk_window, nullptr);
        window->resize_cursor_shown = false;
        return FALSE;
    }
    if (gdk_window) {
        // A new named cursor is made on each motion inside the band and released after being set.
        auto* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), resize_cursor_name(*edge));
        gdk_window_set_cursor(gdk_window, cursor);
        if (cursor) g_object_unref(cursor);
    }
    window->resize_cursor_shown = true;
    // TRUE keeps motion inside the band from reaching the page.
    return TRUE;
}

// Before the window is realized it has no GdkWindow, so the primary monitor, then monitor 0, is
// used instead; the result can still be null.
GdkMonitor* monitor_of(GtkWidget* widget) {
    auto* display = gtk_widget_get_display(widget);
    auto* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window) return gdk_display_get_monitor_at_window(display, gdk_window);
    auto* primary = gdk_display_get_primary_monitor(display);
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

}  // namespace

// A window GTK has not destroyed yet belongs to an app that is going away without closing it (tests run
// several apps in one process): its handlers point here and events may still be queued for it.
Window::Impl::~Impl() {
    // on_destroy clears window, so this teardown runs only for a window GTK never destroyed.
    // Handlers are disconnected before gtk_widget_destroy, so on_destroy cannot run on this object
    // while it is being deleted.
    if (!window) return;
    if (content)
        webkit_user_content_manager_unregister_script_message_handler(
            content, std::string(page_names().message_handler).c_str());
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
}

std::expected<Window::Impl*, std::string> create_native_window(App::Impl& app, const WindowOptions& options) {
    // Checks run before any GTK object is made, so a refused request leaves nothing to clean up;
    // refuse_window names one label to reject for tests.
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (app.find_window(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
    if (!app.hooks.refuse_window.empty() && app.hooks.refuse_window == options.label)
        return std::unexpected("creating the window " + options.label + " was refused for a test");

    // The unique_ptr owns the Impl until it moves into app.windows; signal handlers receive its
    // raw pointer, which stays valid after the move.
    auto impl = std::make_unique<Window::Impl>();
    impl->app = &app;
    impl->label = options.label;
    impl->options = options;

    auto* window = gtk_window_new(options.kind == WindowKind::Popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    if (!window) return std::unexpected(std::string("GTK could not create the window"));
    impl->window = window;
    auto* gtk_win = GTK_WINDOW(window);
    gtk_window_set_title(gtk_win, options.title.c_str());
    gtk_window_set_default_size(gtk_win, options.size.width, options.size.height);
    // For popups, the requested size is also set as the widget's minimum size request.
    if (options.kind == WindowKind::Popup) gtk_widget_set_size_request(window, options.size.width, options.size.height);
    if (options.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = options.min_size->width;
        geometry.min_height = options.min_size->height;
        gtk_window_set_geometry_hints(gtk_win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk_win, options.resizable);
    gtk_window_set_decorated(gtk_win, options.decorated);
    gtk_window_set_keep_above(gtk_win, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk_win, options.skip_taskbar);
    // The one skip_taskbar option drives both the taskbar and the pager hints.
    gtk_window_set_skip_pager_hint(gtk_win, options.skip_taskbar);
    gtk_window_set_accept_focus(gtk_win, options.accept_focus);
    // A window that refuses focus never takes it on map, even when focus is asked for.
    gtk_window_set_focus_on_map(gtk_win, options.focus && options.accept_focus);
    // center takes precedence, and an explicit position is applied only when center is off.
    if (options.center)
        gtk_window_set_position(gtk_win, GTK_WIN_POS_CENTER);
    else if (options.position)
        gtk_window_move(gtk_win, options.position->x, options.position->y);
    if (options.transparent) {
        auto* screen = gtk_widget_get_screen(window);
        // Without an RGBA visual the window stays opaque; it is still marked app-paintable.
        if (auto* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    impl->content = webkit_user_content_manager_new();
    // Every view after the first is related to an open one, so that all the windows share one web
    // process: the pill and the panel cost no process of their own (measured: about a third of the
    // tree's memory). Settings, content manager and background stay per view.
    WebKitWebView* related = nullptr;
    // The first window found that still has a view is used; views are cleared in on_destroy, so a
    // dying window is never chosen.
    for (const auto& [label, window] : app.windows)
        if (window->view) {
            related = window->view;
            break;
        }
    // A related view takes the automation state of the view it relates to.
    auto* view =
        related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                               impl->content, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                               "user-content-manager", impl->content, "is-controlled-by-automation",
                                               app.hooks.automation ? TRUE : FALSE, nullptr));
    // The view now holds the only reference, so the content manager lives exactly as long as the
    // view.
    g_object_unref(impl->content);  // the view holds it
    impl->view = view;
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The bridge is attached before any signal is connected and before any page loads in the view.
    attach_bridge(app, *impl);

    auto* raw = impl.get();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), raw);
    // The resize band exists only where nothing else can resize the window: undecorated,
    // resizable, normal windows.
    if (!options.decorated && options.resizable && options.kind == WindowKind::Normal) {
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_resize_band_press), raw);
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_resize_band_motion), raw);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // impl is empty after this move; raw is used from here on.
    app.windows.emplace(options.label, std::move(impl));
    app.publish_labels();

    // A hidden window made while the first page is still loading (the pill at start) waits for that
    // page: the web process they share then parses and runs the main page alone (measured: the main
    // page's script phase about 6 ms shorter). Shown before then, the window loads its page at once.
    if (related && !options.visible && !app.first_page_loaded) {
        raw->page_deferred = true;
        g_signal_connect(window, "map", G_CALLBACK(on_map_load_deferred), raw);
    } else {
        auto uri = app.origin_prefix + options.page;
        webkit_web_view_load_uri(view, uri.c_str());
    }
    if (options.visible) {
        gtk_widget_show(window);
        if (options.focus && options.accept_focus) gtk_window_present(gtk_win);
    } else {
        // A hidden window is still realized, so it has a GdkWindow: positions, frame sizes and
        // monitor queries work before it is shown.
        gtk_widget_realize(window);
    }
    return raw;
}

// The monitor containing the origin wins, then the display's primary, then monitor 0. With
// monitors at x -1920 (width 1920) and x 0 (width 2560), the first ends at 0, which is not past 0,
// so the second is chosen.
std::optional<MonitorInfo> primary_monitor_of(GdkDisplay* display) {
    if (!display) return std::nullopt;
    GdkMonitor* chosen = nullptr;
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count && !chosen; ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        if (area.x <= 0 && area.y <= 0 && area.x + area.width > 0 && area.y + area.height > 0) chosen = monitor;
    }
    if (!chosen) chosen = gdk_display_get_primary_monitor(display);
    if (!chosen) chosen = gdk_display_get_monitor(display, 0);
    if (!chosen) return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(chosen, &geometry);
    return MonitorInfo{
        {geometry.x, geometry.y}, {geometry.width, geometry.height}, gdk_monitor_get_scale_factor(chosen)};
}

// ---- Window --------------------------------------------------------------------------------------------

const std::string& Window::label() const { return m_impl->label; }

void Window::show() {
    gtk_widget_show(m_impl->window);
    // Presenting follows the same rule as creation: only when the window wants focus and accepts
    // it.
    if (m_impl->options.focus && m_impl->options.accept_focus) gtk_window_present(GTK_WINDOW(m_impl->window));
}

// Focus-on-map is switched off just for this show, then restored to the value creation derived
// from the options.
void Window::show_without_focus() {
    auto* win = GTK_WINDOW(m_impl->window);
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_widget_show(m_impl->window);
    gtk_window_set_focus_on_map(win, m_impl->options.focus && m_impl->options.accept_focus);
}

void Window::hide() { gtk_widget_hide(m_impl->window); }

void Window::set_focus() { gtk_window_present(GTK_WINDOW(m_impl->window)); }

// The work area leaves out panels; the window's current logical size is used. A 1920-wide area at
// x 0 with an 800-wide window puts it at x 560.
void Window::center() {
    auto* monitor = monitor_of(m_impl->window);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_impl->window), &width, &height);
    gtk_window_move(GTK_WINDOW(m_impl->window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Logical coordinates are passed to GTK as they are, unlike outer_position, which reports device
// pixels.
void Window::move(Position logical) { gtk_window_move(GTK_WINDOW(m_impl->window), logical.x, logical.y); }

void Window::start_dragging() {
    auto* display = gtk_widget_get_display(m_impl->window);
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The press that led here, while the button is still down; else where the pointer is.
    auto mask = static_cast<GdkModifierType>(0);
    // The modifier mask of the root window tells whether the primary button is still down at this
    // moment.
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    if (m_impl->last_press && (mask & GDK_BUTTON1_MASK)) {
        x = m_impl->last_press->x;
        y = m_impl->last_press->y;
    }
    // Button 1 is hard-coded and the current time is used, since this call does not come from a
    // GDK event.
    gtk_window_begin_move_drag(GTK_WINDOW(m_impl->window), 1, x, y, GDK_CURRENT_TIME);
}

// The integer is cast straight to GdkWindowEdge, so callers must pass a valid edge; the drag
// starts from where the pointer is now.
void Window::begin_resize_drag(int edge) {
    auto* display = gtk_widget_get_display(m_impl->window);
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_resize_drag(GTK_WINDOW(m_impl->window), static_cast<GdkWindowEdge>(edge), 1, x, y,
                                 GDK_CURRENT_TIME);
}

bool Window::is_visible() const { return gtk_widget_get_visible(m_impl->window); }
bool Window::is_focused() const { return gtk_window_is_active(GTK_WINDOW(m_impl->window)); }
bool Window::is_decorated() const { return gtk_window_get_decorated(GTK_WINDOW(m_impl->window)); }
bool Window::is_resizable() const { return gtk_window_get_resizable(GTK_WINDOW(m_impl->window)); }
bool Window::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(m_impl->window)); }
// An unrealized window has no GdkWindow and counts as not minimized.
bool Window::is_minimized() const {
    auto* gdk_window = gtk_widget_get_window(m_impl->window);
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}
std::string Window::title() const {
    const char* title = gtk_window_get_title(GTK_WINDOW(m_impl->window));
    return title ? title : "";
}

int Window::scale_factor() const { return gtk_widget_get_scale_factor(m_impl->window); }

// GTK reports logical pixels and the result is scaled to device pixels: a frame at x 100 at scale
// 2 gives 200. Before realization, GTK's own position is used because there is no frame yet.
Position Window::outer_position() const {
    auto* gdk_window = gtk_widget_get_window(m_impl->window);
    int scale = scale_factor();
    if (!gdk_window) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(m_impl->window), &x, &y);
        return {x * scale, y * scale};
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return {frame.x * scale, frame.y * scale};
}

// This is the origin of the client area; an unrealized window reports (0, 0).
Position Window::inner_position() const {
    auto* gdk_window = gtk_widget_get_window(m_impl->window);
    int x = 0, y = 0, scale = scale_factor();
    if (gdk_window) gdk_window_get_origin(gdk_window, &x, &y);
    return {x * scale, y * scale};
}

// The frame includes decorations; without a GdkWindow the inner size is returned instead.
Size Window::outer_size() const {
    auto* gdk_window = gtk_widget_get_window(m_impl->window);
    int scale = scale_factor();
    if (!gdk_window) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return {frame.width * scale, frame.height * scale};
}

// An 800x600 logical window at scale 2 gives 1600x1200.
Size Window::inner_size() const {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_impl->window), &width, &height);
    int scale = scale_factor();
    return {width * scale, height * scale};
}

std::optional<MonitorInfo> Window::primary_monitor() const {
    return primary_monitor_of(gtk_widget_get_display(m_impl->window));
}

// An empty input region lets every click pass through the window, and a null region restores
// normal input. Only enabling needs input-shape support; disabling always succeeds.
std::expected<void, std::string> Window::set_ignore_cursor_events(bool ignore) {
    auto* display = gtk_widget_get_display(m_impl->window);
    if (ignore && !gdk_display_supports_input_shapes(display))
        return std::unexpected(std::string("this display does not support input shapes"));
    if (!ignore) {
        gtk_widget_input_shape_combine_region(m_impl->window, nullptr);
        return {};
    }
    auto* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(m_impl->window, empty);
    cairo_region_destroy(empty);
    return {};
}

// Both return the stored GtkWidget and WebKitWebView pointers, which are null once the window has
// been destroyed.
void* Window::native_window() const { return m_impl->window; }
void* Window::native_view() const { return m_impl->view; }

}  // namespace shell
