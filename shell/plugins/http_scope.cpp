/*
 * Turns a page's fetch arguments into a checked Request. check_url parses the URL with libcurl's
 * URL API and admits only http or https URLs whose scheme, host and port match a scope entry.
 * Methods and headers are checked and turned into libcurl header lines, and a base64 body is
 * decoded. parse_framed_request reads a frame made of a little-endian length, a JSON description
 * and raw body bytes. It splices in held bytes and empty places for pieces still to come, then
 * passes the description to parse_request; parse_body_piece reads the frames that fill those
 * places.
 */
#include "http_scope.hpp"
#include "curl_loader.hpp"
#include "text.hpp"

#include <shell/input_limits.hpp>

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

namespace shell::plugins::http {

// Lets UrlHandle own a parsed URL and free it through libcurl.
void UrlHandleDeleter::operator()(Curl_URL* url) const { curl_url_cleanup(url); }

namespace {

// Folds only A to Z, with no locale, so bytes above 0x7f are compared as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A part of a parsed URL, or nothing when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    // libcurl answers an error code when the URL lacks the part; that, or a null text, gives
    // nullopt. The text is allocated by libcurl, hence curl_free after the copy.
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

bool is_token_char(unsigned char c) {
    static constexpr std::string_view kSeparators = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSeparators.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // Empty text is no token, so an empty method or header name is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

// UTF-8 text whose code points are all below U+0100, as the bytes they stand for.
std::expected<std::string, std::string> byte_string(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // Only the lead bytes C2 and C3, followed by a continuation byte, encode U+0080 to U+00FF.
        // Any other byte of 0x80 or more is refused, and so is a lead byte at the very end.
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xc0) == 0x80) {
            // For "é", C3 A9 gives ((0xC3 & 0x1f) << 6) | (0xA9 & 0x3f) = 0xC0 | 0x29 = 0xE9.
            bytes.push_back(static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f)));
            ++i;
        } else {
            return std::unexpected(std::string("a header value may hold only characters up to U+00FF"));
        }
    }
    return bytes;
}

}  // namespace

std::expected<CheckedUrl, std::string> check_url(std::string_view url, std::span<const UrlScopeEntry> scope) {
    const std::string text(url);
    // Every refusal quotes the page's own input.
    auto refused = [&text](std::string_view why) {
        return std::unexpected("url not allowed (" + std::string(why) + "): " + quote_input(text));
    };
    if (text.empty()) return refused("empty");
    // Browsers drop tabs and newlines from URLs silently; a URL that carries them here is not what the
    // page meant to send, and a raw CR/LF must never reach a request line.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            // The test covers every byte up to and including space, plus DEL, so NUL and a plain
            // space are refused as well.
            return byte <= 0x20 || byte == 0x7f;
        }))
        return refused("control character or space");

    UrlHandle handle(curl_url());
    if (!handle) {
        // A null handle means curl_url failed. If loading libcurl reports an error, that error is
        // answered; otherwise the failure is taken for lack of memory.
        if (auto loaded = curl::load(); !loaded) return std::unexpected(loaded.error());
        return std::unexpected(std::string("out of memory"));
    }
    // With no flags libcurl guesses no scheme, so a URL without one fails here.
    if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return refused(curl_url_strerror(rc));

    // value_or("") lets a URL with no scheme fall through to the scheme refusal.
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
    if (scheme != "http" && scheme != "https") return refused("scheme " + quote_input(scheme));
    // Any user info, even empty, is a second host-like name in the URL that a prefix reader could take
    // for the host; nothing in scope needs it.
    if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD) ||
        url_part(handle.get(), CURLUPART_OPTIONS))
        return refused("user info");
    auto host = url_part(handle.get(), CURLUPART_HOST);
    if (!host || host->empty()) return refused("no host");
    auto port_text = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    int port = -1;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);

    bool allowed = std::any_of(scope.begin(), scope.end(), [&](const UrlScopeEntry& entry) {
        // The scheme is compared exactly and the host ignoring ASCII case; an entry with no port
        // admits any port.
        return entry.scheme == scheme && equal_ignoring_ascii_case(entry.host, *host) &&
               (!entry.port || *entry.port == port);
    });
    if (!allowed) return refused("outside the fetch scope");
    // The request carries libcurl's own re-serialised form of the URL. If libcurl cannot give it
    // back, the input is used as it was.
    auto normalised = url_part(handle.get(), CURLUPART_URL).value_or(text);
    return CheckedUrl{std::move(handle), std::move(normalised)};
}

