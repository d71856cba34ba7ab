// Native capture's start/stop state machine, driven through the scriptable audio layer.
#include "fakes/fake_audio_layer.hpp"
#include "audio/recorder_state.hpp"

#include <gtest/gtest.h>
#include <shell/log.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace tamberlo::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Samples = std::vector<std::int16_t>;

namespace {

// Expected error text for several start failures that are not plain timeouts, including
// unsupported sample types and a capture thread that confirms too late.
constexpr char kTimeout[] = "Timeout: recording thread did not start in time";

// The audio records of the process, read from standard error. The process logger is installed once
// with the audio target at info level (unless something installed one before).
class AudioLog {
public:
    AudioLog() {
        // The logger is process-wide, so it is set up once for all tests; installing is skipped
        // when the audio target already logs at error level.
        static std::once_flag installed;
        std::call_once(installed, [] {
            if (!shell::log::enabled("tamberlo_lib::audio", shell::log::Level::Error))
                shell::log::install(shell::log::Filter::parse("tamberlo_lib::audio=info"),
                                    shell::log::ColorStyle::Never);
        });
        // Each AudioLog captures standard error from here on, so records() sees only what the
        // recorder printed after this object was made.
        testing::internal::CaptureStderr();
    }
    ~AudioLog() {
        // Ends the capture when records() was never called, so the next AudioLog can start a fresh
        // one.
        if (!m_taken) testing::internal::GetCapturedStderr();
    }

    // The messages of the records with the audio target, in order, as "LEVEL message".
    std::vector<std::string> records() {
        // Marks the capture as ended so the destructor does not fetch it a second time.
        m_taken = true;
        std::istringstream lines(testing::internal::GetCapturedStderr());
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) {
            auto marker = line.find(" tamberlo_lib::audio] ");
            if (marker == std::string::npos) continue;
            // The level is the word just before the target. For "… INFO tamberlo_lib::audio]
            // Recording thread stopped" this gives "INFO Recording thread stopped". With no
            // earlier space, npos + 1 wraps to 0 and the level runs from the line's start.
            auto level_start = line.rfind(' ', marker - 1) + 1;
            out.push_back(line.substr(level_start, marker - level_start) + " " +
                          line.substr(marker + std::string_view(" tamberlo_lib::audio] ").size()));
        }
        return out;
    }

private:
    bool m_taken = false;
};

// Takes its argument by value and returns it sorted, so two record lists can be compared
// regardless of order.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// The samples of a 16 kHz mono 16-bit WAV, after checking that its header says so.
Samples wav_samples(const std::vector<std::uint8_t>& wav) {
    // Little-endian reads at a byte offset, as the WAV header stores its fields.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24);
    };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(wav[at] | wav[at + 1] << 8); };
    EXPECT_GE(wav.size(), 44u);
    // Stops before the header reads below, which would otherwise index past a short buffer.
    if (wav.size() < 44) return {};
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size field counts everything after its own 8 bytes, so it must equal the length
    // minus 8.
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);       // PCM
    EXPECT_EQ(u16(22), 1);       // mono
    EXPECT_EQ(u32(24), 16000u);  // Hz
    EXPECT_EQ(u16(34), 16);      // bits
    // The data chunk's size field is the length of the bytes after the 44-byte header.
    EXPECT_EQ(u32(40), wav.size() - 44);
    // Two bytes per 16-bit sample; an odd trailing byte is dropped by the division.
    Samples samples((wav.size() - 44) / 2);
    // u16 reads unsigned, and the cast turns values of 32768 and above back into negative samples.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(u16(44 + 2 * i));
    return samples;
}

StreamConfig config(std::uint32_t rate, std::uint16_t channels, SampleType type) { return {rate, channels, type}; }

// A device script with one format reading and one stream that delivers the given events in order.
FakeScript recording(StreamConfig device, std::vector<FakeStreamEvent> events) {
    FakeScript script;
    script.configs = {device};
    script.streams = {FakeStreamScript{.events = std::move(events)}};
    return script;
}

