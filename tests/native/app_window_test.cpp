// The application's main-window rule against real GTK windows (needs an X display).
#include "loop_steps.hpp"
#include "manifest.hpp"
#include "startup.hpp"

#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <functional>

namespace {

using test_support::schedule;
using test_support::Step;

// Asserts that the labelled window exists (a failure returns only from this helper), then asks GTK
// to close it as a window-manager close button would, which goes through delete-event handling
// rather than destroying the widget.
void close_window(shell::App& app, const char* label) {
    auto window = app.window(label);
    ASSERT_TRUE(window) << label;
    gtk_window_close(GTK_WINDOW(window->native_window()));
}

// A small 200 by 48 window showing overlay.html, its label also used as its title.
shell::WindowOptions extra_window(const char* label) {
    shell::WindowOptions options;
    options.label = label;
    options.page = "overlay.html";
    options.title = label;
    options.size = {200, 48};
    return options;
}

}  // namespace

TEST(MainWindowRule, OnlyClosingMainEndsTheLoopWithCodeZero) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    std::atomic<bool> closed_others{false}, still_running_after_others{false}, watchdog_fired{false};
    builder.on_window_event(tamberlo::on_window_event).setup([&](shell::App& app) -> std::expected<void, std::string> {
        // Three extra windows; "mainly" checks that a label merely beginning with "main" is not
        // taken for the main window.
        for (const char* label : {"overlay", "panel", "mainly"})
            if (auto made = app.create_window(extra_window(label)); !made) return std::unexpected(made.error());
        schedule(app, {
                          {300, [&](shell::App& a) { close_window(a, "overlay"); }},
                          {50,
                           [&](shell::App& a) {
                               auto panel = a.window("panel");
                               ASSERT_TRUE(panel);
                               // The panel is destroyed outright instead of closed, the other way
                               // a window can go away.
                               gtk_widget_destroy(GTK_WIDGET(panel->native_window()));
                           }},
                          {50,
                           [&](shell::App& a) {
                               close_window(a, "mainly");
                               closed_others = true;
                           }},
                          {400,
                           [&](shell::App& a) {
                               // This step runs only while the loop is still alive, so seeing
                               // closed_others true here proves that closing every other window
                               // left run() going.
                               still_running_after_others = closed_others.load();
                               EXPECT_FALSE(a.window("overlay"));
                               EXPECT_FALSE(a.window("mainly"));
                               EXPECT_TRUE(a.window("main"));
                               close_window(a, "main");
                           }},
                      });
        // Watchdog: if the loop has not ended after 15 s, it sets the flag and quits the GTK loop
        // so the test fails instead of hanging; the unary plus turns the captureless lambda into
        // the plain function pointer GLib expects.
        g_timeout_add(
            15000,
            +[](gpointer flag) -> gboolean {
                static_cast<std::atomic<bool>*>(flag)->store(true);
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            &watchdog_fired);
        return {};
    });
    auto app = builder.build(tamberlo::make_context());
    ASSERT_TRUE(app) << app.error();
    // run() blocks until the loop ends, and closing "main" in the last step must make it return 0.
    int code = app->run();
    EXPECT_FALSE(watchdog_fired);
    EXPECT_TRUE(still_running_after_others);
    EXPECT_EQ(code, 0);
}
