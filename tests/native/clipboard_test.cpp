// The clipboard plug-in's native interface against the X server's CLIPBOARD selection (needs a display).
#include "fixtures/shell_manifest.hpp"

#include <plugins/clipboard.hpp>
#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using shell::plugins::ClipboardPlugin;

namespace {

// What another program reads from the clipboard, through xclip.
std::optional<std::string> xclip_output() {
    // Reads the CLIPBOARD selection as another X client would. Gives nullopt when xclip cannot be
    // spawned or exits with a failure status.
    const gchar* argv[] = {"xclip", "-o", "-selection", "clipboard", nullptr};
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                      &status, nullptr))
        return std::nullopt;
    // out can be null when nothing was captured, and is then treated as empty text.
    std::string text = out ? out : "";
    g_free(out);
    // The output is freed before the status check, so a failed run does not leak it.
    if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    return text;
}

// Another program takes the clipboard: xclip keeps serving the file's text in the background until
// someone else owns the selection.
bool xclip_take(const std::string& text) {
    // The process id keeps the temporary file's name distinct between test processes running at
    // once.
    auto file = std::string(g_get_tmp_dir()) + "/clipboard-test-" + std::to_string(::getpid());
    // The temporary stream is flushed and closed at the end of this statement, before xclip is
    // started.
    std::ofstream(file, std::ios::binary) << text;
    const gchar* argv[] = {"xclip", "-selection", "clipboard", "-i", file.c_str(), nullptr};
    gint status = 0;
    bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                            nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    // Removed once the foreground xclip has exited, and whether or not the spawn succeeded.
    std::remove(file.c_str());
    return ran && g_spawn_check_wait_status(status, nullptr);
}

template <typename Probe>
bool eventually(Probe probe) {
    // Polls every 25 ms for up to 5 s. The owner change is seen asynchronously, so a single read
    // could come too early.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(Clipboard, WorkerThreadsWriteAndReadThroughTheSystemSelection) {
    // Fails rather than skips, so a run without a display cannot pass unnoticed.
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    const std::string dictated = "Grüße — «dictée» 日本語\nline two\ttab 🎤";
    const std::string foreign = "set by another program";
    std::string failure;
    // Set by the worker and read on the main thread after the loop has ended.
    std::atomic<bool> finished{false};

    shell::Builder builder;
    builder.plugin(std::make_unique<ClipboardPlugin>()).setup([&](shell::App& app) -> std::expected<void, std::string> {
        // The checks run on a worker, as text insertion does; the loop keeps serving the selection.
        std::thread([&, app]() mutable {
            auto* clipboard = app.plugin<ClipboardPlugin>();
            auto check = [&](bool ok, const std::string& what) {
                // Keeps only the first failure, so the report names the earliest broken step.
                if (!ok && failure.empty()) failure = what;
                return ok;
            };
            if (check(clipboard != nullptr, "the plug-in is registered")) {
                auto written = clipboard->write_text(app, dictated);
                check(written.has_value(), "write_text from a worker: " + (written ? "" : written.error()));
                check(clipboard->read_text(app) == dictated, "read back on the worker");
                check(xclip_output() == dictated, "another program reads the written text");

                check(xclip_take(foreign), "xclip takes the clipboard");
                check(eventually([&] { return clipboard->read_text(app) == foreign; }),
                      "a worker reads another program's text");
                // An empty write must succeed and replace the other program's text, leaving xclip
                // reading nothing.
                check(clipboard->write_text(app, "") && xclip_output() == "", "an empty text replaces it");

                auto invalid = clipboard->write_text(app, std::string("bad \xff byte"));
                check(!invalid && invalid.error() == "clipboard text must be UTF-8 without NUL characters",
                      "invalid UTF-8 is refused with a text");
                // The clipboard still holds the empty text set above.
                check(clipboard->read_text(app) == "", "a refused write leaves the clipboard as it was");
            }
            finished = true;
            // Ends app->run() on the main thread once the checks are done.
            app.request_exit(0);
        }).detach();
        // If the worker hangs, the main loop quits after 30 s. finished then stays false and the
        // test fails instead of blocking.
        g_timeout_add_seconds(
            30,
            +[](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return {};
    });
    auto context = shell_fixture::make_context();
    // Leaves no windows in the context, so the app runs with no windows.
    context.windows.clear();  // no web view is needed for the selection
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    app->run();
    // False when the 30-second timer ended the loop before the worker finished.
    EXPECT_TRUE(finished) << "the worker did not finish within 30 s";
    EXPECT_EQ(failure, "");
}

}  // namespace
