// The fetch plug-in's transfer thread against a scripted HTTP server on loopback: what goes out on the
// wire, what the page is handed and when, backpressure, cancellation and ownership.
#include <plugins/http_engine.hpp>
#include <plugins/http_scope.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace http = shell::plugins::http;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::vector<shell::UrlScopeEntry> kTestScope = {{"http", "127.0.0.1", std::nullopt}};

// Decodes base64 by shifting six bits per character into `bits` and emitting a byte whenever eight
// or more are pending. For example, "Zm8=" gives 'f' after the second character, 'o' after the
// third, and then stops at '='. Only the low count+8 bits are ever read, so the high bits that
// pile up in `bits` do not matter.
std::string decode_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        // The first character outside the alphabet ends decoding, so '=' padding and anything
        // after it are ignored; leftover bits (fewer than eight) are dropped, and an empty text
        // gives no bytes.
        if (v < 0) break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return bytes;
}

// Encodes three bytes at a time as one 24-bit group and four characters, padding with '=' where
// the last group is short. For example, "fo" makes n = 0x666F00, which maps to 'Z', 'm', '8' and
// then '=' for the missing third byte.
std::string encode_base64(std::string_view bytes) {
    static constexpr std::string_view kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(kTable[(n >> 18) & 63]);
        text.push_back(kTable[(n >> 12) & 63]);
        text.push_back(i + 1 < bytes.size() ? kTable[(n >> 6) & 63] : '=');
        text.push_back(i + 2 < bytes.size() ? kTable[n & 63] : '=');
    }
    return text;
}

