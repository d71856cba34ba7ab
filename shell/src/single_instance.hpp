#pragma once
// One running application per data folder. The first start takes an exclusive lock on a file in the
// folder and listens on a unix socket beside it; a later start with the same folder finds the lock
// taken, sends its activation through the socket and ends. The kernel drops the lock with the process,
// so a crashed instance never blocks the next start, and its socket file is replaced by the next holder
// of the lock.
#include <chrono>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace shell {

// What a later start hands to the running instance.
struct Activation {
    std::string startup_id;  // the launcher's startup-notification id (DESKTOP_STARTUP_ID), may be empty
};

class SingleInstance {
public:
    // The lock and the listening socket of this process, or nullptr when the instance holding the folder
    // took `activation` over. Fails when the holder does not answer within `patience`. A folder whose lock
    // file cannot be made is not shared with anyone either: the start goes on, with a warning.
    static std::expected<std::unique_ptr<SingleInstance>, std::string> claim(
        const std::string& folder, const std::string& name, const Activation& activation,
        std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Where the socket of `folder` lives: in the folder when its path fits a socket address, else in the
    // user's runtime folder under `name` and a hash of the folder.
    static std::string socket_path(const std::string& folder, const std::string& name);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Answers later starts from the default main context: each activation is passed to `on_activate` on
    // the event loop, and the starter is told it was taken when that answers true. On false (this
    // instance is ending) the starter is let go without an answer and waits for the lock instead.
    void serve(std::function<bool(const Activation&)> on_activate);
    // The loop is ending: later starts no longer connect and wait for the lock instead.
    void stop_serving();

    struct Connection;
    struct Callbacks;

private:
    SingleInstance(int lock_fd, int listen_fd, std::string socket_path);
    void accept_all();
    // False when the connection is finished (answered, closed or misbehaving) and was let go.
    bool read_from(Connection& connection);
    void close_connection(Connection& connection);

    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::string m_socket_path;
    unsigned m_listen_source = 0;
    std::function<bool(const Activation&)> m_on_activate;
    std::list<std::unique_ptr<Connection>> m_connections;
};

}  // namespace shell
