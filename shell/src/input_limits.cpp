#include <shell/input_limits.hpp>

#include <fmt/format.h>

#include <cstring>

namespace shell {

std::expected<void, std::string> check_json_depth(std::string_view text, std::size_t limit) {
    const char* at = text.data();
    const char* const end = at + text.size();
    std::size_t depth = 0;
    while (at < end) {
        const char c = *at;
        if (c == '"') {
            // The closing quote is the next one not escaped, that is not preceded by an odd run of
            // backslashes. memchr keeps long strings cheap; each backslash is looked at once.
            const char* quote = at + 1;
            for (;;) {
                quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<std::size_t>(end - quote)));
                if (!quote) return {};  // an unterminated string: the reader refuses it
                const char* run = quote;
                while (run > at + 1 && run[-1] == '\\') --run;
                if (((quote - run) & 1) == 0) break;
                ++quote;
            }
            at = quote + 1;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > limit) return std::unexpected(fmt::format("nested deeper than {} levels", limit));
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        ++at;
    }
    return {};
}

std::string quote_input(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back to the first byte of a UTF-8 sequence, so that the quote stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string quoted(text.substr(0, cut));
    quoted += "\xE2\x80\xA6";
    return quoted;
}

}  // namespace shell
