/*
 * Decodes a PipelineConfig from JSON through a table of eleven key and reader pairs, stopping at
 * the first fault and reporting it as text. It accepts an object keyed by camelCase names or a
 * positional array. Normalisation is a separate pure step: it trims the URL, lower-cases the
 * languages and fills in blanks and short timeouts. config_members builds the one object behind
 * both the compact command answer and the key-sorted stored value. Persistence and startup loading
 * reach the settings file through an injectable opener, so tests can supply any store.
 */
#include "pipeline_config.hpp"

#include "../args.hpp"
#include "../log_targets.hpp"
#include "../settings_store.hpp"
#include "pipeline_manager.hpp"
#include "unicode_text.hpp"

#include <plugins/store.hpp>
#include <shell/input_limits.hpp>
#include <shell/log.hpp>

#include <fmt/format.h>

#include <array>
#include <optional>

namespace tamberlo::orchestrator {

namespace {

using shell::Json;
using Read = std::expected<void, std::string>;

// The received value is described by args::describe, giving messages such as "invalid type:
// <description>, expected a boolean".
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", args::describe(value), expected);
}

// On a type mismatch `out` is left untouched, but the whole decode is then abandoned by its
// caller.
Read read_string(const Json& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

Read read_bool(const Json& value, bool& out) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

// Both JSON integer kinds are accepted. A negative signed integer gets an "invalid value" message,
// and anything else, including a floating value such as 1.5, gets "invalid type". For example -1
// gives "invalid value: ..., expected u64".
Read read_u64(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return {};
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0) return std::unexpected(fmt::format("invalid value: {}, expected u64", args::describe(value)));
        out = static_cast<std::uint64_t>(number);
        return {};
    }
    return std::unexpected(invalid_type(value, "u64"));
}

// A plain enumeration value: its exact text, or the one-member object {"text": null}.
template <typename Enum, std::size_t N>
Read read_variant(const Json& value, const std::array<std::pair<std::string_view, Enum>, N>& variants, Enum& out) {
    // Linear search over the table. On no match the message lists every variant in table order,
    // e.g. "`transcription` or `translation`" for kModes, and the rejected name goes through
    // shell::quote_input.
    auto choose = [&](const std::string& name) -> Read {
        for (const auto& [text, variant] : variants)
            if (name == text) {
                out = variant;
                return {};
            }
        std::string expected = fmt::format("`{}`", variants[0].first);
        for (std::size_t i = 1; i < N; ++i) expected += fmt::format(" or `{}`", variants[i].first);
        return std::unexpected(fmt::format("unknown variant `{}`, expected {}", shell::quote_input(name), expected));
    };
    if (value.is_string()) return choose(value.get<std::string>());
    if (value.is_object()) {
        // Both {} and a two-member map give this message before any key is looked at.
        if (value.size() != 1)
            return std::unexpected(std::string("invalid value: map, expected map with a single key"));
        auto member = value.begin();
        // The key is checked before the value, so {"bogus": 1} reports the unknown variant, not
        // the non-null value.
        if (auto chosen = choose(member.key()); !chosen) return chosen;
        if (!member->is_null()) return std::unexpected(invalid_type(*member, "unit"));
        return {};
    }
    return std::unexpected(invalid_type(value, "string or map"));
}

// The order here is the order the "expected" part of an unknown-variant message lists.
constexpr std::array<std::pair<std::string_view, PipelineMode>, 2> kModes{{
    {"transcription", PipelineMode::Transcription},
    {"translation", PipelineMode::Translation},
}};
constexpr std::array<std::pair<std::string_view, PipelineEngine>, 2> kEngines{{
    {"legacy", PipelineEngine::Legacy},
    {"native", PipelineEngine::Native},
}};

// The eleven members in declaration order, each with its reader.
struct Field {
    std::string_view key;
    // Writes one member of the config in place and returns the reader's outcome; each lambda
    // captures nothing.
    std::function<Read(const Json&, PipelineConfig&)> read;
};

