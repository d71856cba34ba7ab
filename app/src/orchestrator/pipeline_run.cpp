/*
 * Drives one dictation run through its stages and reports each change as an event. start_pipeline
 * claims the run state, shows the pill and starts capture. stop_pipeline claims it again, stops
 * capture, checks the token and hands a TranscriptionJob to a detached thread. On that thread,
 * run_transcription_job uploads the recording, pastes the text and reports Done, then Idle. Every
 * change to run_state or current_config goes through its with() call, and a state event follows.
 * Any failure goes through fail_pipeline_run, which may switch the engine to Legacy once. The
 * shared Services pointer is captured by the worker, so the services stay alive as long as the job
 * runs.
 */
#include "pipeline_run.hpp"

#include "../audio/recorder_state.hpp"
#include "desktop/pill/overlay.hpp"
#include "desktop/insertion/paste.hpp"
#include "../log_targets.hpp"
#include "unicode_text.hpp"

#include <shell/log.hpp>

#include <limits>
#include <thread>

namespace tamberlo::orchestrator {

namespace {

// Used both as the error event's message and as the value stop_pipeline returns.
constexpr char kMissingToken[] = "Authentication token is missing";

// Drops the event when its name fails is_valid_event_name or when no emit function is set, so a
// service set without emit makes the whole run silent.
void send(const PipelineServices& services, std::string_view event, const std::string& payload) {
    if (!is_valid_event_name(event) || !services.emit) return;
    services.emit(event, payload);
}

void emit_result(const PipelineServices& services, const PipelineResultPayload& payload) {
    send(services, kResultEvent, write_result_json(payload));
}

}  // namespace

// Each function captures the app by value, so the set can be copied into the worker thread and
// used after the caller has returned.
Services services_for(shell::App app) {
    auto services = std::make_shared<PipelineServices>();
    services->emit = [app](std::string_view event, const std::string& payload) mutable {
        // The shell's bus carries JSON values; the text is ours and always parses.
        auto value = shell::Json::parse(payload, nullptr, false);
        if (!value.is_discarded()) app.emit(event, value);
    };
    services->show_overlay = [app]() mutable { return commands::show_overlay(app); };
    services->hide_overlay = [app]() mutable { return commands::hide_overlay(app); };
    services->start_recording = [app]() -> std::expected<std::uint32_t, std::string> {
        // A missing AudioRecorderState goes to shell::log::fatal instead of being returned as an
        // error of the run.
        auto recorder = app.state<audio::AudioRecorderState>();
        if (!recorder) shell::log::fatal(recorder.error());
        return recorder->get().start_recording();
    };
    services->stop_recording = [app]() -> std::expected<std::vector<std::uint8_t>, std::string> {
        auto recorder = app.state<audio::AudioRecorderState>();
        if (!recorder) shell::log::fatal(recorder.error());
        return recorder->get().stop_recording();
    };
    services->request_transcription = [app](const PipelineConfig& config, const std::string& token,
                                            const std::vector<std::uint8_t>& wav) {
        // The upload may only reach URLs inside the app's HTTP capability scope.
        return request_transcription(config, token, wav, app.context().capability.http_scope);
    };
    services->paste_text = [app](const std::string& text) mutable { return commands::paste_text(app, text); };
    services->persist_config = [app](const PipelineConfig& config) mutable {
        return persist_pipeline_config(app, config);
    };
    // If the thread cannot be created, this is reported through shell::log::fatal rather than
    // returned. Otherwise stop_pipeline would return a run id while the state stayed Transcribing
    // with busy set.
    services->spawn_thread = [](std::function<void()> task) {
        try {
            std::thread(std::move(task)).detach();
        } catch (const std::system_error& error) {
            shell::log::fatal(std::string("failed to spawn the transcription thread: ") + error.what());
        }
    };
    return services;
}

void emit_pipeline_state(PipelineManager& manager, const PipelineServices& services) {
    send(services, kStateEvent, write_snapshot_json(manager.snapshot()));
}

// Builds a new service set from the app on every call.
void emit_pipeline_state(shell::App& app) { emit_pipeline_state(manager_of(app), *services_for(app)); }

void fail_pipeline_run(PipelineManager& manager, const PipelineServices& services, std::optional<std::string> run_id,
                       std::string_view stage, const std::string& message) {
    // Only a copy of the two settings is taken, so the lock is not held while the fall-back is
    // decided.
    auto [engine, fallback_enabled] = manager.current_config.with([](const PipelineConfig& config) {
        return std::pair{config.engine, config.fallback_to_legacy};
    });

    bool fell_back = false;
    // The switch happens only when fall-back is enabled and the run used the native engine. A run
    // that already failed on Legacy just records the error.
    if (fallback_enabled && engine == PipelineEngine::Native) {
        // Looked at again under the lock: two failing threads must not both report the switch.
        auto switched = manager.current_config.with([](PipelineConfig& config) {
            if (config.engine != PipelineEngine::Native) return false;
            config.engine = PipelineEngine::Legacy;
            return true;
        });
        if (switched) {
            // A failed save is only logged. The switch to Legacy stays in force in memory and is
            // still reported as fell_back.
            if (auto persisted = manager.save_current_config(services.persist_config); !persisted)
                shell::log::error(log_target::orchestrator, "Failed to persist legacy fallback config: {}",
                                  persisted.error());
            shell::log::warn(log_target::orchestrator, "Pipeline auto-fallback activated: switched engine to legacy");
            fell_back = true;
        }
    }

    // Clears both busy and recording_active, so the next toggle starts a new run. The failure
    // count stops at the uint32 maximum instead of wrapping to zero.
    manager.run_state.with([&](PipelineRunState& state) {
        state.run_id = run_id;
        state.stage = PipelineStage::Error;
        state.busy = false;
        state.recording_active = false;
        state.last_error = message;
        if (state.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++state.consecutive_failures;
    });
    emit_pipeline_state(manager, services);
    // The state event goes out first, then the error event. A run without an id reports an empty
    // run id.
    send(services, kErrorEvent, write_error_json({run_id.value_or(""), std::string(stage), message, fell_back}));
}

std::expected<std::string, std::string> start_pipeline(PipelineManager& manager, const Services& services) {
    // The id is taken before the busy check, so a refused start still uses one up.
    auto run_id = manager.take_run_id();
    bool accepted = manager.run_state.with([&](PipelineRunState& state) {
        // One run at a time: a start is refused while any stage is busy or while capture is
        // running.
        if (state.busy || state.recording_active) return false;
        state.run_id = run_id;
        state.stage = PipelineStage::Starting;
        state.busy = true;
        state.last_error.reset();
        return true;
    });
    if (!accepted) return std::unexpected(std::string("Cannot start: pipeline is already active"));
    emit_pipeline_state(manager, *services);

    if (auto shown = services->show_overlay(); !shown) {
        // The pill is not hidden here because showing it failed.
        fail_pipeline_run(manager, *services, run_id, "starting", "overlay show failed: " + shown.error());
        return std::unexpected(shown.error());
    }
    if (auto started = services->start_recording(); !started) {
        (void)services->hide_overlay();
        fail_pipeline_run(manager, *services, run_id, "starting", started.error());
        return std::unexpected(started.error());
    }
    // busy is cleared while recording_active stays set; toggle_pipeline reads exactly this pair to
    // route the next call to stop.
    manager.run_state.with([](PipelineRunState& state) {
        state.stage = PipelineStage::Recording;
        state.busy = false;
        state.recording_active = true;
        state.last_error.reset();
    });
    emit_pipeline_state(manager, *services);
    return run_id;
}

std::expected<std::string, std::string> stop_pipeline(PipelineManager& manager, const Services& services) {
    std::string run_id;
    auto refusal = manager.run_state.with([&](PipelineRunState& state) -> std::optional<std::string> {
        // A stop is refused during Starting, Stopping or a running job (busy), and when no capture
        // is running.
        if (state.busy) return "Cannot stop: pipeline is busy";
        if (!state.recording_active) return "Cannot stop: pipeline is not recording";
        // A recording without a run id gets a fresh one, so the events and the job always carry an
        // id.
        if (!state.run_id) state.run_id = manager.take_run_id();
        run_id = *state.run_id;
        state.stage = PipelineStage::Stopping;
        state.busy = true;
        state.recording_active = false;
        return std::nullopt;
    });
    if (refusal) return std::unexpected(*refusal);
    emit_pipeline_state(manager, *services);

    (void)services->hide_overlay();
    auto recording = services->stop_recording();
    if (!recording) {
        fail_pipeline_run(manager, *services, run_id, "stopping", recording.error());
        return std::unexpected(recording.error());
    }

    auto config = manager.current_config.get();
    auto token = manager.run_state.with([](const PipelineRunState& state) { return state.auth_token; });
    // A token of only white space counts as missing. The permission-required event is sent before
    // the error, and the recording is dropped.
    if (!token || trim_unicode_white_space(*token).empty()) {
        send(*services, kPermissionRequiredEvent, write_permission_required_json(run_id));
        fail_pipeline_run(manager, *services, run_id, "transcribing", kMissingToken);
        return std::unexpected(std::string(kMissingToken));
    }

    manager.run_state.with([](PipelineRunState& state) { state.stage = PipelineStage::Transcribing; });
    emit_pipeline_state(manager, *services);

    TranscriptionJob job{run_id, std::move(config), std::move(*token), std::move(*recording)};
    // The job is moved into the task and the services pointer is copied into it. The manager is
    // captured by reference and must outlive the thread.
    services->spawn_thread([&manager, services, job = std::move(job)]() mutable {
        run_transcription_job(manager, services, std::move(job));
    });
    return run_id;
}

std::expected<std::string, std::string> toggle_pipeline(PipelineManager& manager, const Services& services) {
    // Works on a copy taken without holding the lock. start_pipeline and stop_pipeline check again
    // under it, so a change in between ends in their refusal message.
    auto state = manager.run_state.get();
    if (state.busy) return std::unexpected(std::string("Pipeline is busy"));
    if (state.recording_active) return stop_pipeline(manager, services);
    return start_pipeline(manager, services);
}

// Runs on the worker thread spawned by stop_pipeline. It ends the run either through
// fail_pipeline_run or by setting Done and clearing busy.
void run_transcription_job(PipelineManager& manager, const Services& services, TranscriptionJob job) {
    auto answer = services->request_transcription(job.config, job.token, job.recording);
    if (!answer) {
        fail_pipeline_run(manager, *services, job.run_id, "transcribing", answer.error());
        return;
    }
    manager.run_state.with([](PipelineRunState& state) { state.stage = PipelineStage::Pasting; });
    emit_pipeline_state(manager, *services);

    // A translation that is present wins even when empty: the backend said there is nothing to type.
    const std::string& chosen = answer->translated_text ? *answer->translated_text : answer->source_text;
    // Empty text after trimming skips insertion: pasted stays false, and the run still ends as
    // Done, not as an error.
    std::string text(trim_unicode_white_space(chosen));
    bool pasted = false;
    if (!text.empty()) {
        auto inserted = services->paste_text(text);
        if (!inserted) {
            fail_pipeline_run(manager, *services, job.run_id, "pasting", inserted.error());
            return;
        }
        // paste_text can succeed with false, which leaves pasted false without failing the run.
        pasted = *inserted;
    }

    manager.run_state.with([](PipelineRunState& state) {
        state.stage = PipelineStage::Done;
        state.busy = false;
        state.recording_active = false;
        state.last_error.reset();
        // Only a complete success resets the failure count that fail_pipeline_run raises.
        state.consecutive_failures = 0;
    });
    emit_pipeline_state(manager, *services);
    // The result carries the untrimmed source and translation, not the trimmed text that was
    // pasted.
    emit_result(*services, {job.run_id, id_text(answer->session_id), id_text(answer->transcription_id),
                            answer->source_text, answer->translated_text, answer->mode, pasted});

    // Only while the state still names this run: a start accepted after "done" keeps its own id.
    bool returned_to_idle = manager.run_state.with([&](PipelineRunState& state) {
        if (state.run_id != job.run_id) return false;
        state.stage = PipelineStage::Idle;
        state.run_id.reset();
        return true;
    });
    // No Idle event is sent when a newer run already owns the state.
    if (returned_to_idle) emit_pipeline_state(manager, *services);
}

// Stores the token trimmed; empty or all-white-space input clears it. The log records only the
// length, never the token.
void set_auth_token(PipelineManager& manager, std::string_view token) {
    manager.run_state.with([&](PipelineRunState& state) {
        auto trimmed = trim_unicode_white_space(token);
        if (trimmed.empty()) {
            shell::log::info(log_target::orchestrator, "pipeline_set_auth: cleared (empty token)");
            state.auth_token.reset();
        } else {
            shell::log::info(log_target::orchestrator, "pipeline_set_auth: token set (len={})", trimmed.size());
            state.auth_token = std::string(trimmed);
        }
    });
}

void clear_auth_token(PipelineManager& manager) {
    manager.run_state.with([](PipelineRunState& state) { state.auth_token.reset(); });
}

std::expected<void, std::string> apply_pipeline_config(PipelineManager& manager, const PipelineServices& services,
                                                       PipelineConfig config) {
    // Normalised before it is stored, so current_config only ever holds the normalised form. A
    // failed save returns its error with the new config already in place.
    auto normalised = normalize_pipeline_config(std::move(config));
    manager.current_config.with([&](PipelineConfig& current) { current = std::move(normalised); });
    if (auto persisted = manager.save_current_config(services.persist_config); !persisted)
        return std::unexpected(persisted.error());
    emit_pipeline_state(manager, services);
    return {};
}

}  // namespace tamberlo::orchestrator
