#include "bridge.hpp"

#include <gtest/gtest.h>

namespace bridge = shell::bridge;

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
    const std::string prefix = "tamberlo://localhost/";
    EXPECT_TRUE(bridge::is_app_page("tamberlo://localhost/index.html", prefix));
    for (const char* uri : {"http://127.0.0.1:8787/", "tamberlo://localhost.evil/index.html", "about:blank",
                            "data:text/html,x", "file:///tmp/index.html", "tamberlo://localhost"})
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
    EXPECT_EQ(bridge::ok_envelope(nlohmann::ordered_json{{"runId", 1}, {"state", "idle"}, {"busy", false}}),
              R"({"ok":true,"value":{"runId":1,"state":"idle","busy":false}})");
    auto text = bridge::error_envelope(std::string("bad \xff byte"));
    EXPECT_NE(text.find("bad \xef\xbf\xbd byte"), std::string::npos);
}
