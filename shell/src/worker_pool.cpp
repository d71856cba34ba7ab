/*
 * A fixed set of threads takes tasks in arrival order from one queue under a mutex. SerialQueue
 * runs its own tasks one after another on that pool by posting a single drain task whenever its
 * queue goes from idle to busy.
 */
#include <shell/worker_pool.hpp>

namespace shell {

WorkerPool::WorkerPool(unsigned thread_count) {
    if (thread_count == 0) thread_count = 1;
    m_threads.reserve(thread_count);
    for (unsigned i = 0; i < thread_count; ++i) m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void WorkerPool::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Reached empty only once stopping is set, so the destructor's joins wait for every
            // task already posted to run.
            if (m_queue.empty()) return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
    }
}

void SerialQueue::post(WorkerPool::Task task) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
    // A drain already posted takes this task; drain clears m_running under the same lock when it
    // finds the queue empty, so no task is stranded.
    if (m_running) return;
    m_running = true;
    m_pool.post([this] { drain(); });
}

void SerialQueue::drain() {
    for (;;) {
        WorkerPool::Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_running = false;
                return;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
    }
}

}  // namespace shell
