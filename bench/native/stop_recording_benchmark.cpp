// What "stop_native_recording" costs after the capture, for a short dictation and for a five-minute one
// at 48 kHz: the WAV written from the captured samples (resampling straight into it), and the whole stop
// through the recorder state (which first waits for the capture thread's next look at its stop flag, up to
// 50 ms). The WAV then stays with the shell for the page's upload; nothing more is encoded.
//
//   <dir>/app/audio_benchmark
#include "fakes/fake_audio_layer.hpp"
#include "audio/recorder_state.hpp"
#include "audio/wav.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <utility>

using namespace tamberlo::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kDeviceRate = 48000;

std::vector<std::int16_t> tone(std::size_t count, std::uint32_t rate) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    return samples;
}

double seconds_since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

// The WAV on its own, for a five-minute recording, in fresh memory each time as the stop has it.
void WavFromCapturedSamples(benchmark::State& state) {
    const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
    const auto captured = tone(std::size_t{300} * rate, rate);
    for (auto _ : state) {
        auto wav = encode_wav_16k(captured, rate);
        benchmark::DoNotOptimize(wav.data());
    }
}

// The whole stop through the recorder state, the capture thread's end included: the WAV the command then
// holds for the page's upload.
void StopRecording(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    const auto second = tone(kDeviceRate, kDeviceRate);
    FakeScript script;
    script.configs = {StreamConfig{kDeviceRate, 1, SampleType::I16}};
    script.streams = {FakeStreamScript{}};
    for (std::size_t i = 0; i < seconds; ++i) script.streams[0].events.push_back(second);
    auto fake = std::make_shared<FakeAudioLayer>(script);
    AudioRecorderState recorder(fake);
    std::size_t round = 0;
    for (auto _ : state) {
        if (!recorder.start_recording()) state.SkipWithError("start failed");
        fake->wait_for([&](const auto& s) { return s.size() > round && s[round].buffers_delivered == seconds; },
                       std::chrono::seconds(30));
        auto began = Clock::now();
        auto wav = recorder.stop_recording();
        if (!wav) state.SkipWithError("stop failed");
        benchmark::DoNotOptimize(wav->data());
        state.SetIterationTime(seconds_since(began));
        ++round;
    }
}

}  // namespace

BENCHMARK(WavFromCapturedSamples)
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(StopRecording)
    ->Arg(10)
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

BENCHMARK_MAIN();
