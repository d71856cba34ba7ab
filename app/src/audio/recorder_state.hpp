#pragma once
// Managed state of native capture, shared by the capture commands (event-loop thread) and the native
// pipeline (worker threads).
#include "audio_layer.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamberlo::audio {

class AudioRecorderState {
public:
    // Captures through the PulseAudio layer.
    AudioRecorderState();
    explicit AudioRecorderState(std::shared_ptr<AudioLayer> layer);
    // Stops and joins a capture thread that is still running.
    ~AudioRecorderState();
    AudioRecorderState(const AudioRecorderState&) = delete;
    AudioRecorderState& operator=(const AudioRecorderState&) = delete;

    // Starts capturing from the default input device; answers its sample rate in Hz. Answers within 3 s
    // of the call, the capture thread's confirmation that its stream is playing included.
    std::expected<std::uint32_t, std::string> start_recording();
    // Ends the recording and answers a 16 kHz mono 16-bit WAV file of it.
    std::expected<std::vector<std::uint8_t>, std::string> stop_recording();
    // Whether a default input device exists (asked afresh, released at once; within 1 s).
    bool has_input_device() const;

    // The last stop's WAV, held by the shell for the page's upload under this number; a new recording
    // releases it. Swaps in `next` and answers the one it replaces.
    struct HeldRecording {
        std::string window;
        std::uint64_t id = 0;
    };
    std::optional<HeldRecording> exchange_held_recording(std::optional<HeldRecording> next);

    // What one recording's capture thread and data callbacks share. Every recording has its own, so a
    // capture thread that outlives its start can never reach a later recording.
    struct SampleBuffer {
        std::mutex mutex;
        std::vector<std::int16_t> samples;  // mono, at the device's rate
    };
    // The stop's word to one recording's capture thread and callbacks: the callbacks read the flag, the
    // capture thread sleeps on it in 50 ms steps and is woken the moment it is raised.
    struct StopSignal;

private:
    std::shared_ptr<AudioLayer> m_layer;
    // Held across the whole of every start and every stop: the event-loop thread and pool workers both
    // call them. It also guards the three members below it. Timed: a start waits for it only within
    // its own limit.
    std::timed_mutex m_operation_mutex;
    std::shared_ptr<SampleBuffer> m_samples;
    std::shared_ptr<StopSignal> m_stop_flag;
    std::uint32_t m_sample_rate = 16000;
    std::thread m_recording_thread;  // the confirmed capture thread of the recording in progress
    std::atomic<bool> m_is_recording{false};
    // Its own lock, so the held recording is never waited for behind a start's confirmation.
    std::mutex m_held_mutex;
    std::optional<HeldRecording> m_held;  // guarded by m_held_mutex
};

}  // namespace tamberlo::audio
