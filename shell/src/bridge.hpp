#pragma once
// The command bridge's pure parts, kept apart so they can be tested without a display.
#include <shell/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace shell::bridge {

struct Message {
    std::string command;
    Json args;
    bool bytes_payload = false;
};

// Parses the page's message {"key","cmd","args"} or {"key","cmd","bytes"}; a wrong key is refused.
std::expected<Message, std::string> parse_message(std::string_view text, std::string_view expected_key);

// True when the page's address is an app page: "<scheme>://localhost/…".
bool is_app_page(std::string_view uri, std::string_view origin_prefix);

struct PluginCall {
    std::string_view plugin;
    std::string_view operation;
};
// "plugin:<name>|<operation>", or nothing for an application command.
std::optional<PluginCall> split_plugin_command(std::string_view command);

std::string ok_envelope(const Json& value);
// The same text; a string answer's own buffer becomes the envelope (a memmove instead of a copy).
std::string ok_envelope(Json&& value);
std::string error_envelope(std::string_view text);
// A text answer the page takes without parsing it: the text after a single quote (never the first
// character of a JSON envelope).
std::string text_envelope(std::string&& text);

}  // namespace shell::bridge
