// The floor the app is measured against: one window, one WebKitGTK view, a trivial page served
// from a custom scheme, and a script-message handler that replies. Same settings as the app where
// they change the cost (hardware acceleration never, DMA-BUF renderer off via the environment).
//
// The page prints "dcl <ms>" (wall-clock DOMContentLoaded) on stdout once loaded; with
// `--roundtrip N` it then times N sequential replies and prints "roundtrip <mean ms per reply>"
// (performance.now() has a 1 ms resolution here: only the whole loop is timed).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Read by WebKit before main runs, as in the app.
__attribute__((constructor)) static void prefer_software_rendering() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

static std::string page_html;

static void on_scheme(WebKitURISchemeRequest* request, gpointer) {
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
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "lean://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
