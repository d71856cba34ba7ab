#pragma once
// The dictation settings as the native side needs them: the type with its defaults, its strict reader,
// its normalisation, its JSON forms, and its persistence under "pipeline_config" of the settings file.
#include <shell/app.hpp>
#include <shell/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell::plugins {
class Store;
}

namespace tamberlo::orchestrator {

class PipelineManager;

// Where the native upload goes when nothing else is configured.
inline constexpr std::string_view kDefaultBackendUrl = "https://api.tamberlo.app";
inline constexpr std::string_view kPipelineConfigKey = "pipeline_config";

enum class PipelineMode : std::uint8_t { Transcription = 0, Translation = 1 };
enum class PipelineEngine : std::uint8_t { Legacy = 0, Native = 1 };

std::string_view mode_text(PipelineMode mode);              // "transcription" / "translation"
std::string_view engine_text(PipelineEngine engine);        // "legacy" / "native"
std::string_view engine_debug_text(PipelineEngine engine);  // "Legacy" / "Native", for log records

// Field order is the declaration order of the JSON forms; each JSON key is the camelCase of the name.
struct PipelineConfig {
    std::string backend_url = std::string(kDefaultBackendUrl);
    std::string source_lang = "fr";
    std::string target_lang = "en";
    PipelineMode mode = PipelineMode::Transcription;
    bool dictation_mode = false;
    bool auto_reformulate = false;
    std::string writing_tone = "standard";
    std::string writing_format = "paragraph";
    PipelineEngine engine = PipelineEngine::Legacy;
    bool fallback_to_legacy = true;
    std::uint64_t transcribe_timeout_ms = 45000;

    bool operator==(const PipelineConfig&) const = default;
};

// The one reader for the stored value and the command argument: an object with all eleven keys (or an
// array of the eleven values in declaration order), exact types, nothing normalised. The error is the
// JSON layer's message ("missing field `mode`", "unknown variant `Legacy`, expected ...").
std::expected<PipelineConfig, std::string> read_pipeline_config(const shell::Json& value);

// The base of the upload's URL: surrounding white space and any trailing mix of white space and
// slashes removed (empty when nothing else is left).
std::string_view trim_backend_url(std::string_view url);

// Pure: trims, lower-cases and fills in what the rest of the pipeline relies on.
PipelineConfig normalize_pipeline_config(PipelineConfig config);

// The object "pipeline_get_config" answers, keys in declaration order, as compact JSON text.
std::string write_pipeline_config_json(const PipelineConfig& config);
// The same members as an in-memory JSON value, as stored: keys in ascending byte order.
shell::Json pipeline_config_to_stored_json(const PipelineConfig& config);

// Where the settings file comes from: the application's store in production, any store in tests.
using SettingsStoreOpener = std::function<std::expected<std::shared_ptr<shell::plugins::Store>, std::string>()>;
SettingsStoreOpener settings_store_opener(shell::App app);

// Writes the value unchanged under "pipeline_config" and saves the file. No log record.
std::expected<void, std::string> persist_pipeline_config(const SettingsStoreOpener& open_store,
                                                         const PipelineConfig& config);
std::expected<void, std::string> persist_pipeline_config(shell::App& app, const PipelineConfig& config);

// Puts the saved configuration (normalised) in force, or keeps the one in force; logs the engine.
void load_saved_pipeline_config(PipelineManager& manager, const SettingsStoreOpener& open_store);
void load_saved_pipeline_config(shell::App& app);

}  // namespace tamberlo::orchestrator
