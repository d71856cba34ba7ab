/*
 * Exercises the checks a page's fetch request passes before it is sent: the URL against the
 * configured scope, the method, each header line, and the whole JSON request. The scope comes from
 * the shared shell fixture, and every refusal from the URL check starts with "url not allowed".
 * parse_request is shown to check the URL before the method, to drop the page's Content-Length and
 * Host headers, and to decode the body from base64. The last test checks that decoding against
 * standard vectors.
 */
#include <plugins/http_scope.hpp>

#include "fixtures/shell_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http = shell::plugins::http;
using nlohmann::json;

namespace {

// The two patterns: https on the backend host at its default port, http on the loopback name at any port.
const std::vector<shell::UrlScopeEntry> kScope = shell_fixture::make_context().capability.http_scope;

}  // namespace

// Hosts must match the allowed names exactly after parsing, with scheme and host compared without
// regard to case. Loopback addresses, a trailing dot, extra labels, user info, other schemes, and
// URLs with control characters or spaces are all refused. An explicit 443 counts as the https
// default port.
TEST(HttpScope, OnlyTheTwoPatternsPassOnTheParsedUrl) {
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"http://localhost:8787/api/x", true},
        {"http://LOCALHOST:1/", true},
        {"http://localhost/", true},
        {"https://api.example.test/api/x", true},
        {"HTTPS://API.Example.Test/api/x?a=1#f", true},
        {"https://api.example.test:443/", true},
        // another loopback spelling, or a prefix of the allowed name
        {"http://127.0.0.1:8787/", false},
        {"http://[::1]:8787/", false},
        {"http://0x7f.1:8787/", false},
        {"http://localhost./", false},
        {"http://localhost.evil.test/", false},
        // user info puts another name before the host
        {"http://localhost@evil.test/", false},
        {"http://localhost;x@evil.test/", false},
        {"http://user:pw@localhost/", false},
        {"http://@localhost/", false},
        // wrong scheme for the host, other host, other port for https
        {"https://localhost/", false},
        {"https://evil.test/", false},
        {"http://api.example.test/", false},
        {"https://api.example.test:8443/", false},
        {"https://api.example.test.evil.test/", false},
        // other schemes, junk
        {"file:///etc/passwd", false},
        {"ftp://localhost/", false},
        {"data:text/plain,x", false},
        {"javascript:alert(1)", false},
        {"ws://localhost:8787/", false},
        {"http://localhost\r\nX: y/", false},
        {"http://localhost/a\tb", false},
        {"http://localhost/a b", false},
        {"localhost:8787/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto checked = http::check_url(c.url, kScope);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.url << (checked ? "" : " -> " + checked.error());
        if (!checked) {
            EXPECT_TRUE(checked.error().starts_with("url not allowed")) << checked.error();
        }
    }
}

// The checked text is the parsed URL written back out. The scheme is lowercased and "a/../b"
// collapses to "b", while the host keeps the case it was given.
TEST(HttpScope, TheCheckedHandleCarriesTheNormalisedUrl) {
    auto checked = http::check_url("HTTP://LOCALHOST:8787/a/../b?x=1", kScope);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_NE(checked->handle, nullptr);
    EXPECT_EQ(checked->text, "http://LOCALHOST:8787/b?x=1");
}