std::expected<std::string, std::string> normalise_method(std::string_view method) {
    if (!is_token(method)) return std::unexpected("invalid method: " + quote_input(method));
    static constexpr std::array<std::string_view, 6> kStandard = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
    static constexpr std::array<std::string_view, 3> kForbidden = {"CONNECT", "TRACE", "TRACK"};
    // Forbidden names are checked first and ignoring case, so "connect" is refused too.
    for (auto name : kForbidden)
        if (equal_ignoring_ascii_case(method, name)) return std::unexpected("forbidden method: " + quote_input(method));
    for (auto name : kStandard)
        if (equal_ignoring_ascii_case(method, name)) return std::string(name);
    return std::string(method);
}

std::expected<std::string, std::string> header_line(std::string_view name, std::string_view value) {
    if (!is_token(name)) return std::unexpected("invalid header name: " + quote_input(name));
    // Spaces and tabs at both ends are trimmed before the text becomes bytes, so "  x " gives
    // "Name: x".
    auto bytes = byte_string(shell::text::trim_spaces_and_tabs(value));
    if (!bytes) return std::unexpected(bytes.error() + " (" + quote_input(name) + ")");
    // The explicit length 3 keeps the NUL in the search set; a view built from the literal alone
    // would stop before it.
    if (bytes->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::unexpected("invalid header value for " + quote_input(name) + ": CR, LF or NUL");
    // libcurl reads "name:" as "remove this header"; "name;" sends it with an empty value.
    if (bytes->empty()) return std::string(name) + ";";
    return std::string(name) + ": " + *bytes;
}

bool is_transport_header(std::string_view name) {
    // Headers libcurl writes itself. Names are compared ignoring ASCII case, so "Content-Length"
    // matches.
    static constexpr std::array<std::string_view, 9> kOwned = {"connection", "content-length",    "expect",
                                                               "host",       "keep-alive",        "te",
                                                               "trailer",    "transfer-encoding", "upgrade"};
    return std::any_of(kOwned.begin(), kOwned.end(),
                       [&](std::string_view owned) { return equal_ignoring_ascii_case(name, owned); });
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            // Each byte of 0x80 or more becomes two: 0xE9 becomes C3 A9, the reverse of
            // byte_string.
            text.push_back(static_cast<char>(0xc0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
        }
    }
    return text;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The output length is rounded up to whole groups of four and filled with '=' ahead of time,
    // so padding needs no writes: 4 bytes give 8 characters, the last two '='.
    std::string text((bytes.size() + 2) / 3 * 4, '=');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = text.data();
    std::size_t i = 0;
    // Only whole 3-byte groups; writing i + 2 < size rather than subtracting from the size cannot
    // wrap below zero when the input is short.
    for (; i + 2 < bytes.size(); i += 3, out += 4) {
        const unsigned group = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = kAlphabet[(group >> 6) & 63];
        out[3] = kAlphabet[group & 63];
    }
    // One or two bytes are left over. "M" gives group 0x4D0000, so out[0] = 19 ('T') and out[1] =
    // 16 ('Q'), and the preset padding makes "TQ==".
    if (const auto rest = bytes.size() - i; rest > 0) {
        const unsigned group = (unsigned{in[i]} << 16) | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        if (rest == 2) out[2] = kAlphabet[(group >> 6) & 63];
    }
    return text;
}

std::expected<Request, std::string> parse_request(const Json& args, std::span<const UrlScopeEntry> scope) {
    if (!args.is_object()) return std::unexpected(std::string("fetch needs an object argument"));
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return std::unexpected(std::string("fetch needs a url"));
    // The scope comes first: a refused URL is refused whatever else the request holds.
    auto checked = check_url(url->get_ref<const std::string&>(), scope);
    if (!checked) return std::unexpected(checked.error());

    Request request;
    request.url = std::move(*checked);
    // A missing method means GET; a method that is present but not a string is refused.
    auto method = args.value("method", Json("GET"));
    if (!method.is_string()) return std::unexpected(std::string("the method must be a string"));
    auto normalised = normalise_method(method.get_ref<const std::string&>());
    if (!normalised) return std::unexpected(normalised.error());
    request.method = std::move(*normalised);

    bool has_content_type = false;
    // A null headers field counts as none.
    if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array()) return std::unexpected(std::string("headers must be a list of [name, value]"));
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return std::unexpected(std::string("headers must be a list of [name, value]"));
            const auto& name = pair[0].get_ref<const std::string&>();
            auto line = header_line(name, pair[1].get_ref<const std::string&>());
            if (!line) return std::unexpected(line.error());
            // Transport headers are checked first and dropped afterwards, so a malformed one still
            // refuses the whole request.
            if (is_transport_header(name)) continue;
            if (equal_ignoring_ascii_case(name, "content-type")) has_content_type = true;
            request.header_lines.push_back(std::move(*line));
        }
    }

    if (auto body = args.find("body"); body != args.end() && !body->is_null()) {
        // A body that is not a string also yields nullopt, and so gets the same refusal as bad
        // base64.
        auto decoded =
            body->is_string() ? shell::text::decode_padded_base64(body->get_ref<const std::string&>()) : std::nullopt;
        if (!decoded) return std::unexpected(std::string("the body must be standard base64"));
        // This checks the normalised method, so "get" with a body is refused too. Bad base64 is
        // reported before this.
        if (request.method == "GET" || request.method == "HEAD")
            return std::unexpected("a " + request.method + " request cannot have a body");
        const auto size = decoded->size();
        request.body.size = size;
        // An empty body still sets has_body, but adds no segment.
        if (size > 0)
            request.body.segments.push_back(
                {std::make_shared<const std::vector<std::uint8_t>>(std::move(*decoded)), 0, size});
        request.has_body = true;
    }

    // Without these libcurl would add headers of its own: a form content type to every POST and PUT, a
    // body-less one included, and "Expect: 100-continue" to bodies over 1 MiB, which stalls a second
    // against servers that never answer 100.
    if (!has_content_type) request.header_lines.emplace_back("Content-Type:");
    request.header_lines.emplace_back("Expect:");
    return request;
}

