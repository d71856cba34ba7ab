#include "http_engine.hpp"
#include "curl_loader.hpp"
#include "text.hpp"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace shell::plugins::http {

namespace {

using Result = std::expected<Json, std::string>;

constexpr long kReceiveBufferSize = 256 * 1024;
// Body bytes libcurl takes per read of a large request body, and sends in one go.
constexpr long kSendBufferSize = 1024 * 1024;
// Whole bodies up to this size go out with the request head in one write; larger ones are read from
// their stretches as they are sent, never copied into one.
constexpr std::uint64_t kInlineBodyLimit = 64 * 1024;
constexpr int kIdlePollMs = 1000;

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

constexpr auto trim = shell::text::trim_spaces_and_tabs;

}  // namespace

struct Transfer {
    std::uint64_t id = 0;
    std::string owner;
    TransferEngine::Impl* engine = nullptr;
    Request request;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    // The response as it comes in.
    long status = 0;
    std::string status_text;
    Json headers = Json::array();
    bool head_complete = false;
    std::string body;     // received, not yet handed to the page
    bool paused = false;  // receiving, until the page has taken enough
    bool finished = false;
    std::optional<std::string> failure;

    // The request body going out: libcurl reads it from the request's stretches, at this place.
    std::string inline_body;  // a small whole body, sent with the head
    std::size_t send_segment = 0;
    std::size_t send_offset = 0;
    std::vector<bool> piece_arrived;
    bool sending_paused = false;  // the next bytes are a piece that has not come
    std::chrono::steady_clock::time_point sending_paused_since;

    // The page's side.
    std::chrono::steady_clock::time_point last_asked = std::chrono::steady_clock::now();
    bool head_delivered = false;
    std::optional<Reply> send_waiter;
    // Reads the page has asked for ahead of time, answered in order: while one answer is on its way
    // to the page the next one is already being prepared.
    std::deque<Reply> read_waiters;

    ~Transfer() { release_connection(); }

    void release_connection();
    // The page waits for an answer of this transfer: its bytes go out at once.
    bool awaited() const { return send_waiter.has_value() || !read_waiters.empty(); }
    // libcurl's pause state for both directions together (curl_easy_pause sets both at once).
    int pause_state() const { return (paused ? CURLPAUSE_RECV : 0) | (sending_paused ? CURLPAUSE_SEND : 0); }
    bool next_piece_has_come() const {
        const auto& segments = request.body.segments;
        return send_segment >= segments.size() || segments[send_segment].data != nullptr;
    }
    // Ends the transfer with `why` as its failure, which the page's waiting send or read receives.
    void fail(std::string why) {
        release_connection();
        finished = true;
        failure = std::move(why);
    }
};

struct TransferEngine::Impl {
    EngineOptions options;
    CURLM* multi = nullptr;  // written by the transfer thread before it is published in `ready`
    std::atomic<CURLM*> ready{nullptr};
    // Why libcurl could not start; every transfer then fails with it.
    std::optional<std::string> start_failure;
    std::thread thread;

    std::mutex mutex;  // guards commands and stopping
    std::condition_variable started_wake;
    std::deque<std::move_only_function<void(Impl&)>> commands;
    bool stopping = false;

    std::atomic<std::uint64_t> next_id{1};
    std::atomic<std::size_t> live{0};
    // Body bytes of every transfer together, waiting for their pages (written on the transfer thread).
    std::atomic<std::size_t> buffered{0};

    // Transfer thread only.
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;

    // Past the shared limit a transfer reads on only while its page waits for it, and only up to one
    // answer's worth: what pages leave unread cannot grow beyond the limit.
    bool may_take_more(const Transfer& transfer) const {
        return buffered.load() < options.total_buffer_limit ||
               (transfer.awaited() && transfer.body.size() < options.chunk_limit);
    }

    void post(std::move_only_function<void(Impl&)> command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        wake();
    }

    // Until libcurl is up the thread waits on `started_wake`; from then on inside curl_multi_poll.
    void wake() {
        if (auto* handle = ready.load(std::memory_order_acquire))
            curl_multi_wakeup(handle);
        else
            started_wake.notify_one();
    }

