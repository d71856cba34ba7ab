#pragma once
// Small text checks that the bridge and the plug-ins share. Not part of the public interface.
#include <cstddef>
#include <string_view>

namespace shell::text {

// The text without its leading and trailing bytes for which `blank` is true.
template <typename Blank>
std::string_view trim_if(std::string_view text, Blank blank) {
    while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Without leading and trailing spaces and tabs: HTTP's optional white space, the log filter's separators.
inline std::string_view trim_spaces_and_tabs(std::string_view text) {
    return trim_if(text, [](unsigned char c) { return c == ' ' || c == '\t'; });
}

inline bool is_base64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard base64 with padding, nothing else (GLib's decoder would skip stray characters).
inline bool is_padded_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '=') --end;
    if (end > 0 && text[end - 1] == '=' && end + 1 == text.size()) --end;
    unsigned invalid = 0;
    for (std::size_t i = 0; i < end; ++i) invalid |= !is_base64_char(static_cast<unsigned char>(text[i]));
    return invalid == 0;
}

}  // namespace shell::text
