/*
 * Routes log messages from named targets to standard error through spdlog, after a filter built
 * from comma-separated directives decides which target and level pass. install builds the one
 * process-wide Logger, with a shared colored stderr sink and a UTC timestamp pattern, and
 * publishes it through an atomic pointer; enabled and write do nothing until then. write creates
 * one spdlog logger per target on first use and caches it under a mutex. fatal bypasses all of
 * this and ends the process.
 */
#include <shell/log.hpp>

#include "text.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace shell::log {

namespace {

constexpr auto trim = shell::text::trim_spaces_and_tabs;

// Case-insensitive in ASCII only; "off" maps to 0 rather than to one of the Level values.
std::optional<int> parse_level(std::string_view word) {
    std::string lower;
    for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "off") return 0;
    if (lower == "error") return static_cast<int>(Level::Error);
    if (lower == "warn" || lower == "warning") return static_cast<int>(Level::Warn);
    if (lower == "info") return static_cast<int>(Level::Info);
    if (lower == "debug") return static_cast<int>(Level::Debug);
    if (lower == "trace") return static_cast<int>(Level::Trace);
    return std::nullopt;
}

// A directive for "a::b" applies to "a::b" and "a::b::c", not to "a::bc".
bool target_matches(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::err;
}

// Prints the level in capitals for the custom '*' pattern flag; spdlog's err, critical and off
// levels all fall to ERROR.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = "ERROR";
        switch (msg.level) {
        case spdlog::level::trace: name = "TRACE"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::warn: name = "WARN"; break;
        default: break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

struct Logger {
    Filter filter;
    spdlog::sink_ptr sink;
    std::mutex mutex;
    // std::less<> lets write look up a string_view target without building a std::string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target;
};

// Set once by install and never cleared or freed in this code, so a pointer loaded from it stays
// valid for the rest of the process.
std::atomic<Logger*> g_logger{nullptr};

}  // namespace

// Example: "warn, net=debug, db" sets the default to warn, gives target net the level debug and
// target db trace. Empty parts are skipped, a part with '=' whose level word is unknown is dropped
// silently, and a later bare level word overrides an earlier one.
Filter Filter::parse(std::string_view text) {
    Filter filter;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(part)) {
                filter.m_default_level = *level;
            } else {
                // A bare module path turns everything on for it.
                filter.m_directives.push_back({std::string(part), static_cast<int>(Level::Trace)});
            }
            continue;
        }
        auto target = trim(part.substr(0, equals));
        if (auto level = parse_level(trim(part.substr(equals + 1))))
            filter.m_directives.push_back({std::string(target), *level});
    }
    return filter;
}

// The longest matching directive decides, and on a tie in length the later one wins because of >=.
// Example: with a=debug and a::b=error, target a::b::c takes error and a::x takes debug; a target
// no directive matches uses the default level.
bool Filter::enabled(std::string_view target, Level level) const {
    int max_level = m_default_level;
    std::size_t best = 0;
    bool found = false;
    for (const auto& directive : m_directives) {
        if (!target_matches(directive.target, target)) continue;
        if (!found || directive.target.size() >= best) {
            best = directive.target.size();
            max_level = directive.max_level;
            found = true;
        }
    }
    return static_cast<int>(level) <= max_level;
}

ColorStyle parse_style(std::string_view text) {
    if (text == "always") return ColorStyle::Always;
    if (text == "never") return ColorStyle::Never;
    return ColorStyle::Auto;
}

void install(Filter filter, ColorStyle style) {
    auto mode = style == ColorStyle::Always  ? spdlog::color_mode::always
                : style == ColorStyle::Never ? spdlog::color_mode::never
                                             : spdlog::color_mode::automatic;
    auto logger = std::make_unique<Logger>();
    logger->filter = std::move(filter);
    logger->sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // '%^' and '%$' bound the colored range around the level name; timestamps carry milliseconds
    // and a trailing Z because the formatter uses UTC.
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n] %v");
    logger->sink->set_formatter(std::move(formatter));
    Logger* expected = nullptr;
    // Only the first install succeeds; a second ends the process through fatal, which never
    // returns, so the release below runs only after a successful publish.
    if (!g_logger.compare_exchange_strong(expected, logger.get())) fatal("a logger is already installed");
    logger.release();
}

bool enabled(std::string_view target, Level level) {
    auto* logger = g_logger.load(std::memory_order_acquire);
    return logger && logger->filter.enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
    auto* logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    std::shared_ptr<spdlog::logger> sink_logger;
    {
        std::lock_guard lock(logger->mutex);
        auto it = logger->by_target.find(target);
        if (it == logger->by_target.end()) {
            auto created = std::make_shared<spdlog::logger>(std::string(target), logger->sink);
            // spdlog filters nothing here and write does not check the Filter itself; every
            // message is also flushed at once.
            created->set_level(spdlog::level::trace);
            created->flush_on(spdlog::level::trace);
            it = logger->by_target.emplace(std::string(target), std::move(created)).first;
        }
        sink_logger = it->second;
    }
    // Logged outside the lock, with the copied shared_ptr keeping the logger alive; the "{}"
    // format keeps braces inside message from being read as format fields.
    sink_logger->log(to_spdlog(level), "{}", message);
}

void fatal(std::string_view message) {
    std::string line(message);
    line += '\n';
    // Writes straight to the standard error descriptor without spdlog or the Logger, so it works
    // before install too; _Exit then skips destructors and atexit handlers, with exit status 101.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(101);
}

}  // namespace shell::log
