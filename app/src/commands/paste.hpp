#pragma once
// Text insertion into the focused application (clipboard, then the paste key combination), behind a
// process-wide guard that refuses an insertion less than 3000 ms after the last accepted one.
#include <shell/app.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tamberlo::commands {

// true: the text was placed on the clipboard and the keys were sent; false: the repeat guard refused
// it and nothing was done; otherwise the failure's text. Callable from any thread.
std::expected<bool, std::string> paste_text(shell::App& app, std::string_view text);

}  // namespace tamberlo::commands
