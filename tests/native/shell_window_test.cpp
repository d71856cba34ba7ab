// The shell's windows against real GTK windows (needs an X display).
#include "fixtures/shell_manifest.hpp"
#include "loop_steps.hpp"

#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

using test_support::schedule;

// As in the app: the web process draws in software (with the DMA-BUF renderer it cannot start here).
__attribute__((constructor)) static void prefer_software_rendering() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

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

namespace {

shell::WindowOptions hidden_window(const char* label) {
    shell::WindowOptions options;
    options.label = label;
    options.page = "overlay.html";
    options.title = label;
    options.size = {200, 48};
    options.visible = false;
    options.focus = false;
    return options;
}

std::string page_of(shell::App& app, const char* label) {
    auto window = app.window(label);
    if (!window) return "(no window)";
    const char* uri = webkit_web_view_get_uri(static_cast<WebKitWebView*>(window->native_view()));
    return uri ? uri : "";
}

// Runs `check` on the loop every 20 ms until it returns true; the test's own watchdog ends a hang.
void poll(std::function<bool()> check) {
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
            return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        new std::function<bool()>(std::move(check)));
}

// Sets `*finished` when the main window's page has finished loading.
void watch_main_load(shell::App& app, bool* finished) {
    auto* main = static_cast<WebKitWebView*>(app.window("main")->native_view());
    g_signal_connect(main, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     finished);
}

void end_after(shell::App& app, guint ms) {
    g_timeout_add(
        ms,
        +[](gpointer data) -> gboolean {
            static_cast<shell::App*>(data)->request_exit(9);
            return G_SOURCE_REMOVE;
        },
        new shell::App(app));
}

}  // namespace

// A hidden window made while the main page loads gets its page once the main page has finished.
TEST(ShellWindows, HiddenWindowLoadsItsPageAfterTheFirstPage) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    std::string before;
    bool main_finished = false;
    bool main_finished_when_it_came = false;
    builder.setup([&](shell::App& app) -> std::expected<void, std::string> {
        watch_main_load(app, &main_finished);
        if (auto made = app.create_window(hidden_window("overlay")); !made) return std::unexpected(made.error());
        before = page_of(app, "overlay");
        poll([&, app]() mutable {
            if (page_of(app, "overlay").empty()) return false;
            main_finished_when_it_came = main_finished;
            app.request_exit(0);
            return true;
        });
        end_after(app, 15000);
        return {};
    });
    auto app = builder.build(shell_fixture::make_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run(), 0) << "the hidden window never got its page";
    EXPECT_EQ(before, "");
    EXPECT_TRUE(main_finished_when_it_came);
}

// Shown before the main page has finished, the window does not wait: its page is loaded on the show,
// and a window made once the first page is in loads at once, hidden or not.
TEST(ShellWindows, ShownOrLateHiddenWindowsLoadAtOnce) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    std::string on_show;
    std::string late;
    bool main_finished = false;
    builder.setup([&](shell::App& app) -> std::expected<void, std::string> {
        watch_main_load(app, &main_finished);
        auto made = app.create_window(hidden_window("overlay"));
        if (!made) return std::unexpected(made.error());
        made->show_without_focus();
        on_show = page_of(app, "overlay");
        poll([&, app]() mutable {
            if (!main_finished) return false;
            if (auto panel = app.create_window(hidden_window("panel")); panel) late = page_of(app, "panel");
            app.request_exit(0);
            return true;
        });
        end_after(app, 15000);
        return {};
    });
    auto app = builder.build(shell_fixture::make_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(on_show.ends_with("/overlay.html")) << on_show;
    EXPECT_TRUE(late.ends_with("/overlay.html")) << late;
}
