// The floor the app is measured against: one window, one WebKitGTK view, a trivial page served
// from a custom scheme, and a script-message handler that replies. Same settings as the app where
// they change the cost (hardware acceleration never, DMA-BUF renderer off via the environment).
//
// The page prints "dcl <ms>" (wall-clock DOMContentLoaded) on stdout once loaded; with
// `--roundtrip N` it then times N sequential replies and prints "roundtrip <mean ms per reply>"
// (performance.now() has a 1 ms resolution here: only the whole loop is timed).
//
// `--serve DIR PAGE` serves the files of DIR instead (e.g. the app's built pages) and reports the
// same "dcl" line from a script added at document start: the floor given the app's own page.
// `--extra-views N` opens N more small windows whose views are related to the first (one web
// process) and show the same trivial page: what each further page costs on this stack.
// The lean_webview_libs build is this program linked with the app's extra libraries.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Read by WebKit before main runs, as in the app.
__attribute__((constructor)) static void prefer_software_rendering() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

static std::string page_html;
static std::string serve_root;

static const char* mime_of(const std::string& path) {
    if (g_str_has_suffix(path.c_str(), ".js")) return "text/javascript";
    if (g_str_has_suffix(path.c_str(), ".css")) return "text/css";
    if (g_str_has_suffix(path.c_str(), ".svg")) return "image/svg+xml";
    return "text/html";
}

static void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (!serve_root.empty()) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        gchar* contents = nullptr;
        gsize length = 0;
        auto file = serve_root + (path == "/" ? "/index.html" : path);
        if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
            auto* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* bytes = g_bytes_new_take(contents, length);
        auto* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_of(file));
        g_object_unref(stream);
        g_bytes_unref(bytes);
        return;
    }
    auto* bytes = g_bytes_new(page_html.data(), page_html.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page_html.size()), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    auto* text = jsc_value_to_string(value);
    if (g_str_has_prefix(text, "print:")) {
        std::printf("%s\n", text + 6);
        std::fflush(stdout);
    }
    g_free(text);
    auto* answer = jsc_value_new_string(jsc_value_get_context(value), "ok");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

int main(int argc, char** argv) {
    int calls = argc > 2 && std::string(argv[1]) == "--roundtrip" ? std::atoi(argv[2]) : 0;
    std::string start_page = "lean://localhost/";
    int extra_views = argc > 2 && std::string(argv[1]) == "--extra-views" ? std::atoi(argv[2]) : 0;
    if (argc > 3 && std::string(argv[1]) == "--serve") {
        serve_root = argv[2];
        start_page += argv[3];
    }
    page_html =
        "<!doctype html><html><body><p>lean</p><script>"
        "const post = (m) => window.webkit.messageHandlers.lean.postMessage(m);"
        "addEventListener('DOMContentLoaded', async () => {"
        " const e = performance.getEntriesByType('navigation')[0];"
        " await post('print:dcl ' + (performance.timeOrigin + e.domContentLoadedEventStart));"
        " const calls = " +
        std::to_string(calls) +
        "; if (!calls) return;"
        " for (let i = 0; i < 100; i++) await post('x');"
        " const s = performance.now(); for (let i = 0; i < calls; i++) await post('x');"
        " await post('print:roundtrip ' + (performance.now() - s) / calls); });"
        "</script></body></html>";
    gtk_init(&argc, &argv);
    auto* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "lean", on_scheme, nullptr, nullptr);
    auto* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::lean", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "lean", nullptr);
    if (!serve_root.empty()) {
        auto* script = webkit_user_script_new(
            "addEventListener('DOMContentLoaded', () => {"
            " const e = performance.getEntriesByType('navigation')[0];"
            " window.webkit.messageHandlers.lean.postMessage("
            "  'print:dcl ' + (performance.timeOrigin + e.domContentLoadedEventStart)); });",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The app's main window size: a window's pixel buffers weigh the same on both sides.
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, start_page.c_str());
    gtk_widget_show_all(window);
    for (int i = 0; i < extra_views; ++i) {
        auto* extra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(extra), 400, 300);
        auto* related = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(related),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        gtk_container_add(GTK_CONTAINER(extra), GTK_WIDGET(related));
        webkit_web_view_load_uri(related, "lean://localhost/extra");
        gtk_widget_show_all(extra);
    }
    gtk_main();
    return 0;
}
