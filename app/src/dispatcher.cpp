/*
 * Looks each command name up in a fixed table and runs its body with the call's JSON arguments,
 * answering through the call's responder. The wrappers decode arguments with the args helpers and
 * turn void results into null. Calling entries answer inline; the others become worker-pool tasks,
 * serialised by lane when the entry names one.
 */
#include "dispatcher.hpp"

#include "args.hpp"
#include "audio/native_audio_commands.hpp"
#include "desktop/hotkey/hotkey.hpp"
#include "desktop/pill/overlay.hpp"
#include "desktop/panel/panel.hpp"
#include "desktop/insertion/paste.hpp"
#include "orchestrator/pipeline_commands.hpp"
#include "orchestrator/pipeline_config.hpp"

#include <array>

namespace tamberlo {

namespace {

using shell::Json;
using Result = std::expected<Json, std::string>;

// Commands whose only answer is success: null, or the failure's text.
Result null_or_error(std::expected<void, std::string> done) {
    // The failure text is moved out; a successful void command answers JSON null.
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

Result type_text(shell::App& app, const Json& a) {
    // A missing or mistyped "text" rejects the call before anything reaches the clipboard.
    auto text = args::required_string(a, "type_text", "text");
    if (!text) return std::unexpected(text.error());
    return commands::type_text_command(app, *text);
}

Result show_translation_panel(shell::App& app, const Json& a) {
    // Both coordinates are decoded before the panel is touched, so a bad x or y rejects the call
    // with nothing shown.
    auto x = args::optional_f64(a, "show_translation_panel", "x");
    if (!x) return std::unexpected(x.error());
    auto y = args::optional_f64(a, "show_translation_panel", "y");
    if (!y) return std::unexpected(y.error());
    return null_or_error(commands::show_translation_panel(app, *x, *y));
}

Result hide_translation_panel(shell::App& app, const Json&) {
    return null_or_error(commands::hide_translation_panel(app));
}

Result show_recording_overlay(shell::App& app, const Json&) { return null_or_error(commands::show_overlay(app)); }

Result hide_recording_overlay(shell::App& app, const Json&) { return null_or_error(commands::hide_overlay(app)); }

Result reset_recording_state(shell::App& app, const Json&) {
    commands::reset_recording_state(app);
    return Json(nullptr);
}

// Command is a char pointer rather than a string_view because a pointer template argument must
// name an object with linkage, which the constexpr arrays below are; each instantiation keeps the
// CommandBody signature the table needs.
template <const char* Command, std::expected<Json, std::string> (*Body)(shell::App&, const commands::HotkeyConfig&)>
Result with_hotkey_config(shell::App& app, const Json& a) {
    auto config = commands::hotkey_config_from_arg(a, Command);
    if (!config) return std::unexpected(config.error());
    return Body(app, *config);
}

Result get_hotkey(shell::App& app, const Json&) { return commands::get_hotkey_command(app); }

Result pipeline_set_auth(shell::App& app, const Json& a) {
    auto token = args::required_string(a, "pipeline_set_auth", "token");
    if (!token) return std::unexpected(token.error());
    return orchestrator::pipeline_set_auth_command(app, *token);
}

Result pipeline_set_config(shell::App& app, const Json& a) {
    // read_pipeline_config decodes the "config" value; a decoding failure rejects the call before
    // the pipeline sees it.
    auto config = args::required_with<orchestrator::PipelineConfig>(
        a, "pipeline_set_config", "config", [](const Json& v) { return orchestrator::read_pipeline_config(v); });
    if (!config) return std::unexpected(config.error());
    return orchestrator::pipeline_set_config_command(app, std::move(*config));
}

// The pipeline commands without arguments.
template <Result (*Body)(shell::App&)>
Result pipeline_without_arguments(shell::App& app, const Json&) {
    // The JSON is ignored, which lets argument-less bodies fit the two-parameter CommandBody
    // signature.
    return Body(app);
}

constexpr char kTestHotkey[] = "test_hotkey";
constexpr char kSetHotkey[] = "set_hotkey";
// The three pill commands share one lane and the two panel commands another, so shows, hides and
// resets of one window run in arrival order.
constexpr std::string_view kPillLane = "overlay";
constexpr std::string_view kPanelLane = "panel";

// One command a line, as the command-contract check reads it.
// clang-format off
constexpr std::array<CommandEntry, 21> kCommands{{
    {"type_text", RunsOn::Async, {"text"}, type_text},
    {"show_translation_panel", RunsOn::Async, {"x", "y"}, show_translation_panel, kPanelLane},
    {"hide_translation_panel", RunsOn::Async, {}, hide_translation_panel, kPanelLane},
    {"test_hotkey", RunsOn::Async, {"config"}, with_hotkey_config<kTestHotkey, commands::test_hotkey_command>},
    {"set_hotkey", RunsOn::Async, {"config"}, with_hotkey_config<kSetHotkey, commands::set_hotkey_command>},
    {"get_hotkey", RunsOn::Async, {}, get_hotkey},
    {"pipeline_set_auth", RunsOn::Async, {"token"}, pipeline_set_auth},
    {"pipeline_clear_auth", RunsOn::Async, {}, pipeline_without_arguments<orchestrator::pipeline_clear_auth_command>},
    {"pipeline_set_config", RunsOn::Async, {"config"}, pipeline_set_config},
    {"pipeline_get_config", RunsOn::Async, {}, pipeline_without_arguments<orchestrator::pipeline_get_config_command>},
    {"pipeline_start", RunsOn::Async, {}, pipeline_without_arguments<orchestrator::pipeline_start_command>},
    {"pipeline_stop", RunsOn::Async, {}, pipeline_without_arguments<orchestrator::pipeline_stop_command>},
    {"pipeline_toggle", RunsOn::Async, {}, pipeline_without_arguments<orchestrator::pipeline_toggle_command>},
    {"pipeline_get_snapshot", RunsOn::Async, {}, pipeline_without_arguments<orchestrator::pipeline_get_snapshot_command>},
    {"start_native_recording", RunsOn::Calling, {}, audio::start_native_recording_command},
    {"stop_native_recording", RunsOn::Calling, {}, nullptr, {}, audio::stop_native_recording_command},
    {"ensure_min_input_volume", RunsOn::Calling, {"minPercent"}, audio::ensure_min_input_volume_command},
    {"has_native_audio", RunsOn::Calling, {}, audio::has_native_audio_command},
    {"reset_recording_state", RunsOn::Async, {}, reset_recording_state, kPillLane},
    {"show_recording_overlay", RunsOn::Async, {}, show_recording_overlay, kPillLane},
    {"hide_recording_overlay", RunsOn::Async, {}, hide_recording_overlay, kPillLane},
}};
// clang-format on

void answer(shell::Responder& responder, Result result) {
    // Resolves with the JSON value or rejects with the error text.
    if (result)
        responder.resolve(std::move(*result));
    else
        responder.reject(result.error());
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// Linear scan of the 21 entries: the first with the name wins, and an unknown name gives null.
const CommandEntry* find_command(std::string_view name) {
    // string_view equality compares the lengths first, then the bytes.
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

bool dispatch_command(shell::App& app, shell::Invocation& call) {
    const CommandEntry* entry = find_command(call.command);
    if (!entry) return false;
    // A byte payload has no keys to read: a command with arguments is rejected with the text
    // args::bytes_payload builds from its name and first key, while an argument-less one gets an
    // empty object instead.
    if (call.bytes_payload) {
        if (!entry->first_key().empty()) {
            call.responder.reject(args::bytes_payload(entry->name, entry->first_key()));
            return true;
        }
        call.args = Json::object();
    }
    // Calling entries answer before returning; window_body is preferred when set, as for
    // stop_native_recording, whose body is null.
    if (entry->runs_on == RunsOn::Calling) {
        answer(call.responder,
               entry->window_body ? entry->window_body(app, call.args, call.window) : entry->body(app, call.args));
        return true;
    }
    // The arguments and responder are moved out of call, so once queued the task refers to nothing
    // in it.
    auto task = [app, body = entry->body, window_body = entry->window_body, arguments = std::move(call.args),
                 window = call.window, responder = std::move(call.responder)]() mutable {
        answer(responder, window_body ? window_body(app, arguments, window) : body(app, arguments));
    };
    // Entries without a lane run with no order among calls; the rest queue on their named serial
    // lane.
    if (entry->lane.empty())
        app.spawn(std::move(task));
    else
        app.spawn_serial(entry->lane, std::move(task));
    return true;
}

}  // namespace tamberlo
