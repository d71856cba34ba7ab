/*
 * Checks how command arguments are read from JSON: describe names a value's kind, and
 * required_u32, optional_f64 and required_string each return either the value under a key or an
 * error text naming the key and the command. Wrong kinds are reported as "invalid type", integers
 * outside the range as "invalid value", and absent keys as a missing required key.
 */
#include "args.hpp"

#include <gtest/gtest.h>

using tamberlo::args::Json;
namespace args = tamberlo::args;

// The kind follows the JSON text, not the number it holds: 50.0 is still floating point, and
// 4294967296 is described as an integer even though it exceeds u32.
TEST(ArgsDescribe, NamesEachJsonKindAsTheReaderDoes) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"4294967296", "integer `4294967296`"},
        {"50.5", "floating point `50.5`"},
        {"50.0", "floating point `50.0`"},
        {"\"10\"", "string \"10\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(args::describe(Json::parse(c.json)), c.expected) << c.json;
}

// Both ends of the u32 range pass; -1 and 4294967296 are integers of the wrong size and so give
// "invalid value", while a fraction, null or a string give "invalid type". Keys match exactly, so
// min_percent counts as missing.
TEST(ArgsU32, AcceptsOnlyIntegersInRange) {
    struct Case {
        const char* args;
        std::optional<std::uint32_t> value;
        const char* error;
    } cases[] = {
        {R"({"minPercent":50})", 50u, ""},
        {R"({"minPercent":0})", 0u, ""},
        {R"({"minPercent":4294967295})", 4294967295u, ""},
        {R"({"minPercent":50.5})", std::nullopt,
         "invalid args `minPercent` for command `ensure_min_input_volume`: invalid type: floating point `50.5`, "
         "expected u32"},
        {R"({"minPercent":-1})", std::nullopt,
         "invalid args `minPercent` for command `ensure_min_input_volume`: invalid value: integer `-1`, expected u32"},
        {R"({"minPercent":4294967296})", std::nullopt,
         "invalid args `minPercent` for command `ensure_min_input_volume`: invalid value: integer `4294967296`, "
         "expected u32"},
        {R"({"minPercent":null})", std::nullopt,
         "invalid args `minPercent` for command `ensure_min_input_volume`: invalid type: null, expected u32"},
        {R"({"minPercent":"50"})", std::nullopt,
         "invalid args `minPercent` for command `ensure_min_input_volume`: invalid type: string \"50\", expected u32"},
        {R"({})", std::nullopt, "command ensure_min_input_volume missing required key minPercent"},
        {R"({"min_percent":50})", std::nullopt, "command ensure_min_input_volume missing required key minPercent"},
    };
    for (const auto& c : cases) {
        auto result = args::required_u32(Json::parse(c.args), "ensure_min_input_volume", "minPercent");
        // A case with a value expects success; every other case expects exactly the listed error
        // text.
        if (c.value) {
            ASSERT_TRUE(result) << c.args << ": " << result.error();
            EXPECT_EQ(*result, *c.value);
        } else {
            ASSERT_FALSE(result) << c.args;
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// An absent key and a null value both give an empty optional rather than an error; the integer 10
// is accepted as 10.0, but the string "10" is not converted.
TEST(ArgsOptionalNumber, AbsentOrNullGivesNothingAndIntegersConvert) {
    auto none = args::optional_f64(Json::object(), "show_translation_panel", "x");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto null = args::optional_f64(Json::parse(R"({"x":null})"), "show_translation_panel", "x");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->has_value());
    auto ten = args::optional_f64(Json::parse(R"({"x":10})"), "show_translation_panel", "x");
    ASSERT_TRUE(ten && ten->has_value());
    EXPECT_DOUBLE_EQ(**ten, 10.0);
    auto text = args::optional_f64(Json::parse(R"({"x":"10"})"), "show_translation_panel", "x");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(),
              "invalid args `x` for command `show_translation_panel`: invalid type: string \"10\", expected f64");
}

TEST(ArgsString, RequiredStringTexts) {
    // An empty string is a valid value and unrelated keys are ignored; the wrong-kind error says
    // "a string" where the numeric readers say u32 or f64.
    auto empty = args::required_string(Json::parse(R"({"text":"","other":1})"), "type_text", "text");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    auto missing = args::required_string(Json::object(), "type_text", "text");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "command type_text missing required key text");
    auto number = args::required_string(Json::parse(R"({"text":5})"), "type_text", "text");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(),
              "invalid args `text` for command `type_text`: invalid type: integer `5`, expected a string");
}
