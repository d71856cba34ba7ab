// Outside JSON nested far deeper than any real document is refused by every reader before it can reach
// the recursive copy or writer, and error texts quote only a bounded prefix of what they refuse.
#include "bridge.hpp"
#include "temp_folder.hpp"

#include <orchestrator/transcription_request.hpp>
#include <plugins/http_scope.hpp>
#include <plugins/store.hpp>
#include <shell/input_limits.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string nested_arrays(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

constexpr std::size_t kAttack = 100'000;
const std::string kTooDeep = "nested deeper than 256 levels";

}  // namespace

TEST(JsonDepth, CountsOpenArraysAndObjectsButNothingInsideStrings) {
    struct Case {
        std::string text;
        bool within;
    } cases[] = {
        {"{}", true},
        {nested_arrays(256), true},
        {nested_arrays(257), false},
        {"[" + nested_arrays(128) + "," + nested_arrays(128) + "]", true},
        {std::string(256, '{') + std::string(256, '}') + "[[", true},
        // Brackets in strings, escaped quotes and escaped backslashes before a closing quote.
        {"[\"" + std::string(1000, '[') + "\"]", true},
        {R"(["\"[[[[", "\\"])" + nested_arrays(255), true},
        {R"(["\\\"" , )" + nested_arrays(256) + "]", false},
        {R"(["a\\")" + nested_arrays(256) + "]", false},
        // Not JSON: left to the reader, which refuses it anyway.
        {"\"" + std::string(10, '['), true},
        {std::string(300, ']'), true},
    };
    for (const auto& c : cases) {
        auto checked = shell::check_json_depth(c.text);
        EXPECT_EQ(checked.has_value(), c.within) << c.text.substr(0, 80);
        if (!checked) {
            EXPECT_EQ(checked.error(), kTooDeep);
        }
    }
}

TEST(QuotedInput, ShortInputsStayExactAndLongOnesAreCutAtACharacterWithAnEllipsis) {
    EXPECT_EQ(shell::quote_input("Ctrl"), "Ctrl");
    EXPECT_EQ(shell::quote_input(std::string(1024, 'k')), std::string(1024, 'k'));
    EXPECT_EQ(shell::quote_input(std::string(40'000'000, 'k')), std::string(1024, 'k') + "\u2026");
    // 1023 ASCII bytes, then a two-byte character across the limit: it is left out whole.
    EXPECT_EQ(shell::quote_input(std::string(1023, 'a') + "\u00e9" + "tail"), std::string(1023, 'a') + "\u2026");
}

TEST(JsonDepth, TheBridgeRefusesADeepMessageWithAClearText) {
    auto deep =
        R"({"key":"k","cmd":"plugin:event|emit","args":{"event":"x","payload":)" + nested_arrays(kAttack) + "}}";
    auto message = shell::bridge::parse_message(deep, "k");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), "malformed IPC message: " + kTooDeep);
    auto fine = R"({"key":"k","cmd":"plugin:event|emit","args":{"payload":)" + nested_arrays(200) + "}}";
    EXPECT_TRUE(shell::bridge::parse_message(fine, "k"));
}

TEST(JsonDepth, TheFramedFetchRequestRefusesADeepDescription) {
    auto head = R"({"method":"GET","url":"http://localhost:1/","body":"","headers":)" + nested_arrays(kAttack) + "}";
    std::vector<std::uint8_t> framed(4);
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<std::uint8_t>(head.size() >> (8 * i));
    framed.insert(framed.end(), head.begin(), head.end());
    std::vector<shell::UrlScopeEntry> scope{{"http", "localhost", std::nullopt}};
    auto request = shell::plugins::http::parse_framed_request(framed, scope);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), "fetch: the framed request's description is " + kTooDeep);
}

TEST(JsonDepth, ADeepStoreFileIsMovedAsideLikeADamagedOne) {
    test_support::TempFolder folder("input-limits");
    const auto file = folder.path() / "settings.json";
    // Valid JSON: only its depth is wrong.
    std::ofstream(file) << R"({"hotkey":)" << nested_arrays(kAttack) << "}";
    std::vector<std::string> reports;
    shell::plugins::StoreHooks hooks;
    hooks.report_error = [&](std::string_view text) { reports.emplace_back(text); };
    shell::plugins::StoreRegistry registry(folder.path(), hooks);
    shell::plugins::StoreOptions options;
    options.name = "settings.json";
    auto store = registry.open(options);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->get("hotkey"), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(folder.path() / "settings.json.bad"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("is " + kTooDeep + "; moved it aside"), std::string::npos) << reports[0];
}

TEST(JsonDepth, ADeepTranscriptionAnswerIsAnInvalidPayload) {
    auto answer = tamberlo::orchestrator::parse_transcribe_response(
        R"({"session_id":)" + nested_arrays(kAttack) +
        R"(,"transcription_id":1,"source_text":"a","mode":"transcription"})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kTooDeep);
}

TEST(JsonDepth, TheDeepestValueLetThroughKeepsTheStoreFileSmall) {
    // The store writes two spaces per level: a 20 KB value of 10,000 levels would make a 200 MB file.
    // Such a value never gets past the bridge; the deepest that does, repeated to 20 KB, stays small.
    std::string value = "[";
    // 253 levels in the value, one for its list, two for the message and its arguments: 256.
    while (value.size() < 20'000) value += nested_arrays(253) + ",";
    value.back() = ']';
    auto message = shell::bridge::parse_message(
        R"({"key":"k","cmd":"plugin:store|set","args":{"path":"settings.json","key":"deep","value":)" + value + "}}",
        "k");
    ASSERT_TRUE(message) << message.error();
    test_support::TempFolder folder("input-limits");
    shell::plugins::StoreRegistry registry(folder.path());
    shell::plugins::StoreOptions options;
    options.name = "settings.json";
    auto store = registry.open(options);
    ASSERT_TRUE(store);
    (*store)->set("deep", message->args.at("value"));
    ASSERT_TRUE((*store)->save());
    EXPECT_LT(fs::file_size(folder.path() / "settings.json"), 8u * 1024 * 1024);

    auto refused = shell::bridge::parse_message(
        R"({"key":"k","cmd":"plugin:store|set","args":{"path":"settings.json","key":"deep","value":)" +
            nested_arrays(10'000) + "}}",
        "k");
    ASSERT_FALSE(refused);
}