// Waits up to 2 s until the stream at index `stream` exists and has delivered at least `buffers`
// buffers. Stopping before then could cut off samples the case expects.
bool all_delivered(const FakeAudioLayer& fake, std::size_t stream, std::size_t buffers) {
    return fake.wait_for(
        [&](const auto& streams) { return streams.size() > stream && streams[stream].buffers_delivered >= buffers; },
        2s);
}

}  // namespace

TEST(AudioRecorder, RecordsConvertsAndAnswersA16kHzWavWithItsRecords) {
    struct Case {
        const char* name;
        FakeScript script;
        std::size_t buffers;
        Samples expected;
        // Start's own "Native recording started" record can come before or after the capture
        // thread's records, so the list is compared sorted.
        std::vector<std::string> records;  // in any order: the capture thread's race with start's
    };
    Case cases[] = {
        {"16 kHz mono 16-bit passes through without resampling",
         recording(config(16000, 1, SampleType::I16), {Samples{1, 2, 3}, Samples(23997, 7)}),
         2,
         [] {
             // 3 + 23997 = 24000 samples, which at 16 kHz is the 1.5 s in the expected record.
             Samples s{1, 2, 3};
             s.insert(s.end(), 23997, 7);
             return s;
         }(),
         {"INFO Using input device: Fake Microphone", "INFO Recording at 16000 Hz, 1 channels, format I16",
          "INFO Recording thread started — stream is playing",
          "INFO Native recording started — audio stream confirmed playing", "INFO Recording thread stopped",
          "INFO Recorded 24000 samples (1.5s at 16000Hz)"}},
        {"48 kHz stereo float is mixed to mono and keeps every third sample",
         recording(config(48000, 2, SampleType::F32), {std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f},
                                                       std::vector<float>{1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}}),
         2,
         {12287, 32767},
         {"INFO Using input device: Fake Microphone", "INFO Recording at 48000 Hz, 2 channels, format F32",
          "INFO Recording thread started — stream is playing",
          "INFO Native recording started — audio stream confirmed playing", "INFO Recording thread stopped",
          "INFO Recorded 6 samples (0.0s at 48000Hz)", "INFO Resampled 48000 -> 16000 Hz (6 -> 2 samples)"}},
        {"a device whose name cannot be read leaves the placeholder empty",
         [] {
             auto script = recording(config(44100, 1, SampleType::I16), {Samples{10, 20, 30}});
             // The device's name reading fails, and the expected record shows the name left empty.
             script.device_name = std::unexpected(std::string("no name"));
             return script;
         }(),
         1,
         {10, 30},
         {"INFO Using input device: ", "INFO Recording at 44100 Hz, 1 channels, format I16",
          "INFO Recording thread started — stream is playing",
          "INFO Native recording started — audio stream confirmed playing", "INFO Recording thread stopped",
          "INFO Recorded 3 samples (0.0s at 44100Hz)", "INFO Resampled 44100 -> 16000 Hz (3 -> 2 samples)"}},
        {"an error of the running stream is logged and the recording goes on",
         recording(config(16000, 1, SampleType::I16), {Samples{1}, FakeStreamError{"buffer overrun"}, Samples{2}}),
         2,
         {1, 2},
         {"INFO Using input device: Fake Microphone", "INFO Recording at 16000 Hz, 1 channels, format I16",
          "INFO Recording thread started — stream is playing",
          "INFO Native recording started — audio stream confirmed playing", "ERROR Audio stream error: buffer overrun",
          "INFO Recording thread stopped", "INFO Recorded 2 samples (0.0s at 16000Hz)"}},
    };
    // Each case gets its own fake layer, state and log capture, so records and streams do not
    // carry over between cases.
    for (auto& c : cases) {
        auto fake = std::make_shared<FakeAudioLayer>(c.script);
        AudioRecorderState state(fake);
        AudioLog log;
        // The rate returned is the device's own rate, not 16 kHz; conversion happens only when the
        // recording stops.
        auto rate = state.start_recording();
        ASSERT_TRUE(rate.has_value()) << c.name << ": " << rate.error();
        EXPECT_EQ(*rate, c.script.configs[0]->sample_rate) << c.name;
        // Stopping before all scripted buffers arrive would give a shorter WAV than the case
        // expects.
        ASSERT_TRUE(all_delivered(*fake, 0, c.buffers)) << c.name;
        auto wav = state.stop_recording();
        ASSERT_TRUE(wav.has_value()) << c.name << ": " << wav.error();
        EXPECT_EQ(wav_samples(*wav), c.expected) << c.name;
        // Trace of the 48 kHz case: frames (0.5, 0.25) mix to 0.375, giving 12287 after scaling by
        // 32767, and (1.0, 1.0) gives 32767. Six mono samples then keep every third, which is 2.
        EXPECT_EQ(sorted(log.records()), sorted(c.records)) << c.name;
        auto streams = fake->streams();
        ASSERT_EQ(streams.size(), 1u) << c.name;
        EXPECT_EQ(streams[0].format.sample_rate, c.script.configs[0]->sample_rate) << c.name;
        EXPECT_EQ(streams[0].format.channels, c.script.configs[0]->channels) << c.name;
        // The stream's sample format follows the device's reading: float when the device reports
        // F32, 16-bit otherwise.
        EXPECT_EQ(streams[0].f32, c.script.configs[0]->sample_type == SampleType::F32) << c.name;
        // stop_recording must join the capture thread, which drops its stream, before it returns.
        EXPECT_TRUE(streams[0].dropped) << c.name << ": stop returned before the stream was dropped";
    }
}

