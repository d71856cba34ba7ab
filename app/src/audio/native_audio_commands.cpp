#include "native_audio_commands.hpp"

#include "../args.hpp"
#include "../log_targets.hpp"
#include "recorder_state.hpp"
#include "wav.hpp"

#include <shell/log.hpp>

namespace tamberlo::audio {

std::expected<shell::Json, std::string> start_native_recording_command(shell::App& app, const shell::Json&) {
    auto state = app.state<AudioRecorderState>();
    if (!state) return std::unexpected(state.error());
    auto rate = state->get().start_recording();
    if (!rate) return std::unexpected(rate.error());
    return shell::Json(*rate);
}

std::expected<shell::Json, std::string> stop_native_recording_command(shell::App& app, const shell::Json&) {
    auto state = app.state<AudioRecorderState>();
    if (!state) return std::unexpected(state.error());
    auto wav = state->get().stop_recording();
    if (!wav) return std::unexpected(wav.error());
    auto text = state->get().take_text_buffer();
    base64_encode_into(text, *wav);
    shell::log::info(log_target::audio, "WAV encoded: {} bytes -> {} base64 chars", wav->size(), text.size());
    state->get().reuse_wav_buffer(std::move(*wav));
    // The text leaves with the answer: the next stop's text buffer is made on a worker, and only once
    // the event loop is through with this answer (the reply is handed over before posted tasks run),
    // so that touching fresh memory (a five-minute recording's text is 12.8 MB) does not slow it.
    app.post_to_main([app, room = text.capacity()]() mutable {
        app.spawn([app, room] {
            if (auto recorder = app.state<AudioRecorderState>()) recorder->get().prepare_text_buffer(room);
        });
    });
    return shell::Json(std::move(text));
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
