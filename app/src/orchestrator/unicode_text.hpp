#pragma once
// Unicode-aware trimming and lower-casing of UTF-8 text, as the pipeline's settings and the upload need.
#include <string>
#include <string_view>

namespace tamberlo::orchestrator {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The text without leading and trailing Unicode white space. Bytes that are not valid UTF-8 count as
// ordinary characters.
std::string_view trim_unicode_white_space(std::string_view text);

// The Unicode lower-case mapping of the text (full mapping, locale-independent).
std::string unicode_lower_case(std::string_view text);

}  // namespace tamberlo::orchestrator
