/*
 * Checks two parsers from the logging module. A filter string decides, for each target path and
 * level, whether a record passes, and the style word picks when colour is used. Each case builds
 * its filter from scratch, so no state carries from one case to the next.
 */
#include <shell/log.hpp>

#include <gtest/gtest.h>

using shell::log::Filter;
using shell::log::Level;

// Rules shown by the table. An empty or unknown filter lets only errors through. A bare level
// applies to every target and ignores case. "path=level" covers that path and its "::" children
// but not a text prefix ("aud" misses "audio"). Of two matching entries the longer path wins in
// either order. "off" stops even errors. Spaces around entries are ignored, and a bare target name
// lets info through for it.
TEST(LogFilter, TargetsAreModulePathsWithTheLongestMatchWinning) {
    struct Case {
        const char* filter;
        const char* target;
        Level level;
        bool passes;
    } cases[] = {
        {"", "tamberlo_lib", Level::Error, true},
        {"", "tamberlo_lib", Level::Warn, false},
        {"", "tamberlo_lib", Level::Info, false},
        {"info", "tamberlo_lib", Level::Info, true},
        {"info", "shell", Level::Info, true},
        {"INFO", "tamberlo_lib", Level::Info, true},
        {"warn", "tamberlo_lib", Level::Info, false},
        {"tamberlo_lib::audio=info", "tamberlo_lib::audio", Level::Info, true},
        {"tamberlo_lib::audio=info", "tamberlo_lib", Level::Info, false},
        {"tamberlo_lib::audio=info", "tamberlo_lib", Level::Error, true},
        {"tamberlo_lib::aud=info", "tamberlo_lib::audio", Level::Info, false},
        {"tamberlo_lib=info", "tamberlo_lib::commands::paste", Level::Info, true},
        {"tamberlo_lib=info,tamberlo_lib::audio=off", "tamberlo_lib::audio", Level::Error, false},
        {"tamberlo_lib::audio=off,tamberlo_lib=info", "tamberlo_lib::audio", Level::Error, false},
        {"off", "tamberlo_lib", Level::Error, false},
        {" info , shell=error ", "shell", Level::Info, false},
        {"tamberlo_lib", "tamberlo_lib", Level::Info, true},
        {"nonsense=loud", "tamberlo_lib", Level::Error, true},
    };
    // On failure, the message prints the filter, the target and the level as its integer.
    for (const auto& c : cases)
        EXPECT_EQ(Filter::parse(c.filter).enabled(c.target, c.level), c.passes)
            << '"' << c.filter << "\" " << c.target << ' ' << static_cast<int>(c.level);
}

// Matching is exact and case-sensitive, so "Always" and the empty text both fall back to Auto.
TEST(LogStyle, OnlyTheTwoWordsForceAStyle) {
    EXPECT_EQ(shell::log::parse_style("always"), shell::log::ColorStyle::Always);
    EXPECT_EQ(shell::log::parse_style("never"), shell::log::ColorStyle::Never);
    EXPECT_EQ(shell::log::parse_style(""), shell::log::ColorStyle::Auto);
    EXPECT_EQ(shell::log::parse_style("Always"), shell::log::ColorStyle::Auto);
}
