/*
 * Uploads a recording to the transcription backend with libcurl and turns the answer into a
 * BackendTranscribeResponse or an error text. request_transcription trims the backend URL and
 * checks it against the HTTP scope. It adds the query built by transcription_query and builds a
 * multipart form with the WAV and optional reformulation fields. It sends this with a bearer token
 * while on_header and on_body fill an Exchange. A 2xx body goes to parse_transcribe_response,
 * which accepts an object or a five-element array. Any other status becomes a message with its
 * reason phrase and the body decoded by its declared charset.
 */
#include "transcription_request.hpp"

#include "../args.hpp"

#include <plugins/http_scope.hpp>
#include <shell/input_limits.hpp>

#include <curl/curl.h>
#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace tamberlo::orchestrator {

namespace {

using shell::Json;

// Produces messages such as "invalid type: <description>, expected a string", with the description
// from args::describe.
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", args::describe(value), expected);
}

// The key order is also the array order and the index read_response_field switches on.
constexpr std::string_view kResponseType = "struct BackendTranscribeResponse";
constexpr std::array<std::string_view, 5> kResponseKeys{"session_id", "transcription_id", "source_text",
                                                        "translated_text", "mode"};

using FieldRead = std::expected<void, std::string>;

// Indexes 0 and 1 take any JSON value, 2 and 4 must be strings, and 3 may be null or a string. The
// default branch serves index 4, mode.
FieldRead read_response_field(std::size_t index, const Json& value, BackendTranscribeResponse& out) {
    switch (index) {
    case 0: out.session_id = value; return {};
    case 1: out.transcription_id = value; return {};
    case 2:
        if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
        out.source_text = value.get<std::string>();
        return {};
    case 3:
        if (value.is_null())
            out.translated_text.reset();
        else if (value.is_string())
            out.translated_text = value.get<std::string>();
        else
            return std::unexpected(invalid_type(value, "a string"));
        return {};
    default:
        if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
        out.mode = value.get<std::string>();
        return {};
    }
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the pages need only the rest.
std::string without_exception_tag(std::string_view what) {
    // Text that does not start with '[' or has no "] " after it is returned whole.
    if (!what.empty() && what.front() == '[') {
        auto end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// One deleter type serves all three libcurl resource kinds through its overloads, so each
// unique_ptr below frees with the matching call.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What arrives while the transfer runs.
struct Exchange {
    std::string body;
    long status = 0;
    std::string content_type;
    bool headers_complete = false;  // the final (non-1xx) answer's headers have all arrived
};

// Appends every chunk to the body. Returning the full byte count tells libcurl all of it was
// taken; any other count would abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

// Folds only ASCII letters, which is enough for header names.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return g_ascii_tolower(a) == g_ascii_tolower(b);
           });
}

// Called once per header line, with the line end still attached. The status is read from the three
// characters after the first space, so "HTTP/1.1 404 Not Found" gives 404 and "HTTP/2 200" gives
// 200. A new status line drops the Content-Type of the block before it. The blank line ending a
// block marks completion only when its status is 200 or above, so a "100 Continue" block does not
// count.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        exchange.status =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        exchange.content_type.clear();
    } else if (line.empty()) {
        if (exchange.status >= 200) exchange.headers_complete = true;
    } else if (starts_with_ignoring_case(line, "content-type:")) {
        // 13 is the length of "content-type:".
        auto value = line.substr(13);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        exchange.content_type = std::string(value);
    }
    return size * count;
}

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string charset_of(std::string_view content_type) {
    std::string lowered(content_type);
    for (char& c : lowered) c = g_ascii_tolower(c);
    auto at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    // 8 is the length of "charset=". For example, text/plain; Charset="ISO-8859-1" is lowered, the
    // opening quote is dropped, and the value stops at the closing quote, giving iso-8859-1.
    auto value = std::string_view(lowered).substr(at + 8);
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    auto end = value.find_first_of("\"; \t");
    return std::string(value.substr(0, end));
}

std::string utf8_with_replacement(std::string_view bytes) {
    // g_utf8_make_valid replaces invalid sequences with U+FFFD; a null result gives an empty
    // string.
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())),
                                                    g_free);
    return valid ? std::string(valid.get()) : std::string();
}

// An error body as text, by the charset the answer declares (UTF-8 when none or unknown).
std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
    auto charset = charset_of(content_type);
    // Only a declared charset other than UTF-8 is converted. If g_convert fails, because the
    // charset is unknown or the bytes are bad, the body is read as UTF-8 with replacement.
    if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
        gsize written = 0;
        GError* error = nullptr;
        gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset.c_str(), nullptr,
                                     &written, &error);
        if (converted) {
            std::string text(converted, written);
            g_free(converted);
            // The converted text is checked again, so the result is always valid UTF-8.
            return utf8_with_replacement(text);
        }
        g_clear_error(&error);
    }
    return utf8_with_replacement(bytes);
}

