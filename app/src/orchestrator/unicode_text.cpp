#include "unicode_text.hpp"

#include <glib.h>

#include <memory>
#include <optional>

namespace tamberlo::orchestrator {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The code point starting at `index`, or none for a byte that does not start a valid sequence.
std::optional<Decoded> decode_at(std::string_view text, std::size_t index) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(index);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || index + length > text.size()) return std::nullopt;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(index + i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(index + i) & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded{value, length};
}

// Length of the white space that ends the text (0 when it does not end in white space).
std::size_t trailing_white_space(std::string_view text) {
    // Sequences are at most 4 bytes: look back for a start byte that decodes to exactly the tail.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto decoded = decode_at(text, text.size() - length);
        if (decoded && decoded->length == length) return is_unicode_white_space(decoded->code_point) ? length : 0;
    }
    return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_at(text, 0);
        if (!decoded || !is_unicode_white_space(decoded->code_point)) break;
        text.remove_prefix(decoded->length);
    }
    while (auto length = trailing_white_space(text)) text.remove_suffix(length);
    return text;
}

std::string unicode_lower_case(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // Not reachable with texts that came through the JSON reader; keep the bytes, lower ASCII only.
        std::string copy(text);
        for (char& c : copy)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return copy;
    }
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                      g_free);
    return lowered ? std::string(lowered.get()) : std::string(text);
}

}  // namespace tamberlo::orchestrator