    void run();
    // Answers every request with the start failure until the engine stops.
    void run_without_libcurl();
    // The engine stops: whatever waits is answered that the application closes, and nothing is left.
    void close_all();
    void begin(std::unique_ptr<Transfer> transfer);
    void collect_finished();
    // Answers what the page waits for, as far as it can. The answers are queued on `answers` so that
    // they go out after the bookkeeping (a page may ask again the moment it has one). True: the
    // transfer is over and handed over.
    using Answers = std::vector<std::move_only_function<void()>>;
    bool service(Transfer& transfer, Answers& answers);
    void erase(std::uint64_t id);
    void end_unread();
    void end_stalled_uploads();
    // How long the loop may sleep before a stalled upload must be ended.
    int poll_timeout_ms(int idle_ms) const;
    Transfer* find(std::uint64_t id, const std::string& owner);
    std::string take_chunk(Transfer& transfer);
};

void Transfer::release_connection() {
    if (!easy) return;
    curl_multi_remove_handle(engine->multi, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    // Nothing reads the request body any more: its bytes (a recording, the pieces) go now.
    for (auto& segment : request.body.segments) segment.data.reset();
    inline_body = std::string();
    sending_paused = false;
}

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx answer comes before the real one).
        transfer.headers = Json::array();
        transfer.status_text.clear();
        transfer.status = 0;
        auto text = without_line_end(line);
        auto space = text.find(' ');
        if (space != std::string_view::npos) {
            auto rest = text.substr(space + 1);
            auto code_end = rest.find(' ');
            auto code = rest.substr(0, code_end);
            std::from_chars(code.data(), code.data() + code.size(), transfer.status);
            if (code_end != std::string_view::npos)
                transfer.status_text = latin1_to_utf8(trim(rest.substr(code_end + 1)));
        }
        return length;
    }
    auto content = without_line_end(line);
    if (content.empty()) {
        if (transfer.status >= 200) transfer.head_complete = true;
        return length;
    }
    if ((content.front() == ' ' || content.front() == '\t') && !transfer.headers.empty()) {
        // An obsolete folded line continues the previous value.
        auto& value = transfer.headers.back()[1].get_ref<std::string&>();
        value += " " + latin1_to_utf8(trim(content));
        return length;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;
    transfer.headers.push_back(
        Json::array({latin1_to_utf8(trim(content.substr(0, colon))), latin1_to_utf8(trim(content.substr(colon + 1)))}));
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Backpressure: the page reads slower than the network delivers. libcurl keeps these bytes and
    // hands them over again once the transfer is resumed.
    auto& engine = *transfer.engine;
    if (transfer.body.size() >= engine.options.buffer_limit || !engine.may_take_more(transfer)) {
        transfer.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    transfer.body.append(data, length);
    engine.buffered += length;
    return length;
}

// libcurl takes the request body from here, stretch by stretch; a piece that has not come pauses the
// sending until it does (deliver_piece resumes it).
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto& segments = transfer.request.body.segments;
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && transfer.send_segment < segments.size()) {
        const auto& segment = segments[transfer.send_segment];
        if (!segment.data) break;
        const size_t length = std::min(room - written, segment.size - transfer.send_offset);
        std::memcpy(buffer + written, segment.data->data() + segment.offset + transfer.send_offset, length);
        written += length;
        transfer.send_offset += length;
        if (transfer.send_offset == segment.size) {
            ++transfer.send_segment;
            transfer.send_offset = 0;
        }
    }
    if (written == 0 && transfer.send_segment < segments.size()) {
        transfer.sending_paused = true;
        transfer.sending_paused_since = std::chrono::steady_clock::now();
        return CURL_READFUNC_PAUSE;
    }
    return written;
}

// libcurl sends the body again from the start when a reused connection turns out closed.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto& body = transfer.request.body;
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > body.size)
        return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<std::uint64_t>(offset);
    transfer.send_segment = 0;
    transfer.send_offset = 0;
    while (transfer.send_segment < body.segments.size() && left >= body.segments[transfer.send_segment].size) {
        left -= body.segments[transfer.send_segment].size;
        ++transfer.send_segment;
    }
    transfer.send_offset = static_cast<std::size_t>(left);
    return CURL_SEEKFUNC_OK;
}

}  // namespace

