#pragma once
// The module paths that name the targets of log records.
#include <string_view>

namespace tamberlo::log_target {

inline constexpr std::string_view lib = "tamberlo_lib";
inline constexpr std::string_view orchestrator = "tamberlo_lib::orchestrator";
inline constexpr std::string_view audio = "tamberlo_lib::audio";
inline constexpr std::string_view paste = "tamberlo_lib::commands::paste";
inline constexpr std::string_view overlay = "tamberlo_lib::commands::overlay";
inline constexpr std::string_view hotkey = "tamberlo_lib::commands::hotkey";
inline constexpr std::string_view panel = "tamberlo_lib::commands::panel";

}  // namespace tamberlo::log_target
