#pragma once
// The recording pill as the native pipeline uses it: showing and hiding the window "overlay", which
// also sets and clears the process-wide recording flag the hotkey reads.
#include <shell/app.hpp>

#include <expected>
#include <string>

namespace tamberlo::commands {

// Shows the pill and sets the recording flag; the shell's error text when the window cannot be shown.
std::expected<void, std::string> show_overlay(shell::App& app);
// Hides the pill and clears the recording flag; the shell's error text when the window cannot be hidden.
std::expected<void, std::string> hide_overlay(shell::App& app);

}  // namespace tamberlo::commands