// Loops because send may take fewer bytes than offered. MSG_NOSIGNAL makes a write to a connection
// the engine has closed fail with an error instead of raising SIGPIPE. The false result is how the
// endless scripts learn that the engine hung up.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Accepts one connection, reads one request (head and Content-Length body), then hands the socket to
// the script, which writes the answer.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;

    // Port zero (left by the value-initialised address) lets the kernel pick a free loopback port,
    // which getsockname then reads back. The serving thread is started last, once the listener,
    // the port and both futures exist.
    explicit ScriptedServer(Script script) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The join waits for the script to return, so every script must end once the engine closes its
    // connection or `stopping()` turns true. For that reason the tests declare the engine after
    // its servers, so the engine is destroyed first.
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    // The request as received (head and body), once it is complete or the client closed the connection.
    std::string request() { return m_request_seen.get(); }
    // The same, or nothing if it has not come within `limit`.
    std::optional<std::string> request_within(std::chrono::milliseconds limit) {
        // The futures are shared, so `request()`, `request_within()` and a later call can each
        // read the same value.
        if (m_request_seen.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return m_request_seen.get();
    }
    // The request's head, as soon as it is in (before its body), or nothing if not within `limit`.
    std::optional<std::string> head_within(std::chrono::milliseconds limit) {
        if (m_head_seen.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return m_head_seen.get();
    }
    // Lets a script that waits on its socket give up when the server is being destroyed, so the
    // destructor's join can finish.
    bool stopping() const { return m_stop; }

private:
    // Serves exactly one connection. It polls the listener in 50 ms steps so that a server that is
    // never connected to, as in the refused-connection test, still sees `m_stop` and returns.
    void serve() {
        pollfd waiting{m_listener, POLLIN, 0};
        while (!m_stop && ::poll(&waiting, 1, 50) == 0) {}
        if (m_stop) return;
        int fd = ::accept(m_listener, nullptr, nullptr);
        std::string received;
        char buffer[65536];
        std::size_t needed = std::string::npos;
        // Reads until the head and its declared body are in, or until the client closes or fails.
        // A partial upload that the engine abandons therefore still ends the loop and is recorded.
        while (needed == std::string::npos || received.size() < needed) {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
            auto head_end = received.find("\r\n\r\n");
            // The head is published the moment its blank line arrives, before the body, which lets
            // the piece tests see the request start before any piece is delivered.
            if (needed == std::string::npos && head_end != std::string::npos) {
                m_head.set_value(received.substr(0, head_end));
                std::size_t body = 0;
                // Matches only this exact spelling within the head. stoul stops at the '\r', so
                // "Content-Length: 3145728\r\n" gives 3145728, and `needed` becomes the head's end
                // plus 4 plus that length.
                if (auto at = received.find("Content-Length: "); at != std::string::npos && at < head_end)
                    body = std::stoul(received.substr(at + 16));
                needed = head_end + 4 + body;
            }
        }
        // If the connection ended before a complete head, the partial bytes still fulfil the head
        // promise, so `head_within` does not wait out its whole limit.
        if (needed == std::string::npos) m_head.set_value(received);
        // This is set even when the client closed early, which is how tests see exactly which
        // upload bytes got out, for example a request ending in "<abc".
        m_request.set_value(received);
        // The script only writes after the whole request is read, so every answer follows its
        // complete upload unless the engine closed the connection first.
        m_script(fd);
        ::close(fd);
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    // Atomic because the destructor, `serve` and scripts calling `stopping()` read and write it
    // from different threads.
    std::atomic<bool> m_stop{false};
    std::promise<std::string> m_request;
    // Declared after `m_request` so that the promise exists when this default initialiser takes
    // its future; the same ordering holds for `m_head_seen`.
    std::shared_future<std::string> m_request_seen = m_request.get_future().share();
    std::promise<std::string> m_head;
    std::shared_future<std::string> m_head_seen = m_head.get_future().share();
    std::thread m_thread;
};

using Result = std::expected<json, std::string>;

// Runs one engine operation and waits for its answer.
Result await(const std::function<void(http::Reply)>& operation) {
    // The promise sits in a shared_ptr owned by the reply callback, so it stays alive as long as
    // the engine holds that callback, even after a timed-out wait has returned.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    operation([promise](Result result) { promise->set_value(std::move(result)); });
    // A missing answer becomes an error result after 20 s, so a test fails instead of hanging.
    if (answer.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("no answer in 20 s"));
    return answer.get();
}

// Starts from a GET and lets `extra` replace or add keys via update, so for example {"method":
// "POST"} overrides the method while the url stays.
http::Request request_for(const std::string& url, json extra = json::object()) {
    json args = {{"url", url}, {"method", "GET"}};
    args.update(extra);
    auto request = http::parse_request(args, kTestScope);
    EXPECT_TRUE(request) << request.error();
    return std::move(*request);
}

// Each test gets its own engine; a creation error is recorded as a test failure with its text.
std::unique_ptr<http::TransferEngine> make_engine(http::EngineOptions options = {}) {
    auto engine = http::TransferEngine::create(options);
    EXPECT_TRUE(engine) << engine.error();
    return std::move(*engine);
}

// Reads the body to its end; returns the bytes (the head's data first).
std::string read_to_end(http::TransferEngine& engine, std::uint64_t rid, const json& head, int* reads = nullptr) {
    // The head's own data and done flag come first, so a body that arrived whole with the head
    // needs no read_body call at all.
    std::string body = decode_base64(head.at("data").get<std::string>());
    bool done = head.at("done").get<bool>();
    while (!done) {
        auto chunk = await([&](http::Reply reply) { engine.read_body(rid, "main", std::move(reply)); });
        // On a failed read the failure is recorded and the bytes gathered so far are returned, so
        // callers compare a short body and report it.
        if (!chunk) {
            ADD_FAILURE() << chunk.error();
            break;
        }
        body += decode_base64(chunk->at("data").get<std::string>());
        done = chunk->at("done").get<bool>();
        // Counts only the read_body calls, not the head.
        if (reads) ++*reads;
    }
    return body;
}

// Gives a byte sequence that does not repeat every 256 bytes, so a dropped, doubled or reordered
// block shows up as a difference. For example, i = 1 gives 7, and i = 251 gives (1757 + 1) & 0xff
// = 222.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

}  // namespace

TEST(HttpEngine, UploadsWithoutExpectAndHandsTheAnswerOverAsItArrives) {
    // A 3 MiB upload goes out inline, base64-encoded in the request's "body".
    const std::string upload = pattern(3 * 1024 * 1024);
    // Stays 0 until the script writes the second part of its answer, and is read on the test
    // thread.
    std::atomic<long long> second_part_at{0};
    // The rest of the body waits until the page has its head (or ten seconds, should the head never come
    // before the whole body): no bound on the machine's pace.
    std::promise<void> head_seen;
    // Released by the test only after it holds the head, which proves the head came before the
    // rest of the body.
    auto head_seen_future = head_seen.get_future();
    ScriptedServer server([&](int fd) {
        send_all(
            fd,
            "HTTP/1.1 201 Created\r\nContent-Length: 10\r\nX-Caf\xe9: caf\xe9\r\nX-Two: a\r\nX-Two: b\r\n\r\nfirst");
        // Waits at most ten seconds, so a head that never arrives still lets the script finish.
        head_seen_future.wait_for(10s);
        second_part_at = Clock::now().time_since_epoch().count();
        send_all(fd, "later");
    });
    auto engine = make_engine();
    auto rid = engine->start(
        "main",
        request_for(server.url("/up?x=1"), {{"method", "POST"},
                                            {"headers", json::array({json::array({"Content-Type", "audio/wav"})})},
                                            {"body", encode_base64(upload)}}));
    // At this point the script has written only the head and "first" of a 10-byte body.
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    // Still 0 means the script was still waiting, so the engine answered with the head before the
    // rest of the body existed.
    EXPECT_EQ(second_part_at.load(), 0) << "the head waited for the whole body";
    // Lets the script send "later", the last five bytes of the body.
    head_seen.set_value();

    // Already complete here, because the server reads the whole upload before the script answers.
    auto request = server.request();
    auto head_end = request.find("\r\n\r\n");
    auto request_head = request.substr(0, head_end);
    EXPECT_TRUE(request_head.starts_with("POST /up?x=1 HTTP/1.1\r\n")) << request_head;
    // Without an Expect header libcurl does not wait a second for a 100 Continue that never comes.
    EXPECT_EQ(request_head.find("Expect"), std::string::npos) << request_head;
    EXPECT_NE(request_head.find("Content-Type: audio/wav"), std::string::npos) << request_head;
    // 3145728 is 3 * 1024 * 1024, the length of the decoded upload.
    EXPECT_NE(request_head.find("Content-Length: 3145728"), std::string::npos) << request_head;
    EXPECT_TRUE(request.substr(head_end + 4) == upload) << "the uploaded bytes differ";

    EXPECT_EQ(head->at("status"), 201);
    EXPECT_EQ(head->at("statusText"), "Created");
    EXPECT_EQ(head->at("url"), server.url("/up?x=1"));
    // The raw 0xE9 bytes in the header name and value come back as U+00E9, and the repeated X-Two
    // header stays as two pairs in the order received.
    EXPECT_EQ(head->at("headers"), json::parse(R"([["Content-Length","10"],["X-Caf\u00e9","caf\u00e9"],)"
                                               R"(["X-Two","a"],["X-Two","b"]])"));
    // The first bytes were handed over before the server wrote the rest.
    EXPECT_EQ(decode_base64(head->at("data").get<std::string>()), "first");
    EXPECT_EQ(head->at("done"), false);
    // Starts from an empty head so that the result is only the remainder after "first".
    EXPECT_EQ(read_to_end(*engine, rid, json{{"data", ""}, {"done", false}}), "later");
    // Reading the body to its end removes the transfer.
    EXPECT_EQ(engine->live_transfers(), 0u);
}

TEST(HttpEngine, ASmallAnswerComesWholeWithItsHead) {
    // The whole 8-byte body arrives with the head, so the head alone carries it with done true.
    ScriptedServer server([](int fd) { send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n{\"a\":1}\n"); });
    auto engine = make_engine();
    auto rid = engine->start("main", request_for(server.url()));
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(decode_base64(head->at("data").get<std::string>()), "{\"a\":1}\n");
    EXPECT_EQ(head->at("done"), true);
    EXPECT_EQ(engine->live_transfers(), 0u);
    // Once a transfer is done its id is gone, so a further read is refused.
    auto after = await([&](http::Reply reply) { engine->read_body(rid, "main", std::move(reply)); });
    EXPECT_FALSE(after);
}

TEST(HttpEngine, APageThatDoesNotReadPausesTheTransferAndLosesNoByte) {
    // 32 MiB is far more than the engine's 256 KiB buffer plus what the loopback socket buffers
    // hold.
    constexpr std::size_t kSize = 32 * 1024 * 1024;
    const std::string body = pattern(kSize);
    std::atomic<std::size_t> written{0};
    ScriptedServer server([&](int fd) {
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
        for (std::size_t at = 0; at < kSize; at += 65536) {
            // A failed write means the engine closed the connection, so the script returns and the
            // server can be joined.
            if (!send_all(fd, std::string_view(body).substr(at, 65536))) return;
            written += 65536;
        }
    });
    // Reads hand over at most 1 MiB each, and the transfer buffers at most 256 KiB while nobody
    // reads.
    auto engine = make_engine({.chunk_limit = 1024 * 1024, .buffer_limit = 256 * 1024});
    auto rid = engine->start("main", request_for(server.url()));
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    // Gives the server time to write as far as the engine lets it while the page reads nothing.
    std::this_thread::sleep_for(500ms);
    // Only what the socket buffers hold has left the server; the rest waits for the page.
    EXPECT_LT(written.load(), kSize / 2);
    int reads = 0;
    auto received = read_to_end(*engine, rid, *head, &reads);
    EXPECT_EQ(received.size(), kSize);
    EXPECT_TRUE(received == body) << "the body differs";
    // More than ten reads shows the body came in many chunks rather than one buffer held by the
    // engine.
    EXPECT_GT(reads, 10);
}

TEST(HttpEngine, CancelClosesTheConnectionAtOnce) {
    std::promise<Clock::time_point> closed;
    ScriptedServer server([&](int fd) {
        // The declared 100000000 bytes never all come, so the transfer stays open until it is
        // cancelled.
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nsome bytes");
        pollfd waiting{fd, POLLIN, 0};
        // Polls in 50 ms steps so the script also ends when the server is being destroyed, not
        // only on the engine's close.
        while (!server.stopping()) {
            if (::poll(&waiting, 1, 50) > 0) {
                char byte;
                // recv returning 0 or an error means the engine closed its end of the connection.
                if (::recv(fd, &byte, 1, 0) <= 0) break;
            }
        }
        closed.set_value(Clock::now());
    });
    auto engine = make_engine();
    auto rid = engine->start("main", request_for(server.url()));
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    // A read waiting for bytes that will never come ends with the cancel.
    auto pending = std::make_shared<std::promise<Result>>();
    auto pending_read = pending->get_future();
    engine->read_body(rid, "main", [pending](Result result) { pending->set_value(std::move(result)); });
    // Taken before the cancel, so the measured gap includes the whole cancel and the close.
    const auto cancelled_at = Clock::now();
    auto cancelled = await([&](http::Reply reply) { engine->cancel(rid, "main", std::move(reply)); });
    ASSERT_TRUE(cancelled) << cancelled.error();
    auto closed_at = closed.get_future();
    ASSERT_EQ(closed_at.wait_for(2s), std::future_status::ready) << "the server never saw the connection end";
    // The close must reach the server within 500 ms of the cancel, not at some later cleanup.
    EXPECT_LT(closed_at.get() - cancelled_at, 500ms);
    ASSERT_EQ(pending_read.wait_for(2s), std::future_status::ready);
    // The outstanding read ends as an empty, finished body rather than as an error.
    EXPECT_EQ(pending_read.get(), json({{"data", ""}, {"done", true}}));
    EXPECT_EQ(engine->live_transfers(), 0u);
    // After a cancel the id is unknown, so a further read fails.
    EXPECT_FALSE(await([&](http::Reply reply) { engine->read_body(rid, "main", std::move(reply)); }));
}

TEST(HttpEngine, ARequestBelongsToTheWindowThatStartedIt) {
    ScriptedServer server([](int fd) { send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    auto engine = make_engine();
    auto rid = engine->start("main", request_for(server.url()));
    // Another window uses a real id here.
    auto foreign_send = await([&](http::Reply reply) { engine->send(rid, "panel", std::move(reply)); });
    ASSERT_FALSE(foreign_send);
    // The refusal reads exactly like the one for an id that never existed, so a window cannot tell
    // whether another window's id is live.
    EXPECT_EQ(foreign_send.error(), "unknown request id " + std::to_string(rid));
    // Another window's cancel looks like a success and changes nothing.
    EXPECT_TRUE(await([&](http::Reply reply) { engine->cancel(rid, "panel", std::move(reply)); }));
    // The owning window still gets its answer after the foreign send and cancel.
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(read_to_end(*engine, rid, *head), "ok");
}

TEST(HttpEngine, AFailedConnectionRejectsTheSendWithCurlsText) {
    // The port of a server that no longer listens, so the connection attempt is refused.
    int port = 0;
    {
        ScriptedServer unused([](int) {});
        port = std::stoi(unused.url().substr(std::string("http://127.0.0.1:").size()));
    }
    auto engine = make_engine();
    auto rid = engine->start("main", request_for("http://127.0.0.1:" + std::to_string(port) + "/"));
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_FALSE(head);
    // "onnect" matches both "Connect" and "connect" in libcurl's error text.
    EXPECT_NE(head.error().find("onnect"), std::string::npos) << head.error();
    EXPECT_EQ(engine->live_transfers(), 0u);
}

namespace {

// Sends a large answer as fast as the engine takes it; ends when the engine closes the connection.
ScriptedServer::Script endless_answer(std::atomic<bool>& closed) {
    // `closed` is captured by reference, so the flag must outlive the server whose script sets it.
    return [&closed](int fd) {
        // The declared billion bytes keep the body from ending during a test.
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
        const std::string block(65536, 'x');
        // Writes as fast as the engine takes bytes and stops only when a write fails, meaning the
        // engine closed the connection.
        while (send_all(fd, block)) {}
        closed = true;
    };
}

// Checks every 20 ms until `limit`, with one last check after it, so a condition that turns true
// right at the limit still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

}  // namespace

TEST(HttpEngine, AnswersDroppedUnreadShareOneBoundedBufferAndAReadPageStillGetsItsBytes) {
    constexpr int kDropped = 12;
    // One flag per server: twelve for the dropped answers and one for the answer that is read.
    // Declared before `servers` so the flags outlive the scripts that set them.
    std::atomic<bool> closed[kDropped + 1] = {};
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    // The vector is declared before the engine, so the engine closes every connection before the
    // servers join their endless scripts.
    for (auto& flag : closed) servers.push_back(std::make_unique<ScriptedServer>(endless_answer(flag)));
    const http::EngineOptions options{
        .chunk_limit = 256 * 1024, .buffer_limit = 1024 * 1024, .total_buffer_limit = 2 * 1024 * 1024};
    auto engine = make_engine(options);
    for (int i = 0; i < kDropped; ++i) {
        auto rid = engine->start("main", request_for(servers[i]->url()));
        // Each answer's head is taken, but its body is never read.
        ASSERT_TRUE(await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); }));
    }
    // Each dropped answer alone could hold 1 MiB; together they stop at the shared limit (plus at most one
    // receive block each that arrived as the limit was reached).
    std::this_thread::sleep_for(500ms);
    // The bound is 2 MiB + 12 * 256 KiB = 5 MiB, well below the 12 MiB the per-transfer limits
    // alone would allow.
    EXPECT_LE(engine->buffered_bytes(), options.total_buffer_limit + kDropped * 256 * 1024);

    // The page that does read goes on reading although the budget is spent.
    auto rid = engine->start("main", request_for(servers[kDropped]->url()));
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    std::size_t received = 0;
    // Eight times the shared limit must still flow to the page that reads, one chunk after
    // another; the body never ends, so no done check is needed.
    while (received < 8 * 1024 * 1024) {
        auto chunk = await([&](http::Reply reply) { engine->read_body(rid, "main", std::move(reply)); });
        ASSERT_TRUE(chunk) << chunk.error();
        received += decode_base64(chunk->at("data").get<std::string>()).size();
    }
    // The reading transfer may add at most one more receive block to the total.
    EXPECT_LE(engine->buffered_bytes(), options.total_buffer_limit + (kDropped + 1) * 256 * 1024);
}