Transfer* TransferEngine::Impl::find(std::uint64_t id, const std::string& owner) {
    auto it = transfers.find(id);
    // A transfer of another window answers exactly as one that does not exist.
    if (it == transfers.end() || it->second->owner != owner) return nullptr;
    return it->second.get();
}

// Ended transfers free up to their whole buffers at once; without a trim the allocator keeps those pages,
// so a page that dropped many large answers would leave the process that much bigger for good.
static void give_back_freed_memory() { malloc_trim(0); }

void TransferEngine::Impl::erase(std::uint64_t id) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    buffered -= it->second->body.size();
    live.fetch_sub(1);
    transfers.erase(it);  // closes the connection if it is still open
}

void TransferEngine::Impl::end_unread() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> unread;
    for (auto& [id, transfer] : transfers)
        if (!transfer->awaited() && now - transfer->last_asked >= options.unread_limit) unread.push_back(id);
    // Nothing waits on them: ending them answers no one, and their connections close here.
    for (auto id : unread) erase(id);
    if (!unread.empty()) give_back_freed_memory();
}

void TransferEngine::Impl::end_stalled_uploads() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, transfer] : transfers) {
        if (!transfer->sending_paused || !transfer->easy ||
            now - transfer->sending_paused_since < options.piece_wait_limit)
            continue;
        const auto& body = transfer->request.body;
        std::size_t piece = 0;
        while (piece < body.piece_segments.size() && body.piece_segments[piece] != transfer->send_segment) ++piece;
        transfer->fail("the request body's piece " + std::to_string(piece) + " did not come within " +
                       std::to_string(options.piece_wait_limit.count()) + " ms");
    }
}

int TransferEngine::Impl::poll_timeout_ms(int idle_ms) const {
    const auto now = std::chrono::steady_clock::now();
    auto timeout = std::chrono::milliseconds(idle_ms);
    for (const auto& [id, transfer] : transfers) {
        if (!transfer->sending_paused || !transfer->easy) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->sending_paused_since +
                                                                       options.piece_wait_limit - now);
        timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    return static_cast<int>(timeout.count());
}

void TransferEngine::Impl::begin(std::unique_ptr<Transfer> transfer) {
    auto& t = *transfer;
    t.engine = this;
    // Before anything can fail: the pieces a page sends for a failed request are still checked against it.
    t.piece_arrived.assign(t.request.body.piece_segments.size(), false);
    t.easy = multi ? curl_easy_init() : nullptr;
    if (!t.easy) {
        t.finished = true;
        t.failure = start_failure.value_or("cannot create a transfer");
        transfers.emplace(t.id, std::move(transfer));
        return;
    }
    for (const auto& line : t.request.header_lines) t.header_list = curl_slist_append(t.header_list, line.c_str());

    CURL* easy = t.easy;
    // The URL handle that passed the scope is the one the transfer connects with.
    curl_easy_setopt(easy, CURLOPT_CURLU, t.request.url.handle.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects go to the page as they are: a hop would have to pass the scope again.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    // Loopback stays on this machine even when the environment names a proxy.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);

    const auto& method = t.request.method;
    const bool sends_body = t.request.has_body || method == "POST" || method == "PUT";
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        auto& body = t.request.body;
        if (sends_body && body.piece_segments.empty() && body.size <= kInlineBodyLimit) {
            t.inline_body = body.joined().value_or(std::string());
            body.segments.clear();
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.inline_body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.inline_body.data());
        } else if (sends_body) {
            // The head goes out at once with the whole length; the body follows as its stretches come.
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(easy, CURLOPT_READDATA, &t);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
        }
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (auto rc = curl_multi_add_handle(multi, easy); rc != CURLM_OK) {
        t.finished = true;
        t.failure = curl_multi_strerror(rc);
        t.release_connection();
    }
    transfers.emplace(t.id, std::move(transfer));
}

void TransferEngine::Impl::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
        if (!transfer) continue;
        CURLcode result = message->data.result;
        transfer->finished = true;
        if (result != CURLE_OK)
            transfer->failure =
                transfer->error[0] ? std::string(transfer->error) : std::string(curl_easy_strerror(result));
        // The connection goes back to the pool now; the transfer lives on until the page has its body.
        transfer->release_connection();
    }
}

