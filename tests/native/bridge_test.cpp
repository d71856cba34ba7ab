#include "bridge.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge = shell::bridge;

namespace {
std::string base64_of(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string copy(text);
    g_free(text);
    return copy;
}
}  // namespace

TEST(BridgeMessage, OnlyWellFormedMessagesWithTheKeyAreTaken) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"key":"k1","cmd":"type_text","args":{"text":"a"}})", true},
        {R"({"key":"k1","cmd":"get_hotkey"})", true},
        {R"({"key":"k2","cmd":"type_text","args":{}})", false},
        {R"({"key":"k","cmd":"type_text","args":{}})", false},
        {R"({"cmd":"type_text","args":{}})", false},
        {R"({"key":1,"cmd":"type_text"})", false},
        {R"({"key":"k1"})", false},
        {R"({"key":"k1","cmd":""})", false},
        {R"(["k1","type_text"])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::parse_message(c.text, "k1").has_value(), c.accepted) << c.text;

    auto defaulted = bridge::parse_message(R"({"key":"k1","cmd":"get_hotkey"})", "k1");
    EXPECT_TRUE(defaulted->args.is_object());
    auto bytes = bridge::parse_message(R"({"key":"k1","cmd":"type_text","bytes":"AAEC"})", "k1");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->bytes_payload);
}

TEST(BridgeOrigin, OnlyAppPagesMayCall) {
    const std::string prefix = "fixture://localhost/";
    EXPECT_TRUE(bridge::is_app_page("fixture://localhost/index.html", prefix));
    for (const char* uri : {"http://127.0.0.1:8787/", "fixture://localhost.evil/index.html", "about:blank",
                            "data:text/html,x", "file:///tmp/index.html", "fixture://localhost"})
        EXPECT_FALSE(bridge::is_app_page(uri, prefix)) << uri;
}

TEST(BridgePluginCommand, SplitsNameAndOperation) {
    auto call = bridge::split_plugin_command("plugin:window|hide");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->plugin, "window");
    EXPECT_EQ(call->operation, "hide");
    EXPECT_FALSE(bridge::split_plugin_command("type_text"));
    EXPECT_FALSE(bridge::split_plugin_command("Plugin:window|hide"));
}

TEST(BridgeEnvelope, InvalidUtf8IsReplacedNotThrown) {
    EXPECT_EQ(bridge::ok_envelope(nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge::error_envelope("boom"), R"({"ok":false,"error":"boom"})");
    // Objects keep the order in which their keys were written.
    EXPECT_EQ(bridge::ok_envelope(shell::Json{{"runId", 1}, {"state", "idle"}, {"busy", false}}),
              R"({"ok":true,"value":{"runId":1,"state":"idle","busy":false}})");
    auto text = bridge::error_envelope(std::string("bad \xff byte"));
    EXPECT_NE(text.find("bad \xef\xbf\xbd byte"), std::string::npos);
}

// Objects with large string members (a fetch's body chunk) are written around those strings; the text
// is the general writer's, whatever the members hold.
TEST(BridgeEnvelope, LargeStringMembersGiveTheSameTextAsTheGeneralWriter) {
    const std::string plain(5000, 'Q');
    std::string escaped = plain;
    escaped[100] = '"';
    escaped[200] = '\n';
    std::string invalid = plain;
    invalid[300] = '\xff';
    for (const auto& value : {
             shell::Json{{"data", plain}, {"done", false}},
             shell::Json{{"status", 200}, {"data", plain}, {"headers", {{"a\"b", "c"}}}, {"url", "u"}},
             shell::Json{{"data", escaped}, {"more", plain}},
             shell::Json{{"data", invalid}, {"k\u00e9y", plain}},
         }) {
        const auto general =
            "{\"ok\":true,\"value\":" + value.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "}";
        EXPECT_EQ(bridge::ok_envelope(value), general);
        EXPECT_EQ(nlohmann::json::parse(bridge::ok_envelope(value))["value"].size(), value.size());
    }
}

// Raw bytes cross as the message's last field; the large ones are cut out of the text rather than read
// by the JSON reader, and must come out exactly as the general reader would give them.
TEST(BridgeMessage, BytesPayloadsAreDecodedByteForByte) {
    auto message_with = [](const std::string& bytes) {
        std::string encoded = base64_of(bytes);
        return R"({"key":"k1","cmd":"plugin:http|fetch","bytes":")" + encoded + "\"}";
    };
    std::string all_values;
    for (int i = 0; i < 512; ++i) all_values.push_back(static_cast<char>(i % 256));
    std::string large(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919 + (i >> 13)) % 256);
    for (const auto& bytes : {all_values, std::string(), std::string("\x01", 1), std::string("ab"), large}) {
        auto fast = bridge::parse_message(message_with(bytes), "k1");
        ASSERT_TRUE(fast) << fast.error();
        EXPECT_TRUE(fast->bytes_payload);
        EXPECT_EQ(fast->command, "plugin:http|fetch");
        ASSERT_TRUE(fast->args.is_binary());
        const auto& decoded = fast->args.get_binary();
        ASSERT_EQ(decoded.size(), bytes.size());
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), bytes.begin(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    }
    // The same payload in another shape goes through the general reader and gives the same bytes.
    auto spaced = bridge::parse_message(R"({ "key":"k1", "bytes": "AP8B", "cmd":"x" })", "k1");
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(spaced->args.get_binary(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x01}));
}

