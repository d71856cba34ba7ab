/*
 * Each command looks up the application's PipelineManager through manager_of, which ends the
 * process if none is managed, and hands the work to the configuration, run or snapshot functions.
 * The two auth commands answer null. The config setter answers null on success. Start, stop and
 * toggle answer the run id as a JSON string. The two getters parse the compact text they get from
 * the writers back into a JSON value. Every error string passes through unchanged as the command's
 * error.
 */
#include "pipeline_commands.hpp"

#include "pipeline_manager.hpp"
#include "pipeline_run.hpp"

#include <shell/log.hpp>

namespace tamberlo::orchestrator {

namespace {

// The shell's bridge takes a JSON value; our texts are written in declared key order and always parse.
CommandResult as_value(const std::string& json_text) { return shell::Json::parse(json_text); }

// The run functions' error text becomes the command's error as it is; a run id is wrapped as a
// JSON string, not parsed.
CommandResult run_id_answer(const std::expected<std::string, std::string>& run_id) {
    if (!run_id) return std::unexpected(run_id.error());
    return shell::Json(*run_id);
}

}  // namespace

CommandResult pipeline_set_auth_command(shell::App& app, const std::string& token) {
    set_auth_token(manager_of(app), token);
    return nullptr;
}

CommandResult pipeline_clear_auth_command(shell::App& app) {
    clear_auth_token(manager_of(app));
    return nullptr;
}

CommandResult pipeline_set_config_command(shell::App& app, PipelineConfig config) {
    // A failure from apply_pipeline_config reaches the page as the command's error text.
    auto applied = apply_pipeline_config(manager_of(app), *services_for(app), std::move(config));
    if (!applied) return std::unexpected(applied.error());
    return nullptr;
}

CommandResult pipeline_get_config_command(shell::App& app) {
    return as_value(write_pipeline_config_json(manager_of(app).current_config.get()));
}

CommandResult pipeline_start_command(shell::App& app) {
    return run_id_answer(start_pipeline(manager_of(app), services_for(app)));
}

CommandResult pipeline_stop_command(shell::App& app) {
    return run_id_answer(stop_pipeline(manager_of(app), services_for(app)));
}

CommandResult pipeline_toggle_command(shell::App& app) {
    return run_id_answer(toggle_pipeline(manager_of(app), services_for(app)));
}

CommandResult pipeline_get_snapshot_command(shell::App& app) {
    return as_value(write_snapshot_json(manager_of(app).snapshot()));
}

}  // namespace tamberlo::orchestrator