std::string TransferEngine::Impl::take_chunk(Transfer& transfer) {
    std::string taken;
    if (transfer.body.size() <= options.chunk_limit) {
        taken.swap(transfer.body);
        // The buffer's memory goes back too, not only its bytes.
        transfer.body.shrink_to_fit();
    } else {
        taken.assign(transfer.body, 0, options.chunk_limit);
        transfer.body.erase(0, options.chunk_limit);
    }
    buffered -= taken.size();
    transfer.last_asked = std::chrono::steady_clock::now();
    return base64_encode(taken);
}

bool TransferEngine::Impl::service(Transfer& t, Answers& answers) {
    auto answer = [&answers](Reply reply, Result result) {
        answers.push_back(
            [reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
    };
    bool over = false;
    if (t.send_waiter) {
        auto reply = std::move(*t.send_waiter);
        t.send_waiter.reset();
        if (t.head_complete) {
            // Assigned, not listed: an initializer list would copy the body text.
            Json head = Json::object();
            head["status"] = t.status;
            head["statusText"] = t.status_text;
            head["url"] = t.request.url.text;
            head["headers"] = std::move(t.headers);
            head["data"] = take_chunk(t);
            const bool done = t.finished && !t.failure && t.body.empty();
            head["done"] = done;
            t.head_delivered = true;
            answer(std::move(reply), std::move(head));
            over = done;
        } else if (t.finished) {
            answer(std::move(reply),
                   std::unexpected(t.failure.value_or("the connection closed before a response arrived")));
            over = true;
        } else {
            t.send_waiter = std::move(reply);
        }
    }
    if (t.head_delivered && !t.send_waiter) {
        while (!t.read_waiters.empty() && !t.body.empty()) {
            Json chunk = Json::object();
            chunk["data"] = take_chunk(t);
            const bool done = t.finished && !t.failure && t.body.empty();
            chunk["done"] = done;
            answer(std::move(t.read_waiters.front()), std::move(chunk));
            t.read_waiters.pop_front();
            over = over || done;
        }
        if (t.finished && t.body.empty()) {
            // The first waiting read learns how the body ended; any read after it finds it ended too.
            bool first = true;
            for (auto& reply : t.read_waiters) {
                if (first && t.failure)
                    answer(std::move(reply), std::unexpected(*t.failure));
                else
                    answer(std::move(reply), Json{{"data", ""}, {"done", true}});
                first = false;
            }
            if (!t.read_waiters.empty()) over = true;
            t.read_waiters.clear();
        }
    }
    if (!over && t.paused && t.easy && t.body.size() < options.buffer_limit && may_take_more(t)) {
        t.paused = false;
        curl_easy_pause(t.easy, t.pause_state());
    }
    return over;
}

void TransferEngine::Impl::run() {
    // libcurl is opened and started here, once the first request comes, rather than by create(): that
    // costs more than anything else the process links, and it need not hold up the event loop or the
    // first page (which makes its first request once it runs).
    {
        std::unique_lock lock(mutex);
        started_wake.wait(lock, [this] { return stopping || !commands.empty(); });
        if (stopping) return;
    }
    if (auto loaded = curl::load(); !loaded)
        start_failure = loaded.error();
    else if (!(multi = curl_multi_init()))
        start_failure = std::string("libcurl failed to create a multi handle");
    if (start_failure) return run_without_libcurl();
    ready.store(multi, std::memory_order_release);

    for (;;) {
        std::deque<std::move_only_function<void(Impl&)>> due;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            due.swap(commands);
        }
        for (auto& command : due) command(*this);

        int running = 0;
        curl_multi_perform(multi, &running);
        collect_finished();
        end_stalled_uploads();

        std::vector<std::uint64_t> over;
        Answers answers;
        bool resumed = false;
        for (auto& [id, transfer] : transfers) {
            const bool was_paused = transfer->paused;
            if (service(*transfer, answers)) over.push_back(id);
            resumed = resumed || (was_paused && !transfer->paused);
        }
        for (auto id : over) erase(id);
        end_unread();
        for (auto& send_answer : answers) send_answer();

        // A resumed transfer may hold bytes libcurl kept back: go round again without sleeping.
        curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(resumed ? 0 : kIdlePollMs), nullptr);
    }

    close_all();
}

