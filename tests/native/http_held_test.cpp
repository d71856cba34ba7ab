// Held bytes and the fetch bodies that name them: a page can send bytes the native side holds for its
// window, never another window's, never released ones, never anything else.
#include <plugins/http_held.hpp>
#include <plugins/http_scope.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using shell::plugins::http::HeldBytes;
using shell::plugins::http::parse_framed_request;

// Copies the characters as bytes with no terminator, so expected bodies compare byte for byte.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The page's frame: [u32 LE head length][head JSON][the bytes sent].
std::vector<std::uint8_t> frame(const nlohmann::json& head, std::string_view sent) {
    // The length goes in as four bytes, least significant first, so a head of 300 bytes gives
    // 0x2C, 0x01, 0, 0. The receiver reads that many bytes of JSON and takes everything after them
    // as the sent bytes, which may be empty.
    const auto text = head.dump();
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(text.size() >> (8 * i));
    framed += text;
    framed += sent;
    return {framed.begin(), framed.end()};
}

// Builds a POST head to an address inside the test scope, with an empty inline body. A null held
// list leaves the "held" key out altogether, so the request names no held bytes.
nlohmann::json post_head(nlohmann::json held) {
    nlohmann::json head = {
        {"method", "POST"}, {"url", "http://localhost:8080/up"}, {"headers", nlohmann::json::array()}, {"body", ""}};
    if (!held.is_null()) head["held"] = std::move(held);
    return head;
}

// Allows plain http to localhost at any port. Every request in these tests targets that address
// unless a case changes the URL on purpose.
const std::vector<shell::UrlScopeEntry> kScope{{"http", "localhost", std::nullopt}};

// Bytes are keyed by number and by the window that held them. Lookup and release by any other
// window fail without touching them, and a second release fails. A released number stays retired
// even after the store is empty.
TEST(HeldBytes, OnlyTheHoldingWindowFindsThemUntilReleased) {
    HeldBytes held;
    const auto id = held.hold("main", bytes_of("RIFF"));
    const auto other = held.hold("panel", bytes_of("other"));
    EXPECT_NE(id, other);

    auto found = held.find(id, "main");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(**found, bytes_of("RIFF"));

    EXPECT_FALSE(held.find(id, "panel")) << "another window's page cannot name them";
    EXPECT_FALSE(held.release(id, "panel"));
    EXPECT_TRUE(held.find(id, "main")) << "nor release them";

    EXPECT_TRUE(held.release(id, "main"));
    EXPECT_FALSE(held.release(id, "main"));
    auto gone = held.find(id, "main");
    ASSERT_FALSE(gone);
    // The lookup error names the number, and the fetch errors below carry it behind their own
    // prefix.
    EXPECT_EQ(gone.error(), "no held bytes " + std::to_string(id) + " for this page (unknown or released)");

    held.release_owner("panel");
    EXPECT_EQ(held.count(), 0u);
    // Holding an empty buffer is accepted and still draws a fresh number.
    EXPECT_NE(held.hold("main", {}), id) << "numbers are never reused";
}

// Counts are kept per window and fall on a successful release by the owner or on release_owner. A
// window that never held anything counts zero.
TEST(HeldBytes, EachWindowCountsOnlyWhatItStillHolds) {
    HeldBytes held;
    const auto first = held.hold("main", bytes_of("one"));
    const auto second = held.hold("main", bytes_of("two"));
    held.hold("panel", bytes_of("other"));
    EXPECT_EQ(held.count("main"), 2u);
    EXPECT_EQ(held.count("panel"), 1u);
    EXPECT_EQ(held.count("overlay"), 0u);

    EXPECT_FALSE(held.release(first, "panel"));
    EXPECT_EQ(held.count("main"), 2u) << "another window's release changes nothing";
    EXPECT_TRUE(held.release(first, "main"));
    EXPECT_FALSE(held.release(first, "main"));
    EXPECT_EQ(held.count("main"), 1u) << "a second release of the same bytes counts once";
    held.release_owner("panel");
    EXPECT_EQ(held.count("panel"), 0u);
    EXPECT_EQ(held.count("main"), 1u);
    EXPECT_TRUE(held.release(second, "main"));
    EXPECT_EQ(held.count("main"), 0u);
}

