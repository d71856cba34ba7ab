#include "setup.hpp"

namespace tamberlo {

std::expected<void, std::string> setup_app(shell::App&) {
    // The pill window, the hotkey registration and the saved pipeline configuration are brought in by
    // the desktop integration and the dictation engine; until they exist there is nothing to set up.
    return {};
}

}  // namespace tamberlo