void TransferEngine::Impl::run_without_libcurl() {
    for (;;) {
        std::deque<std::move_only_function<void(Impl&)>> due;
        {
            std::unique_lock lock(mutex);
            started_wake.wait(lock, [this] { return stopping || !commands.empty(); });
            if (stopping) break;
            due.swap(commands);
        }
        for (auto& command : due) command(*this);
        Answers answers;
        std::vector<std::uint64_t> over;
        for (auto& [id, transfer] : transfers)
            if (service(*transfer, answers)) over.push_back(id);
        for (auto id : over) erase(id);
        for (auto& send_answer : answers) send_answer();
    }
    close_all();
}

void TransferEngine::Impl::close_all() {
    for (auto& [id, transfer] : transfers) {
        if (transfer->send_waiter) (*transfer->send_waiter)(std::unexpected(std::string("the application is closing")));
        for (auto& reply : transfer->read_waiters) reply(std::unexpected(std::string("the application is closing")));
    }
    transfers.clear();
    live = 0;
    buffered = 0;
    std::deque<std::move_only_function<void(Impl&)>> dropped;
    {
        std::lock_guard lock(mutex);
        dropped.swap(commands);
    }
}

// ---- TransferEngine ----------------------------------------------------------------------------------

std::expected<std::unique_ptr<TransferEngine>, std::string> TransferEngine::create(EngineOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<TransferEngine>(new TransferEngine(std::move(impl)));
}

TransferEngine::TransferEngine(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TransferEngine::~TransferEngine() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake();
    if (m_impl->thread.joinable()) m_impl->thread.join();
    if (m_impl->multi) curl_multi_cleanup(m_impl->multi);
}

std::uint64_t TransferEngine::start(std::string owner, Request request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->id = m_impl->next_id.fetch_add(1);
    transfer->owner = std::move(owner);
    transfer->request = std::move(request);
    const auto id = transfer->id;
    m_impl->live.fetch_add(1);
    m_impl->post([transfer = std::move(transfer)](Impl& impl) mutable { impl.begin(std::move(transfer)); });
    return id;
}

void TransferEngine::start(std::string owner, Preparation prepare, Reply reply) {
    // Live from here on, so that the end of its page, which may come while it is being read, ends it.
    m_impl->live.fetch_add(1);
    m_impl->post(
        [owner = std::move(owner), prepare = std::move(prepare), reply = std::move(reply)](Impl& impl) mutable {
            if (impl.options.before_preparation) impl.options.before_preparation();
            // Without libcurl there is no parser to check the URL with: every request is refused with the reason.
            auto request = impl.start_failure ? std::expected<Request, std::string>(std::unexpect, *impl.start_failure)
                                              : prepare();
            if (!request) {
                impl.live.fetch_sub(1);
                return reply(std::unexpected(std::move(request.error())));
            }
            auto transfer = std::make_unique<Transfer>();
            transfer->id = impl.next_id.fetch_add(1);
            transfer->owner = std::move(owner);
            transfer->request = std::move(*request);
            const auto id = transfer->id;
            impl.begin(std::move(transfer));
            reply(Json{{"rid", id}});
        });
}

void TransferEngine::send(std::uint64_t id, const std::string& owner, Reply reply) {
    m_impl->post([id, owner, reply = std::move(reply)](Impl& impl) mutable {
        auto* transfer = impl.find(id, owner);
        if (!transfer) return reply(std::unexpected("unknown request id " + std::to_string(id)));
        if (transfer->head_delivered || transfer->send_waiter)
            return reply(std::unexpected("the request " + std::to_string(id) + " was already sent"));
        transfer->last_asked = std::chrono::steady_clock::now();
        transfer->send_waiter = std::move(reply);
    });
}

