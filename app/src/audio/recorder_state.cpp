#include "recorder_state.hpp"

#include "../log_targets.hpp"
#include "pulse_audio_layer.hpp"
#include "sample_conversion.hpp"
#include "wav.hpp"

#include <shell/log.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <system_error>
#include <utility>

namespace tamberlo::audio {

namespace {

using namespace std::chrono_literals;

// The whole start, from the call to the capture thread's confirmation: the event-loop thread waits for
// it, so a sound server that stalls anywhere along the way costs no more than this.
constexpr auto kStartLimit = 3s;
// The sound system's requests give up this much before the start does, so that a stall is reported in
// the layer's words (the server is not answering) rather than as the start's own time-out.
constexpr auto kLayerMargin = 250ms;
// "has_native_audio" is asked on the event-loop thread too; a healthy server answers in milliseconds.
constexpr auto kPresenceLimit = 1s;
constexpr auto kStopPollInterval = 50ms;
constexpr std::uint32_t kWavRate = 16000;
constexpr char kTimeoutText[] = "Timeout: recording thread did not start in time";

}  // namespace

struct AudioRecorderState::StopSignal {
    // Read at the start of every data callback, so it is an atomic of its own.
    std::atomic<bool> raised{false};
    std::mutex mutex;
    std::condition_variable woken;