TEST(BridgeMessage, BytesPayloadsAreCheckedLikeEveryMessage) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"key":"k2","cmd":"x","bytes":"AAEC"})", false},      // wrong key on the fast path
        {R"({"cmd":"x","bytes":"AAEC"})", false},                 // no key at all
        {R"({"key":"k1","bytes":"AAEC"})", false},                // no command
        {R"({"key":"k1","cmd":"x","bytes":"AAE"})", false},       // not a multiple of four
        {R"({"key":"k1","cmd":"x","bytes":"AA=C"})", false},      // padding inside
        {R"({"key":"k1","cmd":"x","bytes":"A\nEC"})", false},     // stray characters
        {R"({"key":"k1","cmd":"x","bytes":7})", false},           // not a text
        {R"({"key":"k1","cmd":"x","bytes":"A==="})", false},      // three padding characters
        {R"({"key":"k1","cmd":"x","bytes":"===="})", false},      // padding alone
        {R"({"key":"k1","cmd":"x","bytes":"AAAA=AAA"})", false},  // padding in an earlier group
        {R"({"key":"k1","cmd":"x","bytes":"AA-_"})", false},      // the URL alphabet
        {R"({"key":"k1","cmd":"x","bytes":"AA=="})", true},
        {R"({"key":"k1","cmd":"x","bytes":"AAE="})", true},
        {R"({"key":"k1","cmd":"x","args":{"a":1,"bytes":"AAEC"}})", true},  // a nested key is an argument
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::parse_message(c.text, "k1").has_value(), c.accepted) << c.text;
    auto nested = bridge::parse_message(R"({"key":"k1","cmd":"x","args":{"a":1,"bytes":"AAEC"}})", "k1");
    EXPECT_FALSE(nested->bytes_payload);
    EXPECT_EQ(nested->args["bytes"], "AAEC");
    // An earlier field of the same name inside the arguments does not hide the last one.
    auto both = bridge::parse_message(R"({"key":"k1","cmd":"x","args":{"bytes":"QQ=="},"bytes":"AAEC"})", "k1");
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->bytes_payload);
    EXPECT_EQ(both->args.get_binary(), (std::vector<std::uint8_t>{0, 1, 2}));
    // A command name that ends like a bytes field is still only a command.
    auto tricky = bridge::parse_message(R"({"key":"k1","cmd":",\"bytes\":\"AAAA"})", "k1");
    ASSERT_TRUE(tricky);
    EXPECT_FALSE(tricky->bytes_payload);
}
