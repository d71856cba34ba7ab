#pragma once
// A scriptable capture layer for tests: whether a device is there, what each step answers, how long it
// takes, and which buffers a playing stream delivers (on a stream thread of its own, as a real layer
// does). It also records what was asked of it.
#include "audio/audio_layer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tamberlo::audio {

// An error the running stream reports through its error callback.
struct FakeStreamError {
    std::string text;
};
using FakeStreamEvent = std::variant<std::vector<float>, std::vector<std::int16_t>, FakeStreamError>;

struct FakeStreamScript {
    std::chrono::milliseconds open_delay{0};
    std::optional<std::string> open_error{};
    std::chrono::milliseconds play_delay{0};
    std::optional<std::string> play_error{};
    // Happen in order once the stream plays, each after `event_interval`; a buffer of another sample
    // type than the stream's is skipped.
    std::vector<FakeStreamEvent> events{};
    std::chrono::milliseconds event_interval{0};
};

// Lists (never empty) answer successive calls in turn; once a list runs out its last entry keeps
// answering. The fake takes its delays whatever deadline it is given, as a layer that failed to keep
// one would.
struct FakeScript {
    std::vector<bool> device_present{true};
    std::expected<std::string, std::string> device_name = std::string("Fake Microphone");
    std::chrono::milliseconds config_delay{0};  // every reading of the format takes this long
    std::vector<std::expected<StreamConfig, std::string>> configs{StreamConfig{48000, 2, SampleType::F32}};
    std::vector<FakeStreamScript> streams{FakeStreamScript{}};
};

struct FakeStreamRecord {
    StreamFormat format;
    bool f32 = false;  // the data callback's type
    bool played = false;
    bool dropped = false;
    std::size_t buffers_delivered = 0;  // data callbacks made
};

class FakeAudioLayer final : public AudioLayer {
public:
    explicit FakeAudioLayer(FakeScript script);
    ~FakeAudioLayer() override;

    // No device answers an empty reason.
    std::expected<std::unique_ptr<InputDevice>, std::string> default_input_device(Deadline deadline) override;

    std::size_t device_queries() const;
    std::vector<FakeStreamRecord> streams() const;  // every stream opened so far, in order
    std::size_t live_streams() const;               // opened and not yet dropped
    std::size_t most_live_streams() const;          // the highest number ever live at once

    // Waits until the condition on the recorded streams holds; false after the time limit.
    bool wait_for(const std::function<bool(const std::vector<FakeStreamRecord>&)>& condition,
                  std::chrono::milliseconds limit) const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace tamberlo::audio
