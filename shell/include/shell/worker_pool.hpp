#pragma once
// A fixed set of worker threads running posted tasks in arrival order of pick-up.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class WorkerPool {
public:
    using Task = std::move_only_function<void()>;

    explicit WorkerPool(unsigned thread_count);
    ~WorkerPool();  // finishes queued tasks, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Task task);
    unsigned size() const { return static_cast<unsigned>(m_threads.size()); }

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Runs tasks one after another on the pool, in the order they were posted: for commands that touch one
// window and must not overtake each other.
class SerialQueue {
public:
    explicit SerialQueue(WorkerPool& pool) : m_pool(pool) {}
    void post(WorkerPool::Task task);

private:
    void drain();

    WorkerPool& m_pool;
    std::mutex m_mutex;
    std::deque<WorkerPool::Task> m_queue;
    bool m_running = false;
};

}  // namespace shell