TEST(HttpEngine, ATransferLeftUnreadIsEndedAndItsConnectionClosed) {
    std::atomic<bool> closed{false};
    ScriptedServer server(endless_answer(closed));
    // A transfer whose body nobody asks for within 300 ms is ended.
    auto engine = make_engine({.unread_limit = 300ms});
    auto rid = engine->start("main", request_for(server.url()));
    ASSERT_TRUE(await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); }));
    // The script sets `closed` only once its writes fail, so true here means the engine closed the
    // connection itself.
    EXPECT_TRUE(eventually([&] { return closed.load(); })) << "the connection stayed open";
    EXPECT_EQ(engine->live_transfers(), 0u);
    // Ending the transfer frees its buffered bytes as well.
    EXPECT_EQ(engine->buffered_bytes(), 0u);
    auto late = await([&](http::Reply reply) { engine->read_body(rid, "main", std::move(reply)); });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "unknown request id " + std::to_string(rid));
}

TEST(HttpEngine, AReadThatWaitsIsNeverTakenForAnUnreadTransfer) {
    std::promise<void> release;
    auto released = release.get_future().share();
    ScriptedServer server([&](int fd) {
        // Declares 4 bytes but sends none until released, so the body read below must wait.
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
        // Blocks the script until the test releases it, which happens before the server is
        // destroyed.
        released.wait();
        send_all(fd, "late");
    });
    auto engine = make_engine({.unread_limit = 200ms});
    auto rid = engine->start("main", request_for(server.url()));
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    auto pending = std::make_shared<std::promise<Result>>();
    auto read = pending->get_future();
    // This read stays pending far beyond the 200 ms unread limit.
    engine->read_body(rid, "main", [pending](Result result) { pending->set_value(std::move(result)); });
    // 1500 ms is over seven times the limit; a waiting read must count as reading, so the transfer
    // is not ended.
    std::this_thread::sleep_for(1500ms);
    release.set_value();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    auto chunk = read.get();
    ASSERT_TRUE(chunk) << chunk.error();
    // The pending read receives the bytes that arrived after the long wait.
    EXPECT_EQ(decode_base64(chunk->at("data").get<std::string>()), "late");
}

