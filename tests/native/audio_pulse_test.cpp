// The PulseAudio capture layer against a real server (in the test session, a null sink whose monitor
// is the default source). Without a reachable server only the dead-server case runs.
#include "audio/pulse_audio_layer.hpp"
#include "audio/recorder_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tamberlo::audio;
using namespace std::chrono_literals;

TEST(AudioPulseLayer, ADeadServerMeansNoDeviceAtOnce) {
    auto layer = make_pulse_audio_layer("unix:/nonexistent/tamberlo-test/native");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(layer->default_input_device(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    AudioRecorderState state(layer);
    EXPECT_FALSE(state.has_input_device());
    // The page shows that no microphone or sound server was found, with the reason in libpulse's words.
    auto refused = state.start_recording().error();
    EXPECT_TRUE(refused.starts_with("No input device available: no sound server is running: ")) << refused;
    EXPECT_GT(refused.size(), std::string("No input device available: no sound server is running: ").size()) << refused;
}

TEST(AudioPulseLayer, TheDefaultSourceDeliversWholeFramesUntilDropped) {
    auto layer = make_pulse_audio_layer();
    auto device = layer->default_input_device();
    if (!device) GTEST_SKIP() << "no sound server reachable";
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
