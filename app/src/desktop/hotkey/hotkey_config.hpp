#pragma once
// The hotkey's description as the pages and the settings file exchange it (`HotkeyConfig`), its strict
// reader and written form, and its conversion into the form the system-wide shortcut service takes.
#include <plugins/global_shortcut.hpp>
#include <shell/app.hpp>
#include <shell/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo::commands {

// Modifier names ("alt", "ctrl", "shift", "meta", "cmd", "win") and a key name, exactly as received.
struct HotkeyConfig {
    std::vector<std::string> modifiers;
    std::string key;

    bool operator==(const HotkeyConfig&) const = default;
};

// The hotkey in the service's own numbering; two are the same hotkey when all three fields are equal.
using ParsedHotkey = shell::plugins::Shortcut;

// Control+Shift+Space: used when nothing usable is stored, and as the fall-back at start.
inline constexpr ParsedHotkey DEFAULT_HOTKEY{
    shell::plugins::shortcut::kControl | shell::plugins::shortcut::kShift,
    shell::plugins::shortcut::kSpace,
    ((shell::plugins::shortcut::kControl | shell::plugins::shortcut::kShift) << 16) | shell::plugins::shortcut::kSpace,
};

inline constexpr std::string_view kHotkeySettingsKey = "hotkey";

// How the reader names the shape it expects: "struct HotkeyConfig", and for an array that is too short
// "struct HotkeyConfig with 2 elements".
std::string hotkey_config_expecting();
std::string hotkey_config_expecting_elements();

// The one reader for the stored value and the command argument: an object with "modifiers" (an array
// of strings) and "key" (a string), other members ignored, or the array [modifiers, key]. Members are
// read in ascending key order whatever order they came in, missing ones named afterwards, "modifiers" first.
// The error is the JSON layer's message ("missing field `key`", "invalid type: null, expected ...").
std::expected<HotkeyConfig, std::string> hotkey_config_from_value(const shell::Json& value);

// The argument "config" of a command; failures carry the dispatcher's argument-error texts.
std::expected<HotkeyConfig, std::string> hotkey_config_from_arg(const shell::Json& args, std::string_view command);

// {"modifiers": [...], "key": "..."} in that order, the values exactly as they were read.
shell::Json hotkey_config_to_json(const HotkeyConfig& config);

// "Unknown modifier: {}" for the first unknown name, else "Unsupported key: {}" (both as received).
// Keys: one letter A-Z or a single space, "space", or F13-F24, compared after ASCII upper-casing.
std::expected<ParsedHotkey, std::string> parse_hotkey(const HotkeyConfig& config);

// A configuration that parse_hotkey turns into `hotkey`: modifiers in the order ctrl, alt, shift, meta;
// the key as "space", a lower-case letter or "F13" to "F24".
HotkeyConfig hotkey_config_of(const ParsedHotkey& hotkey);

}  // namespace tamberlo::commands
