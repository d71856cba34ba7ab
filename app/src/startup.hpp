#pragma once
#include <shell/app.hpp>

#include <string_view>

namespace tamberlo {

// The process's entry: logging, the shell with its plug-ins, state and handlers, then the event loop.
// Does not return: the process ends with the loop's exit code.
[[noreturn]] void run();

// Closing or destroying the window labelled exactly "main" ends the application.
bool ends_application(std::string_view label, shell::WindowEventKind kind);
void on_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event);

}  // namespace tamberlo
