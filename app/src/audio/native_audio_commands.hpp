#pragma once
// The four capture commands that run on the event-loop thread.
#include <shell/app.hpp>

#include <expected>
#include <string>

namespace tamberlo::audio {

std::expected<shell::Json, std::string> start_native_recording_command(shell::App& app, const shell::Json& args);
std::expected<shell::Json, std::string> stop_native_recording_command(shell::App& app, const shell::Json& args);
std::expected<shell::Json, std::string> ensure_min_input_volume_command(shell::App& app, const shell::Json& args);
std::expected<shell::Json, std::string> has_native_audio_command(shell::App& app, const shell::Json& args);

}  // namespace tamberlo::audio