TEST(AudioRecorder, StartFailuresAnswerTheirTextAndLeaveTheStateIdle) {
    // Builds a script from a working 48 kHz stereo float default, with one field changed per case.
    auto with = [](auto change) {
        FakeScript script;
        script.configs = {config(48000, 2, SampleType::F32)};
        change(script);
        return script;
    };
    struct Case {
        const char* name;
        FakeScript script;
        std::string error;
    } cases[] = {
        {"no device at start", with([](FakeScript& s) { s.device_present = {false}; }), "No input device available"},
        {"format unreadable at start",
         with([](FakeScript& s) { s.configs = {std::unexpected(std::string("device busy"))}; }),
         "Failed to get input config: device busy"},
        {"device gone in the capture thread", with([](FakeScript& s) {
             // Values are used in order. The first answer (present) goes to start, the second
             // (absent) to the capture thread's own query.
             s.device_present = {true, false};
         }),
         "No input device in recording thread"},
        {"format unreadable in the capture thread", with([](FakeScript& s) {
             // The first format reading, made by start, succeeds; the second, made in the capture
             // thread, fails.
             s.configs = {config(48000, 2, SampleType::F32), std::unexpected(std::string("gone"))};
         }),
         "Failed to get config in thread: gone"},
        {"stream cannot be built",
         with([](FakeScript& s) { s.streams = {FakeStreamScript{.open_error = "access denied"}}; }),
         "Failed to build stream: access denied"},
        {"stream cannot be started",
         with([](FakeScript& s) { s.streams = {FakeStreamScript{.play_error = "cannot start"}}; }),
         "Failed to play stream: cannot start"},
    };
    // Each failure must come back well within the three-second limit, and must leave the state
    // idle.
    for (auto& c : cases) {
        auto fake = std::make_shared<FakeAudioLayer>(c.script);
        AudioRecorderState state(fake);
        auto began = Clock::now();
        auto rate = state.start_recording();
        // These failures are reported as soon as they happen, rather than after the start has
        // waited out its deadline.
        EXPECT_LT(Clock::now() - began, 1s) << c.name;
        ASSERT_FALSE(rate.has_value()) << c.name;
        EXPECT_EQ(rate.error(), c.error) << c.name;
        // A failed start must leave nothing to stop.
        EXPECT_EQ(state.stop_recording().error(), "Not recording") << c.name;
        EXPECT_TRUE(fake->wait_for(
            [](const auto& s) { return std::all_of(s.begin(), s.end(), [](const auto& r) { return r.dropped; }); }, 1s))
            << c.name << ": a stream was left open";
    }
}