// Offsets are positions in the sent bytes, here "head:tail:". The two parts at 5 go in after
// "head:" in the order listed, and the part at 10, the very end, follows "tail:". That gives five
// segments: 10 sent bytes, plus twice the large buffer, plus 5 for "<mid>".
TEST(HeldBytes, AFramedBodyTakesHeldBytesAtTheirOffsets) {
    HeldBytes held;
    // Several megabytes of an odd length, filled with a position-dependent pattern so that a
    // shifted or truncated copy would not compare equal.
    std::vector<std::uint8_t> big(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    const auto recording = held.hold("main", big);
    const auto small = held.hold("main", bytes_of("<mid>"));

    auto request = parse_framed_request(frame(post_head({{5, recording}, {5, small}, {10, recording}}), "head:tail:"),
                                        kScope, &held, "main");
    ASSERT_TRUE(request) << request.error();
    std::string expected = "head:";
    expected.append(big.begin(), big.end());
    expected += "<mid>tail:";
    expected.append(big.begin(), big.end());
    EXPECT_EQ(request->body.size, expected.size());
    EXPECT_TRUE(request->body.joined() == expected) << "the body is byte-exact";
    // The held bytes are named, not copied.
    ASSERT_EQ(request->body.segments.size(), 5u);
    // The segment holds the very pointer the store hands out, so a multi-megabyte recording is not
    // duplicated for each request.
    EXPECT_EQ(request->body.segments[1].data, *held.find(recording, "main"));
    EXPECT_TRUE(held.find(recording, "main")) << "sending does not release: a retry sends the same bytes";

    // Parsing the same frame again must give the same body, which only works because the first
    // parse left the bytes in the store.
    auto again = parse_framed_request(frame(post_head({{5, recording}, {5, small}, {10, recording}}), "head:tail:"),
                                      kScope, &held, "main");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->body.joined() == expected);
}

// Each case sends "abc", three bytes, so an offset of 4 is past the end while 3 would still be
// allowed. Only the start of each error is compared, because the lookup error goes on after the
// number.
TEST(HeldBytes, AFramedBodyNamingBytesItMayNotSendIsRefused) {
    HeldBytes held;
    const auto mine = held.hold("main", bytes_of("audio"));
    const auto theirs = held.hold("panel", bytes_of("secret"));
    const auto released = held.hold("main", bytes_of("old"));
    held.release(released, "main");
    const std::string unknown = "fetch: no held bytes ";
    struct Case {
        const char* name;
        nlohmann::json parts;
        // Null stands for a request made without a held-bytes store, which refuses any held list
        // outright.
        const HeldBytes* store;
        std::string error;
    } cases[] = {
        {"another window's", {{0, theirs}}, &held, unknown + std::to_string(theirs)},
        {"released", {{0, released}}, &held, unknown + std::to_string(released)},
        {"never held", {{0, 999999}}, &held, unknown + "999999"},
        {"past the bytes sent", {{4, mine}}, &held, "fetch: the held parts' offsets are out of order or past the body"},
        {"out of order",
         {{2, mine}, {1, mine}},
         &held,
         "fetch: the held parts' offsets are out of order or past the body"},
        {"not a pair", {{0}}, &held, "fetch: \"held\" must be a list of [offset, id]"},
        {"a negative number", {{0, -1}}, &held, "fetch: \"held\" must be a list of [offset, id]"},
        {"not a list", {{"at", 0}}, &held, "fetch: \"held\" must be a list of [offset, id]"},
        {"without a store", {{0, mine}}, nullptr, "fetch: this request cannot name held bytes"},
    };
    for (const auto& c : cases) {
        auto request = parse_framed_request(frame(post_head(c.parts), "abc"), kScope, c.store, "main");
        ASSERT_FALSE(request) << c.name;
        EXPECT_TRUE(request.error().starts_with(c.error)) << c.name << ": " << request.error();
    }
}

// The URL check runs before any held number is looked up. The refusal for an out-of-scope address
// says nothing about held bytes, even though the number named is valid for this window.
TEST(HeldBytes, TheScopeStillDecides) {
    HeldBytes held;
    const auto mine = held.hold("main", bytes_of("audio"));
    auto head = post_head({{0, mine}});
    head["url"] = "http://example.com/up";
    auto request = parse_framed_request(frame(head, ""), kScope, &held, "main");
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().find("fetch: no held"), std::string::npos) << request.error();
}

}  // namespace

namespace {

using shell::plugins::http::parse_body_piece;

// Adds the declared pieces, pairs of offset and size, beside any held parts. A null held list
// leaves only the pieces.
nlohmann::json pieces_head(nlohmann::json held, nlohmann::json pieces) {
    auto head = post_head(std::move(held));
    head["pieces"] = std::move(pieces);
    return head;
}

}  // namespace

