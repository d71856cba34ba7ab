#pragma once
// The native dictation run: start (pill, capture), stop (pill, capture, token check), the upload and
// insertion on a worker thread of its own, the failure path with the automatic fall-back to the legacy
// engine, and the events that report every step.
//
// Everything the run reaches outside its own state goes through PipelineServices, so the whole run
// can be driven with fakes; services_for(app) gives the real ones.
#include "pipeline_manager.hpp"
#include "transcription_request.hpp"

#include <shell/app.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo::orchestrator {

struct PipelineServices {
    // Sends one event to every window; the payload is compact JSON text. Failures are dropped.
    std::function<void(std::string_view event, const std::string& payload_json)> emit;
    std::function<std::expected<void, std::string>()> show_overlay;
    std::function<std::expected<void, std::string>()> hide_overlay;
    std::function<std::expected<std::uint32_t, std::string>()> start_recording;
    std::function<std::expected<std::vector<std::uint8_t>, std::string>()> stop_recording;
    std::function<std::expected<BackendTranscribeResponse, std::string>(
        const PipelineConfig& config, const std::string& token, const std::vector<std::uint8_t>& wav)>
        request_transcription;
    // true: inserted; false: refused by the repeat guard.
    std::function<std::expected<bool, std::string>(const std::string& text)> paste_text;
    std::function<std::expected<void, std::string>(const PipelineConfig& config)> persist_config;
    // Starts a detached thread running the task.
    std::function<void(std::function<void()> task)> spawn_thread;
};

using Services = std::shared_ptr<const PipelineServices>;

// The real services of a running application: its event bus, the pill, AudioRecorderState, the
// upload limited to the HTTP fetch scope, text insertion and the settings store.
Services services_for(shell::App app);

struct TranscriptionJob {
    std::string run_id;
    PipelineConfig config;  // copied after capture stopped
    std::string token;      // copied after capture stopped
    std::vector<std::uint8_t> recording;
};

void emit_pipeline_state(PipelineManager& manager, const PipelineServices& services);
void emit_pipeline_state(shell::App& app);

std::expected<std::string, std::string> start_pipeline(PipelineManager& manager, const Services& services);
std::expected<std::string, std::string> stop_pipeline(PipelineManager& manager, const Services& services);
std::expected<std::string, std::string> toggle_pipeline(PipelineManager& manager, const Services& services);
void run_transcription_job(PipelineManager& manager, const Services& services, TranscriptionJob job);
void fail_pipeline_run(PipelineManager& manager, const PipelineServices& services, std::optional<std::string> run_id,
                       std::string_view stage, const std::string& message);

void set_auth_token(PipelineManager& manager, std::string_view token);
void clear_auth_token(PipelineManager& manager);

// "pipeline_set_config" after its argument was decoded: in force at once, then persisted; the state
// event only after a successful save.
std::expected<void, std::string> apply_pipeline_config(PipelineManager& manager, const PipelineServices& services,
                                                       PipelineConfig config);

}  // namespace tamberlo::orchestrator
