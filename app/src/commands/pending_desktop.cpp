// The pill window and text insertion arrive with the desktop integration. Until then they fail with a
// text that says so, never with a pretended success: a native run stops at its first use of them.
#include "overlay.hpp"
#include "paste.hpp"

namespace tamberlo::commands {

namespace {

std::string not_available(std::string_view operation) {
    return std::string(operation) + " is not available in this build yet";
}

}  // namespace

std::expected<void, std::string> show_overlay(shell::App&) { return std::unexpected(not_available("show_overlay")); }

std::expected<void, std::string> hide_overlay(shell::App&) { return std::unexpected(not_available("hide_overlay")); }

std::expected<bool, std::string> paste_text(shell::App&, std::string_view) {
    return std::unexpected(not_available("paste_text"));
}

}  // namespace tamberlo::commands
