/*
 * Tests the handler for the app's custom scheme. request_path accepts only the bare localhost host
 * of the given scheme, drops the query and fragment, and leaves percent escapes undecoded. serve
 * looks paths up verbatim in a static asset table and answers 404 otherwise. Pages get a
 * Content-Security-Policy built from the context's policy, every script hash, the page's own
 * hashes and, for pages with marked styles, a per-response nonce written onto those style tags.
 */
#include "fixtures/shell_manifest.hpp"
#include "scheme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>

using shell::scheme::request_path;
using shell::scheme::serve;

namespace {

// These hashes appear in the policy of every page served.
const std::array<std::string_view, 2> kScriptHashes{"'sha256-AAA='", "'sha256-BBB='"};
const std::array<std::string_view, 1> kPanelHashes{"'sha256-PANEL='"};
// Only /panel.html gets this extra hash, listed after the shared ones.
const std::array<shell::PageInlineHashes, 1> kPages{{{"/panel.html", kPanelHashes}}};
const std::array<shell::Asset, 4> kAssets{{
    {"/assets/app-1.js", "text/javascript", "console.log(1)"},
    {"/assets/app.css", "text/css", "body{}"},
    {"/index.html", "text/html", "<div id=root></div>"},
    {"/panel.html", "text/html", "<style data-shell-nonce>a{}</style><style data-shell-nonce>b{}</style>"},
}};
const shell::AssetTable kTable{kAssets, kScriptHashes, kPages};

// The expected header is this head, then the hashes, then this tail; the fixture context's policy
// yields these parts.
const char* const kPolicyHead = "default-src 'self' fixture:";
const char* const kPolicyTail = "; connect-src 'self' http:; style-src 'self' 'unsafe-inline'";

// Returns empty when the header is absent, which the 404 check relies on.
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
        {"fixture://localhost/index.html", "/index.html"},
        {"fixture://localhost/assets/a.js?v=1#x", "/assets/a.js"},
        {"fixture://localhost", "/"},
        {"fixture://localhost/%2e%2e/index.html", "/%2e%2e/index.html"},
        {"fixture://localhost.evil/index.html", ""},
        {"fixture://localhost:8080/index.html", ""},
        {"fixture://localhost@evil/index.html", ""},
        {"http://localhost/index.html", ""},
        {"fixturex://localhost/index.html", ""},
    };
    // The host must be exactly localhost: a longer name, a port or user info gives an empty path,
    // as does a different scheme.
    for (const auto& c : cases) EXPECT_EQ(request_path(c.uri, "fixture"), c.path) << c.uri;
}

TEST(SchemeServe, LooksUpExactlyAndAnswers404Otherwise) {
    auto policy = shell_fixture::make_context().csp;
    // Lookups are exact: no case folding, no trailing-slash or dot-segment handling, and no "/"
    // default page.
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
    auto policy = shell_fixture::make_context().csp;
    auto index = serve(kTable, policy, "/index.html", "N1");
    EXPECT_EQ(header(index, "Content-Security-Policy"),
              std::string(kPolicyHead) + " 'sha256-AAA=' 'sha256-BBB='" + kPolicyTail);
    EXPECT_EQ(index.content(), "<div id=root></div>");

    auto panel = serve(kTable, policy, "/panel.html", "N2");
    EXPECT_EQ(header(panel, "Content-Security-Policy"),
              std::string(kPolicyHead) + " 'sha256-AAA=' 'sha256-BBB=' 'sha256-PANEL='" + kPolicyTail + " 'nonce-N2'");
    EXPECT_EQ(panel.content(), "<style nonce=\"N2\">a{}</style><style nonce=\"N2\">b{}</style>");
}

TEST(SchemeServe, NoncesAreFreshPerResponse) {
    // Two calls must differ, and each result must be at least 16 letters or digits.
    auto a = shell::scheme::fresh_nonce(), b = shell::scheme::fresh_nonce();
    EXPECT_NE(a, b);
    EXPECT_GE(a.size(), 16u);
    EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9]+")));
}
