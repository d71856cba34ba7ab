#include "native_audio_commands.hpp"

#include "../args.hpp"
#include "../log_targets.hpp"
#include "../pending.hpp"

#include <shell/log.hpp>

namespace tamberlo::audio {

std::expected<shell::Json, std::string> start_native_recording_command(shell::App&, const shell::Json&) {
    return pending("start_native_recording");
}

std::expected<shell::Json, std::string> stop_native_recording_command(shell::App&, const shell::Json&) {
    return pending("stop_native_recording");
}

std::expected<shell::Json, std::string> ensure_min_input_volume_command(shell::App&, const shell::Json& a) {
    // The value is decoded for its checks only: the input volume is left as the user set it.
    auto percent = args::required_u32(a, "ensure_min_input_volume", "minPercent");
    if (!percent) return std::unexpected(percent.error());
    shell::log::info(log_target::audio, "Input volume check not implemented on Linux, skipping");
    return shell::Json(100);
}

std::expected<shell::Json, std::string> has_native_audio_command(shell::App&, const shell::Json&) {
    return pending("has_native_audio");
}

}  // namespace tamberlo::audio