const std::array<Field, 11>& fields() {
    // Built once on first use. Index i is both the array form's position and the index into
    // `seen`, so the order must match PipelineConfig's declaration.
    static const std::array<Field, 11> table{{
        {"backendUrl", [](const Json& v, PipelineConfig& c) { return read_string(v, c.backend_url); }},
        {"sourceLang", [](const Json& v, PipelineConfig& c) { return read_string(v, c.source_lang); }},
        {"targetLang", [](const Json& v, PipelineConfig& c) { return read_string(v, c.target_lang); }},
        {"mode", [](const Json& v, PipelineConfig& c) { return read_variant(v, kModes, c.mode); }},
        {"dictationMode", [](const Json& v, PipelineConfig& c) { return read_bool(v, c.dictation_mode); }},
        {"autoReformulate", [](const Json& v, PipelineConfig& c) { return read_bool(v, c.auto_reformulate); }},
        {"writingTone", [](const Json& v, PipelineConfig& c) { return read_string(v, c.writing_tone); }},
        {"writingFormat", [](const Json& v, PipelineConfig& c) { return read_string(v, c.writing_format); }},
        {"engine", [](const Json& v, PipelineConfig& c) { return read_variant(v, kEngines, c.engine); }},
        {"fallbackToLegacy", [](const Json& v, PipelineConfig& c) { return read_bool(v, c.fallback_to_legacy); }},
        {"transcribeTimeoutMs", [](const Json& v, PipelineConfig& c) { return read_u64(v, c.transcribe_timeout_ms); }},
    }};
    return table;
}

// Enums are written as their lower-case texts, which are exactly the names read_variant accepts,
// so a written object reads back to an equal config.
Json config_members(const PipelineConfig& c) {
    Json object = Json::object();
    object["backendUrl"] = c.backend_url;
    object["sourceLang"] = c.source_lang;
    object["targetLang"] = c.target_lang;
    object["mode"] = mode_text(c.mode);
    object["dictationMode"] = c.dictation_mode;
    object["autoReformulate"] = c.auto_reformulate;
    object["writingTone"] = c.writing_tone;
    object["writingFormat"] = c.writing_format;
    object["engine"] = engine_text(c.engine);
    object["fallbackToLegacy"] = c.fallback_to_legacy;
    object["transcribeTimeoutMs"] = c.transcribe_timeout_ms;
    return object;
}

// Empty text and text of white space only both count as blank.
bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace

std::string_view trim_backend_url(std::string_view url) {
    // A mix such as "https://host/ / " must lose all of its tail, or the upload's URL would keep a
    // slash or a space before "/api/transcribe".
    for (;;) {
        // Each pass trims white space, then trailing slashes, and the loop ends on a pass that
        // removes nothing.
        auto trimmed = trim_unicode_white_space(url);
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
        if (trimmed.size() == url.size()) return trimmed;
        url = trimmed;
    }
}

std::string_view mode_text(PipelineMode mode) {
    // Any value other than Translation, including one outside the enumeration, is written as
    // "transcription".
    return mode == PipelineMode::Translation ? "translation" : "transcription";
}
std::string_view engine_text(PipelineEngine engine) { return engine == PipelineEngine::Native ? "native" : "legacy"; }
std::string_view engine_debug_text(PipelineEngine engine) {
    return engine == PipelineEngine::Native ? "Native" : "Legacy";
}

std::expected<PipelineConfig, std::string> read_pipeline_config(const Json& value) {
    PipelineConfig config;
    const auto& table = fields();
    // In the array form the elements are read in order, so a bad element is reported before a
    // short length. A valid 3-element array gives "invalid length 3, expected struct
    // PipelineConfig with 11 elements". Excess elements are reported only after all eleven have
    // been read.
    if (value.is_array()) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (i >= value.size())
                return std::unexpected(
                    fmt::format("invalid length {}, expected struct PipelineConfig with {} elements", i, table.size()));
            if (auto read = table[i].read(value[i], config); !read) return std::unexpected(read.error());
        }
        if (value.size() > table.size())
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        return config;
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct PipelineConfig"));
    // Members are read in ascending key order, so with two faults the first key in that order decides
    // the message; missing keys are named afterwards in declaration order.
    std::array<bool, 11> seen{};
    // Keys arrive in ascending order. A key matching no table entry is ignored, so extra members
    // are accepted.
    for (const auto& [key, member] : shell::members_by_key(value)) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].key != key) continue;
            if (auto read = table[i].read(*member, config); !read) return std::unexpected(read.error());
            seen[i] = true;
        }
    }
    // Missing keys are checked only after every present key has been read, in table order. An
    // object lacking both "mode" and "engine" reports "missing field `mode`".
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", table[i].key));
    return config;
}

