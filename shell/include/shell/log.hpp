#pragma once
// Logging with module-path targets ("app::audio") and a filter text in the style
// "info" / "app::audio=info,warn" / "error,app=info".
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct FilterDirective {
    std::string target;  // empty: every target
    int max_level;       // 0 = off, else the most verbose Level that passes
};

class Filter {
public:
    // Unset or empty text: errors only. Unknown level words are ignored.
    static Filter parse(std::string_view text);
    bool enabled(std::string_view target, Level level) const;

private:
    std::vector<FilterDirective> m_directives;
    int m_default_level = static_cast<int>(Level::Error);
};

enum class ColorStyle { Auto, Always, Never };
ColorStyle parse_style(std::string_view text);

// Installs the process logger (records go to standard error). A second install is a broken invariant.
void install(Filter filter, ColorStyle style);
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Error)) write(target, Level::Error, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Warn)) write(target, Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Info)) write(target, Level::Info, fmt::format(format, std::forward<Args>(args)...));
}

// Writes the message to standard error and ends the process at once, without unwinding or clean-up.
[[noreturn]] void fatal(std::string_view message);

}  // namespace shell::log