// The expected error for these sample types is the timeout text, but it must come back at once
// rather than after three seconds.
TEST(AudioRecorder, UnsupportedSampleTypesFailAtOnceWithTheTimeoutText) {
    for (SampleType type : {SampleType::I8, SampleType::I24, SampleType::I32, SampleType::U8, SampleType::U16,
                            SampleType::F64, SampleType::MuLaw}) {
        std::string name(sample_type_name(type));
        auto fake = std::make_shared<FakeAudioLayer>(recording(config(48000, 2, type), {}));
        AudioRecorderState state(fake);
        AudioLog log;
        auto began = Clock::now();
        auto rate = state.start_recording();
        auto took = Clock::now() - began;
        ASSERT_FALSE(rate.has_value()) << name;
        EXPECT_EQ(rate.error(), kTimeout) << name;
        // The capture thread reports the unsupported format itself, so start need not wait for the
        // deadline.
        EXPECT_LT(took, 500ms) << name << ": the start waited for the deadline";
        auto records = log.records();
        EXPECT_NE(std::find(records.begin(), records.end(), "ERROR Unsupported sample format: " + name), records.end())
            << name;
        // The failure happens before any stream is opened.
        EXPECT_TRUE(fake->streams().empty()) << name;
        EXPECT_EQ(state.stop_recording().error(), "Not recording") << name;
    }
}

TEST(AudioRecorder, StartWhileRecordingIsRefusedAndLeavesTheRecordingAlone) {
    auto fake =
        std::make_shared<FakeAudioLayer>(recording(config(16000, 1, SampleType::I16), {Samples{1, 2}, Samples{3, 4}}));
    AudioRecorderState state(fake);
    ASSERT_EQ(state.start_recording(), 16000u);
    // Waits for the first buffer so the refused start is made while the recording is already
    // delivering audio.
    ASSERT_TRUE(all_delivered(*fake, 0, 1));
    EXPECT_EQ(state.start_recording().error(), "Already recording");
    // The second buffer arrives after the refused start, which shows the refusal did not stop or
    // replace the running capture.
    ASSERT_TRUE(all_delivered(*fake, 0, 2));
    auto wav = state.stop_recording();
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav_samples(*wav), (Samples{1, 2, 3, 4}));
    // The refused start opened no stream of its own.
    EXPECT_EQ(fake->streams().size(), 1u);
}

TEST(AudioRecorder, EachRecordingIsStoppedOnceAndStartsFresh) {
    auto fake = std::make_shared<FakeAudioLayer>(recording(config(16000, 1, SampleType::I16), {Samples{5, 6}}));
    AudioRecorderState state(fake);
    // Stop before any start is refused without side effects.
    EXPECT_EQ(state.stop_recording().error(), "Not recording");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(state.start_recording(), 16000u);
        // Each recording opens a new stream, so round n waits on stream index n.
        ASSERT_TRUE(all_delivered(*fake, static_cast<std::size_t>(round), 1));
        auto wav = state.stop_recording();
        ASSERT_TRUE(wav.has_value()) << wav.error();
        // The second recording holds only its own samples.
        EXPECT_EQ(wav_samples(*wav), (Samples{5, 6})) << "round " << round;
        // A second stop after a successful one is refused, so a recording's result is handed out
        // only once.
        EXPECT_EQ(state.stop_recording().error(), "Not recording") << "round " << round;
    }
}

