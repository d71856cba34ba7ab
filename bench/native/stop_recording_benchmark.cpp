// What "stop_native_recording" costs after the capture, for a short dictation and for a five-minute one
// at 48 kHz: from the captured samples to the answer text the bridge hands the page (resampling straight
// into the WAV, base64, the reply envelope), and the whole stop through the recorder state (which first
// waits for the capture thread's next look at its stop flag, up to 50 ms).
//
// Warm (memory already used by earlier rounds):   <dir>/app/audio_benchmark
// Fresh process (the first stop after start-up, every page new), ten processes:
//   for i in $(seq 10); do <dir>/app/audio_benchmark --benchmark_filter=FirstAnswerInProcess
//     --benchmark_format=csv 2>/dev/null | tail -1; done        (one line)
#include "fakes/fake_audio_layer.hpp"
#include "audio/recorder_state.hpp"
#include "audio/wav.hpp"

// The bridge's envelope writer is internal to the shell; its header needs nothing else.
#include "bridge.hpp"

#include <benchmark/benchmark.h>
#include <shell/app.hpp>

#include <chrono>
#include <cmath>
#include <string>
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

// The buffers the recorder keeps between stops.
struct Spares {
    std::vector<std::uint8_t> wav;
    std::string text;
};

// The steps the app takes once the capture thread has ended: the recorder writes the WAV into the
// buffer kept from the previous stop, the command encodes it into the kept text buffer and hands the
// WAV back, and the bridge wraps the text in its reply envelope. The text's replacement, which the app
// makes on a worker after answering, is made by the caller outside the timed part.
void answer_text(std::span<const std::int16_t> captured, std::uint32_t rate, Spares& spares) {
    std::vector<std::uint8_t> wav = std::exchange(spares.wav, {});
    encode_wav_16k_into(wav, captured, rate);
    std::string text = std::exchange(spares.text, {});
    base64_encode_into(text, wav);
    spares.wav = std::move(wav);
    shell::Json value(std::move(text));
    benchmark::DoNotOptimize(shell::bridge::ok_envelope(value).data());
}

void AnswerFromCapturedSamples(benchmark::State& state) {
    const auto captured = tone(static_cast<std::size_t>(state.range(0)) * kDeviceRate, kDeviceRate);
    Spares spares;
    for (auto _ : state) {
        auto began = Clock::now();
        answer_text(captured, kDeviceRate, spares);
        state.SetIterationTime(seconds_since(began));
        spares.text = std::string((spares.wav.size() + 2) / 3 * 4, '\0');
    }
    state.SetLabel(std::to_string(state.range(0)) + " s at 48 kHz");
}

// Run alone in a process: nothing the stop writes into has been touched before, as for the first
// stop after the app started.
void FirstAnswerInProcess(benchmark::State& state) {
    const auto captured = tone(std::size_t{300} * kDeviceRate, kDeviceRate);
    Spares spares;
    for (auto _ : state) {
        auto began = Clock::now();
        answer_text(captured, kDeviceRate, spares);
        state.SetIterationTime(seconds_since(began));
    }
}

// The pieces, each on its own, for a five-minute recording.
void WavFromCapturedSamples(benchmark::State& state) {
    const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
    const auto captured = tone(std::size_t{300} * rate, rate);
    std::vector<std::uint8_t> wav;
    for (auto _ : state) {
        encode_wav_16k_into(wav, captured, rate);
        benchmark::DoNotOptimize(wav.data());
    }
}

void Base64OfWav(benchmark::State& state) {
    const auto wav = encode_wav(tone(std::size_t{300} * 16000, 16000), 16000);
    for (auto _ : state) benchmark::DoNotOptimize(base64_encode(wav).data());
}

void ReplyEnvelope(benchmark::State& state) {
    const shell::Json text(base64_encode(encode_wav(tone(std::size_t{300} * 16000, 16000), 16000)));
    for (auto _ : state) benchmark::DoNotOptimize(shell::bridge::ok_envelope(text).data());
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
        recorder.reuse_wav_buffer(std::move(*wav));
        ++round;
    }
}

}  // namespace

BENCHMARK(AnswerFromCapturedSamples)
    ->Arg(10)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(FirstAnswerInProcess)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WavFromCapturedSamples)
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(Base64OfWav)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ReplyEnvelope)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(StopRecording)
    ->Arg(10)
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

BENCHMARK_MAIN();
