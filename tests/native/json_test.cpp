// Values held in memory: their keys sorted by bytes at every depth, and visited in that order by readers.
#include <shell/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Json;

TEST(Json, SortedKeysAreInAscendingByteOrderAtEveryDepth) {
    struct Case {
        const char* given;
        const char* sorted;
    } cases[] = {
        // Upper case before lower case, and a UTF-8 lead byte (0xC3) after every ASCII letter.
        {R"({"é":1,"z":2,"a":3,"B":4})", R"({"B":4,"a":3,"z":2,"é":1})"},
        {R"({"b":{"y":1,"x":[{"q":1,"p":2},3]},"a":null})", R"({"a":null,"b":{"x":[{"p":2,"q":1},3],"y":1}})"},
        {R"([{"b":1,"a":2},"text",[{"d":1,"c":2}]])", R"([{"a":2,"b":1},"text",[{"c":2,"d":1}]])"},
        {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
        {R"("a text")", R"("a text")"},
        {R"({})", R"({})"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::with_sorted_keys(Json::parse(c.given)).dump(), c.sorted) << c.given;
}

TEST(Json, MembersByKeyVisitAnObjectInAscendingByteOrderAndNothingElse) {
    const auto object = Json::parse(R"({"mode":1,"Mode":2,"a":{"z":3}})");
    std::vector<std::string> keys;
    for (const auto& [key, member] : shell::members_by_key(object)) {
        keys.emplace_back(key);
        EXPECT_EQ(*member, object.at(std::string(key)));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Mode", "a", "mode"}));
    EXPECT_TRUE(shell::members_by_key(Json::array({1, 2})).empty());
    EXPECT_TRUE(shell::members_by_key(Json("text")).empty());
}

}  // namespace
