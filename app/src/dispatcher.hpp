#pragma once
// Routes the pages' named commands to their bodies: argument decoding, and the thread each one runs on.
#include <shell/app.hpp>

#include <array>
#include <expected>
#include <span>
#include <string_view>

namespace tamberlo {

enum class RunsOn {
    Calling,  // on the thread that delivers the call (the event loop)
    Async,    // as a task on the worker pool
};

using CommandBody = std::expected<shell::Json, std::string> (*)(shell::App& app, const shell::Json& args);
// A body that needs the calling window's label (what it makes belongs to that window's page).
using WindowCommandBody = std::expected<shell::Json, std::string> (*)(shell::App& app, const shell::Json& args,
                                                                      std::string_view window);

struct CommandEntry {
    std::string_view name;
    RunsOn runs_on;
    // Every argument key the body reads, in order; the main page's bridge sends exactly these (a check of
    // the unit suite compares the two).
    std::array<std::string_view, 2> keys;
    CommandBody body;  // decodes its own arguments, then runs (null when window_body is set)
    // Async commands of one lane run one after another in arrival order (those that show and hide one
    // window must not overtake each other); empty: no order among calls.
    std::string_view lane = {};
    WindowCommandBody window_body = nullptr;

    std::string_view first_key() const { return keys[0]; }  // empty for commands without arguments
};

std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// The shell's command handler: false when the name is not a command (the shell then answers "not found").
bool dispatch_command(shell::App& app, shell::Invocation& call);

}  // namespace tamberlo
