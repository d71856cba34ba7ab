#pragma once
// A value reachable only under its own mutex, for exactly as long as the given function runs: the
// process-wide flags and the pipeline's managed state. Callers copy in or out; nothing long (events,
// I/O, capture) happens inside.
#include <mutex>
#include <utility>

namespace tamberlo {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    template <typename Use>
    decltype(auto) with(Use&& use) {
        std::lock_guard lock(m_mutex);
        return std::forward<Use>(use)(m_value);
    }
    template <typename Use>
    decltype(auto) with(Use&& use) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Use>(use)(std::as_const(m_value));
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

}  // namespace tamberlo
