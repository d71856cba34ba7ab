// The fetch plug-in's own life: destroying it while its transfer thread prepares a request.
#include "fixtures/shell_manifest.hpp"
#include "thread_state.hpp"

#include <plugins/http.hpp>
#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds every preparation on the transfer thread until released.
class PreparationLatch {
public:
    void hold() {
        std::unique_lock lock(m_mutex);
        ++m_arrivals;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    void wait_until_held() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_arrivals > 0; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrivals = 0;
    bool m_released = false;
};

// The page's raw-bytes fetch: [u32 LE head length][head JSON], its body made of held bytes only.
std::vector<std::uint8_t> framed_post_of_held(std::uint64_t held) {
    const auto head = nlohmann::json{
        {"method", "POST"},
        {"url", "http://localhost:9/upload"},
        {"headers", nlohmann::json::array()},
        {"body", ""},
        {"held",
         {{0, held}}}}.dump();
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(head.size() >> (8 * i));
    framed += head;
    return {framed.begin(), framed.end()};
}

}  // namespace

// The transfer thread reads the held bytes and the URL scope while it prepares a request. The plug-in
// destroyed meanwhile (without the orderly exit first) must keep them until that thread is joined: under
// AddressSanitizer a read of freed memory ends the test.
TEST(HttpPlugin, DestroyedWhileARequestIsPreparedKeepsWhatThePreparationReads) {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    auto context = shell_fixture::make_context();
    context.windows.clear();
    auto app = shell::Builder().build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    PreparationLatch latch;
    shell::plugins::http::EngineOptions options;
    options.before_preparation = [&latch] { latch.hold(); };
    auto plugin = std::make_unique<shell::plugins::HttpPlugin>(std::move(options));
    ASSERT_TRUE(plugin->initialize(*app));
    const auto held = plugin->held().hold("main", std::vector<std::uint8_t>(64 * 1024, 0x5a));

    shell::Invocation call{.command = "plugin:http|fetch",
                           .args = shell::Json::binary(framed_post_of_held(held)),
                           .bytes_payload = true,
                           .window = "main",
                           .responder = shell::Responder(nullptr)};
    plugin->handle(*app, "fetch", std::move(call));
    latch.wait_until_held();

    std::atomic<pid_t> destroyer_id{0};
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        destroyer_id = test_support::current_thread_id();
        plugin.reset();
        destroyed = true;
    });
    // The destruction has gone as far as it can while the preparation is held: it waits for the thread.
    EXPECT_TRUE(test_support::wait_until_done_or_asleep(destroyer_id, [&] { return destroyed.load(); }));
    EXPECT_FALSE(destroyed.load()) << "the plug-in was gone before its transfer thread had ended";
    latch.release();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(latch.arrivals(), 1);
}
