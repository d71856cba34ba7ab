#pragma once
// What every target does with outside JSON before its reader: the depth check, then the JSON reader
// without exceptions, as the bridge and the readers do.
#include <shell/input_limits.hpp>

#include <shell/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::optional<shell::Json> read_json(std::string_view text) {
    if (!shell::check_json_depth(text)) return std::nullopt;
    auto value = shell::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Copies and writes the value, as answers and events do: the recursive paths a deep value would break.
inline void use(const shell::Json& value) {
    shell::Json copy = value;
    (void)copy.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    (void)copy.dump(2, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace fuzz