TEST(AudioRecorder, ARecordingWithoutSamplesAnswersNoAudioRecordedAndEnds) {
    // The stream is scripted with no events, so it never delivers a buffer.
    auto fake = std::make_shared<FakeAudioLayer>(recording(config(48000, 2, SampleType::F32), {}));
    AudioRecorderState state(fake);
    ASSERT_EQ(state.start_recording(), 48000u);
    // An empty recording still counts as ended: the thread is joined and the state goes back to
    // idle.
    EXPECT_EQ(state.stop_recording().error(), "No audio recorded");
    EXPECT_EQ(fake->live_streams(), 0u) << "the capture thread was not joined";
    EXPECT_EQ(state.stop_recording().error(), "Not recording");
}

TEST(AudioRecorder, TheStreamFollowsTheThreadsReadingAndTheConversionTheStarts) {
    // The device changes its format between the two readings.
    FakeScript script;
    // The first reading is start's, the second is the capture thread's.
    script.configs = {config(48000, 2, SampleType::F32), config(16000, 1, SampleType::F32)};
    script.streams = {FakeStreamScript{.events = {std::vector<float>{0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f}}}};
    auto fake = std::make_shared<FakeAudioLayer>(script);
    AudioRecorderState state(fake);
    // Start answers with its own reading's rate.
    ASSERT_EQ(state.start_recording(), 48000u);
    ASSERT_TRUE(all_delivered(*fake, 0, 1));
    auto streams = fake->streams();
    // The stream is opened with the thread's reading, 16 kHz mono.
    EXPECT_EQ(streams[0].format.sample_rate, 16000u);
    EXPECT_EQ(streams[0].format.channels, 1u);
    auto wav = state.stop_recording();
    ASSERT_TRUE(wav.has_value()) << wav.error();
    // Mixed as stereo (3 samples), resampled from 48 kHz (1 sample).
    EXPECT_EQ(wav_samples(*wav), (Samples{12287}));
}

// The stream takes 3.3 s to open, longer than the 3 s a start waits for confirmation.
TEST(AudioRecorder, AStartGivesUpAfterThreeSecondsAndItsThreadStopsByItself) {
    FakeScript script = recording(config(48000, 2, SampleType::F32), {std::vector<float>{0.5f, 0.5f}});
    script.streams[0].open_delay = 3300ms;
    auto fake = std::make_shared<FakeAudioLayer>(script);
    AudioRecorderState state(fake);
    AudioLog log;
    auto began = Clock::now();
    auto rate = state.start_recording();
    auto took = Clock::now() - began;
    ASSERT_FALSE(rate.has_value());
    EXPECT_EQ(rate.error(), kTimeout);
    // The window around 3 s allows for scheduling delay but would catch a second full wait.
    EXPECT_GE(took, 2950ms);
    EXPECT_LT(took, 3250ms);
    // The timed-out start leaves the state idle even though its thread is still running.
    EXPECT_EQ(state.stop_recording().error(), "Not recording");
    // The late thread still opens and plays its stream, then finds itself told to stop.
    EXPECT_TRUE(fake->wait_for([](const auto& s) { return s.size() == 1 && s[0].played && s[0].dropped; }, 2s));
    // The thread's "stopped" record is written just after the drop the fake reports, so a short
    // pause lets it reach standard error.
    std::this_thread::sleep_for(20ms);  // its last record follows the drop
    auto records = log.records();
    EXPECT_NE(std::find(records.begin(), records.end(), "INFO Recording thread stopped"), records.end());
    // The timed-out start never logs a confirmed start, even though the stream plays later.
    EXPECT_EQ(
        std::count(records.begin(), records.end(), "INFO Native recording started — audio stream confirmed playing"),
        0);
}

