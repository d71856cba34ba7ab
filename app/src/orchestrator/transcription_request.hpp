#pragma once
// The native run's upload: POST <backendUrl>/api/transcribe with the WAV as a multipart form, decoded
// into the backend's answer. Blocks its (worker) thread; touches no shared state.
#include "pipeline_config.hpp"

#include <shell/capability.hpp>
#include <shell/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo::orchestrator {

struct BackendTranscribeResponse {
    shell::Json session_id;
    shell::Json transcription_id;
    std::string source_text;
    std::optional<std::string> translated_text;
    std::string mode;
};

// Strict decoding of an answer body: an object (or the five values as an array), every listed key at
// most once, unlisted keys ignored.
std::expected<BackendTranscribeResponse, std::string> parse_transcribe_response(std::string_view body);

// The query the endpoint receives ("source_lang=fr&target_lang=en&dictation_mode=true"), each key and
// value form-URL-encoded.
std::string transcription_query(const PipelineConfig& config);

// application/x-www-form-urlencoded: space as '+', bytes other than ASCII letters, digits and "*-._"
// percent-encoded.
std::string form_url_encode(std::string_view text);

// The standard reason phrase of an HTTP status code, or none.
std::optional<std::string_view> reason_phrase(long status);

// The time limit of the upload: the configured one, at least 5 s.
std::uint64_t transcription_time_limit_ms(const PipelineConfig& config);

// The bearer token is sent only to URLs inside `scope` (the HTTP fetch capability's URL scope).
std::expected<BackendTranscribeResponse, std::string> request_transcription(
    const PipelineConfig& config, std::string_view token, std::span<const std::uint8_t> wav,
    std::span<const shell::UrlScopeEntry> scope);

}  // namespace tamberlo::orchestrator