std::string curl_description(CURLcode code, const char* error_buffer) {
    // Adds libcurl's detailed message when it filled the error buffer; otherwise only the code's
    // general text is used.
    if (error_buffer && error_buffer[0]) return fmt::format("{}: {}", curl_easy_strerror(code), error_buffer);
    return curl_easy_strerror(code);
}

}  // namespace

// The depth check runs before parsing so deeply nested input is refused early. The callback
// records the first repeated listed key of the top-level object. Repeats of keys the response does
// not use are ignored.
std::expected<BackendTranscribeResponse, std::string> parse_transcribe_response(std::string_view body) {
    std::optional<std::string> duplicate;
    std::set<std::string> seen;
    // The DOM keeps the last of two equal keys silently; the answer must name each field once.
    Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !duplicate) {
            auto key = parsed.get<std::string>();
            bool listed = std::find(kResponseKeys.begin(), kResponseKeys.end(), key) != kResponseKeys.end();
            if (listed && !seen.insert(key).second) duplicate = key;
        }
        return true;
    };
    if (auto depth = shell::check_json_depth(body); !depth) return std::unexpected(depth.error());
    Json value;
    try {
        value = Json::parse(body.begin(), body.end(), watch);
    } catch (const Json::exception& error) {
        return std::unexpected(without_exception_tag(error.what()));
    }

    BackendTranscribeResponse response;
    // The array form must hold exactly five values in key order. Four elements give "invalid
    // length 4, expected struct BackendTranscribeResponse with 5 elements", and six give "invalid
    // length 6, expected fewer elements in array". The duplicate check does not apply to this
    // form.
    if (value.is_array()) {
        for (std::size_t i = 0; i < kResponseKeys.size(); ++i) {
            if (i >= value.size())
                return std::unexpected(fmt::format("invalid length {}, expected {} with 5 elements", i, kResponseType));
            if (auto read = read_response_field(i, value[i], response); !read) return std::unexpected(read.error());
        }
        if (value.size() > kResponseKeys.size())
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        return response;
    }
    // Any other JSON type, such as a string or number, is refused with the response type named.
    if (!value.is_object()) return std::unexpected(invalid_type(value, kResponseType));
    if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    std::array<bool, 5> present{};
    // Keys not in kResponseKeys are ignored.
    for (const auto& [key, member] : shell::members_by_key(value)) {
        for (std::size_t i = 0; i < kResponseKeys.size(); ++i) {
            if (kResponseKeys[i] != key) continue;
            if (auto read = read_response_field(i, *member, response); !read) return std::unexpected(read.error());
            present[i] = true;
        }
    }
    // Only translated_text may be absent; it then stays an empty optional, which
    // run_transcription_job treats as having no translation.
    for (std::size_t i = 0; i < kResponseKeys.size(); ++i)
        if (!present[i] && kResponseKeys[i] != "translated_text")
            return std::unexpected(fmt::format("missing field `{}`", kResponseKeys[i]));
    return response;
}

// Keeps ASCII letters, digits and * - . _ as they are, turns a space into '+', and writes every
// other byte as %XX in upper-case hex. For example, "en US/é" gives "en+US%2F%C3%A9".
std::string form_url_encode(std::string_view text) {
    std::string encoded;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            encoded += c;
        else if (c == ' ')
            encoded += '+';
        else
            encoded += fmt::format("%{:02X}", byte);
    }
    return encoded;
}

// source_lang is always sent. target_lang is sent only in Translation mode when it differs from
// the source. For example, fr to en with dictation on gives
// "source_lang=fr&target_lang=en&dictation_mode=true".
std::string transcription_query(const PipelineConfig& config) {
    std::string query;
    auto append = [&](std::string_view key, std::string_view value) {
        if (!query.empty()) query += '&';
        query += form_url_encode(key) + '=' + form_url_encode(value);
    };
    append("source_lang", config.source_lang);
    if (config.mode == PipelineMode::Translation && config.target_lang != config.source_lang)
        append("target_lang", config.target_lang);
    if (config.dictation_mode) append("dictation_mode", "true");
    return query;
}

// A linear search of a short table. An unlisted status gives nullopt, which request_transcription
// shows as "<unknown status code>".
std::optional<std::string_view> reason_phrase(long status) {
    static constexpr std::pair<long, std::string_view> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return phrase;
    return std::nullopt;
}

std::uint64_t transcription_time_limit_ms(const PipelineConfig& config) {
    // Has a floor of 5000 ms: a setting of 2000 gives 5000, and 30000 stays 30000.
    return std::max<std::uint64_t>(config.transcribe_timeout_ms, 5000);
}

