// The PulseAudio capture layer against a real server (in the test session, a null sink whose monitor
// is the default source). Without a reachable server only the dead-server case runs.
#include "audio/pulse_audio_layer.hpp"
#include "audio/recorder_state.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tamberlo::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A PulseAudio server of the test's own (its own home, runtime folder and socket), with a null sink
// whose monitor is its default source. Ended by its pid.
class PrivatePulseServer {
public:
    PrivatePulseServer() {
        char pattern[] = "/tmp/tamberlo-pulse.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        m_folder = pattern;
        std::filesystem::create_directories(m_folder / "home");
        std::filesystem::create_directories(m_folder / "runtime");
        std::filesystem::permissions(m_folder / "runtime", std::filesystem::perms::owner_all);
        const auto socket = (m_folder / "native").string();
        m_address = "unix:" + socket;

        std::vector<std::string> args{"pulseaudio",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disallow-exit",
                                      "-n",
                                      "--use-pid-file=no",
                                      "--log-target=file:" + (m_folder / "pa.log").string(),
                                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                      "--load=module-null-sink sink_name=private_sink"};
        std::vector<std::string> environment{"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""),
                                             "HOME=" + (m_folder / "home").string(),
                                             "XDG_CONFIG_HOME=" + (m_folder / "home" / ".config").string(),
                                             "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string()};
        std::vector<char*> argv, envp;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~PrivatePulseServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }

    const std::string& address() const { return m_address; }

    // Waits until the server answers with its default source; false when it never does.
    bool wait_until_answering(AudioLayer& layer) const {
        if (m_pid <= 0) return false;
        const auto limit = Clock::now() + 15s;
        while (Clock::now() < limit) {
            if (layer.default_input_device(Clock::now() + 1s)) return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return false;  // it gave up
            std::this_thread::sleep_for(20ms);                              // the next look, not a wait for time
        }
        return false;
    }

    // Stops the server the way SIGSTOP does to any process: its socket stays open and accepts
    // connections, but nothing is ever answered. Returns once the server is stopped.
    bool stop() const {
        if (::kill(m_pid, SIGSTOP) != 0) return false;
        int status = 0;
        return ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
    }

private:
    std::filesystem::path m_folder;
    std::string m_address;
    pid_t m_pid = -1;
};

constexpr char kNotAnswering[] = "the sound server is not answering";

}  // namespace

TEST(AudioPulseLayer, ADeadServerMeansNoDeviceAtOnce) {
    auto layer = make_pulse_audio_layer("unix:/nonexistent/tamberlo-test/native");
    auto began = Clock::now();
    auto device = layer->default_input_device(began + 2s);
    EXPECT_FALSE(device.has_value());
    EXPECT_LT(Clock::now() - began, 1s);
    AudioRecorderState state(layer);
    EXPECT_FALSE(state.has_input_device());
    // The page shows that no microphone or sound server was found, with the reason in libpulse's words.
    auto refused = state.start_recording().error();
    EXPECT_TRUE(refused.starts_with("No input device available: no sound server is running: ")) << refused;
    EXPECT_GT(refused.size(), std::string("No input device available: no sound server is running: ").size()) << refused;
}

// The event-loop thread waits for the start and for "has_native_audio": a server that holds its socket
// but never answers must cost no more than their limits, and the user is told what happened.
TEST(AudioPulseLayer, AStoppedServerIsReportedAsNotAnsweringWithinTheLimits) {
    PrivatePulseServer server;
    auto layer = make_pulse_audio_layer(server.address());
    ASSERT_TRUE(server.wait_until_answering(*layer)) << "the private PulseAudio server did not come up";
    ASSERT_TRUE(server.stop());

    AudioRecorderState state(layer);
    auto began = Clock::now();
    auto refused = state.start_recording();
    auto took = Clock::now() - began;
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::string("No input device available: ") + kNotAnswering);
    EXPECT_LT(took, 3s);

    began = Clock::now();
    EXPECT_FALSE(state.has_input_device());
    EXPECT_LT(Clock::now() - began, 1500ms);
}

// A server that stops answering once the device is found: reading its format and building a stream
// give up at the device's deadline, in the same words.
TEST(AudioPulseLayer, AServerStoppedAfterTheDeviceWasFoundFailsItsRequestsByTheDeadline) {
    PrivatePulseServer server;
    auto layer = make_pulse_audio_layer(server.address());
    ASSERT_TRUE(server.wait_until_answering(*layer)) << "the private PulseAudio server did not come up";
    const auto deadline = Clock::now() + 2s;
    auto device = layer->default_input_device(deadline);
    ASSERT_TRUE(device.has_value()) << device.error();
    auto config = (*device)->default_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    ASSERT_TRUE(server.stop());

    auto unread = (*device)->default_config();
    ASSERT_FALSE(unread.has_value());
    EXPECT_EQ(unread.error(), kNotAnswering);
    auto unopened = (*device)->open_capture_stream(
        {config->channels, config->sample_rate}, F32Callback([](std::span<const float>) {}), [](const std::string&) {});
    ASSERT_FALSE(unopened.has_value());
    EXPECT_EQ(unopened.error(), kNotAnswering);
    EXPECT_LT(Clock::now() - deadline, 300ms) << "a request outlived the deadline";
}

TEST(AudioPulseLayer, TheDefaultSourceDeliversWholeFramesUntilDropped) {
    auto layer = make_pulse_audio_layer();
    // The deadline covers every request of the device, both streams' included.
    auto found = layer->default_input_device(Clock::now() + 30s);
    if (!found) GTEST_SKIP() << "no sound server reachable";
    auto& device = *found;
    auto name = device->name();
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_FALSE(name->empty());
    auto config = device->default_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_GT(config->sample_rate, 0u);
    EXPECT_GE(config->channels, 1u);

    for (bool f32 : {true, false}) {
        std::atomic<std::size_t> values{0};
        std::atomic<std::size_t> ragged{0};
        std::atomic<bool> dropped{false};
        std::atomic<std::size_t> after_drop{0};
        std::atomic<std::size_t> errors{0};
        const std::size_t channels = config->channels;
        auto count = [&](std::size_t length) {
            if (dropped.load()) ++after_drop;
            if (length % channels != 0) ++ragged;
            values += length;
        };
        DataCallback on_data =
            f32 ? DataCallback(F32Callback([&](std::span<const float> v) { count(v.size()); }))
                : DataCallback(I16Callback([&](std::span<const std::int16_t> v) { count(v.size()); }));
        auto stream = device->open_capture_stream({config->channels, config->sample_rate}, std::move(on_data),
                                                  [&](const std::string&) { ++errors; });
        ASSERT_TRUE(stream.has_value()) << stream.error();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(values.load(), 0u) << "data arrived before play";
        ASSERT_TRUE((*stream)->play().has_value());
        // An idle null sink renders in blocks of up to 2 s, so the first data may take that long.
        const std::size_t wanted = channels * config->sample_rate / 5;  // 0.2 s
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (values.load() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_GE(values.load(), wanted) << (f32 ? "f32" : "i16") << ": too little data";
        stream->reset();
        dropped = true;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(ragged.load(), 0u);
        EXPECT_EQ(after_drop.load(), 0u);
        EXPECT_EQ(errors.load(), 0u);
    }
}