TEST(HttpEngine, ThePagesTransfersEndWhenItGoesAwayAndNoOtherWindowsDo) {
    std::atomic<bool> main_closed{false}, panel_closed{false};
    ScriptedServer main_server(endless_answer(main_closed));
    ScriptedServer panel_server(endless_answer(panel_closed));
    auto engine = make_engine();
    auto main_rid = engine->start("main", request_for(main_server.url()));
    auto panel_rid = engine->start("panel", request_for(panel_server.url()));
    ASSERT_TRUE(await([&](http::Reply reply) { engine->send(main_rid, "main", std::move(reply)); }));
    ASSERT_TRUE(await([&](http::Reply reply) { engine->send(panel_rid, "panel", std::move(reply)); }));
    // Ends every transfer that window "main" started, but nothing owned by another window.
    engine->cancel_owner("main");
    EXPECT_TRUE(eventually([&] { return main_closed.load(); }));
    // Only the panel's transfer remains.
    EXPECT_EQ(engine->live_transfers(), 1u);
    EXPECT_FALSE(panel_closed.load());
    // The panel's body still reads after main's transfers are gone.
    auto chunk = await([&](http::Reply reply) { engine->read_body(panel_rid, "panel", std::move(reply)); });
    EXPECT_TRUE(chunk) << chunk.error();
}

