#pragma once
// The answer of a command whose body this build does not have yet.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tamberlo {

inline std::expected<nlohmann::json, std::string> pending(std::string_view command) {
    return std::unexpected(std::string(command) + " is not available in this build yet");
}

}  // namespace tamberlo
