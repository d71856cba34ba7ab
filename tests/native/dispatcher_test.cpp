/*
 * Checks the command table and the rules around it: the table holds the expected names and thread
 * assignments, and lookup by name is exact. Each body decodes its arguments and refuses mistyped
 * or missing ones with fixed messages before doing any work. The file also checks which window
 * events end the application. Bodies are called directly with an application built from nullptr,
 * so only paths that fail in decoding, or never touch the application, may run here.
 */
#include "dispatcher.hpp"
#include "startup.hpp"

#include <gtest/gtest.h>

#include <set>

using tamberlo::find_command;
using tamberlo::RunsOn;

// Both sets are keyed by name, so a name listed twice would leave the count below 21.
TEST(CommandTable, HasTheTwentyOneNamesAndOnlyFourRunOnTheCallingThread) {
    std::set<std::string_view> names, calling;
    for (const auto& entry : tamberlo::command_table()) {
        names.insert(entry.name);
        if (entry.runs_on == RunsOn::Calling) calling.insert(entry.name);
    }
    EXPECT_EQ(names.size(), 21u);
    EXPECT_EQ(calling, (std::set<std::string_view>{"start_native_recording", "stop_native_recording",
                                                   "ensure_min_input_volume", "has_native_audio"}));
}

// The table's keys are the ones each body reads: a value of the wrong type under each key fails the call
// naming that key, before the body runs. A body reading another key would report that key missing.
TEST(CommandTable, EachKeyIsTheOneItsBodyDecodes) {
    shell::App app(nullptr);  // no body runs: every call below fails in its decoding
    std::size_t keyed = 0;
    for (const auto& entry : tamberlo::command_table()) {
        for (auto key : entry.keys) {
            // Empty entries name no key; they are neither sent nor counted toward the eight.
            if (key.empty()) continue;
            ++keyed;
            // A one-element array is the wrong type for each of these keys, so the call must fail
            // at that key. The message prefix names both the key and the command; the rest of the
            // message varies with the type expected.
            auto result = entry.body(app, shell::Json{{std::string(key), shell::Json::array({1})}});
            ASSERT_FALSE(result) << entry.name << " ran with a mistyped " << key;
            const auto expected =
                "invalid args `" + std::string(key) + "` for command `" + std::string(entry.name) + "`";
            EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        }
    }
    EXPECT_EQ(keyed, 8u) << "text, x, y, config (three commands), token, minPercent";
}

TEST(CommandTable, MatchesNamesExactly) {
    // Lookup compares exact bytes. Other letter case, leading or trailing whitespace, a newline, a
    // truncation, a missing underscore, an empty name and a plug-in-style prefix all miss.
    EXPECT_NE(find_command("type_text"), nullptr);
    for (const char* name : {"Type_text", "TYPE_TEXT", "type_text ", " type_text", "typetext", "type_tex", "",
                             "type_text\n", "plugin:type_text"})
        EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
}

TEST(CommandBodies, EnsureMinInputVolumeAnswersHundredAndRefusesBadArguments) {
    shell::App app(nullptr);  // the body does not touch the application
    auto* entry = find_command("ensure_min_input_volume");
    ASSERT_NE(entry, nullptr);
    // Unknown keys such as extra are ignored, and minPercent 50 is answered with 100.
    auto ok = entry->body(app, shell::Json::parse(R"({"minPercent":50,"extra":true})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, shell::Json(100));
    // 50.5 is refused for minPercent, so the key takes whole numbers only; the empty object fails
    // for the missing key.
    EXPECT_FALSE(entry->body(app, shell::Json::parse(R"({"minPercent":50.5})")));
    EXPECT_FALSE(entry->body(app, shell::Json::object()));
}

// There are two error shapes. A key of the wrong type gives "invalid args `key` for command
// `name`: " followed by the decoder's own text. A missing key gives "command name missing required
// key key". The second case has a valid x and fails on y, so both coordinates are checked.
TEST(CommandBodies, ArgumentsAreDecodedBeforeABodyRuns) {
    shell::App app(nullptr);
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"show_translation_panel", R"({"x":"10"})",
         "invalid args `x` for command `show_translation_panel`: invalid type: string \"10\", expected f64"},
        {"show_translation_panel", R"({"x":10,"y":true})",
         "invalid args `y` for command `show_translation_panel`: invalid type: boolean `true`, expected f64"},
        {"type_text", R"({})", "command type_text missing required key text"},
        {"pipeline_set_auth", R"({"token":null})",
         "invalid args `token` for command `pipeline_set_auth`: invalid type: null, expected a string"},
        {"set_hotkey", R"({})", "command set_hotkey missing required key config"},
        {"pipeline_set_config", R"({"config":[]})",
         "invalid args `config` for command `pipeline_set_config`: invalid length 0, expected struct PipelineConfig "
         "with 11 elements"},
    };
    for (const auto& c : cases) {
        // The result of find_command is not checked for null here, so every command named in the
        // cases must be in the table.
        auto result = find_command(c.command)->body(app, shell::Json::parse(c.args));
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error(), c.error);
    }
}

// The label must equal main exactly, and only CloseRequested and Destroyed end the application.
// Moves, focus changes and resizes of main do not, and neither does any event of another window.
TEST(MainWindowRule, OnlyTheMainWindowsCloseOrDestructionEndsTheApplication) {
    using K = shell::WindowEventKind;
    struct Case {
        const char* label;
        K kind;
        bool ends;
    } cases[] = {
        {"main", K::CloseRequested, true}, {"main", K::Destroyed, true},        {"main", K::Moved, false},
        {"main", K::Focused, false},       {"main", K::Resized, false},         {"overlay", K::CloseRequested, false},
        {"panel", K::Destroyed, false},    {"mainx", K::CloseRequested, false}, {"Main", K::Destroyed, false},
        {"main ", K::Destroyed, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tamberlo::ends_application(c.label, c.kind), c.ends) << c.label;
}
