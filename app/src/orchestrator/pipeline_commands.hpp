/*
 * Declares the command bodies the dispatcher calls once arguments are decoded. Each takes the App,
 * reaches the managed pipeline through it and answers a CommandResult: a JSON value for the page,
 * or an error string.
 */
#pragma once
// The bodies of the eight pipeline commands, after the dispatcher decoded their arguments.
#include "pipeline_config.hpp"

#include <shell/app.hpp>

#include <expected>
#include <string>

namespace tamberlo::orchestrator {

using CommandResult = std::expected<shell::Json, std::string>;

CommandResult pipeline_set_auth_command(shell::App& app, const std::string& token);
CommandResult pipeline_clear_auth_command(shell::App& app);
// The decoded configuration is taken by value so it can be moved on to apply_pipeline_config.
CommandResult pipeline_set_config_command(shell::App& app, PipelineConfig config);
CommandResult pipeline_get_config_command(shell::App& app);
CommandResult pipeline_start_command(shell::App& app);
CommandResult pipeline_stop_command(shell::App& app);
CommandResult pipeline_toggle_command(shell::App& app);
CommandResult pipeline_get_snapshot_command(shell::App& app);

}  // namespace tamberlo::orchestrator