PipelineConfig normalize_pipeline_config(PipelineConfig config) {
    auto url = trim_backend_url(config.backend_url);
    // A URL that trims to nothing, such as " / ", falls back to kDefaultBackendUrl.
    config.backend_url = url.empty() ? std::string(kDefaultBackendUrl) : std::string(url);

    config.source_lang = unicode_lower_case(trim_unicode_white_space(config.source_lang));
    config.target_lang = unicode_lower_case(trim_unicode_white_space(config.target_lang));
    // Languages are trimmed and lower-cased before these defaults apply. With source " EN " and an
    // empty target, the result is source "en" and target "fr".
    if (config.source_lang.empty()) config.source_lang = "fr";
    if (config.target_lang.empty()) config.target_lang = config.source_lang == "en" ? "fr" : "en";
    // The comparison runs after lower-casing, so "FR" and "fr" force Transcription even if
    // Translation was asked for.
    if (config.source_lang == config.target_lang) config.mode = PipelineMode::Transcription;

    if (is_blank(config.writing_tone)) config.writing_tone = "standard";
    if (is_blank(config.writing_format)) config.writing_format = "paragraph";
    // A timeout below 5000 is replaced by 45000, not raised to 5000: 4999 becomes 45000, while
    // 5000 stays.
    if (config.transcribe_timeout_ms < 5000) config.transcribe_timeout_ms = 45000;
    return config;
}

std::string write_pipeline_config_json(const PipelineConfig& config) {
    // Compact output with invalid UTF-8 replaced instead of thrown.
    return config_members(config).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json pipeline_config_to_stored_json(const PipelineConfig& config) {
    // Sorted keys make the stored value's key order independent of insertion order.
    return shell::with_sorted_keys(config_members(config));
}

SettingsStoreOpener settings_store_opener(shell::App app) {
    // The opener keeps its own copy of the App and opens the settings store again on each call.
    return [app]() mutable { return open_settings_store(app); };
}

std::expected<void, std::string> persist_pipeline_config(const SettingsStoreOpener& open_store,
                                                         const PipelineConfig& config) {
    auto store = open_store();
    if (!store) return std::unexpected("Failed to open settings store: " + store.error());
    // Building the value cannot fail for these member types; a failure would be a broken invariant,
    // reported with its own prefix rather than thrown across the command.
    Json stored;
    try {
        stored = pipeline_config_to_stored_json(config);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Config serialization failed: ") + error.what());
    }
    (*store)->set(std::string(kPipelineConfigKey), std::move(stored));
    if (auto saved = (*store)->save(); !saved)
        return std::unexpected("Failed to save settings store: " + saved.error());
    return {};
}

std::expected<void, std::string> persist_pipeline_config(shell::App& app, const PipelineConfig& config) {
    return persist_pipeline_config(settings_store_opener(app), config);
}

void load_saved_pipeline_config(PipelineManager& manager, const SettingsStoreOpener& open_store) {
    auto store = open_store();
    std::optional<Json> saved;
    // A store that fails to open is treated like a missing key: nothing is logged for it and the
    // config in force stays.
    if (store) saved = (*store)->get(kPipelineConfigKey);
    if (saved) {
        auto decoded = read_pipeline_config(*saved);
        if (!decoded) {
            // An undecodable saved value is only warned about; the config in force is kept, not
            // reset.
            shell::log::warn(log_target::orchestrator, "Ignoring invalid saved pipeline config: {}", decoded.error());
        } else {
            auto normalised = normalize_pipeline_config(std::move(*decoded));
            shell::log::info(log_target::orchestrator, "Pipeline engine: {} (loaded from settings.json)",
                             engine_debug_text(normalised.engine));
            manager.current_config.with([&](PipelineConfig& current) { current = std::move(normalised); });
        }
    }
    // Runs on every path, so the engine in force is logged even when nothing was loaded.
    manager.current_config.with([](const PipelineConfig& current) {
        shell::log::info(log_target::orchestrator, "Pipeline engine active: {}", engine_debug_text(current.engine));
    });
}

void load_saved_pipeline_config(shell::App& app) {
    auto manager = app.state<PipelineManager>();
    if (!manager) shell::log::fatal(manager.error());
    load_saved_pipeline_config(manager->get(), settings_store_opener(app));
}

}  // namespace tamberlo::orchestrator
