#pragma once
// The HTTP fetch plug-in's transfers: one libcurl multi handle driven by a thread of its own, so that no
// request ever runs on the event loop and no request needs a worker of its own. Every request belongs to
// the window that started it; the other windows cannot see it.
//
// Answers (JSON values, see each operation) are handed to the reply functions on the transfer thread.
#include "http_scope.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace shell::plugins::http {

using Reply = std::move_only_function<void(std::expected<nlohmann::json, std::string>)>;

struct EngineOptions {
    // Most body bytes handed to the page in one answer.
    std::size_t chunk_limit = 1024 * 1024;
    // A transfer stops reading from the network while this much of its body waits for the page.
    std::size_t buffer_limit = 8 * 1024 * 1024;
};

class TransferEngine {
public:
    static std::expected<std::unique_ptr<TransferEngine>, std::string> create(EngineOptions options = {});
    ~TransferEngine();  // ends every transfer, rejects what waits, joins the thread
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Starts the transfer at once; the answer is its request id.
    std::uint64_t start(std::string owner, Request request);
    // Answers the response head once it is in: {status, statusText, url, headers: [[name, value]...],
    // data: base64 of the body bytes already received, done: true when that was the whole body}.
    void send(std::uint64_t id, const std::string& owner, Reply reply);
    // Answers the next body bytes as soon as there are any: {data: base64, done}. Reads may be asked
    // ahead; they are answered in the order they came, and those past the end answer done.
    void read_body(std::uint64_t id, const std::string& owner, Reply reply);
    // Ends the transfer at once (the connection is closed if it was still in use); answers null.
    void cancel(std::uint64_t id, const std::string& owner, Reply reply);

    // Transfers not yet ended and handed over (for tests).
    std::size_t live_transfers() const;

    struct Impl;

private:
    explicit TransferEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace shell::plugins::http