std::optional<std::string> RequestBody::joined() const {
    std::string bytes;
    bytes.reserve(size);
    for (const auto& segment : segments) {
        // A segment with no data, as parse_framed_request leaves for a piece still to come, means
        // the body cannot be joined yet.
        if (!segment.data) return std::nullopt;
        bytes.append(reinterpret_cast<const char*>(segment.data->data()) + segment.offset, segment.size);
    }
    return bytes;
}

namespace {

// A frame's JSON description, read, and where the bytes after it begin.
struct FrameHead {
    Json description;
    std::size_t tail = 0;
};

std::expected<FrameHead, std::string> read_frame_head(std::span<const std::uint8_t> bytes, std::string_view what) {
    const std::string prefix(what);
    if (bytes.size() < 4) return std::unexpected(prefix + ": the framed request is cut short");
    // The description's length is a little-endian 32-bit number: bytes 05 00 00 00 give 5.
    const std::size_t head_length =
        std::size_t(bytes[0]) | std::size_t(bytes[1]) << 8 | std::size_t(bytes[2]) << 16 | std::size_t(bytes[3]) << 24;
    // Compared against size - 4 rather than adding 4 to the length; size is at least 4 here, so
    // neither side can wrap.
    if (head_length > bytes.size() - 4) return std::unexpected(prefix + ": the framed request is cut short");
    const auto* head_begin = reinterpret_cast<const char*>(bytes.data()) + 4;
    // Nesting depth is checked on the raw text before the parser ever sees it.
    if (auto depth = check_json_depth(std::string_view(head_begin, head_length)); !depth)
        return std::unexpected(prefix + ": the framed request's description is " + depth.error());
    // Parsing with exceptions turned off marks bad JSON as discarded instead of throwing.
    auto head = Json::parse(head_begin, head_begin + head_length, nullptr, false);
    if (head.is_discarded() || !head.is_object())
        return std::unexpected(prefix + ": the framed request has no valid description");
    return FrameHead{std::move(head), 4 + head_length};
}

bool is_pair_of_unsigned(const Json& part) {
    return part.is_array() && part.size() == 2 && part[0].is_number_unsigned() && part[1].is_number_unsigned();
}

// Far beyond any body a page sends, and small enough that sums of sizes never overflow.
constexpr std::uint64_t kLargestBodySize = std::uint64_t{1} << 52;

}  // namespace