// The three seconds count from the call: time spent before the capture thread starts (a slow reading of
// the format here) is not added to the wait for its confirmation.
TEST(AudioRecorder, TheThreeSecondsCoverTheWholeStart) {
    // 1.2 s reading the format plus 3.3 s opening the stream: a deadline started only after the
    // reading would end near 4.2 s instead of 3 s.
    FakeScript script = recording(config(48000, 2, SampleType::F32), {});
    script.config_delay = 1200ms;
    script.streams[0].open_delay = 3300ms;
    auto fake = std::make_shared<FakeAudioLayer>(script);
    AudioRecorderState state(fake);
    auto began = Clock::now();
    auto rate = state.start_recording();
    auto took = Clock::now() - began;
    ASSERT_FALSE(rate.has_value());
    EXPECT_EQ(rate.error(), kTimeout);
    EXPECT_GE(took, 2950ms);
    EXPECT_LT(took, 3250ms);
}

// A start made while another caller's start is still under way answers within its own three seconds
// too: waiting for the other's turn is part of them. The other here is held by a layer that keeps no
// deadline (its reading of the format takes longer than the whole limit).
TEST(AudioRecorder, AStartBehindAnotherStartKeepsItsOwnLimit) {
    FakeScript script = recording(config(16000, 1, SampleType::I16), {});
    // The first start is still reading the format when the second start gives up.
    script.config_delay = 4500ms;
    auto fake = std::make_shared<FakeAudioLayer>(script);
    AudioRecorderState state(fake);
    // The first start's format reading takes 4.5 s, so it finishes after its own 3 s deadline and
    // answers with the timeout text.
    std::thread first([&] { EXPECT_EQ(state.start_recording().error(), kTimeout); });
    // The first start has its turn once it asks for the device.
    const auto give_up = Clock::now() + 2s;
    while (fake->device_queries() == 0 && Clock::now() < give_up) std::this_thread::yield();
    ASSERT_GT(fake->device_queries(), 0u);
    auto began = Clock::now();
    auto second = state.start_recording();
    auto took = Clock::now() - began;
    // Joined before the checks below so that a failed ASSERT cannot destroy a joinable
    // std::thread.
    first.join();
    ASSERT_FALSE(second.has_value());
    // The test expects the waiting start to answer "Already recording" once its limit runs out,
    // not the timeout text.
    EXPECT_EQ(second.error(), "Already recording");
    EXPECT_GE(took, 2950ms);
    EXPECT_LT(took, 3250ms);
}

TEST(AudioRecorder, ALateConfirmingThreadNeverTouchesTheNextRecording) {
    FakeScript script;
    script.configs = {config(16000, 1, SampleType::I16)};
    // The first stream confirms only after its start has given up, then delivers right away; the
    // second belongs to the next recording.
    FakeStreamScript late{.play_delay = 3300ms, .events = {}};
    // Ten buffers of 999 that, if they reached the next recording, would show up in its WAV.
    for (int i = 0; i < 10; ++i) late.events.push_back(Samples(100, 999));
    script.streams = {late, FakeStreamScript{.events = {Samples{1, 2, 3}}}};
    auto fake = std::make_shared<FakeAudioLayer>(script);
    AudioRecorderState state(fake);

    ASSERT_EQ(state.start_recording().error(), kTimeout);
    // The second start opens stream index 1 and must succeed even though the late thread from the
    // first start is still alive.
    ASSERT_EQ(state.start_recording(), 16000u);
    ASSERT_TRUE(all_delivered(*fake, 1, 1));
    // While the second recording runs, the late stream plays (and may deliver), and its thread ends
    // without anyone calling stop.
    EXPECT_TRUE(fake->wait_for([](const auto& s) { return s.size() == 2 && s[0].played && s[0].dropped; }, 2s));
    auto wav = state.stop_recording();
    ASSERT_TRUE(wav.has_value()) << wav.error();
    // Only the second stream's samples appear, with none of the late stream's 999s.
    EXPECT_EQ(wav_samples(*wav), (Samples{1, 2, 3}));
    // Both capture threads have ended and no stream is left open.
    EXPECT_EQ(fake->live_streams(), 0u);
}

