#pragma once
#include <shell/app.hpp>

#include <expected>
#include <string>

namespace tamberlo {

// Runs once when the event loop is ready: brings the pill window, the hotkey and the saved pipeline
// configuration into force, then reports the pipeline's state.
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace tamberlo