std::expected<Request, std::string> parse_framed_request(std::vector<std::uint8_t> frame,
                                                         std::span<const UrlScopeEntry> scope, const HeldBytes* held,
                                                         std::string_view owner) {
    auto frame_head = read_frame_head(frame, "fetch");
    if (!frame_head) return std::unexpected(frame_head.error());
    auto& head = frame_head->description;
    auto body = head.find("body");
    // The body must be present and an empty string. The real bytes are the frame's tail, and they
    // are built into the body below.
    if (body == head.end() || !body->is_string() || !body->get_ref<const std::string&>().empty())
        return std::unexpected(std::string("fetch: the framed request must describe its body as \"\""));
    // Bytes after the description: the body bytes the page sent in this frame.
    const std::size_t sent = frame.size() - frame_head->tail;

    // What goes between the bytes sent, by offset in them: held bytes (looked up before the request is
    // checked, so that naming bytes one does not hold fails the same way whatever the rest of the
    // request is), then pieces to come.
    struct Insert {
        std::size_t at;
        HeldData data;  // empty for a piece to come
        std::size_t size;
    };
    std::vector<Insert> held_inserts;
    std::vector<Insert> piece_inserts;
    std::uint64_t total = sent;
    if (auto parts = head.find("held"); parts != head.end()) {
        if (!parts->is_array()) return std::unexpected(std::string("fetch: \"held\" must be a list of [offset, id]"));
        std::size_t last = 0;
        for (const auto& part : *parts) {
            if (!is_pair_of_unsigned(part))
                return std::unexpected(std::string("fetch: \"held\" must be a list of [offset, id]"));
            const auto at = part[0].get<std::uint64_t>();
            // Offsets must not decrease and may equal sent (the end of the body). Parts at the
            // same offset keep their list order.
            if (at < last || at > sent)
                return std::unexpected(std::string("fetch: the held parts' offsets are out of order or past the body"));
            if (!held) return std::unexpected(std::string("fetch: this request cannot name held bytes"));
            // The lookup passes the owner, so another window's number fails exactly as an unknown
            // one does.
            auto data = held->find(part[1].get<std::uint64_t>(), owner);
            if (!data) return std::unexpected("fetch: " + data.error());
            const auto size = (*data)->size();
            total += size;
            held_inserts.push_back({static_cast<std::size_t>(at), std::move(*data), size});
            last = static_cast<std::size_t>(at);
        }
        head.erase("held");
    }
    if (auto parts = head.find("pieces"); parts != head.end()) {
        if (!parts->is_array())
            return std::unexpected(std::string("fetch: \"pieces\" must be a list of [offset, size]"));
        std::size_t last = 0;
        for (const auto& part : *parts) {
            if (!is_pair_of_unsigned(part))
                return std::unexpected(std::string("fetch: \"pieces\" must be a list of [offset, size]"));
            const auto at = part[0].get<std::uint64_t>();
            const auto size = part[1].get<std::uint64_t>();
            if (at < last || at > sent)
                return std::unexpected(std::string("fetch: the pieces' offsets are out of order or past the body"));
            // Every place held for a piece has at least one byte.
            if (size == 0) return std::unexpected(std::string("fetch: a piece must have at least one byte"));
            // total is tested first, so the subtraction cannot wrap. With total = 2^52 - 10, a
            // size of 11 is refused and a size of 10 is taken.
            if (total > kLargestBodySize || size > kLargestBodySize - total)
                return std::unexpected("fetch: the body would be over " + std::to_string(kLargestBodySize) + " bytes");
            total += size;
            piece_inserts.push_back({static_cast<std::size_t>(at), nullptr, static_cast<std::size_t>(size)});
            last = static_cast<std::size_t>(at);
        }
        head.erase("pieces");
    }
    auto request = parse_request(head, scope);
    if (!request) return request;

    auto& out = request->body;
    // Replaces the empty body's size that parse_request set.
    out.size = total;
    // The frame moves into one shared buffer; every segment of sent bytes points into it at base +
    // from, with nothing copied.
    const auto whole = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame));
    const std::size_t base = frame_head->tail;
    std::size_t from = 0;
    auto send_up_to = [&](std::size_t at) {
        // Empty gaps between two inserts add no segment.
        if (at > from) out.segments.push_back({whole, base + from, at - from});
        from = at;
    };
    auto next_held = held_inserts.begin();
    auto next_piece = piece_inserts.begin();
    // Merges the two lists by offset, held bytes first when offsets tie. With sent = 10, held [[4,
    // h]] for a 3-byte h, and pieces [[4, 5]], the body becomes frame bytes 0..4, h, a 5-byte
    // piece place, and frame bytes 4..10: 18 bytes in all, with piece_segments = [2].
    while (next_held != held_inserts.end() || next_piece != piece_inserts.end()) {
        const bool held_first =
            next_piece == piece_inserts.end() || (next_held != held_inserts.end() && next_held->at <= next_piece->at);
        auto& insert = held_first ? *next_held++ : *next_piece++;
        send_up_to(insert.at);
        // The place's index is recorded before it is pushed, so it equals the current segment
        // count.
        if (!insert.data) out.piece_segments.push_back(out.segments.size());
        // Empty held bytes add no segment; a piece's place is always kept, even with no data.
        if (insert.size > 0 || !insert.data) out.segments.push_back({std::move(insert.data), 0, insert.size});
    }
    send_up_to(sent);
    return request;
}

std::expected<BodyPiece, std::string> parse_body_piece(std::vector<std::uint8_t> frame) {
    auto frame_head = read_frame_head(frame, "fetch_piece");
    if (!frame_head) return std::unexpected(frame_head.error());
    const auto& head = frame_head->description;
    auto rid = head.find("rid");
    auto index = head.find("index");
    if (rid == head.end() || !rid->is_number_unsigned() || index == head.end() || !index->is_number_unsigned())
        return std::unexpected(std::string("fetch_piece: the piece needs its request id (rid) and number (index)"));
    BodyPiece piece;
    piece.rid = rid->get<std::uint64_t>();
    // An index too large for size_t is clamped to SIZE_MAX rather than wrapped, which can turn it
    // into another index.
    piece.index = static_cast<std::size_t>(std::min<std::uint64_t>(index->get<std::uint64_t>(), SIZE_MAX));
    const std::size_t size = frame.size() - frame_head->tail;
    // The piece's bytes point into the frame just past its description, with nothing copied.
    piece.bytes = {std::make_shared<const std::vector<std::uint8_t>>(std::move(frame)), frame_head->tail, size};
    return piece;
}

}  // namespace shell::plugins::http
