#include "embedded_assets.hpp"
#include "manifest.hpp"
#include "scheme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>

using shell::scheme::request_path;
using shell::scheme::serve;

namespace {

const std::array<std::string_view, 2> kScriptHashes{"'sha256-AAA='", "'sha256-BBB='"};
const std::array<std::string_view, 1> kPanelHashes{"'sha256-PANEL='"};
const std::array<shell::PageInlineHashes, 1> kPages{{{"/panel.html", kPanelHashes}}};
const std::array<shell::Asset, 4> kAssets{{
    {"/assets/app-1.js", "text/javascript", "console.log(1)"},
    {"/assets/app.css", "text/css", "body{}"},
    {"/index.html", "text/html", "<div id=root></div>"},
    {"/panel.html", "text/html", "<style data-shell-nonce>a{}</style><style data-shell-nonce>b{}</style>"},
}};
const shell::AssetTable kTable{kAssets, kScriptHashes, kPages};

const char* const kPolicyHead =
    "default-src 'self' ipc: tamberlo: 'unsafe-inline' 'unsafe-eval' data: blob:";
const char* const kPolicyTail =
    "; connect-src 'self' ipc: tamberlo: https://api.tamberlo.app wss://api.tamberlo.app http://localhost:* ws://localhost:*; img-src 'self' data: blob:; font-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'";

std::string header(const shell::scheme::Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

}  // namespace

TEST(SchemePath, OnlyTheAppHostAndItsPathsAreServed) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"tamberlo://localhost/index.html", "/index.html"},
        {"tamberlo://localhost/assets/a.js?v=1#x", "/assets/a.js"},
        {"tamberlo://localhost", "/"},
        {"tamberlo://localhost/%2e%2e/index.html", "/%2e%2e/index.html"},
        {"tamberlo://localhost.evil/index.html", ""},
        {"tamberlo://localhost:8080/index.html", ""},
        {"tamberlo://localhost@evil/index.html", ""},
        {"http://localhost/index.html", ""},
        {"tamberlox://localhost/index.html", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(request_path(c.uri, "tamberlo"), c.path) << c.uri;
}

TEST(SchemeServe, LooksUpExactlyAndAnswers404Otherwise) {
    auto policy = tamberlo::make_context().csp;
    for (const char* path : {"/Index.html", "/index.html/", "/nope", "/assets/../index.html", "/%2e%2e/index.html",
                             "/assets/%2e%2e/index.html", "index.html", "/", "//index.html", "/index.htm"}) {
        auto response = serve(kTable, policy, path, "N");
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_TRUE(header(response, "Content-Security-Policy").empty()) << path;
    }
    auto script = serve(kTable, policy, "/assets/app-1.js", "N");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.mime, "text/javascript");
    EXPECT_EQ(script.content(), "console.log(1)");
}

TEST(SchemeServe, PagesCarryTheExactPolicyWithHashesAndANonceOnlyForMarkedStyles) {
    auto policy = tamberlo::make_context().csp;
    auto index = serve(kTable, policy, "/index.html", "N1");
    EXPECT_EQ(header(index, "Content-Security-Policy"),
              std::string(kPolicyHead) + " 'sha256-AAA=' 'sha256-BBB='" + kPolicyTail +
                  "; media-src 'self' blob: mediastream:");
    EXPECT_EQ(index.content(), "<div id=root></div>");

    auto panel = serve(kTable, policy, "/panel.html", "N2");
    EXPECT_EQ(header(panel, "Content-Security-Policy"),
              std::string(kPolicyHead) + " 'sha256-AAA=' 'sha256-BBB=' 'sha256-PANEL='" + kPolicyTail +
                  " 'nonce-N2'; media-src 'self' blob: mediastream:");
    EXPECT_EQ(panel.content(), "<style nonce=\"N2\">a{}</style><style nonce=\"N2\">b{}</style>");
}

TEST(SchemeServe, NoncesAreFreshPerResponse) {
    auto a = shell::scheme::fresh_nonce(), b = shell::scheme::fresh_nonce();
    EXPECT_NE(a, b);
    EXPECT_GE(a.size(), 16u);
    EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9]+")));
}

// The generated table of the real pages.
TEST(EmbeddedAssets, EveryFileIsServedWithItsTypeAndEveryScriptIsHashed) {
    const auto& table = tamberlo::embedded_assets();
    auto policy = tamberlo::make_context().csp;
    ASSERT_FALSE(table.assets.empty());
    for (const char* page : {"/index.html", "/panel.html", "/overlay.html", "/workers/pcm-processor.js"})
        EXPECT_NE(shell::find_asset(table, page), nullptr) << page;
    std::size_t scripts = 0;
    for (std::size_t i = 0; i < table.assets.size(); ++i) {
        const auto& asset = table.assets[i];
        if (i) {
            EXPECT_LT(table.assets[i - 1].path, asset.path) << "table must stay sorted";
        }
        auto response = serve(table, policy, asset.path, "N");
        EXPECT_EQ(response.status, 200) << asset.path;
        auto path = std::string(asset.path);
        if (path.ends_with(".js")) {
            ++scripts;
            EXPECT_EQ(response.mime, "text/javascript") << path;
        } else if (path.ends_with(".css")) {
            EXPECT_EQ(response.mime, "text/css") << path;
        } else if (path.ends_with(".html")) {
            EXPECT_EQ(response.mime, "text/html") << path;
            auto csp = header(response, "Content-Security-Policy");
            for (auto hash : table.script_hashes) EXPECT_NE(csp.find(hash), std::string::npos) << path;
            EXPECT_TRUE(csp.starts_with(kPolicyHead)) << csp;
        }
    }
    EXPECT_EQ(table.script_hashes.size(), scripts);
    for (const char* page : {"/panel.html", "/overlay.html"}) {
        auto hashes = shell::inline_hashes_for(table, page);
        ASSERT_EQ(hashes.size(), 1u) << page;
        auto csp = header(serve(table, policy, page, "N"), "Content-Security-Policy");
        EXPECT_NE(csp.find(hashes[0]), std::string::npos);
        EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-N'"), std::string::npos) << csp;
    }
    EXPECT_TRUE(shell::inline_hashes_for(table, "/index.html").empty());
}
