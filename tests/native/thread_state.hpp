#pragma once
// How a test tells that another thread of the process has reached a wait (a lock, a join, a condition)
// before it goes on: the kernel reports the thread as sleeping. Each thread records its own id.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The state letter of /proc/self/task/<id>/stat ('R' running, 'S' sleeping, ...); 0 once it is gone.
inline char thread_state(pid_t id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return 0;
    return text[end_of_name + 2];
}

// Waits until `done()` holds or the thread sleeps (true then); false when neither came within `limit`.
// The thread must have published its id in `id` (0 until then).
inline bool wait_until_done_or_asleep(const std::atomic<pid_t>& id, const std::function<bool()>& done,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (done()) return true;
        if (auto thread = id.load(); thread != 0 && thread_state(thread) == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace test_support
