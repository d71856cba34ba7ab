#pragma once
// Decoding of command arguments, with the texts the pages see when a key is missing or mistyped.
#include <shell/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlo::args {

using shell::Json;

// How the JSON reader names a value it did not expect: "integer `5`", "string \"x\"", "null"...
std::string describe(const Json& value);

std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);
std::string bytes_payload(std::string_view command, std::string_view key);

std::expected<std::string, std::string> required_string(const Json& args, std::string_view command,
                                                        std::string_view key);
std::expected<std::uint32_t, std::string> required_u32(const Json& args, std::string_view command,
                                                       std::string_view key);
std::expected<std::optional<double>, std::string> optional_f64(const Json& args, std::string_view command,
                                                               std::string_view key);

// A structured value decoded by its own reader, whose error text becomes the reason.
template <typename T>
std::expected<T, std::string> required_with(const Json& args, std::string_view command, std::string_view key,
                                            const std::function<std::expected<T, std::string>(const Json&)>& read) {
    auto it = args.is_object() ? args.find(std::string(key)) : args.end();
    if (!args.is_object() || it == args.end()) return std::unexpected(missing_key(command, key));
    auto value = read(*it);
    if (!value) return std::unexpected(invalid_args(command, key, value.error()));
    return value;
}

}  // namespace tamberlo::args
