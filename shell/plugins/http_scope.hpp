#pragma once
// The HTTP fetch plug-in's pure parts: the URL scope check on libcurl's own parsed URL, and the checks of
// the method and header lines a page asks for. Nothing here opens a connection.
#include "http_held.hpp"

#include <shell/capability.hpp>

#include <shell/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Curl_URL;  // libcurl's CURLU

namespace shell::plugins::http {

struct UrlHandleDeleter {
    void operator()(Curl_URL* url) const;
};
using UrlHandle = std::unique_ptr<Curl_URL, UrlHandleDeleter>;

// A URL that passed the scope. The handle is the one that was checked; the transfer connects with it
// (CURLOPT_CURLU), so the parser that decided is the parser that connects.
struct CheckedUrl {
    UrlHandle handle;
    std::string text;  // the parser's normalised form
};

// Parses `url` with libcurl and checks scheme, host (ASCII case-insensitive) and port against the scope.
// User info, control characters and every scheme but http and https are refused.
std::expected<CheckedUrl, std::string> check_url(std::string_view url, std::span<const UrlScopeEntry> scope);

// Browser rules: a token; the six standard methods upper-cased; CONNECT, TRACE and TRACK refused.
std::expected<std::string, std::string> normalise_method(std::string_view method);

// One request header as libcurl takes it ("name: value", or "name;" for an empty value). The value is a
// byte string carried in UTF-8 (code points up to U+00FF, sent as single bytes, as browsers do); CR, LF
// and NUL are refused. Surrounding spaces and tabs of the value are dropped.
std::expected<std::string, std::string> header_line(std::string_view name, std::string_view value);

// Headers that the transport owns (framing, connection); a page's value for them is ignored, as in a
// browser.
bool is_transport_header(std::string_view name);

// Response header bytes as a browser exposes them: every byte is one code point (U+0000..U+00FF).
std::string latin1_to_utf8(std::string_view bytes);

// Standard base64 with padding. Body bytes cross to the page this way, so it must keep up with
// loopback: GLib's and OpenSSL's encoders run at under 100 MB/s here, this table loop at over 1 GB/s.
std::string base64_encode(std::string_view bytes);

// One stretch of a request body: `size` bytes of `data` from `offset`, or, while `data` is empty, a piece
// the page sends after the request has started.
struct BodySegment {
    HeldData data;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// A request body as the stretches it is made of, in order, none of them copied: the bytes that came with
// the request, bytes held for the page, and pieces still to come (numbered from 0 in body order).
struct RequestBody {
    std::vector<BodySegment> segments;
    std::uint64_t size = 0;                   // the whole body, pieces to come included
    std::vector<std::size_t> piece_segments;  // piece k is segments[piece_segments[k]]

    // The bytes in one string; nothing while a piece has not come.
    std::optional<std::string> joined() const;
};

// What the page asked for with plugin:http|fetch, checked.
struct Request {
    std::string method;
    CheckedUrl url;
    std::vector<std::string> header_lines;  // ready for CURLOPT_HTTPHEADER, "Expect:" included
    RequestBody body;
    bool has_body = false;
};

// args: {method, url, headers: [[name, value], ...], body?: standard base64}.
std::expected<Request, std::string> parse_request(const Json& args, std::span<const UrlScopeEntry> scope);

// A fetch whose body came as the bridge's raw bytes: a 32-bit little-endian length, that many bytes of
// the request's JSON description (with "body": "" standing for the body), then the body itself. The body
// never goes through the JSON reader or a base64 text.
//
// The description may name bytes the native side holds for the calling window: "held": [[at, id], ...]
// puts held bytes `id` at offset `at` of the body's bytes as sent (offsets in order, none past the end).
// Without `held` (or for another window's numbers) such a request is refused.
//
// It may also declare pieces the page sends once the request has started (see parse_body_piece):
// "pieces": [[at, size], ...] puts piece k, of `size` bytes, at offset `at` of the bytes sent; at one
// offset, held bytes come before pieces. The transfer starts at once and sends each piece as it comes.
//
// The frame's bytes become the body's first stretches as they are: nothing is copied.
std::expected<Request, std::string> parse_framed_request(std::vector<std::uint8_t> frame,
                                                         std::span<const UrlScopeEntry> scope,
                                                         const HeldBytes* held = nullptr, std::string_view owner = {});

// A piece of a started request's body, as the page sends it: a 32-bit little-endian length, that many
// bytes of JSON {"rid": request id, "index": the piece's number}, then the piece's bytes.
struct BodyPiece {
    std::uint64_t rid = 0;
    std::size_t index = 0;
    BodySegment bytes;  // within the frame itself
};
std::expected<BodyPiece, std::string> parse_body_piece(std::vector<std::uint8_t> frame);

}  // namespace shell::plugins::http