std::expected<BackendTranscribeResponse, std::string> request_transcription(
    const PipelineConfig& config, std::string_view token, std::span<const std::uint8_t> wav,
    std::span<const shell::UrlScopeEntry> scope) {
    namespace http = shell::plugins::http;
    auto base = trim_backend_url(config.backend_url);
    // An empty URL after trimming is refused before any parsing.
    if (base.empty()) return std::unexpected(std::string("backendUrl is empty"));

    // The scope check parses the URL with the parser that connects; a URL outside the scope never
    // receives the token.
    auto url = http::check_url(std::string(base) + "/api/transcribe", scope);
    if (!url) return std::unexpected("Invalid backend URL: " + url.error());
    // The query is appended to the parsed URL's text and the result parsed again: libcurl's query
    // setter would rewrite the percent-escapes in lower case.
    curl_url_set(url->handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    char* existing = nullptr;
    bool has_query =
        curl_url_get(url->handle.get(), CURLUPART_QUERY, &existing, 0) == CURLUE_OK && existing && existing[0];
    curl_free(existing);
    char* parsed_text = nullptr;
    if (auto rc = curl_url_get(url->handle.get(), CURLUPART_URL, &parsed_text, 0); rc != CURLUE_OK)
        return std::unexpected(std::string("Invalid backend URL: ") + curl_url_strerror(rc));
    std::string with_query = std::string(parsed_text) + (has_query ? "&" : "?") + transcription_query(config);
    curl_free(parsed_text);
    // The URL with the query is checked against the scope again, and that parsed handle is the one
    // libcurl connects to.
    url = http::check_url(with_query, scope);
    if (!url) return std::unexpected("Invalid backend URL: " + url.error());

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("Cannot create HTTP client: libcurl could not create a handle"));
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_mime, CurlDeleter> form(curl_mime_init(curl.get()));
    if (!form) return std::unexpected(std::string("Cannot create HTTP client: libcurl could not create a form"));
    curl_mimepart* audio = curl_mime_addpart(form.get());
    curl_mime_name(audio, "audio");
    curl_mime_data(audio, reinterpret_cast<const char*>(wav.data()), wav.size());
    curl_mime_filename(audio, "recording.wav");
    if (curl_mime_type(audio, "audio/wav") != CURLE_OK)
        return std::unexpected(std::string("Invalid WAV mime: audio/wav"));
    // The reformulation fields are sent only when auto_reformulate is on; tone and format go with
    // it even when they are empty.
    if (config.auto_reformulate) {
        for (auto [name, value] : {std::pair<const char*, std::string_view>{"auto_reformulate", "true"},
                                   {"tone", config.writing_tone},
                                   {"format", config.writing_format}}) {
            curl_mimepart* part = curl_mime_addpart(form.get());
            curl_mime_name(part, name);
            curl_mime_data(part, value.data(), value.size());
        }
    }

    // A token with CR, LF or NUL would split the header: refused before anything is sent.
    auto authorization = http::header_line("Authorization", "Bearer " + std::string(token));
    if (!authorization) return std::unexpected("Transcription request failed: " + authorization.error());
    curl_slist* headers = curl_slist_append(nullptr, authorization->c_str());
    // Large bodies would otherwise wait a second for a "100 Continue" that many servers never send.
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, CurlDeleter> header_list(headers);

    Exchange exchange;
    CURL* handle = curl.get();
    // The transfer runs on a worker thread, so libcurl must not use signals for its timeout.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    // The handle passed to libcurl is the one the scope check returned, so the connection goes to
    // exactly the checked URL.
    curl_easy_setopt(handle, CURLOPT_CURLU, url->handle.get());
    // Only http and https are allowed, and redirects are not followed. A 3xx answer therefore ends
    // as a backend error, and the token is not sent to the redirect target.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    // The limit covers the whole transfer, upload and answer included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(transcription_time_limit_ms(config)));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);

    CURLcode result = curl_easy_perform(handle);
    // A transport failure before the final headers is reported as a failed request. After them the
    // status is known and is reported as the backend's answer.
    if (result != CURLE_OK && !exchange.headers_complete)
        return std::unexpected("Transcription request failed: " + curl_description(result, error_buffer));
    long status = exchange.status;
    // After a complete transfer, libcurl's own response code replaces the one parsed from the
    // header lines.
    if (result == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

    if (status >= 200 && status <= 299) {
        // A 2xx answer whose body was cut short, for example by the timeout, is not parsed.
        if (result != CURLE_OK)
            return std::unexpected("Invalid transcription response payload: " + curl_description(result, error_buffer));
        auto response = parse_transcribe_response(exchange.body);
        if (!response) return std::unexpected("Invalid transcription response payload: " + response.error());
        return response;
    }
    // The body is shown only when the transfer finished. For example, a 503 cut off by the timeout
    // gives "Transcription backend error (503 Service Unavailable): <no body>".
    std::string text = result == CURLE_OK ? decode_body_text(exchange.body, exchange.content_type) : "<no body>";
    auto phrase = reason_phrase(status);
    return std::unexpected(fmt::format("Transcription backend error ({} {}): {}", status,
                                       phrase ? *phrase : "<unknown status code>", text));
}

}  // namespace tamberlo::orchestrator