// ---- request bodies that come in pieces after their request ------------------------------------------

namespace {

// A POST of "<", then pieces of these sizes still to come, then ">", as the page frames it.
http::Request request_with_pieces(const std::string& url, const std::vector<std::size_t>& sizes) {
    // Each piece is declared as the pair [1, size]; the inline body is empty, and the framed bytes
    // "<>" surround the pieces.
    json pieces = json::array();
    for (auto size : sizes) pieces.push_back(json::array({1, size}));
    const auto head = json{
        {"url", url},
        {"method", "POST"},
        {"headers", json::array({json::array({"Content-Type", "application/octet-stream"})})},
        {"body", ""},
        {"pieces",
         pieces}}.dump();
    // The frame begins with the JSON head's length as four little-endian bytes; a 120-byte head,
    // for example, gives 120, 0, 0, 0.
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(head.size() >> (8 * i));
    framed += head + "<>";
    // The JSON head follows its length, and the remaining bytes "<>" come after it.
    auto request = http::parse_framed_request({framed.begin(), framed.end()}, kTestScope);
    EXPECT_TRUE(request) << request.error();
    return std::move(*request);
}

// Copies the bytes into a shared buffer, and the segment covers all of it from offset 0.
http::BodySegment segment_of(std::string_view bytes) {
    return {std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), 0, bytes.size()};
}

Result deliver(http::TransferEngine& engine, std::uint64_t rid, const std::string& owner, std::size_t index,
               std::string_view bytes) {
    // Waits for the engine's verdict on this one piece; the send itself is awaited separately.
    return await(
        [&](http::Reply reply) { engine.deliver_piece(rid, owner, index, segment_of(bytes), std::move(reply)); });
}

// Waits for the send that `send` started.
Result answer_of(std::future<Result>& send, std::chrono::milliseconds limit = 10s) {
    // A send that does not finish within the limit becomes an error result, so a test fails
    // instead of hanging.
    if (send.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("no answer in time"));
    return send.get();
}

// Returns at once, without waiting, so the test can deliver pieces while the send is still
// outstanding.
std::future<Result> start_send(http::TransferEngine& engine, std::uint64_t rid) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    engine.send(rid, "main", [promise](Result result) { promise->set_value(std::move(result)); });
    return future;
}

// A complete 2-byte answer used by every upload test here.
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

}  // namespace

