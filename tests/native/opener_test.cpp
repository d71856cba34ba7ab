// The URL opener: which URLs may leave the app, and how the handler receives them.
#include <plugins/opener.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using shell::plugins::external_url;
using shell::plugins::OpenerPlugin;

namespace {

using namespace std::string_literals;

// Schemes match without regard to case and come out in lower case, while the host keeps its case.
// Whitespace around the URL is trimmed, spaces and newlines inside are percent-encoded, and
// existing escapes stay unchanged. Everything else is refused: any other scheme, a missing or
// empty host, "https:" without "//", a port above 65535, and an embedded NUL, which the s suffix
// keeps in the literal.
TEST(OpenerUrls, OnlyTheFourSchemesPassAndThePassedFormIsNormalised) {
    struct Case {
        std::string url;
        std::string handed_over;  // empty: refused
    } cases[] = {
        {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
        {"http://localhost:8787/docs", "http://localhost:8787/docs"},
        {"HTTPS://Example.com/Path", "https://Example.com/Path"},
        {"hTtP://example.com/", "http://example.com/"},
        {"mailto:someone@example.com?subject=Hi%20there", "mailto:someone@example.com?subject=Hi%20there"},
        {"MAILTO:someone@example.com", "mailto:someone@example.com"},
        {"tel:+33123456789", "tel:+33123456789"},
        {"Tel:+1-555-0100", "tel:+1-555-0100"},
        // Whitespace around is dropped as a browser does; inside, it is encoded, never passed raw.
        {"  \thttps://example.com/docs \n", "https://example.com/docs"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https://example.com/line\nbreak", "https://example.com/line%0Abreak"},
        // Encodings the page wrote stay as they are: the handler gets the resource the page named.
        {"https://example.com/a%2Fb?x=%26", "https://example.com/a%2Fb?x=%26"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(document.cookie)", ""},
        {"  javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"FILE:///etc/passwd", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"vbscript:msgbox(1)", ""},
        {"ftp://example.com/file", ""},
        {"fixture://localhost/index.html", ""},
        {"about:blank", ""},
        {"example.com", ""},
        {"//example.com/x", ""},
        {"", ""},
        {" \n ", ""},
        {"http://", ""},
        {"https:///path", ""},
        {"https:example.com", ""},
        {"https://example.com:99999/", ""},
        {"https://example.com/\0javascript:alert(1)"s, ""},
    };
    // A refusal must carry a non-empty reason. If a URL that should be refused is accepted,
    // value_or prints the form it was given.
    for (const auto& c : cases) {
        auto result = external_url(c.url);
        if (c.handed_over.empty()) {
            EXPECT_FALSE(result) << "accepted: " << c.url << " as " << result.value_or("");
            if (!result) {
                EXPECT_FALSE(result.error().empty()) << c.url;
            }
        } else {
            ASSERT_TRUE(result) << c.url << ": " << result.error();
            EXPECT_EQ(*result, c.handed_over) << c.url;
        }
    }
}

// The texts are exact. The scheme is named in lower case even when the URL spelled it otherwise.
TEST(OpenerUrls, RefusalsNameTheSchemeAndTheRule) {
    auto refused = external_url("JavaScript:alert(1)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "refusing to open a javascript: URL: only http, https, mailto and tel links open outside the app");
    auto no_host = external_url("https:///path");
    ASSERT_FALSE(no_host);
    EXPECT_EQ(no_host.error(), "cannot open an https URL without a host");
}

// PATH points at a folder whose xdg-open is the recording stand-in; restored afterwards.
class OpenerHandler : public ::testing::Test {
protected:
    // Copies the test's recording program in as xdg-open, makes it executable by its owner, and
    // puts its folder first on PATH so open_url finds it first. FAKE_OPENER_DIR tells that program
    // where to write one .args file per run.
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("opener-test-" + std::to_string(::getpid()));
        m_runs = m_root / "runs";
        fs::remove_all(m_root);
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_runs);
        fs::copy_file(SHELL_TEST_FAKE_OPENER, m_root / "bin" / "xdg-open");
        fs::permissions(m_root / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // An unset PATH is saved as empty, so TearDown then sets it to the empty string rather
        // than unsetting it.
        m_saved_path = path ? path : "";
        ::setenv("PATH", ((m_root / "bin").string() + ":" + m_saved_path).c_str(), 1);
        ::setenv("FAKE_OPENER_DIR", m_runs.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        ::unsetenv("FAKE_OPENER_DIR");
        fs::remove_all(m_root);
    }

    // The argument vectors of the handler's runs (without the program name), once `count` are in.
    std::vector<std::vector<std::string>> wait_for_runs(std::size_t count) {
        // Polls every 20 ms for up to 10 seconds. Each round rereads all files from scratch, so a
        // file still being written when first seen is read again later. At the deadline it returns
        // whatever it found, even if that is fewer than count.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::vector<std::string>> runs;
        while (std::chrono::steady_clock::now() < deadline) {
            runs.clear();
            for (const auto& entry : fs::directory_iterator(m_runs)) {
                if (entry.path().extension() != ".args") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::vector<std::string> fields;
                for (std::size_t start = 0; start < bytes.size();) {
                    auto end = bytes.find('\0', start);
                    fields.push_back(bytes.substr(start, end - start));
                    start = end + 1;
                }
                EXPECT_FALSE(fields.empty());
                if (fields.empty()) continue;
                // The first field is the count the program itself saw, so an argument split or
                // merged on the way makes this fail even when the stored fields look right.
                EXPECT_EQ(std::to_string(fields.size() - 1), fields[0]) << "argument count as the handler saw it";
                runs.emplace_back(fields.begin() + 1, fields.end());
            }
            if (runs.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return runs;
    }

    fs::path m_root;
    fs::path m_runs;
    std::string m_saved_path;
};

TEST_F(OpenerHandler, ShellMetacharactersReachTheHandlerAsOneUninterpretedArgument) {
    // If a shell interpreted any of these URLs, its redirection would create this file.
    const std::string canary = (m_root / "interpreted").string();
    const std::vector<std::string> urls = {
        "https://example.com/x;>" + canary,
        "https://example.com/$(>" + canary + ")",
        "https://example.com/`>" + canary + "`",
        "https://example.com/?a=1&b=2|>" + canary,
        "https://example.com/it's \"quoted\"",
        "https://example.com/two\nlines",
        "mailto:someone@example.com?body=$(>" + canary + ")",
    };
    std::vector<std::string> expected;
    OpenerPlugin opener;
    for (const auto& url : urls) {
        auto opened = opener.open_url(url);
        ASSERT_TRUE(opened) << url << ": " << opened.error();
        // The handler receives the normalised text (the space and newline encoded), so expected is
        // built from external_url rather than from the raw URL.
        expected.push_back(*external_url(url));
    }
    // Refused URLs start nothing.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/plain,x"})
        EXPECT_FALSE(opener.open_url(url)) << url;

    // wait_for_runs returns as soon as count runs exist, so after a 300 ms pause a second read
    // also collects any extra run started late.
    auto runs = wait_for_runs(urls.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a stray extra run would show now
    runs = wait_for_runs(urls.size());
    std::vector<std::string> received;
    for (const auto& argv : runs) {
        // More than one argument would mean the URL was split, for example at its space or
        // newline.
        ASSERT_EQ(argv.size(), 1u) << "the URL must be exactly one argument";
        received.push_back(argv[0]);
    }
    // Sorted because directory order and the order in which processes start are not fixed.
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    EXPECT_FALSE(fs::exists(canary)) << "a shell interpreted a URL";
}

TEST_F(OpenerHandler, AMissingHandlerIsAnErrorText) {
    ::setenv("PATH", m_runs.c_str(), 1);  // a folder with no xdg-open in it
    OpenerPlugin opener;
    auto opened = opener.open_url("https://example.com/");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("cannot start xdg-open: ")) << opened.error();
}

}  // namespace
