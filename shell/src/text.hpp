#pragma once
// Small text checks that the bridge and the plug-ins share. Not part of the public interface.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// Each base64 character's value; 0xFF for every other byte ('=' included: padding is handled apart).
inline constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
    return values;
}();

// The bytes of standard padded base64, checked and decoded in one pass; nothing for any other text. Large
// bodies cross the bridge this way (20 MB of upload is 28 MB of text): GLib's decoder, after a separate
// check, took about four times as long.
inline std::optional<std::vector<std::uint8_t>> decode_padded_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::vector<std::uint8_t>();
    std::size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    const std::size_t groups = text.size() / 4;
    const std::size_t whole = padding ? groups - 1 : groups;
    std::vector<std::uint8_t> bytes(groups * 3 - padding);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* out = bytes.data();
    unsigned invalid = 0;
    for (std::size_t g = 0; g < whole; ++g, in += 4, out += 3) {
        const std::uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
                            d = kBase64Values[in[3]];
        invalid |= a | b | c | d;
        const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
        out[0] = std::uint8_t(group >> 16);
        out[1] = std::uint8_t(group >> 8);
        out[2] = std::uint8_t(group);
    }
    if (padding) {
        const std::uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]];
        const std::uint32_t c = padding == 1 ? kBase64Values[in[2]] : 0;
        invalid |= a | b | c;
        const std::uint32_t group = a << 18 | b << 12 | c << 6;
        out[0] = std::uint8_t(group >> 16);
        if (padding == 1) out[1] = std::uint8_t(group >> 8);
    }
    if (invalid & 0x80) return std::nullopt;
    return bytes;
}

}  // namespace shell::text
