// A GTK 3 window with one focused text entry, the stand-in for "the application the user is typing
// into" in the end-to-end tests and the typing benchmark. It prints one JSON object a line on standard
// output, flushed at once:
//   {"ready":true,"window":<X window id>}     once the window has the keyboard focus
//   {"text":"...","atUs":<wall clock in µs>}  after every change of the entry's text
//   {"focus":true|false}                      whenever the window gains or loses the focus
//
//   text-target [TITLE]      (default title "text-target")
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

bool g_ready = false;

void print(const nlohmann::json& line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void on_changed(GtkEditable* editable, gpointer) {
    print({{"text", gtk_entry_get_text(GTK_ENTRY(editable))}, {"atUs", g_get_real_time()}});
}

gboolean on_focus(GtkWidget* window, GdkEventFocus* event, gpointer) {
    if (event->in && !g_ready) {
        g_ready = true;
        print({{"ready", true}, {"window", gdk_x11_window_get_xid(gtk_widget_get_window(window))}});
    } else if (g_ready) {
        print({{"focus", event->in != 0}});
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    const char* title = argc > 1 ? argv[1] : "text-target";

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 80);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
