// What "stop_native_recording" costs after the capture: resampling a 48 kHz recording to 16 kHz,
// the WAV and the base64 text, for a short dictation and for a five-minute one; and the whole stop
// (which first waits for the capture thread's next look at its stop flag, up to 50 ms).
#include "audio/fake_audio_layer.hpp"
#include "audio/recorder_state.hpp"
#include "audio/wav.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

using namespace tamberlo::audio;

namespace {

constexpr std::uint32_t kDeviceRate = 48000;

std::vector<std::int16_t> tone(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            static_cast<std::int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kDeviceRate));
    return samples;
}

void ConvertToBase64Wav(benchmark::State& state) {
    const auto samples = tone(static_cast<std::size_t>(state.range(0)) * kDeviceRate);
    for (auto _ : state) {
        auto wav = encode_wav(resample_to_16k(samples, kDeviceRate), 16000);
        auto text = base64_encode(wav);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetLabel(std::to_string(state.range(0)) + " s at 48 kHz");
}

void ResampleOnly(benchmark::State& state) {
    const auto samples = tone(static_cast<std::size_t>(state.range(0)) * kDeviceRate);
    for (auto _ : state) benchmark::DoNotOptimize(resample_to_16k(samples, kDeviceRate).data());
}

void Base64Only(benchmark::State& state) {
    const auto wav = encode_wav(tone(static_cast<std::size_t>(state.range(0)) * 16000), 16000);
    for (auto _ : state) benchmark::DoNotOptimize(base64_encode(wav).data());
}

// The page's answer is one JSON envelope around the text; the bridge serialises it.
void ReplyEnvelope(benchmark::State& state) {
    const auto text = base64_encode(encode_wav(tone(static_cast<std::size_t>(state.range(0)) * 16000), 16000));
    for (auto _ : state) {
        nlohmann::json reply{{"ok", true}, {"value", text}};
        benchmark::DoNotOptimize(reply.dump().data());
    }
}

// The whole stop through the recorder state, the capture thread's poll included.
void StopRecording(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    const auto second = tone(kDeviceRate);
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
        auto began = std::chrono::steady_clock::now();
        auto wav = recorder.stop_recording();
        auto text = base64_encode(*wav);
        benchmark::DoNotOptimize(text.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        ++round;
    }
}

}  // namespace

BENCHMARK(ConvertToBase64Wav)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ResampleOnly)->Arg(300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(Base64Only)->Arg(300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ReplyEnvelope)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(StopRecording)
    ->Arg(10)
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

BENCHMARK_MAIN();
