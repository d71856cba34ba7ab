// Notifications against a real D-Bus daemon of the test's own, with and without a service on it.
#include <plugins/notification.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using shell::plugins::NotificationPlugin;

namespace {

// A child process whose first line of output says it is ready; ended by its pid.
class Child {
public:
    // Spawns argv with stdout piped and blocks until the first line arrives. If the spawn fails or
    // the line lacks ready_prefix, a test failure is recorded but the object stays usable:
    // first_line() is then empty, and stop() does nothing if no process was started.
    Child(const std::vector<std::string>& argv, std::string ready_prefix) {
        std::vector<const gchar*> args;
        for (const auto& arg : argv) args.push_back(arg.c_str());
        args.push_back(nullptr);
        GError* error = nullptr;
        m_process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!m_process) {
            ADD_FAILURE() << argv[0] << ": " << error->message;
            g_error_free(error);
            return;
        }
        m_output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        // Blocks until the child writes a whole line or closes its output. A child that never
        // writes would hang the test here.
        gchar* line = g_data_input_stream_read_line_utf8(m_output, nullptr, nullptr, &error);
        if (!line || !std::string(line).starts_with(ready_prefix)) {
            ADD_FAILURE() << argv[0] << " did not get ready: " << (line ? line : error ? error->message : "no output");
            g_clear_error(&error);
        } else {
            m_first_line = line;
        }
        g_free(line);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const std::string& first_line() const { return m_first_line; }

    // Sends SIGTERM and waits for the exit before releasing the stream and process objects.
    // Because m_process is cleared, a second call (for example from the destructor after an
    // explicit stop) does nothing.
    void stop() {
        if (!m_process) return;
        g_subprocess_send_signal(m_process, SIGTERM);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_clear_object(&m_output);
        g_clear_object(&m_process);
    }

private:
    GSubprocess* m_process = nullptr;
    GDataInputStream* m_output = nullptr;
    std::string m_first_line;
};

// Reads one JSON object per line. A missing file gives an empty list, and a malformed line throws
// from parse.
std::vector<nlohmann::json> recorded(const fs::path& log) {
    std::vector<nlohmann::json> entries;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
}

TEST(Notifications, PermissionFollowsTheServiceAndOneSendRecordsOneNotification) {
    // The pid in the folder name keeps parallel runs of this test from sharing a bus socket or
    // log.
    auto dir = fs::temp_directory_path() / ("notification-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A bus with no service directories: nothing can be started on demand, so "no service" is real.
    Child bus({"dbus-daemon", "--config-file=" SHELL_TEST_PRIVATE_BUS_CONFIG, "--nofork", "--print-address",
               "--address=unix:path=" + (dir / "bus").string()},
              "unix:");
    // The bus prints its address as its first line, and that address becomes the session bus for
    // the plug-in created below.
    ASSERT_FALSE(bus.first_line().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.first_line().c_str(), 1);

    // start succeeds even with no notification service on the bus. service_available then reports
    // its absence, and notify fails with the prefixed error text.
    NotificationPlugin notifications;
    ASSERT_TRUE(notifications.start("Tamberlo"));
    EXPECT_FALSE(notifications.service_available());
    auto unsent = notifications.notify("Tamberlo", "nobody listens");
    ASSERT_FALSE(unsent);
    EXPECT_TRUE(unsent.error().starts_with("the notification could not be shown: ")) << unsent.error();

    auto log = dir / "notifications.jsonl";
    {
        Child recorder({SHELL_TEST_NOTIFICATION_RECORDER, log.string()}, "ready");
        // The recorder is only waited for until its "ready" line, and the service is expected to
        // be visible from then on.
        EXPECT_TRUE(notifications.service_available());
        // From a thread of its own, as the plug-in's workers call it.
        std::expected<void, std::string> sent;
        std::thread worker(
            [&] { sent = notifications.notify("Tamberlo", "12 cards to review today — \"now\" & <soon>"); });
        worker.join();
        ASSERT_TRUE(sent) << sent.error();
        auto entries = recorded(log);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["app_name"], "Tamberlo");
        EXPECT_EQ(entries[0]["summary"], "Tamberlo");
        EXPECT_EQ(entries[0]["body"], "12 cards to review today — \"now\" & <soon>");
        // A replaces_id of 0 asks for a new notification rather than replacing an earlier one.
        EXPECT_EQ(entries[0]["replaces_id"], 0);
    }
    // The service went away: the answer follows, it is not remembered from before.
    EXPECT_FALSE(notifications.service_available());
    // After the recorder ended, the log still holds one entry, so the single send produced no
    // retry or duplicate.
    EXPECT_EQ(recorded(log).size(), 1u);

    // The bus is stopped before the folder is removed, because its socket lives in that folder.
    bus.stop();
    fs::remove_all(dir);
}

// No bus is set up here: the texts are checked first, and each refusal has an exact text. The
// cases are an empty title, a NUL kept inside by building the string with an explicit length of 3,
// and the lone byte 0xFF, which is not UTF-8.
TEST(Notifications, TextsAreCheckedBeforeAnythingIsSent) {
    NotificationPlugin notifications;
    EXPECT_EQ(notifications.notify("", "body").error(), "a notification needs a title");
    EXPECT_EQ(notifications.notify("Tamberlo", std::string("a\0b", 3)).error(),
              "notification texts must be UTF-8 without NUL characters");
    EXPECT_EQ(notifications.notify("\xff", "body").error(), "notification texts must be UTF-8 without NUL characters");
}

}  // namespace
