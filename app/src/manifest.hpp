#pragma once
// The application's static configuration: identity, the main window, the content security policy, the
// capability of the pages and the embedded assets.
#include <shell/app.hpp>

namespace tamberlo {

inline constexpr std::string_view kDefaultBackendHost = "api.tamberlo.app";
inline constexpr std::string_view kLoopbackHost = "localhost";

shell::Context make_context();

}  // namespace tamberlo
