#pragma once
// The four capture commands that run on the event-loop thread.
#include <shell/app.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tamberlo::audio {

std::expected<shell::Json, std::string> start_native_recording_command(shell::App& app, const shell::Json& args);
// Holds the WAV for the calling window's upload to name; answers {held, size}.
std::expected<shell::Json, std::string> stop_native_recording_command(shell::App& app, const shell::Json& args,
                                                                      std::string_view window);
std::expected<shell::Json, std::string> ensure_min_input_volume_command(shell::App& app, const shell::Json& args);
std::expected<shell::Json, std::string> has_native_audio_command(shell::App& app, const shell::Json& args);

}  // namespace tamberlo::audio
