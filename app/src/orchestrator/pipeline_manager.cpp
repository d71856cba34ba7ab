/*
 * Implements the PipelineManager's snapshot, run ids and serialised saves, and the writers for the
 * pipeline events' JSON payloads. The snapshot combines the config's engine fields with the run
 * state, taking each Guarded value's lock in turn. Each payload writer fills an object and dumps
 * it compactly, replacing invalid UTF-8. manager_of fetches the managed instance from the App, and
 * its absence is fatal.
 */
#include "pipeline_manager.hpp"

#include <shell/log.hpp>

#include <algorithm>

namespace tamberlo::orchestrator {

namespace {

using shell::Json;

// Invalid UTF-8 (a backend text, an error body) is replaced, never thrown.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An absent text still writes its key, with JSON null as the value.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view stage_text(PipelineStage stage) {
    switch (stage) {
    case PipelineStage::Idle: return "idle";
    case PipelineStage::Starting: return "starting";
    case PipelineStage::Recording: return "recording";
    case PipelineStage::Stopping: return "stopping";
    case PipelineStage::Transcribing: return "transcribing";
    case PipelineStage::Pasting: return "pasting";
    case PipelineStage::Done: return "done";
    case PipelineStage::Error: return "error";
    }
    // Reached only for a value outside the enumeration, which falls back to "idle".
    return "idle";
}

PipelineSnapshot PipelineManager::snapshot() const {
    PipelineSnapshot snapshot;
    current_config.with([&](const PipelineConfig& config) {
        snapshot.engine = config.engine;
        snapshot.fallback_to_legacy = config.fallback_to_legacy;
    });
    // auth_token is not copied, so it never reaches a snapshot or the state event built from one.
    run_state.with([&](const PipelineRunState& state) {
        snapshot.run_id = state.run_id;
        snapshot.state = state.stage;
        snapshot.busy = state.busy;
        snapshot.recording_active = state.recording_active;
        snapshot.last_error = state.last_error;
        snapshot.consecutive_failures = state.consecutive_failures;
    });
    return snapshot;
}

std::string PipelineManager::take_run_id() {
    // fetch_add returns the value before the increment, and the counter starts at 1, so the first
    // call gives "run-1" and the next "run-2".
    return "run-" + std::to_string(m_run_id_counter.fetch_add(1, std::memory_order_seq_cst));
}

std::expected<void, std::string> PipelineManager::save_current_config(const PersistConfig& persist) {
    // The configuration is read only after this lock is taken, so each save writes whatever is in
    // force when its turn comes.
    std::lock_guard save(m_save_mutex);
    return persist(current_config.get());
}

std::string write_snapshot_json(const PipelineSnapshot& snapshot) {
    Json object = Json::object();
    object["runId"] = optional_text(snapshot.run_id);
    object["state"] = stage_text(snapshot.state);
    object["busy"] = snapshot.busy;
    object["recordingActive"] = snapshot.recording_active;
    object["lastError"] = optional_text(snapshot.last_error);
    object["engine"] = engine_text(snapshot.engine);
    object["fallbackToLegacy"] = snapshot.fallback_to_legacy;
    object["consecutiveFailures"] = snapshot.consecutive_failures;
    return compact(object);
}

std::string write_result_json(const PipelineResultPayload& payload) {
    Json object = Json::object();
    object["runId"] = payload.run_id;
    object["sessionId"] = payload.session_id;
    object["transcriptionId"] = payload.transcription_id;
    object["sourceText"] = payload.source_text;
    object["translatedText"] = optional_text(payload.translated_text);
    object["mode"] = payload.mode;
    object["pasted"] = payload.pasted;
    return compact(object);
}

std::string write_error_json(const PipelineErrorPayload& payload) {
    Json object = Json::object();
    object["runId"] = payload.run_id;
    object["stage"] = payload.stage;
    object["message"] = payload.message;
    object["fallbackLegacy"] = payload.fallback_legacy;
    return compact(object);
}

std::string write_permission_required_json(std::string_view run_id) {
    Json object = Json::object();
    object["runId"] = run_id;
    object["permission"] = "auth";
    // The permission name and the message are fixed; only the run id varies.
    object["message"] = "Authentication token is missing";
    return compact(object);
}

std::string id_text(const Json& value) {
    // A string comes back as its bare text, not quoted. The number 42 becomes "42", and
    // {"b":1,"a":2} becomes {"a":2,"b":1}.
    if (value.is_string()) return value.get<std::string>();
    // An id the backend sent as an object is a value held in memory: its text lists the keys ascending.
    return compact(shell::with_sorted_keys(value));
}

bool is_valid_event_name(std::string_view name) {
    // Bytes are compared one by one, so any non-ASCII byte or a space fails.
    // "pipeline:permission-required" passes.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

PipelineManager& manager_of(shell::App& app) {
    // Used by every command. A missing managed state is logged as fatal.
    auto manager = app.state<PipelineManager>();
    if (!manager) shell::log::fatal(manager.error());
    return manager->get();
}

}  // namespace tamberlo::orchestrator
