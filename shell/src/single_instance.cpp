/*
 * Keeps one running instance per data folder. claim tries an exclusive flock on instance.lock in
 * the folder; the winner listens on a Unix socket, while a start that finds the lock held connects
 * to that socket, sends one JSON line with its startup id and waits for "ok\n", retrying until its
 * patience runs out. After serve, the holder's socket is watched from the GLib main loop: each
 * accepted connection is read up to its first newline, passed to the callback, answered "ok\n"
 * only when the callback returns true, and closed. The socket is removed before the lock is let
 * go.
 */
#include "single_instance.hpp"

#include <shell/json.hpp>
#include <shell/log.hpp>

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace shell {

namespace {

constexpr std::string_view kLogTarget = "shell";
constexpr std::size_t kMaxRequest = 4096;
constexpr std::string_view kTaken = "ok\n";
// How often a later start looks again while the holder of the lock is not answering yet (still starting
// up, or ending and about to let the lock go).
constexpr int kRetryMilliseconds = 50;

using Clock = std::chrono::steady_clock;

// Clamped to 0 through INT_MAX because poll takes an int timeout and a past deadline must mean no
// wait at all.
int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool fill_address(sockaddr_un& address, const std::string& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The length must stay below the size of sun_path so that a zero from the memset still ends
    // the path.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string request_line(const Activation& activation) {
    // Compact one-line JSON: escaping keeps any newline inside the id out of the raw text, so the
    // final newline marks the end of the request for read_from; invalid UTF-8 is replaced instead
    // of throwing.
    return Json{{"startup_id", activation.startup_id}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Activation> parse_request(std::string_view line) {
    // Parsed without exceptions; malformed text yields a discarded value, which is not an object
    // and so is refused.
    auto value = Json::parse(line, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("startup_id");
    if (id == value.end() || !id->is_string()) return std::nullopt;
    return Activation{id->get<std::string>()};
}

// Sends the activation to whoever listens on the socket; true once the listener said it took it. False
// when no one listens (yet), or the listener went away before answering.
bool hand_over(const std::string& path, const Activation& activation, Clock::time_point deadline) {
    sockaddr_un address;
    if (!fill_address(address, path)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Non-blocking: a connect to a full backlog fails with EAGAIN instead of waiting without a limit.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    auto line = request_line(activation);
    std::size_t sent = 0;
    std::string answer;
    bool taken = false;
    while (!taken) {
        // The same poll waits for writability until the whole line is out, then for the answer;
        // every wait ends at the deadline.
        pollfd watch{fd, static_cast<short>(sent < line.size() ? POLLOUT : POLLIN), 0};
        int ready = ::poll(&watch, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (sent < line.size()) {
            // MSG_NOSIGNAL turns a peer that already closed into an error return instead of a
            // SIGPIPE.
            auto written = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (written < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (written < 0) break;
            sent += static_cast<std::size_t>(written);
            continue;
        }
        char chunk[16];
        auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
        // The answer is judged once it has as many bytes as kTaken: a leading "ok\n" means taken,
        // and anything else ends the attempt.
        if (answer.size() >= kTaken.size()) taken = answer.starts_with(kTaken);
        if (answer.size() >= kTaken.size() && !taken) break;
    }
    ::close(fd);
    return taken;
}

// Listens on the socket of the folder whose lock this process holds; -1 (logged) when it cannot.
int listen_on(const std::string& path) {
    sockaddr_un address;
    if (!fill_address(address, path)) {
        log::warn(kLogTarget, "the instance socket path is too long ({} bytes); later starts cannot reach this one",
                  path.size());
        return -1;
    }
    if (auto* parent = g_path_get_dirname(path.c_str())) {
        g_mkdir_with_parents(parent, 0700);
        g_free(parent);
    }
    // A socket left by an instance that ended without removing it: the lock says no one answers on it.
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // chmod 0600 leaves the socket to the owning user only; up to 16 connections can wait in the
    // backlog.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 16) == 0)
        return fd;
    log::warn(kLogTarget, "cannot listen on the instance socket {}: {}; later starts cannot reach this one", path,
              std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

// One accepted client: its GLib watch id, 0 once removed, and the bytes read so far while no
// newline has arrived.
struct SingleInstance::Connection {
    SingleInstance* owner = nullptr;
    int fd = -1;
    unsigned source = 0;
    std::string buffer;
};

struct SingleInstance::Callbacks {
    static gboolean listen_ready(gint, GIOCondition, gpointer data) {
        static_cast<SingleInstance*>(data)->accept_all();
        return G_SOURCE_CONTINUE;
    }
    static gboolean connection_ready(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        // Returning G_SOURCE_REMOVE lets GLib drop the watch that read_from has already forgotten
        // by zeroing source.
        return connection->owner->read_from(*connection) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
};

// Example: a short folder gives "<folder>/instance.socket"; a folder too long for sun_path gives
// "<runtime dir>/<name>-<first 32 hex digits of the SHA-256 of the resolved folder>.socket", so
// starts for one folder meet on one file.
std::string SingleInstance::socket_path(const std::string& folder, const std::string& name) {
    sockaddr_un address;
    auto beside = folder + "/instance.socket";
    if (beside.size() < sizeof address.sun_path) return beside;
    // The same folder reached through another spelling (a symbolic link) must give the same name.
    std::string canonical = folder;
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        canonical = resolved;
        std::free(resolved);
    }
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical.c_str(), -1);
    std::string path = std::string(g_get_user_runtime_dir()) + "/" + name + "-" + std::string(hash, 32) + ".socket";
    g_free(hash);
    return path;
}

// Four outcomes: an instance holding the lock, whose listen descriptor may be -1; an instance
// holding nothing when the lock file cannot be opened or locked; an empty pointer once a running
// instance took the activation; or an error once patience runs out with the holder not answering.
std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(const std::string& folder,
                                                                                  const std::string& name,
                                                                                  const Activation& activation,
                                                                                  std::chrono::milliseconds patience) {
    auto lock_path = folder + "/instance.lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        log::warn(kLogTarget, "cannot open the instance lock {}: {}; this start does not look for a running one",
                  lock_path, std::strerror(errno));
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, {}));
    }
    auto path = socket_path(folder, name);
    auto deadline = Clock::now() + patience;
    for (;;) {
        // Each round tries the lock first, so if the holder exits while this start waits, this
        // start takes over instead of waiting out its patience.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0)
            return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_on(path), path));
        if (errno != EWOULDBLOCK && errno != EINTR) {
            log::warn(kLogTarget, "cannot lock {}: {}; this start does not look for a running one", lock_path,
                      std::strerror(errno));
            ::close(lock_fd);
            return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, {}));
        }
        if (hand_over(path, activation, deadline)) {
            ::close(lock_fd);
            return std::unique_ptr<SingleInstance>();
        }
        if (Clock::now() >= deadline) {
            ::close(lock_fd);
            return std::unexpected("another instance uses the data folder " + folder + " and does not answer");
        }
        ::poll(nullptr, 0, std::min(kRetryMilliseconds, milliseconds_until(deadline)));
    }
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket_path(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    // Stopping first unlinks the socket, so it is gone before the lock is closed and another start
    // can take it.
    stop_serving();
    if (m_lock_fd >= 0) ::close(m_lock_fd);
}

void SingleInstance::serve(std::function<bool(const Activation&)> on_activate) {
    m_on_activate = std::move(on_activate);
    // A second call only swaps the callback; with no listen descriptor the callback is stored but
    // never called.
    if (m_listen_fd >= 0 && m_listen_source == 0)
        m_listen_source = g_unix_fd_add(m_listen_fd, G_IO_IN, Callbacks::listen_ready, this);
}

void SingleInstance::stop_serving() {
    if (m_listen_source != 0) g_source_remove(m_listen_source);
    m_listen_source = 0;
    while (!m_connections.empty()) close_connection(*m_connections.front());
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket_path.c_str());
    }
    m_listen_fd = -1;
}

