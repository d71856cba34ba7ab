#pragma once
// The HTTP fetch plug-in's transfers: one libcurl multi handle driven by a thread of its own, so that no
// request ever runs on the event loop and no request needs a worker of its own. Every request belongs to
// the window that started it; the other windows cannot see it.
//
// Answers (JSON values, see each operation) are handed to the reply functions on the transfer thread.
#include "http_scope.hpp"

#include <shell/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace shell::plugins::http {

using Reply = std::move_only_function<void(std::expected<Json, std::string>)>;

struct EngineOptions {
    // Most body bytes handed to the page in one answer.
    std::size_t chunk_limit = 1024 * 1024;
    // A transfer stops reading from the network while this much of its body waits for the page.
    std::size_t buffer_limit = 8 * 1024 * 1024;
    // All transfers together: past this, only a transfer the page is waiting on reads on. Answers that
    // pages drop unread would otherwise hold buffer_limit each for the life of the app.
    std::size_t total_buffer_limit = 32 * 1024 * 1024;
    // A transfer whose page has asked for nothing this long, while nothing of it is awaited, is ended
    // and its connection closed.
    std::chrono::milliseconds unread_limit{60'000};
    // A request whose body waits this long for its next piece is ended: the page that was to send it
    // has stopped, and the server would wait as long as the connection lasts.
    std::chrono::milliseconds piece_wait_limit{30'000};
    // Runs on the transfer thread just before each request is read and checked; tests hold a
    // preparation with it. Empty in the application.
    std::function<void()> before_preparation{};
};

class TransferEngine {
public:
    static std::expected<std::unique_ptr<TransferEngine>, std::string> create(EngineOptions options = {});
    ~TransferEngine();  // ends every transfer, rejects what waits, joins the thread
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Starts the transfer at once; the answer is its request id.
    std::uint64_t start(std::string owner, Request request);
    // A request still to be read and checked.
    using Preparation = std::move_only_function<std::expected<Request, std::string>()>;
    // Reads and checks the request on the transfer thread, then starts it: answers {rid}, or the
    // preparation's refusal, or why libcurl cannot be used. The URL check is libcurl's parser, and the
    // first call into libcurl opens the library, which must not hold up the caller's event loop.
    void start(std::string owner, Preparation prepare, Reply reply);
    // Answers the response head once it is in: {status, statusText, url, headers: [[name, value]...],
    // data: base64 of the body bytes already received, done: true when that was the whole body}.
    void send(std::uint64_t id, const std::string& owner, Reply reply);
    // Answers the next body bytes as soon as there are any: {data: base64, done}. Reads may be asked
    // ahead; they are answered in the order they came, and those past the end answer done.
    void read_body(std::uint64_t id, const std::string& owner, Reply reply);
    // Ends the transfer at once (the connection is closed if it was still in use); answers null.
    void cancel(std::uint64_t id, const std::string& owner, Reply reply);
    // Piece `index` of the request body, as the request declared it; the transfer sends it as soon as the
    // bytes before it are out. Answers null. A piece the request did not declare, one that came before,
    // or one of another size is refused; a piece of another size also ends the request, whose body can
    // no longer be whole. A piece for a request that is already over is taken and dropped.
    void deliver_piece(std::uint64_t id, const std::string& owner, std::size_t index, BodySegment bytes, Reply reply);

    // Ends every transfer of the window at once: its page was reloaded, left or closed.
    void cancel_owner(const std::string& owner);

    // Transfers not yet ended and handed over, and the body bytes they hold (for tests).
    std::size_t live_transfers() const;
    std::size_t buffered_bytes() const;

    struct Impl;

private:
    explicit TransferEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace shell::plugins::http
