/*
 * Turns a command's JSON argument object into typed values, and builds the error texts a page
 * receives when a key is missing or holds the wrong kind of value. Each reader looks its key up
 * through find_key, then returns the value or an error built by missing_key or invalid_args, with
 * describe naming the value it refused.
 */
#include "args.hpp"

#include <shell/input_limits.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tamberlo::args {

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    // Example: 50.0 prints as "floating point `50.0`" and 2.5 as "floating point `2.5`". Values
    // that are not finite, not integral, or at least 1e16 in magnitude take fmt's default form.
    case Json::value_t::number_float: {
        double number = value.get<double>();
        // Integral floats keep a decimal point, as the reader writes them ("50.0").
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e16)
            return fmt::format("floating point `{:.1f}`", number);
        return fmt::format("floating point `{}`", number);
    }
    case Json::value_t::string:
        // The error handler "replace" makes dump substitute invalid UTF-8 instead of throwing, so
        // describing a string cannot itself fail.
        return "string " + Json(shell::quote_input(value.get_ref<const std::string&>()))
                               .dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "a value";
    }
}

std::string missing_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

namespace {

// A non-object argument value has no keys, so every key counts as absent: the required readers
// report it as missing, and optional_f64 yields an empty optional.
const Json* find_key(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::string, std::string> required_string(const Json& args, std::string_view command,
                                                        std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value) return std::unexpected(missing_key(command, key));
    if (!value->is_string())
        return std::unexpected(
            invalid_args(command, key, fmt::format("invalid type: {}, expected a string", describe(*value))));
    return value->get<std::string>();
}

// Fails with "invalid type" for a value that is not an integer, such as 5.0, and with "invalid
// value" for an integer outside 0..4294967295.
std::expected<std::uint32_t, std::string> required_u32(const Json& args, std::string_view command,
                                                       std::string_view key) {
    const Json* value = find_key(args, key);
    if (!value) return std::unexpected(missing_key(command, key));
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // The unsigned case is checked first, so the signed branch below sees only values the reader
    // stored as signed. Example: 4294967296 fails here with "invalid value".
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number <= max) return static_cast<std::uint32_t>(number);
        return std::unexpected(
            invalid_args(command, key, fmt::format("invalid value: {}, expected u32", describe(*value))));
    }
    if (value->is_number_integer()) {
        auto number = value->get<std::int64_t>();
        // Example: -1 fails the sign test and 7 passes as 7u.
        if (number >= 0 && static_cast<std::uint64_t>(number) <= max) return static_cast<std::uint32_t>(number);
        return std::unexpected(
            invalid_args(command, key, fmt::format("invalid value: {}, expected u32", describe(*value))));
    }
    return std::unexpected(invalid_args(command, key, fmt::format("invalid type: {}, expected u32", describe(*value))));
}

std::expected<std::optional<double>, std::string> optional_f64(const Json& args, std::string_view command,
                                                               std::string_view key) {
    const Json* value = find_key(args, key);
    // An explicit null reads the same as an absent key: no value and no error.
    if (!value || value->is_null()) return std::optional<double>{};
    // Integers pass is_number too and are converted to double, so 3 reads as 3.0.
    if (value->is_number()) return std::optional<double>{value->get<double>()};
    return std::unexpected(invalid_args(command, key, fmt::format("invalid type: {}, expected f64", describe(*value))));
}

}  // namespace tamberlo::args
