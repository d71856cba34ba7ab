#include "dispatcher.hpp"

#include "args.hpp"
#include "audio/native_audio_commands.hpp"
#include "orchestrator/pipeline_commands.hpp"
#include "orchestrator/pipeline_config.hpp"
#include "pending.hpp"

#include <array>

namespace tamberlo {

namespace {

using shell::Json;
using Result = std::expected<Json, std::string>;

// Structured arguments keep their own readers; until a reader exists, an object is all that is checked.
std::expected<Json, std::string> read_object(const Json& value, std::string_view type_name) {
    if (value.is_object()) return value;
    return std::unexpected("invalid type: " + args::describe(value) + ", expected struct " + std::string(type_name));
}

Result type_text(shell::App&, const Json& a) {
    auto text = args::required_string(a, "type_text", "text");
    if (!text) return std::unexpected(text.error());
    return pending("type_text");
}

Result show_translation_panel(shell::App&, const Json& a) {
    auto x = args::optional_f64(a, "show_translation_panel", "x");
    if (!x) return std::unexpected(x.error());
    auto y = args::optional_f64(a, "show_translation_panel", "y");
    if (!y) return std::unexpected(y.error());
    return pending("show_translation_panel");
}

template <const char* Command>
Result with_hotkey_config(shell::App&, const Json& a) {
    auto config = args::required_with<Json>(a, Command, "config",
                                            [](const Json& v) { return read_object(v, "HotkeyConfig"); });
    if (!config) return std::unexpected(config.error());
    return pending(Command);
}

Result pipeline_set_auth(shell::App& app, const Json& a) {
    auto token = args::required_string(a, "pipeline_set_auth", "token");
    if (!token) return std::unexpected(token.error());
    return orchestrator::pipeline_set_auth_command(app, *token);
}

Result pipeline_set_config(shell::App& app, const Json& a) {
    auto config = args::required_with<orchestrator::PipelineConfig>(
        a, "pipeline_set_config", "config", [](const Json& v) { return orchestrator::read_pipeline_config(v); });
    if (!config) return std::unexpected(config.error());
    return orchestrator::pipeline_set_config_command(app, std::move(*config));
}

// The pipeline commands without arguments.
template <Result (*Body)(shell::App&)>
Result pipeline_without_arguments(shell::App& app, const Json&) {
    return Body(app);
}

template <const char* Command>
Result without_arguments(shell::App&, const Json&) {
    return pending(Command);
}

constexpr char kTestHotkey[] = "test_hotkey";
constexpr char kSetHotkey[] = "set_hotkey";
constexpr char kHideTranslationPanel[] = "hide_translation_panel";
constexpr char kGetHotkey[] = "get_hotkey";
constexpr char kResetRecordingState[] = "reset_recording_state";
constexpr char kShowRecordingOverlay[] = "show_recording_overlay";
constexpr char kHideRecordingOverlay[] = "hide_recording_overlay";

constexpr std::array<CommandEntry, 21> kCommands{{
    {"type_text", RunsOn::Async, "text", type_text},
    {"show_translation_panel", RunsOn::Async, "x", show_translation_panel},
    {"hide_translation_panel", RunsOn::Async, "", without_arguments<kHideTranslationPanel>},
    {"test_hotkey", RunsOn::Async, "config", with_hotkey_config<kTestHotkey>},
    {"set_hotkey", RunsOn::Async, "config", with_hotkey_config<kSetHotkey>},
    {"get_hotkey", RunsOn::Async, "", without_arguments<kGetHotkey>},
    {"pipeline_set_auth", RunsOn::Async, "token", pipeline_set_auth},
    {"pipeline_clear_auth", RunsOn::Async, "", pipeline_without_arguments<orchestrator::pipeline_clear_auth_command>},
    {"pipeline_set_config", RunsOn::Async, "config", pipeline_set_config},
    {"pipeline_get_config", RunsOn::Async, "", pipeline_without_arguments<orchestrator::pipeline_get_config_command>},
    {"pipeline_start", RunsOn::Async, "", pipeline_without_arguments<orchestrator::pipeline_start_command>},
    {"pipeline_stop", RunsOn::Async, "", pipeline_without_arguments<orchestrator::pipeline_stop_command>},
    {"pipeline_toggle", RunsOn::Async, "", pipeline_without_arguments<orchestrator::pipeline_toggle_command>},
    {"pipeline_get_snapshot", RunsOn::Async, "", pipeline_without_arguments<orchestrator::pipeline_get_snapshot_command>},
    {"start_native_recording", RunsOn::Calling, "", audio::start_native_recording_command},
    {"stop_native_recording", RunsOn::Calling, "", audio::stop_native_recording_command},
    {"ensure_min_input_volume", RunsOn::Calling, "minPercent", audio::ensure_min_input_volume_command},
    {"has_native_audio", RunsOn::Calling, "", audio::has_native_audio_command},
    {"reset_recording_state", RunsOn::Async, "", without_arguments<kResetRecordingState>},
    {"show_recording_overlay", RunsOn::Async, "", without_arguments<kShowRecordingOverlay>},
    {"hide_recording_overlay", RunsOn::Async, "", without_arguments<kHideRecordingOverlay>},
}};

void answer(shell::Responder& responder, Result result) {
    if (result) responder.resolve(*result);
    else responder.reject(result.error());
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
    // string_view equality compares the lengths first, then the bytes.
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

bool dispatch_command(shell::App& app, shell::Invocation& call) {
    const CommandEntry* entry = find_command(call.command);
    if (!entry) return false;
    if (call.bytes_payload) {
        if (!entry->first_key.empty()) {
            call.responder.reject(args::bytes_payload(entry->name, entry->first_key));
            return true;
        }
        call.args = Json::object();
    }
    if (entry->runs_on == RunsOn::Calling) {
        answer(call.responder, entry->body(app, call.args));
        return true;
    }
    app.spawn([app, body = entry->body, arguments = std::move(call.args),
               responder = std::move(call.responder)]() mutable { answer(responder, body(app, arguments)); });
    return true;
}

}  // namespace tamberlo
