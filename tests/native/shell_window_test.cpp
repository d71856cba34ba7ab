// The shell's windows against real GTK windows (needs an X display).
#include "fixtures/shell_manifest.hpp"
#include "loop_steps.hpp"

#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <functional>

using test_support::schedule;

TEST(ShellWindows, MainWindowGeometryAndEmitsToMissingWindowsFail) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    bool checked = false;
    builder.setup([&](shell::App& app) -> std::expected<void, std::string> {
        schedule(app, {{200, [&](shell::App& a) {
                            auto main = a.window("main");
                            ASSERT_TRUE(main);
                            EXPECT_EQ(main->title(), "Fixture");
                            auto size = main->inner_size();
                            EXPECT_EQ(size.width, 640);
                            EXPECT_EQ(size.height, 480);
                            EXPECT_FALSE(a.emit_to("nobody", "x", nullptr));
                            EXPECT_EQ(a.emit_to("nobody", "x", nullptr).error(), "window not found: nobody");
                            EXPECT_TRUE(a.emit_to("main", "x", nullptr));
                            // A worker reaches the loop thread and waits for it.
                            std::atomic<bool> ran_on_main{false};
                            std::thread worker([&] { a.run_on_main([&] { ran_on_main = a.on_main_thread(); }); });
                            while (!ran_on_main) gtk_main_iteration_do(FALSE);
                            worker.join();
                            checked = true;
                            a.request_exit(3);
                        }}});
        return {};
    });
    auto app = builder.build(shell_fixture::make_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run(), 3);
    EXPECT_TRUE(checked);
}

// Another client destroys a window of ours: once GDK has handled that, requests queued on the window
// before still come back as errors, which must not end the process. Errors about windows that were never
// ours still reach GDK's handler (its trap records them here instead of ending the process).
TEST(ShellWindows, ErrorsOfAWindowAnotherClientDestroyedAreDropped) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    bool checked = false;
    builder.setup([&](shell::App& app) -> std::expected<void, std::string> {
        schedule(app, {{50, [&](shell::App& a) {
                            GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
                            gtk_window_set_default_size(GTK_WINDOW(window), 40, 20);
                            gtk_widget_show(window);
                            GdkDisplay* display = gtk_widget_get_display(window);
                            Display* ours = GDK_DISPLAY_XDISPLAY(display);
                            const XID id = GDK_WINDOW_XID(gtk_widget_get_window(window));

                            Display* other = XOpenDisplay(nullptr);
                            ASSERT_NE(other, nullptr);
                            // A window the other client owns and ends itself: never ours.
                            const XID foreign =
                                XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
                            XDestroyWindow(other, foreign);
                            XDestroyWindow(other, id);
                            XSync(other, False);
                            XCloseDisplay(other);
                            // GDK handles the DestroyNotify and forgets the window.
                            while (gdk_x11_window_lookup_for_display(display, id) != nullptr)
                                gtk_main_iteration_do(TRUE);

                            gdk_x11_display_error_trap_push(display);
                            // The pixmap is never made, so there is nothing to free.
                            XCreatePixmap(ours, id, 1, 1, DefaultDepth(ours, DefaultScreen(ours)));
                            XSync(ours, False);
                            EXPECT_EQ(gdk_x11_display_error_trap_pop(display), 0) << "dropped before GDK's handler";

                            gdk_x11_display_error_trap_push(display);
                            XCreatePixmap(ours, foreign, 1, 1, DefaultDepth(ours, DefaultScreen(ours)));
                            XSync(ours, False);
                            EXPECT_EQ(gdk_x11_display_error_trap_pop(display), BadDrawable) << "passed on to GDK";

                            // GTK destroyed the widget with its window.
                            checked = true;
                            a.request_exit(0);
                        }}});
        return {};
    });
    auto app = builder.build(shell_fixture::make_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(checked);
}
