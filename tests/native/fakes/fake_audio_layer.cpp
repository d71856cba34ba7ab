/*
 * Implements the scriptable fake capture layer: the layer hands out devices, a device opens
 * streams, and each stream plays its scripted events on a thread of its own. All three hold one
 * Shared block through a shared pointer, so devices and streams stay usable after the layer itself
 * is destroyed. Every counter and stream record in that block is read and written under its mutex.
 * Each change to the records is signalled on its condition variable, which wait_for uses so a test
 * can block until the streams reach a state. Scripted delays are slept outside that mutex.
 */
#include "fake_audio_layer.hpp"

#include <algorithm>
#include <thread>

namespace tamberlo::audio {

struct FakeAudioLayer::Shared {
    FakeScript script;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t device_queries = 0;
    std::size_t config_queries = 0;
    std::size_t open_calls = 0;
    std::vector<FakeStreamRecord> streams;
    std::size_t live = 0;
    std::size_t most_live = 0;

    // Answers the index-th scripted answer, or the last one once the list runs out: index 5 in a
    // list of two gives the second. The list must not be empty, because its size minus one is
    // taken.
    template <typename T>
    static T nth(const std::vector<T>& answers, std::size_t index) {
        return answers[std::min(index, answers.size() - 1)];
    }
};

namespace {

class FakeStream final : public CaptureStream {
public:
    FakeStream(std::shared_ptr<FakeAudioLayer::Shared> shared, std::size_t index, FakeStreamScript script,
               DataCallback on_data, ErrorCallback on_error)
        : m_shared(std::move(shared)),
          m_index(index),
          m_script(std::move(script)),
          m_on_data(std::move(on_data)),
          m_on_error(std::move(on_error)) {}

    // The drop order matters. m_dropping is set under the stream's own mutex, so deliver either
    // sees it before its next wait or is woken by it. The thread is then joined, and only after
    // that is the record marked dropped and live lowered, so no callback can follow a dropped
    // mark.
    ~FakeStream() override {
        {
            std::lock_guard lock(m_mutex);
            m_dropping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard lock(m_shared->mutex);
        m_shared->streams[m_index].dropped = true;
        --m_shared->live;
        m_shared->changed.notify_all();
    }

    // A play error is returned after the delay and before anything is recorded, so the record
    // stays unplayed and no thread starts.
    std::expected<void, std::string> play() override {
        std::this_thread::sleep_for(m_script.play_delay);
        if (m_script.play_error) return std::unexpected(*m_script.play_error);
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->streams[m_index].played = true;
            m_shared->changed.notify_all();
        }
        // The thread uses this; the destructor joins it before any member is destroyed.
        m_thread = std::thread([this] { deliver(); });
        return {};
    }

private:
    // The stream thread. A callback runs with m_mutex held, so the drop waits for one in progress and
    // none starts after it.
    void deliver() {
        std::unique_lock lock(m_mutex);
        for (const auto& event : m_script.events) {
            // Each event first waits its interval. The wait ends early, and the thread returns, as
            // soon as the stream is being dropped.
            if (m_wake.wait_for(lock, m_script.event_interval, [this] { return m_dropping; })) return;
            bool delivered = false;
            // Errors go to the error callback whatever the data callback's type, and they are not
            // counted as buffers.
            if (auto* error = std::get_if<FakeStreamError>(&event)) {
                m_on_error(error->text);
            } else if (auto* f32 = std::get_if<F32Callback>(&m_on_data)) {
                if (auto* values = std::get_if<std::vector<float>>(&event)) {
                    (*f32)(*values);
                    delivered = true;
                }
            } else if (auto* i16 = std::get_if<I16Callback>(&m_on_data)) {
                if (auto* values = std::get_if<std::vector<std::int16_t>>(&event)) {
                    (*i16)(*values);
                    delivered = true;
                }
            }
            // Only data callbacks made are counted; a buffer of the other sample type is skipped
            // without a trace.
            if (delivered) {
                std::lock_guard record(m_shared->mutex);
                ++m_shared->streams[m_index].buffers_delivered;
                m_shared->changed.notify_all();
            }
        }
        // Once the script is done, the thread idles here until the drop instead of returning.
        m_wake.wait(lock, [this] { return m_dropping; });
    }