TEST(HttpEngine, ABodyInPiecesGoesOutAsTheyComeInAnyOrderByteForByte) {
    constexpr std::size_t kPiece = 4 * 1024 * 1024;
    // 20 MB and a last piece that is not a whole one.
    const std::vector<std::size_t> sizes = {kPiece, kPiece, kPiece, kPiece, kPiece, 12345};
    std::size_t total = 0;
    for (auto size : sizes) total += size;
    const std::string body = pattern(total);
    ScriptedServer server([](int fd) { send_all(fd, kOk); });
    auto engine = make_engine();
    auto rid = engine->start("main", request_with_pieces(server.url("/up"), sizes));
    // The send stays pending until every piece has gone out and the answer has come back.
    auto send = start_send(*engine, rid);

    // The head leaves at once, with the whole length, before any piece has come.
    auto head = server.head_within(5s);
    ASSERT_TRUE(head) << "the request did not start before its pieces";
    // The length covers the pieces plus the inline "<" and ">", and it is known before any piece
    // arrives.
    EXPECT_NE(head->find("Content-Length: " + std::to_string(total + 2)), std::string::npos) << *head;
    EXPECT_EQ(head->find("Expect"), std::string::npos) << *head;

    std::size_t at = 0;
    std::vector<std::string_view> pieces;
    for (auto size : sizes) {
        pieces.push_back(std::string_view(body).substr(at, size));
        at += size;
    }
    // Delivered out of order; the engine must hold each piece until the ones before it have gone,
    // so the wire carries them in index order.
    for (std::size_t index : {1, 0, 3, 2, 5, 4}) {
        auto delivered = deliver(*engine, rid, "main", index, pieces[index]);
        EXPECT_TRUE(delivered) << delivered.error();
    }
    auto answer = answer_of(send);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("status"), 200);
    auto request = server.request();
    const auto body_at = request.find("\r\n\r\n") + 4;
    EXPECT_EQ(request.size() - body_at, total + 2);
    // The bytes on the wire are "<", then pieces 0 to 5 in order, then ">".
    EXPECT_TRUE(request.compare(body_at, std::string::npos, "<" + body + ">") == 0) << "the body differs";
    EXPECT_EQ(decode_base64(answer->at("data").get<std::string>()), "ok");
    EXPECT_EQ(engine->live_transfers(), 0u);
}

TEST(HttpEngine, APieceTheRequestDidNotDeclareAsItCameIsRefused) {
    ScriptedServer server([](int fd) { send_all(fd, kOk); });
    auto engine = make_engine();
    auto rid = engine->start("main", request_with_pieces(server.url(), {3, 3}));
    auto send = start_send(*engine, rid);
    // The id as text, for building the expected errors.
    const auto r = std::to_string(rid);
    struct Case {
        std::uint64_t rid;
        const char* owner;
        std::size_t index;
        std::string_view bytes;
        std::string error;  // empty: taken
    } cases[] = {
        {rid + 1000, "main", 0, "abc", "unknown request id " + std::to_string(rid + 1000)},
        {rid, "panel", 0, "abc", "unknown request id " + r},
        {rid, "main", 2, "abc", "the request " + r + " has no body piece 2 (it declared 2)"},
        {rid, "main", 0, "abc", ""},
        {rid, "main", 0, "abc", "the request " + r + "'s body piece 0 came twice"},
    };
    // The cases run in order, so the duplicate comes after piece 0 was taken.
    for (const auto& c : cases) {
        auto delivered = deliver(*engine, c.rid, c.owner, c.index, c.bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(delivered) << delivered.error();
        } else {
            ASSERT_FALSE(delivered) << c.error;
            EXPECT_EQ(delivered.error(), c.error);
        }
    }
    // None of those ended the request; a piece of another size than declared does: its body can no
    // longer be whole, and the page's fetch learns why.
    const std::string wrong_size = "the request " + r + "'s body piece 1 has 4 bytes where 3 were declared";
    // Piece 1 was declared with 3 bytes but brings 4.
    auto delivered = deliver(*engine, rid, "main", 1, "defg");
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error(), wrong_size);
    // The pending send fails with the same text the delivery got.
    auto answer = answer_of(send);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), wrong_size);
    auto request = server.request_within(5s);
    ASSERT_TRUE(request) << "the connection stayed open";
    // "<" and piece 0's "abc" got out; then the connection was closed with the body still short of
    // its declared length.
    EXPECT_TRUE(request->ends_with("\r\n\r\n<abc")) << "only the bytes before the piece were sent";
    EXPECT_EQ(engine->live_transfers(), 0u);
}

TEST(HttpEngine, ARequestWhosePieceNeverComesFailsInBoundedTime) {
    ScriptedServer server([](int fd) { send_all(fd, kOk); });
    // The engine waits at most 300 ms for each missing piece.
    auto engine = make_engine({.piece_wait_limit = 300ms});
    auto rid = engine->start("main", request_with_pieces(server.url(), {5, 5}));
    const auto started = Clock::now();
    auto send = start_send(*engine, rid);
    // Piece 0 arrives, but piece 1 never does.
    ASSERT_TRUE(deliver(*engine, rid, "main", 0, "first"));
    auto answer = answer_of(send);
    const auto waited = Clock::now() - started;
    ASSERT_FALSE(answer);
    // The error names the missing piece and the limit in milliseconds.
    EXPECT_EQ(answer.error(), "the request body's piece 1 did not come within 300 ms");
    EXPECT_GE(waited, 300ms);
    // Under 3 s shows that the limit, not some longer timeout, ended the wait.
    EXPECT_LT(waited, 3s);
    auto request = server.request_within(5s);
    ASSERT_TRUE(request) << "the connection stayed open";
    // "<" and piece 0 got out before the close.
    EXPECT_TRUE(request->ends_with("<first"));
    EXPECT_EQ(engine->live_transfers(), 0u);
}

