#include "native_audio_commands.hpp"

#include "../args.hpp"
#include "../log_targets.hpp"
#include "recorder_state.hpp"
#include "wav.hpp"

#include <plugins/http.hpp>
#include <shell/log.hpp>

namespace tamberlo::audio {

namespace {

shell::plugins::http::HeldBytes* held_bytes(shell::App& app) {
    auto* http = app.plugin<shell::plugins::HttpPlugin>();
    return http ? &http->held() : nullptr;
}

}  // namespace

std::expected<shell::Json, std::string> start_native_recording_command(shell::App& app, const shell::Json&) {
    auto state = app.state<AudioRecorderState>();
    if (!state) return std::unexpected(state.error());
    auto rate = state->get().start_recording();
    if (!rate) return std::unexpected(rate.error());
    // The recording kept for a failed upload's retry is over once a new one starts.
    if (auto previous = state->get().exchange_held_recording(std::nullopt))
        if (auto* held = held_bytes(app)) held->release(previous->id, previous->window);
    return shell::Json(*rate);
}

std::expected<shell::Json, std::string> stop_native_recording_command(shell::App& app, const shell::Json&,
                                                                      std::string_view window) {
    auto state = app.state<AudioRecorderState>();
    if (!state) return std::unexpected(state.error());
    auto* held = held_bytes(app);
    if (!held) return std::unexpected(std::string("the http plug-in is not running"));
    auto wav = state->get().stop_recording();
    if (!wav) return std::unexpected(wav.error());
    // The WAV stays here: the page's upload names it, so its bytes never cross the bridge.
    const auto size = wav->size();
    const auto id = held->hold(std::string(window), std::move(*wav));
    if (auto previous =
            state->get().exchange_held_recording(AudioRecorderState::HeldRecording{std::string(window), id}))
        held->release(previous->id, previous->window);
    shell::log::info(log_target::audio, "WAV held: {} bytes as {}", size, id);
    return shell::Json{{"held", id}, {"size", size}};
}

std::expected<shell::Json, std::string> ensure_min_input_volume_command(shell::App&, const shell::Json& a) {
    // The value is decoded for its checks only: the input volume is left as the user set it.
    auto percent = args::required_u32(a, "ensure_min_input_volume", "minPercent");
    if (!percent) return std::unexpected(percent.error());
    shell::log::info(log_target::audio, "Input volume check not implemented on Linux, skipping");
    return shell::Json(100);
}

std::expected<shell::Json, std::string> has_native_audio_command(shell::App& app, const shell::Json&) {
    auto state = app.state<AudioRecorderState>();
    if (!state) return std::unexpected(state.error());
    return shell::Json(state->get().has_input_device());
}

}  // namespace tamberlo::audio
