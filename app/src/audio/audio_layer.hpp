#pragma once
// The audio capture layer: the system's default input device, its default format and capture streams on
// it. Native capture talks only to this interface, so the PulseAudio backend, a later Windows backend and
// the scriptable fake of the tests are interchangeable.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tamberlo::audio {

// Every sample type a device may report. Capture converts only F32 and I16; the others exist so that a
// device in another format is reported truthfully instead of being mistaken for a supported one.
enum class SampleType { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64, ALaw, MuLaw };

// The name written in log records ("F32", "I16", ...).
std::string_view sample_type_name(SampleType type);

struct StreamConfig {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;
    SampleType sample_type = SampleType::F32;
};

// The shape a capture stream is opened with; the buffer size is always the layer's default.
struct StreamFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;  // Hz
};

// Each call receives one buffer of interleaved values (whole frames), on the layer's stream thread.
using F32Callback = std::function<void(std::span<const float>)>;
using I16Callback = std::function<void(std::span<const std::int16_t>)>;
// The alternative held also chooses the stream's sample type.
using DataCallback = std::variant<F32Callback, I16Callback>;
// Errors of a running stream, on the layer's stream thread.
using ErrorCallback = std::function<void(const std::string&)>;

// A built capture stream. Destroying it drops it: it stops, and no callback runs once the destructor
// has returned.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual std::expected<std::string, std::string> name() const = 0;
    virtual std::expected<StreamConfig, std::string> default_config() const = 0;
    virtual std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture_stream(const StreamFormat& format,
                                                                                           DataCallback on_data,
                                                                                           ErrorCallback on_error) = 0;
};

// The moment by which a request to the sound system must have answered.
using Deadline = std::chrono::steady_clock::time_point;

// Thread-safe: capture asks for the device from the caller of start and again from the capture thread.
class AudioLayer {
public:
    virtual ~AudioLayer() = default;
    // The default capture device, or why there is none, in a few words for the user (the sound server
    // cannot be reached, it is not answering, it has no input, ...; empty when the layer cannot tell).
    // Every request of this call, of the device's methods and of its streams' play() gives up at
    // `deadline`: a sound server that holds its socket but never answers cannot hold the caller longer.
    virtual std::expected<std::unique_ptr<InputDevice>, std::string> default_input_device(Deadline deadline) = 0;
};

}  // namespace tamberlo::audio