TEST(AudioRecorder, StartsAndStopsFromManyThreadsAreSerialised) {
    auto fake = std::make_shared<FakeAudioLayer>(recording(config(16000, 1, SampleType::I16), {Samples{5, 5}}));
    AudioRecorderState state(fake);
    std::mutex tally_mutex;
    std::size_t started = 0, stopped = 0, empty = 0;
    std::set<std::string> unexpected;
    // Each worker makes 40 random starts or stops from its own seed. Every outcome is tallied
    // under tally_mutex, because four workers write the counters.
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 40; ++i) {
            if (random() % 2) {
                auto rate = state.start_recording();
                std::lock_guard lock(tally_mutex);
                if (rate)
                    ++started;
                else if (rate.error() != "Already recording")
                    unexpected.insert("start: " + rate.error());
            } else {
                auto wav = state.stop_recording();
                std::lock_guard lock(tally_mutex);
                if (wav) {
                    ++stopped;
                    // Every recording delivers the one scripted buffer {5, 5}, so any other WAV
                    // would mean samples were mixed between recordings.
                    if (wav_samples(*wav) != Samples{5, 5}) unexpected.insert("a WAV with foreign samples");
                } else if (wav.error() == "No audio recorded") {
                    ++empty;
                } else if (wav.error() != "Not recording") {
                    unexpected.insert("stop: " + wav.error());
                }
            }
        }
    };
    // Unserialised starts and stops can deadlock on the capture thread's handle: fail instead of hanging.
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    // If a worker deadlocks, join would hang the whole run. After 60 s without `done` the process
    // exits.
    std::thread watchdog([&] {
        std::unique_lock lock(done_mutex);
        if (!done_changed.wait_for(lock, 60s, [&] { return done; })) {
            std::fputs("StartsAndStopsFromManyThreadsAreSerialised: no progress for 60 s\n", stderr);
            // _Exit ends the process without running destructors, which could otherwise block on
            // the stuck threads.
            std::_Exit(1);
        }
    });
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed) threads.emplace_back(worker, seed);
    for (auto& thread : threads) thread.join();
    {
        std::lock_guard lock(done_mutex);
        done = true;
    }
    done_changed.notify_all();
    watchdog.join();
    // A recording left running by the last worker operation is stopped here, so it is counted in
    // the balance below.
    if (auto last = state.stop_recording())
        ++stopped;
    else if (last.error() == "No audio recorded")
        ++empty;

    // The streamed message is only built when the check fails, so the set is non-empty when it is
    // dereferenced.
    EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
    EXPECT_GT(started, 0u);
    // Each successful start must be matched by exactly one stop that either returned a WAV or
    // reported no audio.
    EXPECT_EQ(started, stopped + empty) << "a recording was lost or ended twice";
    // The fake's highest count of streams open at once must be one.
    EXPECT_EQ(fake->most_live_streams(), 1u) << "two recordings ran at once";
    EXPECT_EQ(fake->live_streams(), 0u) << "a capture thread was left running";
    // Each successful start opened exactly one stream, and refused starts opened none.
    EXPECT_EQ(fake->streams().size(), started);
}

TEST(AudioRecorder, DestroyingTheStateEndsARecordingInProgress) {
    auto fake = std::make_shared<FakeAudioLayer>(recording(config(16000, 1, SampleType::I16), {Samples{1}}));
    {
        AudioRecorderState state(fake);
        ASSERT_EQ(state.start_recording(), 16000u);
    }
    // The destructor stops the capture thread, which drops its stream.
    EXPECT_EQ(fake->live_streams(), 0u);
}

TEST(AudioRecorder, HasInputDeviceAsksTheLayerOnce) {
    // Checks both answers. The single query shows the state does not cache the result or ask
    // again.
    for (bool present : {true, false}) {
        FakeScript script;
        script.device_present = {present};
        auto fake = std::make_shared<FakeAudioLayer>(script);
        AudioRecorderState state(fake);
        EXPECT_EQ(state.has_input_device(), present);
        EXPECT_EQ(fake->device_queries(), 1u);
    }
}
