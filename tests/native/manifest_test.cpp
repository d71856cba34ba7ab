// The application's configuration as the shell receives it: the fetch scope and the embedded pages.
#include "embedded_assets.hpp"
#include "manifest.hpp"
#include "scheme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using shell::scheme::serve;

namespace {

// Opening of every page's Content-Security-Policy. The asset test checks that each HTML response
// begins with it, and the rendered-policy test expects it word for word before connect-src.
const char* const kPolicyHead = "default-src 'self' ipc: tamberlo: 'unsafe-inline' 'unsafe-eval' data: blob:";

// Returns the value of the first header whose name matches exactly, or an empty string if none
// does, so a missing header makes the later find checks fail rather than crash.
std::string header(const shell::scheme::Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

}  // namespace

// The entries are compared by position, so the order of the scope matters as well as its contents.
TEST(AppManifest, TheFetchScopeIsExactlyTheTwoPatterns) {
    // https on the backend host at its default port, http on the loopback name at any port.
    const std::vector<shell::UrlScopeEntry> kScope = {
        {"https", std::string(tamberlo::kDefaultBackendHost), 443},
        {"http", std::string(tamberlo::kLoopbackHost), std::nullopt},
    };
    auto scope = tamberlo::make_context().capability.http_scope;
    ASSERT_EQ(scope.size(), kScope.size());
    for (std::size_t i = 0; i < scope.size(); ++i) {
        EXPECT_EQ(scope[i].scheme, kScope[i].scheme);
        EXPECT_EQ(scope[i].host, kScope[i].host);
        EXPECT_EQ(scope[i].port, kScope[i].port) << "entry " << scope[i].scheme << "://" << scope[i].host;
    }
}

TEST(AppManifest, ThePolicyNamesTheFetchScopeForConnections) {
    auto policy = tamberlo::make_context().csp;
    // With the extra arguments empty, only the base policy is rendered. Each fetch-scope entry
    // shows up in connect-src with its websocket twin (https gives wss, http gives ws). The
    // default port 443 is left out and the any-port entry becomes ":*".
    EXPECT_EQ(shell::render_csp(policy, {}, {}, ""),
              std::string(kPolicyHead) +
                  "; connect-src 'self' ipc: tamberlo: https://api.tamberlo.app wss://api.tamberlo.app "
                  "http://localhost:* ws://localhost:*; img-src 'self' data: blob:; font-src 'self' data:; "
                  "style-src 'self' 'unsafe-inline'; media-src 'self' blob: mediastream:");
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
        // Paths must be strictly ascending, so a duplicate path fails here too.
        if (i) {
            EXPECT_LT(table.assets[i - 1].path, asset.path) << "table must stay sorted";
        }
        // The last argument is the style nonce, as the "'nonce-N'" check below shows.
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
            // Every HTML page's policy carries every script hash in the table, not only the hashes
            // of its own scripts.
            for (auto hash : table.script_hashes) EXPECT_NE(csp.find(hash), std::string::npos) << path;
            EXPECT_TRUE(csp.starts_with(kPolicyHead)) << csp;
        }
    }
    // One hash per .js file: a script added without a hash, or a hash left behind after a script
    // was removed, breaks this equality.
    EXPECT_EQ(table.script_hashes.size(), scripts);
    // The panel and the overlay each have exactly one inline hash, and it appears in their own
    // policy. The index page has none.
    for (const char* page : {"/panel.html", "/overlay.html"}) {
        auto hashes = shell::inline_hashes_for(table, page);
        ASSERT_EQ(hashes.size(), 1u) << page;
        auto csp = header(serve(table, policy, page, "N"), "Content-Security-Policy");
        EXPECT_NE(csp.find(hashes[0]), std::string::npos);
        EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-N'"), std::string::npos) << csp;
    }
    EXPECT_TRUE(shell::inline_hashes_for(table, "/index.html").empty());
}