// Only the six standard methods are upper-cased, matched without regard to case, which is why
// "patch" keeps its spelling. CONNECT, TRACE and TRACK are refused in any case, as are names with
// spaces, with line breaks, or with no characters at all.
TEST(HttpRequestChecks, MethodsFollowTheBrowserRules) {
    struct Case {
        const char* method;
        const char* normalised;  // nullptr: refused
    } cases[] = {
        {"get", "GET"},     {"Post", "POST"},   {"delete", "DELETE"}, {"head", "HEAD"},     {"options", "OPTIONS"},
        {"put", "PUT"},     {"patch", "patch"}, {"PATCH", "PATCH"},   {"CONNECT", nullptr}, {"trace", nullptr},
        {"Track", nullptr}, {"GE T", nullptr},  {"GET\r\n", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        auto method = http::normalise_method(c.method);
        if (c.normalised) {
            ASSERT_TRUE(method) << c.method;
            EXPECT_EQ(*method, c.normalised);
        } else {
            EXPECT_FALSE(method) << c.method;
        }
    }
}

// Values lose surrounding spaces and tabs. An empty value becomes the name followed by a
// semicolon, which is how libcurl sends a header with no value. UTF-8 values are narrowed to one
// byte per character, so a character above U+00FF is refused. Line breaks and NUL in either part
// are refused, as are names with spaces or colons.
TEST(HttpRequestChecks, HeaderLinesRefuseLineBreaksAndKeepBytes) {
    struct Case {
        std::string name, value;
        const char* line;  // nullptr: refused
    } cases[] = {
        {"X-Token", "abc", "X-Token: abc"},
        {"X-Token", "  abc \t", "X-Token: abc"},
        {"X-Empty", "", "X-Empty;"},
        {"X-Latin", "caf\xc3\xa9", "X-Latin: caf\xe9"},
        {"X-Euro", "\xe2\x82\xac", nullptr},
        {"X-Split", "a\r\nInjected: yes", nullptr},
        {"X-Split", "a\nb", nullptr},
        {"X-Split", "a\rb", nullptr},
        {"X-Nul", std::string("a\0b", 3), nullptr},
        {"Bad Name", "v", nullptr},
        {"Bad:Name", "v", nullptr},
        {"X-Name\r\nInjected", "v", nullptr},
        {"", "v", nullptr},
    };
    for (const auto& c : cases) {
        auto line = http::header_line(c.name, c.value);
        if (c.line) {
            ASSERT_TRUE(line) << c.name << " " << line.error();
            EXPECT_EQ(*line, c.line);
        } else {
            EXPECT_FALSE(line) << c.name << ": " << c.value;
        }
    }
}

TEST(HttpRequestChecks, ParseRequestChecksTheScopeFirstAndOwnsTheTransportHeaders) {
    // The method here is invalid too, yet the error is about the URL, so the scope check comes
    // first.
    auto refused = http::parse_request(json{{"url", "http://127.0.0.1:8787/"}, {"method", "NOT A METHOD"}}, kScope);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("url not allowed")) << refused.error();

    // The body decodes to four bytes with a zero among them, so it must be handled as bytes rather
    // than as text.
    auto request = http::parse_request(
        json{{"url", "http://localhost:8787/upload"},
             {"method", "post"},
             {"headers", json::array({json::array({"Content-Length", "1"}), json::array({"Host", "evil.test"}),
                                      json::array({"Authorization", "Bearer t"})})},
             {"body", "AAEC/w=="}},
        kScope);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body.joined(), std::string("\x00\x01\x02\xff", 4));
    EXPECT_TRUE(request->has_body);
    // The page's framing and host headers are dropped; libcurl's form content type and its
    // 100-continue are switched off.
    EXPECT_EQ(request->header_lines, (std::vector<std::string>{"Authorization: Bearer t", "Content-Type:", "Expect:"}));

    // When the page sets its own content type, matched without regard to case, no empty
    // Content-Type line is added. Expect is still switched off.
    auto typed = http::parse_request(json{{"url", "http://localhost/"},
                                          {"method", "PUT"},
                                          {"headers", json::array({json::array({"content-type", "text/plain"})})},
                                          {"body", ""}},
                                     kScope);
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(typed->header_lines, (std::vector<std::string>{"content-type: text/plain", "Expect:"}));

    // Each refusal is matched on its start only: a GET with a body, a body that is not base64, a
    // header value with a line break, headers given as an object rather than a list of pairs, a
    // missing url, and arguments that are not an object.
    struct Case {
        json args;
        const char* error_start;
    } cases[] = {
        {json{{"url", "http://localhost/"}, {"method", "GET"}, {"body", "AA=="}}, "a GET request cannot have a body"},
        {json{{"url", "http://localhost/"}, {"method", "POST"}, {"body", "not base64!"}}, "the body must be"},
        {json{{"url", "http://localhost/"}, {"headers", json::array({json::array({"X", "a\r\nb"})})}},
         "invalid header value"},
        {json{{"url", "http://localhost/"}, {"headers", json{{"X", "y"}}}}, "headers must be"},
        {json{{"method", "GET"}}, "fetch needs a url"},
        {json::array(), "fetch needs an object"},
    };
    for (const auto& c : cases) {
        auto result = http::parse_request(c.args, kScope);
        ASSERT_FALSE(result) << c.args.dump();
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    }
}

TEST(HttpRequestChecks, Base64EncodesTheStandardVectors) {
    // RFC 4648, section 10, and every byte value once.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    // One leftover byte encodes as two characters and "==", and two leftover bytes as three
    // characters and "=".
    for (const auto& [bytes, text] : vectors) EXPECT_EQ(http::base64_encode(bytes), text) << text;
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // All 256 byte values, encoded and then decoded by parse_request, must come back unchanged.
    auto parsed = http::parse_request(
        json{{"url", "http://localhost/"}, {"method", "POST"}, {"body", http::base64_encode(all)}}, kScope);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->body.joined(), all);
}