void TransferEngine::read_body(std::uint64_t id, const std::string& owner, Reply reply) {
    m_impl->post([id, owner, reply = std::move(reply)](Impl& impl) mutable {
        auto* transfer = impl.find(id, owner);
        if (!transfer) return reply(std::unexpected("unknown request id " + std::to_string(id)));
        if (!transfer->head_delivered)
            return reply(std::unexpected("the response of request " + std::to_string(id) + " has not arrived"));
        transfer->last_asked = std::chrono::steady_clock::now();
        transfer->read_waiters.push_back(std::move(reply));
    });
}

void TransferEngine::cancel(std::uint64_t id, const std::string& owner, Reply reply) {
    m_impl->post([id, owner, reply = std::move(reply)](Impl& impl) mutable {
        if (auto* transfer = impl.find(id, owner)) {
            // Removing an unfinished transfer from the multi handle closes its connection at once.
            transfer->release_connection();
            auto send_waiter = std::move(transfer->send_waiter);
            auto read_waiters = std::move(transfer->read_waiters);
            impl.erase(id);
            if (send_waiter) (*send_waiter)(std::unexpected(std::string("the request was cancelled")));
            for (auto& waiter : read_waiters) waiter(Json{{"data", ""}, {"done", true}});
        }
        reply(Json(nullptr));
    });
}

void TransferEngine::deliver_piece(std::uint64_t id, const std::string& owner, std::size_t index, BodySegment bytes,
                                   Reply reply) {
    m_impl->post([id, owner, index, bytes = std::move(bytes), reply = std::move(reply)](Impl& impl) mutable {
        auto* transfer = impl.find(id, owner);
        if (!transfer) return reply(std::unexpected("unknown request id " + std::to_string(id)));
        auto& body = transfer->request.body;
        const auto request = std::to_string(id);
        const auto piece = std::to_string(index);
        if (index >= body.piece_segments.size())
            return reply(std::unexpected("the request " + request + " has no body piece " + piece + " (it declared " +
                                         std::to_string(body.piece_segments.size()) + ")"));
        if (transfer->piece_arrived[index])
            return reply(std::unexpected("the request " + request + "'s body piece " + piece + " came twice"));
        auto& segment = body.segments[body.piece_segments[index]];
        if (bytes.size != segment.size) {
            auto why = "the request " + request + "'s body piece " + piece + " has " + std::to_string(bytes.size) +
                       " bytes where " + std::to_string(segment.size) + " were declared";
            if (transfer->easy) transfer->fail(why);
            return reply(std::unexpected(std::move(why)));
        }
        transfer->piece_arrived[index] = true;
        transfer->last_asked = std::chrono::steady_clock::now();
        // A request that is over (its answer came before its body was all out) has no use for it.
        if (transfer->easy) {
            segment.data = std::move(bytes.data);
            segment.offset = bytes.offset;
            if (transfer->sending_paused && transfer->next_piece_has_come()) {
                transfer->sending_paused = false;
                curl_easy_pause(transfer->easy, transfer->pause_state());
            }
        }
        reply(Json(nullptr));
    });
}

void TransferEngine::cancel_owner(const std::string& owner) {
    // Pages load and reload before any request: with no transfer at all there is nothing to end, and
    // posting would start libcurl for nothing. A transfer counts as live from its start() on.
    if (m_impl->live.load() == 0) return;
    m_impl->post([owner](Impl& impl) {
        std::vector<std::uint64_t> owned;
        for (auto& [id, transfer] : impl.transfers)
            if (transfer->owner == owner) owned.push_back(id);
        for (auto id : owned) {
            auto& transfer = *impl.transfers.at(id);
            auto send_waiter = std::move(transfer.send_waiter);
            auto read_waiters = std::move(transfer.read_waiters);
            impl.erase(id);
            if (send_waiter) (*send_waiter)(std::unexpected(std::string("the page was closed or reloaded")));
            for (auto& waiter : read_waiters) waiter(std::unexpected(std::string("the page was closed or reloaded")));
        }
        if (!owned.empty()) give_back_freed_memory();
    });
}

std::size_t TransferEngine::live_transfers() const { return m_impl->live.load(); }
std::size_t TransferEngine::buffered_bytes() const { return m_impl->buffered.load(); }

}  // namespace shell::plugins::http