    std::shared_ptr<FakeAudioLayer::Shared> m_shared;
    std::size_t m_index;
    FakeStreamScript m_script;
    DataCallback m_on_data;
    ErrorCallback m_on_error;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dropping = false;
    std::thread m_thread;
};

class FakeDevice final : public InputDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeAudioLayer::Shared> shared) : m_shared(std::move(shared)) {}

    std::expected<std::string, std::string> name() const override { return m_shared->script.device_name; }

    std::expected<StreamConfig, std::string> default_config() const override {
        std::this_thread::sleep_for(m_shared->script.config_delay);
        std::lock_guard lock(m_shared->mutex);
        // Every reading is counted, so successive calls walk through the configs list.
        return FakeAudioLayer::Shared::nth(m_shared->script.configs, m_shared->config_queries++);
    }

    std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture_stream(const StreamFormat& format,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback on_error) override {
        FakeStreamScript script;
        {
            std::lock_guard lock(m_shared->mutex);
            // open_calls counts attempts, including ones that will fail, so a failing script entry
            // is used up as well.
            script = FakeAudioLayer::Shared::nth(m_shared->script.streams, m_shared->open_calls++);
        }
        std::this_thread::sleep_for(script.open_delay);
        // A failed open records nothing and leaves live unchanged.
        if (script.open_error) return std::unexpected(*script.open_error);
        std::lock_guard lock(m_shared->mutex);
        // The index is the record's place in streams, which only grows, so it stays valid for the
        // stream's whole life.
        std::size_t index = m_shared->streams.size();
        m_shared->streams.push_back({format, std::holds_alternative<F32Callback>(on_data), false, false, 0});
        // most_live keeps the peak of live: opening a second stream before dropping the first
        // makes it 2.
        m_shared->most_live = std::max(m_shared->most_live, ++m_shared->live);
        m_shared->changed.notify_all();
        return std::make_unique<FakeStream>(m_shared, index, std::move(script), std::move(on_data),
                                            std::move(on_error));
    }

private:
    std::shared_ptr<FakeAudioLayer::Shared> m_shared;
};

}  // namespace

FakeAudioLayer::FakeAudioLayer(FakeScript script) : m_shared(std::make_shared<Shared>()) {
    m_shared->script = std::move(script);
}

FakeAudioLayer::~FakeAudioLayer() = default;

std::expected<std::unique_ptr<InputDevice>, std::string> FakeAudioLayer::default_input_device(Deadline) {
    std::lock_guard lock(m_shared->mutex);
    // An absent device is reported with an empty string; the deadline is not used.
    if (!Shared::nth(m_shared->script.device_present, m_shared->device_queries++))
        return std::unexpected(std::string());
    return std::make_unique<FakeDevice>(m_shared);
}

std::size_t FakeAudioLayer::device_queries() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->device_queries;
}

std::vector<FakeStreamRecord> FakeAudioLayer::streams() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->streams;
}

std::size_t FakeAudioLayer::live_streams() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->live;
}

std::size_t FakeAudioLayer::most_live_streams() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->most_live;
}

bool FakeAudioLayer::wait_for(const std::function<bool(const std::vector<FakeStreamRecord>&)>& condition,
                              std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_shared->mutex);
    // The condition is checked under the mutex at once, and again at each notification from an
    // open, a play, a delivered buffer or a drop. False means it still did not hold when the limit
    // ran out.
    return m_shared->changed.wait_for(lock, limit, [&] { return condition(m_shared->streams); });
}

}  // namespace tamberlo::audio