TEST(HttpEngine, AnUploadEndsAtOnceWhenItsPageGoesOrAbortsAndLatePiecesAreRefused) {
    // Going away via cancel_owner and aborting via cancel end the send with different texts.
    const std::pair<const char*, std::string> ways[] = {
        {"the page goes away", "the page was closed or reloaded"},
        {"the page aborts", "the request was cancelled"},
    };
    for (const auto& [way, error] : ways) {
        // Each round has its own server and engine; the engine, declared later, is destroyed first
        // at the round's end.
        ScriptedServer server([](int fd) { send_all(fd, kOk); });
        auto engine = make_engine();
        auto rid = engine->start("main", request_with_pieces(server.url(), {4 * 1024 * 1024, 10}));
        auto send = start_send(*engine, rid);
        // The request has started before its 4 MiB piece is delivered.
        ASSERT_TRUE(server.head_within(5s)) << way;
        ASSERT_TRUE(deliver(*engine, rid, "main", 0, pattern(4 * 1024 * 1024))) << way;
        if (std::string_view(way) == "the page goes away")
            engine->cancel_owner("main");
        else
            ASSERT_TRUE(await([&](http::Reply reply) { engine->cancel(rid, "main", std::move(reply)); })) << way;
        auto answer = answer_of(send);
        ASSERT_FALSE(answer) << way;
        EXPECT_EQ(answer.error(), error) << way;
        auto request = server.request_within(5s);
        ASSERT_TRUE(request) << way << ": the connection stayed open";
        // The full body would be 4 MiB + 12 bytes ("<", both pieces, ">"); fewer shows the upload
        // stopped.
        EXPECT_LT(request->size() - request->find("\r\n\r\n") - 4, 4u * 1024 * 1024 + 12) << way;
        // Once the upload has ended, its id is gone for late pieces too.
        auto late = deliver(*engine, rid, "main", 1, "0123456789");
        ASSERT_FALSE(late) << way;
        EXPECT_EQ(late.error(), "unknown request id " + std::to_string(rid)) << way;
        EXPECT_EQ(engine->live_transfers(), 0u) << way;
    }
}

TEST(HttpEngine, AHeldRecordingGoesOutByteForByteBetweenTheBytesSent) {
    // The dictation's upload: multipart text around a recording the native side holds.
    constexpr std::size_t kSize = 2 * 1024 * 1024 + 3;
    const std::string recording = pattern(kSize);
    shell::plugins::http::HeldBytes held;
    // The recording is held natively for window "main", and the request refers to it only by `id`.
    const auto id = held.hold("main", std::vector<std::uint8_t>(recording.begin(), recording.end()));
    ScriptedServer server([](int fd) { send_all(fd, kOk); });
    // With the entry [2, id], the recording lands after the first two inline bytes of "--++", as
    // the last check shows.
    const auto text = json{{"url", server.url("/held")}, {"method", "POST"}, {"body", ""}, {"held", {{2, id}}}}.dump();
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(text.size() >> (8 * i));
    framed += text + "--++";
    // The parser is given the held store and the owning window, so it can resolve `id` for "main".
    auto request = http::parse_framed_request({framed.begin(), framed.end()}, kTestScope, &held, "main");
    ASSERT_TRUE(request) << request.error();
    auto engine = make_engine();
    auto rid = engine->start("main", std::move(*request));
    auto send = start_send(*engine, rid);
    auto answer = answer_of(send);
    ASSERT_TRUE(answer) << answer.error();
    auto received = server.request();
    // The length is the recording plus the four inline bytes.
    EXPECT_NE(received.find("Content-Length: " + std::to_string(kSize + 4)), std::string::npos);
    EXPECT_EQ(received.find("Expect"), std::string::npos);
    // The wire carries "--", then the recording byte for byte, then "++".
    EXPECT_TRUE(received.ends_with("\r\n\r\n--" + recording + "++")) << "the body differs";
}

TEST(HttpEngine, ARequestThatNamesNoContentTypeSendsNone) {
    // libcurl gives every POST and PUT its own form content type, a body-less one included.
    const json typed = json::array({json::array({"Content-Type", "application/json"})});
    const struct {
        const char* name;
        json args;
        const char* type;  // the Content-Type line expected, or none at all
    } cases[] = {
        {"POST without a body", {{"method", "POST"}}, nullptr},
        {"PUT without a body", {{"method", "PUT"}}, nullptr},
        {"POST with an empty body", {{"method", "POST"}, {"body", ""}}, nullptr},
        {"POST with a body", {{"method", "POST"}, {"body", "e30="}}, nullptr},
        {"DELETE", {{"method", "DELETE"}}, nullptr},
        {"POST with its own type", {{"method", "POST"}, {"headers", typed}}, "Content-Type: application/json"},
    };
    // One engine for all the cases, with a fresh server per case.
    auto engine = make_engine();
    for (const auto& c : cases) {
        ScriptedServer server([](int fd) { send_all(fd, kOk); });
        auto rid = engine->start("main", request_for(server.url(), c.args));
        auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
        ASSERT_TRUE(head) << c.name << ": " << head.error();
        auto request = server.request();
        auto request_head = request.substr(0, request.find("\r\n\r\n"));
        std::string folded = request_head;
        // Lower-cased, so a Content-Type in any letter case counts as present.
        for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (c.type)
            EXPECT_NE(request_head.find(std::string("\r\n") + c.type + "\r\n"), std::string::npos)
                << c.name << ": " << request_head;
        else
            EXPECT_EQ(folded.find("content-type"), std::string::npos) << c.name << ": " << request_head;
    }
}

namespace {

// Starts a request that the engine reads and checks itself; answers {rid} or the refusal.
Result start_prepared(http::TransferEngine& engine, http::TransferEngine::Preparation prepare,
                      const std::string& owner = "main") {
    // The engine runs `prepare` itself and answers with {rid} once the request is accepted, or
    // with the parse error text.
    return await([&](http::Reply reply) { engine.start(owner, std::move(prepare), std::move(reply)); });
}

}  // namespace

