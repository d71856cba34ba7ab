/*
 * Reads a hotkey description from JSON into HotkeyConfig, writes it back out, and converts it to
 * and from the shortcut service's numbering. hotkey_config_from_value picks read_array or
 * read_object by shape, and both check element types through read_modifiers and read_key;
 * hotkey_config_from_arg applies the same reader to a command's "config" argument. parse_hotkey
 * maps names through modifier_flag and key_code and refuses a combination without a modifier.
 * hotkey_config_of goes the other way, producing names that parse_hotkey accepts.
 */
#include "hotkey_config.hpp"

#include "args.hpp"

#include <shell/input_limits.hpp>

#include <fmt/format.h>

#include <array>
#include <optional>

namespace tamberlo::commands {

namespace {

using shell::Json;
namespace sc = shell::plugins::shortcut;

// The found value is described by args::describe, and the expected shape is passed in, e.g.
// "expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", args::describe(value), expected);
}

// The first element that is not a string ends the read, so ["ctrl", 1] fails on the 1. An empty
// array is accepted here; parse_hotkey rejects it later for having no modifier.
std::expected<std::vector<std::string>, std::string> read_modifiers(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> names;
    names.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        names.push_back(element.get<std::string>());
    }
    return names;
}

std::expected<std::string, std::string> read_key(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// Length checks are interleaved with the reads, so errors follow the order of consumption. An
// empty array reports length 0, a bad first element is reported before a missing second, and a
// third element is noticed only once both are valid: [["ctrl"], "v", 3] gives "invalid length 3,
// expected fewer elements in array".
std::expected<HotkeyConfig, std::string> read_array(const Json& value) {
    if (value.empty())
        return std::unexpected(fmt::format("invalid length 0, expected {}", hotkey_config_expecting_elements()));
    HotkeyConfig config;
    auto modifiers = read_modifiers(value[0]);
    if (!modifiers) return std::unexpected(modifiers.error());
    config.modifiers = std::move(*modifiers);
    if (value.size() < 2)
        return std::unexpected(fmt::format("invalid length 1, expected {}", hotkey_config_expecting_elements()));
    auto key = read_key(value[1]);
    if (!key) return std::unexpected(key.error());
    config.key = std::move(*key);
    if (value.size() > 2)
        return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return config;
}

// Unknown member names are skipped, and the first member that fails to read decides the error.
// Missing fields are reported only after every member was read, "modifiers" before "key".
std::expected<HotkeyConfig, std::string> read_object(const Json& value) {
    std::optional<std::vector<std::string>> modifiers;
    std::optional<std::string> key;
    for (const auto& [name, member] : shell::members_by_key(value)) {
        if (name == "modifiers") {
            auto read = read_modifiers(*member);
            if (!read) return std::unexpected(read.error());
            modifiers = std::move(*read);
        } else if (name == "key") {
            auto read = read_key(*member);
            if (!read) return std::unexpected(read.error());
            key = std::move(*read);
        }
    }
    if (!modifiers) return std::unexpected(std::string("missing field `modifiers`"));
    if (!key) return std::unexpected(std::string("missing field `key`"));
    return HotkeyConfig{std::move(*modifiers), std::move(*key)};
}

// Names are matched exactly, so "Ctrl" is unknown. "meta", "cmd" and "win" share one flag, which
// hotkey_config_of writes back as "meta".
std::optional<std::uint32_t> modifier_flag(std::string_view name) {
    if (name == "alt") return sc::kAlt;
    if (name == "ctrl") return sc::kControl;
    if (name == "shift") return sc::kShift;
    if (name == "meta" || name == "cmd" || name == "win") return sc::kSuper;
    return std::nullopt;
}

// Only ASCII letters are upper-cased, so "v" and "V" both map to kKeyA + 21 and "f15" to kF13 + 2.
// Letter and F-key codes are taken as consecutive from kKeyA and kF13. Any other name yields
// nullopt.
std::optional<std::uint8_t> key_code(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.size() == 1) {
        if (upper[0] == ' ') return sc::kSpace;
        if (upper[0] >= 'A' && upper[0] <= 'Z') return static_cast<std::uint8_t>(sc::kKeyA + (upper[0] - 'A'));
        return std::nullopt;
    }
    if (upper == "SPACE") return sc::kSpace;
    for (int number = 13; number <= 24; ++number)
        if (upper == fmt::format("F{}", number)) return static_cast<std::uint8_t>(sc::kF13 + (number - 13));
    return std::nullopt;
}

}  // namespace