    bool load() const { return raised.load(); }
    void raise() {
        {
            std::lock_guard lock(mutex);
            raised.store(true);
        }
        woken.notify_all();
    }
    // Sleeps up to one poll interval, less when the flag is raised meanwhile.
    void wait_one_poll() {
        std::unique_lock lock(mutex);
        woken.wait_for(lock, kStopPollInterval, [this] { return raised.load(); });
    }
};

namespace {

// The capture thread's answer to start: success, or the error text start fails with. A thread that
// ends without answering breaks the promise, which start sees at once.
using Confirmation = std::expected<void, std::string>;
using SampleBuffer = AudioRecorderState::SampleBuffer;
using StopSignal = AudioRecorderState::StopSignal;

// The data callbacks, on the layer's stream thread: one lock per buffer, nothing else allocated.
void on_f32_input(SampleBuffer& buffer, const StopSignal& stop, std::span<const float> values, std::uint16_t channels) {
    if (stop.load()) return;
    std::lock_guard lock(buffer.mutex);
    append_f32_as_mono(buffer.samples, values, channels);
}

void on_i16_input(SampleBuffer& buffer, const StopSignal& stop, std::span<const std::int16_t> values,
                  std::uint16_t channels) {
    if (stop.load()) return;
    std::lock_guard lock(buffer.mutex);
    append_i16_as_mono(buffer.samples, values, channels);
}

void on_audio_stream_error(const std::string& text) {
    shell::log::error(log_target::audio, "Audio stream error: {}", text);
}

void recording_thread_main(std::shared_ptr<AudioLayer> layer, Deadline deadline,
                           std::promise<Confirmation> confirmation, std::shared_ptr<SampleBuffer> samples,
                           std::shared_ptr<StopSignal> stop_flag, std::uint16_t channels, SampleType sample_type) {
    auto found = layer->default_input_device(deadline);
    if (!found) {
        confirmation.set_value(std::unexpected(std::string("No input device in recording thread")));
        return;
    }
    auto& device = *found;
    auto config = device->default_config();
    if (!config) {
        confirmation.set_value(std::unexpected("Failed to get config in thread: " + config.error()));
        return;
    }
    // The conversion follows what start read, even if the device changed its format since.
    DataCallback on_data;
    switch (sample_type) {
    case SampleType::F32:
        on_data = F32Callback([samples, stop_flag, channels](std::span<const float> values) {
            on_f32_input(*samples, *stop_flag, values, channels);
        });
        break;
    case SampleType::I16:
        on_data = I16Callback([samples, stop_flag, channels](std::span<const std::int16_t> values) {
            on_i16_input(*samples, *stop_flag, values, channels);
        });
        break;
    default:
        shell::log::error(log_target::audio, "Unsupported sample format: {}", sample_type_name(sample_type));
        return;  // the broken promise ends start's wait at once
    }
    auto stream =
        device->open_capture_stream({config->channels, config->sample_rate}, std::move(on_data), on_audio_stream_error);
    if (!stream) {
        confirmation.set_value(std::unexpected("Failed to build stream: " + stream.error()));
        return;
    }
    if (auto played = (*stream)->play(); !played) {
        confirmation.set_value(std::unexpected("Failed to play stream: " + played.error()));
        stream->reset();
        return;
    }
    // A start that has already given up has set our stop flag, so the loop below ends at once.
    confirmation.set_value({});
    shell::log::info(log_target::audio, "Recording thread started — stream is playing");
    while (!stop_flag->load()) stop_flag->wait_one_poll();
    stream->reset();  // returns once the layer has stopped calling the callbacks
    shell::log::info(log_target::audio, "Recording thread stopped");
}

}  // namespace

AudioRecorderState::AudioRecorderState() : AudioRecorderState(make_pulse_audio_layer()) {}

AudioRecorderState::AudioRecorderState(std::shared_ptr<AudioLayer> layer)
    : m_layer(std::move(layer)),
      m_samples(std::make_shared<SampleBuffer>()),
      m_stop_flag(std::make_shared<StopSignal>()) {}

AudioRecorderState::~AudioRecorderState() {
    std::lock_guard operation(m_operation_mutex);
    m_stop_flag->raise();
    if (m_recording_thread.joinable()) m_recording_thread.join();
}

std::expected<std::uint32_t, std::string> AudioRecorderState::start_recording() {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    const auto layer_deadline = deadline - kLayerMargin;
    // Held past our deadline only by another caller's start or stop, while a recording is starting or
    // still running: refused as such.
    std::unique_lock operation(m_operation_mutex, deadline);
    if (!operation.owns_lock() || m_is_recording.load()) return std::unexpected(std::string("Already recording"));

    // A fresh buffer and flag: the previous recording's samples are gone, and whatever still holds the
    // old ones (a capture thread that confirmed too late) cannot reach the new ones.
    m_samples = std::make_shared<SampleBuffer>();
    m_stop_flag = std::make_shared<StopSignal>();

    auto found = m_layer->default_input_device(layer_deadline);
    if (!found) {
        // The page tells the user what is missing; the reason, when the layer knows it, says why.
        const auto& reason = found.error();
        return std::unexpected(reason.empty() ? std::string("No input device available")
                                              : "No input device available: " + reason);
    }
    auto& device = *found;
    if (shell::log::enabled(log_target::audio, shell::log::Level::Info))
        shell::log::info(log_target::audio, "Using input device: {}", device->name().value_or(""));
    auto config = device->default_config();
    if (!config) return std::unexpected("Failed to get input config: " + config.error());
    m_sample_rate = config->sample_rate;
    shell::log::info(log_target::audio, "Recording at {} Hz, {} channels, format {}", config->sample_rate,
                     config->channels, sample_type_name(config->sample_type));

    std::promise<Confirmation> confirmation;
    auto confirmed = confirmation.get_future();
    std::thread thread;
    try {
        thread = std::thread(recording_thread_main, m_layer, layer_deadline, std::move(confirmation), m_samples,
                             m_stop_flag, config->channels, config->sample_type);
    } catch (const std::system_error& error) {
        shell::log::fatal(std::string("failed to spawn the capture thread: ") + error.what());
    }

    std::string failure = kTimeoutText;
    if (confirmed.wait_until(deadline) == std::future_status::ready) {
        try {
            auto answer = confirmed.get();
            if (answer) {
                m_is_recording.store(true);
                if (m_recording_thread.joinable()) m_recording_thread.detach();
                m_recording_thread = std::move(thread);
                shell::log::info(log_target::audio, "Native recording started — audio stream confirmed playing");
                return config->sample_rate;
            }
            failure = std::move(answer.error());
        } catch (const std::future_error&) {
            // The thread ended without answering: the timeout text stands.
        }
    }
    // The thread is left to end on its own; a late one stops at its first look at the flag.
    m_stop_flag->raise();
    thread.detach();
    return std::unexpected(std::move(failure));
}

std::expected<std::vector<std::uint8_t>, std::string> AudioRecorderState::stop_recording() {
    std::lock_guard operation(m_operation_mutex);
    if (!m_is_recording.load()) return std::unexpected(std::string("Not recording"));
    m_stop_flag->raise();
    if (m_recording_thread.joinable()) m_recording_thread.join();
    m_is_recording.store(false);

    std::lock_guard samples_lock(m_samples->mutex);
    const std::uint32_t rate = m_sample_rate;
    const auto& samples = m_samples->samples;
    if (samples.empty()) return std::unexpected(std::string("No audio recorded"));
    shell::log::info(log_target::audio, "Recorded {} samples ({:.1f}s at {}Hz)", samples.size(),
                     static_cast<double>(samples.size()) / static_cast<double>(rate), rate);
    auto wav = encode_wav_16k(samples, rate);
    if (rate != kWavRate)
        shell::log::info(log_target::audio, "Resampled {} -> 16000 Hz ({} -> {} samples)", rate, samples.size(),
                         wav_sample_count(wav));
    return wav;
}

bool AudioRecorderState::has_input_device() const {
    return m_layer->default_input_device(std::chrono::steady_clock::now() + kPresenceLimit).has_value();
}

std::optional<AudioRecorderState::HeldRecording> AudioRecorderState::exchange_held_recording(
    std::optional<HeldRecording> next) {
    std::lock_guard lock(m_held_mutex);
    return std::exchange(m_held, std::move(next));
}

}  // namespace tamberlo::audio
