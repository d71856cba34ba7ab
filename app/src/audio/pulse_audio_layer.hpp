#pragma once
// The capture layer on libpulse (threaded main loop): works with a PulseAudio server and with PipeWire's
// pulse server alike.
#include "audio_layer.hpp"

#include <memory>
#include <string>

namespace tamberlo::audio {

// server: a server address as PULSE_SERVER takes it; empty uses the client's usual choice (PULSE_SERVER,
// client.conf, the per-user socket). A server is never started on the user's behalf.
std::shared_ptr<AudioLayer> make_pulse_audio_layer(std::string server = {});

}  // namespace tamberlo::audio