// With sent bytes "ab--cd", the held bytes and two pieces share offset 2. The held bytes go in
// first, then the pieces in listed order, and the piece at 4 splits "--cd". The declared size
// counts the 6 sent bytes, the 3 held bytes and the 1012 bytes still to come.
TEST(FramedBody, PiecesToComeTakeTheirPlacesAfterTheHeldBytesAtTheSameOffset) {
    HeldBytes held;
    const auto recording = held.hold("main", bytes_of("WAV"));
    auto request = parse_framed_request(frame(pieces_head({{2, recording}}, {{2, 1000}, {2, 7}, {4, 5}}), "ab--cd"),
                                        kScope, &held, "main");
    ASSERT_TRUE(request) << request.error();
    const auto& body = request->body;
    EXPECT_EQ(body.size, 6u + 3u + 1000u + 7u + 5u) << "the declared total";
    // "ab", the held bytes, piece 0, piece 1, "--", piece 2, "cd".
    std::vector<std::size_t> sizes;
    for (const auto& segment : body.segments) sizes.push_back(segment.size);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 3, 1000, 7, 2, 5, 2}));
    // These are indices into the segments: the slots the arriving pieces will fill, whose data is
    // still null.
    EXPECT_EQ(body.piece_segments, (std::vector<std::size_t>{2, 3, 5}));
    for (auto at : body.piece_segments) EXPECT_EQ(body.segments[at].data, nullptr) << "a piece is still to come";
    EXPECT_EQ(body.joined(), std::nullopt) << "the body is not whole before its pieces come";
    EXPECT_EQ(body.segments[1].data, *held.find(recording, "main"));
}

// Every case sends "abc" with no held parts and no store, so only the pieces list can be at fault.
// Offsets must not fall before the previous one or past 3, and each size must be at least one
// byte.
TEST(FramedBody, DeclaredPiecesThatCannotBeSentAreRefused) {
    struct Case {
        const char* name;
        // The raw JSON sent under "pieces". Two sizes of 2^51 only go over the limit together,
        // while the all-ones size would wrap a 64-bit sum. Both are reported as a body over the
        // limit.
        nlohmann::json pieces;
        std::string error;
    } cases[] = {
        {"not a list", {{"at", 0}}, "fetch: \"pieces\" must be a list of [offset, size]"},
        {"a negative size", {{0, -4}}, "fetch: \"pieces\" must be a list of [offset, size]"},
        {"not pairs", nlohmann::json::object(), "fetch: \"pieces\" must be a list of [offset, size]"},
        {"past the bytes sent", {{4, 1}}, "fetch: the pieces' offsets are out of order or past the body"},
        {"out of order", {{2, 1}, {1, 1}}, "fetch: the pieces' offsets are out of order or past the body"},
        {"empty", {{0, 0}}, "fetch: a piece must have at least one byte"},
        {"a total past any body",
         {{0, std::uint64_t{1} << 51}, {0, std::uint64_t{1} << 51}},
         "fetch: the body would be over"},
        {"a size that would wrap", {{0, ~std::uint64_t{0}}}, "fetch: the body would be over"},
    };
    for (const auto& c : cases) {
        auto request = parse_framed_request(frame(pieces_head(nullptr, c.pieces), "abc"), kScope, nullptr, "main");
        ASSERT_FALSE(request) << c.name;
        EXPECT_TRUE(request.error().starts_with(c.error)) << c.name << ": " << request.error();
    }
    // A declared piece counts as a body, so GET is refused just as it would be with an inline
    // body.
    auto get = pieces_head(nullptr, {{0, 5}});
    get["method"] = "GET";
    auto refused = parse_framed_request(frame(get, ""), kScope, nullptr, "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a GET request cannot have a body");
}

// A piece frame uses the same layout, with rid and index in the head. The returned bytes are a
// view into the received buffer, starting past the length prefix and the head, rather than a copy.
TEST(FramedBody, APieceNamesItsRequestAndNumberAndKeepsItsBytesWhereTheyCame) {
    auto piece = parse_body_piece(frame({{"rid", 12}, {"index", 3}}, "some bytes"));
    ASSERT_TRUE(piece) << piece.error();
    EXPECT_EQ(piece->rid, 12u);
    EXPECT_EQ(piece->index, 3u);
    ASSERT_NE(piece->bytes.data, nullptr);
    EXPECT_EQ(std::string(piece->bytes.data->begin() + static_cast<std::ptrdiff_t>(piece->bytes.offset),
                          piece->bytes.data->end()),
              "some bytes");
    EXPECT_EQ(piece->bytes.size, 10u);

    const std::string needs = "fetch_piece: the piece needs its request id (rid) and number (index)";
    // Each refusal is matched exactly. A missing index, a negative rid and a rid given as a string
    // all get the same message. Two bytes are shorter than the length prefix, and a head that is a
    // JSON array is not a valid description.
    const std::pair<std::vector<std::uint8_t>, std::string> refused[] = {
        {frame({{"rid", 12}}, "x"), needs},
        {frame({{"rid", -1}, {"index", 0}}, "x"), needs},
        {frame({{"rid", "12"}, {"index", 0}}, "x"), needs},
        {{1, 0}, "fetch_piece: the framed request is cut short"},
        {frame(nlohmann::json::array(), "x"), "fetch_piece: the framed request has no valid description"},
    };
    for (const auto& [bytes, error] : refused) {
        auto result = parse_body_piece(bytes);
        ASSERT_FALSE(result) << error;
        EXPECT_EQ(result.error(), error);
    }
}