// Flags are tested in a fixed order, so ["shift", "ctrl"] comes back as ["ctrl", "shift"]. A key
// outside the ranges key_code produces leaves key empty, which parse_hotkey rejects as
// unsupported.
HotkeyConfig hotkey_config_of(const ParsedHotkey& hotkey) {
    HotkeyConfig config;
    for (auto [flag, name] : {std::pair{sc::kControl, "ctrl"}, std::pair{sc::kAlt, "alt"},
                              std::pair{sc::kShift, "shift"}, std::pair{sc::kSuper, "meta"}})
        if (hotkey.modifiers & flag) config.modifiers.emplace_back(name);
    if (hotkey.key == sc::kSpace)
        config.key = "space";
    else if (hotkey.key >= sc::kKeyA && hotkey.key < sc::kKeyA + 26)
        config.key = std::string(1, char('a' + (hotkey.key - sc::kKeyA)));
    else if (hotkey.key >= sc::kF13 && hotkey.key < sc::kF13 + 12)
        config.key = fmt::format("F{}", 13 + (hotkey.key - sc::kF13));
    return config;
}

std::string hotkey_config_expecting() { return "struct HotkeyConfig"; }
std::string hotkey_config_expecting_elements() { return hotkey_config_expecting() + " with 2 elements"; }

// Anything other than an array or object, e.g. null or a number, fails with "expected struct
// HotkeyConfig".
std::expected<HotkeyConfig, std::string> hotkey_config_from_value(const Json& value) {
    if (value.is_array()) return read_array(value);
    if (value.is_object()) return read_object(value);
    return std::unexpected(invalid_type(value, hotkey_config_expecting()));
}

std::expected<HotkeyConfig, std::string> hotkey_config_from_arg(const shell::Json& arguments,
                                                                std::string_view command) {
    return args::required_with<HotkeyConfig>(arguments, command, "config",
                                             [](const Json& value) { return hotkey_config_from_value(value); });
}

// The fields are written unchecked, so a configuration that parse_hotkey would reject still
// round-trips unchanged.
shell::Json hotkey_config_to_json(const HotkeyConfig& config) {
    shell::Json object = shell::Json::object();
    object["modifiers"] = config.modifiers;
    object["key"] = config.key;
    return object;
}

// Flags are OR-ed, so ["ctrl", "ctrl"] equals ["ctrl"]. Checks run in order: modifier names, then
// key, then the modifier requirement. So {["Ctrl"], "q"} reports the modifier even though the key
// is valid.
std::expected<ParsedHotkey, std::string> parse_hotkey(const HotkeyConfig& config) {
    std::uint32_t modifiers = 0;
    for (const auto& name : config.modifiers) {
        auto flag = modifier_flag(name);
        if (!flag) return std::unexpected(fmt::format("Unknown modifier: {}", shell::quote_input(name)));
        modifiers |= *flag;
    }
    auto key = key_code(config.key);
    if (!key) return std::unexpected(fmt::format("Unsupported key: {}", shell::quote_input(config.key)));
    // Grabbed system-wide, a plain key would be swallowed wherever it is typed.
    if (modifiers == 0)
        return std::unexpected(fmt::format("Hotkey needs a modifier: {} alone would be taken from every program",
                                           shell::quote_input(config.key)));
    return ParsedHotkey::make(modifiers, *key);
}

}  // namespace tamberlo::commands
