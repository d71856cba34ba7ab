#pragma once
// Limits on what outside input (pages, files, the network) may make the native side do.
//
// JSON nesting: nlohmann-json's reader is iterative, but copying, comparing and writing a value recurse
// once per level, so a deeply nested text overflows the stack later, far from where it was read. Every
// reader of outside JSON checks the text first.
//
// Quoted input: error texts that repeat what they refused would make a 40 MB argument a 40 MB error
// (and several copies of it on its way to the page); they quote a bounded prefix instead.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

// Far beyond any document of ours (the deepest is under ten levels), far below what the stack takes.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Fails with "nested deeper than 256 levels" when the JSON text opens more arrays and objects at once
// than `limit`. Only the nesting is checked: a text that is not JSON otherwise is left to the reader.
// Brackets inside strings do not count. Linear, and fast over long strings (a recording's base64).
std::expected<void, std::string> check_json_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Longer than any name, key, URL or setting a page really sends.
inline constexpr std::size_t kMaxQuotedInput = 1024;

// The text itself when it is at most `limit` bytes; otherwise its first bytes (cut at a character
// boundary) followed by "…".
std::string quote_input(std::string_view text, std::size_t limit = kMaxQuotedInput);

}  // namespace shell