void SingleInstance::accept_all() {
    for (;;) {
        // The listening socket is non-blocking, so the loop drains every pending connection and
        // stops at the first failure, EAGAIN included.
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto connection = std::make_unique<Connection>();
        connection->owner = this;
        connection->fd = fd;
        connection->source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                           Callbacks::connection_ready, connection.get());
        m_connections.push_back(std::move(connection));
    }
}

bool SingleInstance::read_from(Connection& connection) {
    auto finish = [&] {
        connection.source = 0;  // the callback that called this removes it
        close_connection(connection);
        return false;
    };
    char chunk[512];
    for (;;) {
        auto got = ::read(connection.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        // got is 0 at end of stream, when the client closed before a whole line arrived.
        if (got <= 0) return finish();
        connection.buffer.append(chunk, static_cast<std::size_t>(got));
        auto end = connection.buffer.find('\n');
        if (end == std::string::npos) {
            // A client that sends more than kMaxRequest bytes without a newline is dropped
            // unanswered.
            if (connection.buffer.size() > kMaxRequest) return finish();
            continue;
        }
        auto activation = parse_request(std::string_view(connection.buffer).substr(0, end));
        // Only the first line counts; a refused, malformed or unhandled request is closed without
        // "ok\n", which hand_over on the other side reads as not taken.
        if (activation && m_on_activate && m_on_activate(*activation))
            ::send(connection.fd, kTaken.data(), kTaken.size(), MSG_NOSIGNAL);
        return finish();
    }
}

void SingleInstance::close_connection(Connection& connection) {
    if (connection.source != 0) g_source_remove(connection.source);
    ::close(connection.fd);
    // This destroys the Connection, so the reference dangles once the call returns; callers use
    // nothing of it afterward.
    m_connections.remove_if([&](const auto& held) { return held.get() == &connection; });
}

}  // namespace shell
