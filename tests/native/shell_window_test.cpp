// The window rules of the real application against real GTK windows (needs an X display).
#include "startup.hpp"
#include "manifest.hpp"

#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <functional>

namespace {

struct Step {
    guint delay_ms;
    std::function<void(shell::App&)> action;
};

// Runs the steps one after another on the loop, each after its delay; a watchdog ends a hung loop.
void schedule(shell::App& app, std::vector<Step> steps, std::size_t index = 0) {
    if (index >= steps.size()) return;
    auto delay = steps[index].delay_ms;
    auto* state = new std::tuple<shell::App, std::vector<Step>, std::size_t>(app, std::move(steps), index);
    g_timeout_add(delay, +[](gpointer data) -> gboolean {
        auto* s = static_cast<std::tuple<shell::App, std::vector<Step>, std::size_t>*>(data);
        auto& [app, steps, index] = *s;
        steps[index].action(app);
        schedule(app, std::move(steps), index + 1);
        delete s;
        return G_SOURCE_REMOVE;
    }, state);
}

void close_window(shell::App& app, const char* label) {
    auto window = app.window(label);
    ASSERT_TRUE(window) << label;
    gtk_window_close(GTK_WINDOW(window->native_window()));
}

shell::WindowOptions extra_window(const char* label) {
    shell::WindowOptions options;
    options.label = label;
    options.page = "overlay.html";
    options.title = label;
    options.size = {200, 48};
    return options;
}

}  // namespace

TEST(ShellWindows, OnlyClosingMainEndsTheLoopWithCodeZero) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    std::atomic<bool> closed_others{false}, still_running_after_others{false}, watchdog_fired{false};
    builder.on_window_event(tamberlo::on_window_event).setup([&](shell::App& app) -> std::expected<void, std::string> {
        for (const char* label : {"overlay", "panel", "mainly"})
            if (auto made = app.create_window(extra_window(label)); !made) return std::unexpected(made.error());
        schedule(app, {
            {300, [&](shell::App& a) { close_window(a, "overlay"); }},
            {50, [&](shell::App& a) {
                 auto panel = a.window("panel");
                 ASSERT_TRUE(panel);
                 gtk_widget_destroy(GTK_WIDGET(panel->native_window()));
             }},
            {50, [&](shell::App& a) { close_window(a, "mainly"); closed_others = true; }},
            {400, [&](shell::App& a) {
                 still_running_after_others = closed_others.load();
                 EXPECT_FALSE(a.window("overlay"));
                 EXPECT_FALSE(a.window("mainly"));
                 EXPECT_TRUE(a.window("main"));
                 close_window(a, "main");
             }},
        });
        g_timeout_add(15000, +[](gpointer flag) -> gboolean {
            static_cast<std::atomic<bool>*>(flag)->store(true);
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, &watchdog_fired);
        return {};
    });
    auto app = builder.build(tamberlo::make_context());
    ASSERT_TRUE(app) << app.error();
    int code = app->run();
    EXPECT_FALSE(watchdog_fired);
    EXPECT_TRUE(still_running_after_others);
    EXPECT_EQ(code, 0);
}

TEST(ShellWindows, MainWindowGeometryAndEmitsToMissingWindowsFail) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    shell::Builder builder;
    bool checked = false;
    builder.setup([&](shell::App& app) -> std::expected<void, std::string> {
        schedule(app, {{200, [&](shell::App& a) {
                            auto main = a.window("main");
                            ASSERT_TRUE(main);
                            EXPECT_EQ(main->title(), "Tamberlo");
                            auto size = main->inner_size();
                            EXPECT_EQ(size.width, 1200);
                            EXPECT_EQ(size.height, 900);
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
    auto app = builder.build(tamberlo::make_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run(), 3);
    EXPECT_TRUE(checked);
}