TEST(HttpEngine, ARequestIsReadAndCheckedOnTheTransferThreadNotTheCallers) {
    ScriptedServer server([](int fd) { send_all(fd, kOk); });
    auto engine = make_engine();
    const auto caller = std::this_thread::get_id();
    std::thread::id reader;
    // Records which thread runs the preparation.
    auto started = start_prepared(*engine, [&] {
        reader = std::this_thread::get_id();
        return http::parse_request(json{{"url", server.url("/prepared")}}, kTestScope);
    });
    ASSERT_TRUE(started) << started.error();
    // A default id would mean the preparation never ran.
    EXPECT_NE(reader, std::thread::id());
    EXPECT_NE(reader, caller);
    const auto rid = started->at("rid").get<std::uint64_t>();
    auto head = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(read_to_end(*engine, rid, *head), "ok");
    // The request came from the prepared arguments, with GET as the default method.
    EXPECT_TRUE(server.request().starts_with("GET /prepared HTTP/1.1\r\n"));

    // A refused request is answered with its text and leaves nothing behind.
    auto refused = start_prepared(*engine, [] {
        // example.com lies outside kTestScope.
        return http::parse_request(json{{"url", "http://example.com/"}}, kTestScope);
    });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("url not allowed (outside the fetch scope)")) << refused.error();
    // The refused request left no transfer behind.
    EXPECT_EQ(engine->live_transfers(), 0u);
}

TEST(HttpEngine, ARequestOfAPageThatWentAwayWhileItWasReadIsEnded) {
    ScriptedServer server([](int fd) { send_all(fd, kOk); });
    auto engine = make_engine();
    std::promise<void> reading;
    std::promise<void> go_on;
    auto go_on_seen = go_on.get_future().share();
    // Runs on another thread, because the preparation blocks until this thread has cancelled the
    // owner.
    auto answer = std::async(std::launch::async, [&] {
        return start_prepared(*engine, [&] {
            reading.set_value();
            go_on_seen.wait();
            return http::parse_request(json{{"url", server.url()}}, kTestScope);
        });
    });
    // The preparation is under way here, so the cancel below comes while the request is being
    // read.
    reading.get_future().wait();
    engine->cancel_owner("main");
    go_on.set_value();
    // The start still answers with an id, even though its window went away during the preparation.
    auto started = answer.get();
    ASSERT_TRUE(started) << started.error();
    const auto rid = started->at("rid").get<std::uint64_t>();
    auto send = await([&](http::Reply reply) { engine->send(rid, "main", std::move(reply)); });
    ASSERT_FALSE(send);
    // The request was ended as soon as it was made, so its id is already unknown.
    EXPECT_EQ(send.error(), "unknown request id " + std::to_string(rid));
    EXPECT_EQ(engine->live_transfers(), 0u);
}

// libcurl is opened once per process, so the case without it runs in a child process of this test
// binary whose library path finds, under libcurl's name, a file that is no library.
TEST(HttpEngine, WithoutLibcurlEveryRequestFailsSayingTheLibraryCouldNotBeLoaded) {
    // Set only in the child's environment, which picks the child branch below.
    constexpr const char* kChild = "HTTP_ENGINE_TEST_WITHOUT_LIBCURL";
    if (std::getenv(kChild)) {
        const std::string cannot = "the HTTP library (libcurl) could not be loaded: ";
        // Creating the engine works even without the library; only requests fail.
        auto engine = make_engine();
        auto refused = start_prepared(*engine, [] {
            return http::parse_request(json{{"url", "http://127.0.0.1:1/"}}, kTestScope);
        });
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(cannot)) << refused.error();
        // The text names the library file that was looked for.
        EXPECT_NE(refused.error().find("libcurl.so.4"), std::string::npos) << refused.error();
        // The URL check on its own says the same, not "out of memory".
        auto checked = http::check_url("http://127.0.0.1:1/", kTestScope);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), refused.error());
        EXPECT_EQ(engine->live_transfers(), 0u);
        return;
    }
    // mkdtemp replaces the X's in place with a fresh, unique folder name.
    char folder[] = "/tmp/http-engine-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // An empty file under the library's name, which the loader finds first and cannot load.
    const std::string fake = std::string(folder) + "/libcurl.so.4";
    std::fclose(std::fopen(fake.c_str(), "w"));
    // The child runs only this one test.
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The child's environment, made before the fork: only exec may run between fork and exec here.
    std::vector<std::string> variables = {std::string("LD_LIBRARY_PATH=") + folder, std::string(kChild) + "=1"};
    // Every other variable is copied, and any existing LD_LIBRARY_PATH is dropped, so the
    // temporary folder is the only library path.
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("LD_LIBRARY_PATH=")) variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // On Linux this path re-runs the binary that is running now.
    std::string program = "/proc/self/exe";
    std::vector<char*> argv = {program.data(), const_cast<char*>(filter.c_str()), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child only calls execve; _exit(127) ends it if exec fails, without running the parent's
    // exit handlers or test teardown.
    if (pid == 0) {
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Removes the fake library and its folder whether the child passed or not.
    std::remove(fake.c_str());
    ::rmdir(folder);
    ASSERT_TRUE(WIFEXITED(status));
    // A zero exit status means every check in the child passed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
}
