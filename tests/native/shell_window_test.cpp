// The shell's windows against real GTK windows (needs an X display).
#include "fixtures/shell_manifest.hpp"
#include "loop_steps.hpp"

#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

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
