// Held bytes and the fetch bodies that name them: a page can send bytes the native side holds for its
// window, never another window's, never released ones, never anything else.
#include <plugins/http_held.hpp>
#include <plugins/http_scope.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using shell::plugins::http::HeldBytes;
using shell::plugins::http::parse_framed_request;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The page's frame: [u32 LE head length][head JSON][the bytes sent].
std::vector<std::uint8_t> frame(const nlohmann::json& head, std::string_view sent) {
    const auto text = head.dump();
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(text.size() >> (8 * i));
    framed += text;
    framed += sent;
    return {framed.begin(), framed.end()};
}

nlohmann::json post_head(nlohmann::json held) {
    nlohmann::json head = {
        {"method", "POST"}, {"url", "http://localhost:8080/up"}, {"headers", nlohmann::json::array()}, {"body", ""}};
    if (!held.is_null()) head["held"] = std::move(held);
    return head;
}

const std::vector<shell::UrlScopeEntry> kScope{{"http", "localhost", std::nullopt}};

TEST(HeldBytes, OnlyTheHoldingWindowFindsThemUntilReleased) {
    HeldBytes held;
    const auto id = held.hold("main", bytes_of("RIFF"));
    const auto other = held.hold("panel", bytes_of("other"));
    EXPECT_NE(id, other);

    auto found = held.find(id, "main");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(**found, bytes_of("RIFF"));

    EXPECT_FALSE(held.find(id, "panel")) << "another window's page cannot name them";
    EXPECT_FALSE(held.release(id, "panel"));
    EXPECT_TRUE(held.find(id, "main")) << "nor release them";

    EXPECT_TRUE(held.release(id, "main"));
    EXPECT_FALSE(held.release(id, "main"));
    auto gone = held.find(id, "main");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "no held bytes " + std::to_string(id) + " for this page (unknown or released)");

    held.release_owner("panel");
    EXPECT_EQ(held.count(), 0u);
    EXPECT_NE(held.hold("main", {}), id) << "numbers are never reused";
}

TEST(HeldBytes, AFramedBodyTakesHeldBytesAtTheirOffsets) {
    HeldBytes held;
    std::vector<std::uint8_t> big(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    const auto recording = held.hold("main", big);
    const auto small = held.hold("main", bytes_of("<mid>"));

    auto request = parse_framed_request(frame(post_head({{5, recording}, {5, small}, {10, recording}}), "head:tail:"),
                                        kScope, &held, "main");
    ASSERT_TRUE(request) << request.error();
    std::string expected = "head:";
    expected.append(big.begin(), big.end());
    expected += "<mid>tail:";
    expected.append(big.begin(), big.end());
    EXPECT_EQ(request->body.size(), expected.size());
    EXPECT_TRUE(request->body == expected) << "the body is byte-exact";
    EXPECT_TRUE(held.find(recording, "main")) << "sending does not release: a retry sends the same bytes";

    auto again = parse_framed_request(frame(post_head({{5, recording}, {5, small}, {10, recording}}), "head:tail:"),
                                      kScope, &held, "main");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->body == expected);
}

TEST(HeldBytes, AFramedBodyNamingBytesItMayNotSendIsRefused) {
    HeldBytes held;
    const auto mine = held.hold("main", bytes_of("audio"));
    const auto theirs = held.hold("panel", bytes_of("secret"));
    const auto released = held.hold("main", bytes_of("old"));
    held.release(released, "main");
    const std::string unknown = "fetch: no held bytes ";
    struct Case {
        const char* name;
        nlohmann::json parts;
        const HeldBytes* store;
        std::string error;
    } cases[] = {
        {"another window's", {{0, theirs}}, &held, unknown + std::to_string(theirs)},
        {"released", {{0, released}}, &held, unknown + std::to_string(released)},
        {"never held", {{0, 999999}}, &held, unknown + "999999"},
        {"past the bytes sent", {{4, mine}}, &held, "fetch: the held parts' offsets are out of order or past the body"},
        {"out of order",
         {{2, mine}, {1, mine}},
         &held,
         "fetch: the held parts' offsets are out of order or past the body"},
        {"not a pair", {{0}}, &held, "fetch: \"held\" must be a list of [offset, id]"},
        {"a negative number", {{0, -1}}, &held, "fetch: \"held\" must be a list of [offset, id]"},
        {"not a list", {{"at", 0}}, &held, "fetch: \"held\" must be a list of [offset, id]"},
        {"without a store", {{0, mine}}, nullptr, "fetch: this request cannot name held bytes"},
    };
    for (const auto& c : cases) {
        auto request = parse_framed_request(frame(post_head(c.parts), "abc"), kScope, c.store, "main");
        ASSERT_FALSE(request) << c.name;
        EXPECT_TRUE(request.error().starts_with(c.error)) << c.name << ": " << request.error();
    }
}

TEST(HeldBytes, TheScopeStillDecides) {
    HeldBytes held;
    const auto mine = held.hold("main", bytes_of("audio"));
    auto head = post_head({{0, mine}});
    head["url"] = "http://example.com/up";
    auto request = parse_framed_request(frame(head, ""), kScope, &held, "main");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().find("fetch: no held"), std::string::npos) << request.error();
}

}  // namespace
