#pragma once
// Managed state of the native dictation pipeline: the configuration in force and the run state, each
// behind its own mutex, the snapshot the pages see and the JSON payloads of the four pipeline events.
#include "guarded.hpp"
#include "pipeline_config.hpp"

#include <shell/app.hpp>
#include <shell/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamberlo::orchestrator {

enum class PipelineStage : std::uint8_t { Idle, Starting, Recording, Stopping, Transcribing, Pasting, Done, Error };

std::string_view stage_text(PipelineStage stage);

struct PipelineRunState {
    std::optional<std::string> run_id;
    std::optional<std::string> last_error;
    // Already trimmed. Never written to a snapshot, an event or a log record.
    std::optional<std::string> auth_token;
    std::uint32_t consecutive_failures = 0;
    bool busy = false;
    bool recording_active = false;
    PipelineStage stage = PipelineStage::Idle;
};

struct PipelineSnapshot {
    std::optional<std::string> run_id;
    PipelineStage state = PipelineStage::Idle;
    bool busy = false;
    bool recording_active = false;
    std::optional<std::string> last_error;
    PipelineEngine engine = PipelineEngine::Legacy;
    bool fallback_to_legacy = true;
    std::uint32_t consecutive_failures = 0;
};

class PipelineManager {
public:
    PipelineManager() = default;  // the default configuration, an idle run state

    Guarded<PipelineConfig> current_config;
    Guarded<PipelineRunState> run_state;

    // Takes the configuration's two members, then the run state's: one lock after the other.
    PipelineSnapshot snapshot() const;

    // "run-<n>", n counting from 1. One manager lives per process, so its counter is the process's.
    std::string take_run_id();

    // Saves the configuration in force with `persist`. Every change of current_config that is to be
    // kept is followed by this call: saves run one at a time and each reads the configuration when its
    // turn comes, so whatever order two writers' saves end up in, the file ends with the newest.
    using PersistConfig = std::function<std::expected<void, std::string>(const PipelineConfig&)>;
    std::expected<void, std::string> save_current_config(const PersistConfig& persist);

private:
    std::atomic<std::uint64_t> m_run_id_counter{1};
    // Held for a whole save, outside current_config's lock, which stays free for readers meanwhile.
    std::mutex m_save_mutex;
};

// The application's managed PipelineManager; its absence is a broken invariant and ends the process.
PipelineManager& manager_of(shell::App& app);

// ---- the four event payloads, compact JSON text with keys in declared order ----------------------

inline constexpr std::string_view kStateEvent = "pipeline:state";
inline constexpr std::string_view kResultEvent = "pipeline:result";
inline constexpr std::string_view kErrorEvent = "pipeline:error";
inline constexpr std::string_view kPermissionRequiredEvent = "pipeline:permission-required";

std::string write_snapshot_json(const PipelineSnapshot& snapshot);

struct PipelineResultPayload {
    std::string run_id;
    std::string session_id;
    std::string transcription_id;
    std::string source_text;
    std::optional<std::string> translated_text;
    std::string mode;
    bool pasted = false;
};
std::string write_result_json(const PipelineResultPayload& payload);

struct PipelineErrorPayload {
    std::string run_id;
    std::string stage;
    std::string message;
    bool fallback_legacy = false;
};
std::string write_error_json(const PipelineErrorPayload& payload);

std::string write_permission_required_json(std::string_view run_id);

// A backend id as the pages receive it: a JSON string as itself, any other value as its compact text
// (an object's keys in ascending byte order).
std::string id_text(const shell::Json& value);

// The shell's rule for event names: non-empty, only ASCII letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace tamberlo::orchestrator
