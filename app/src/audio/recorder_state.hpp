#pragma once
// Managed state of native capture, shared by the capture commands and the native pipeline.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tamberlo::audio {

// The capture itself (device, capture thread, buffers) arrives with the native recorder; until then the
// state only exists so that it is registered where the start-up order puts it.
struct AudioRecorderState {
    std::mutex mutex;
    bool recording = false;
    std::uint32_t sample_rate = 0;
};

}  // namespace tamberlo::audio
