/*
 * Keeps byte buffers under rising numbers, each tagged with the window that held it, all behind
 * one mutex. hold stores and numbers the bytes, find hands them back only to that same window, and
 * release or release_owner drop them. Entries hold shared pointers, so bytes that a request has
 * already found stay alive after their entry is released.
 */
#include "http_held.hpp"

namespace shell::plugins::http {

std::uint64_t HeldBytes::hold(std::string owner, std::vector<std::uint8_t> bytes) {
    // The buffer is allocated before the lock is taken, so the lock covers only the map work.
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    std::lock_guard lock(m_mutex);
    // Numbers start at 1 and only count up, so a released number is never handed out again.
    const auto id = m_next++;
    m_entries.emplace(id, Entry{std::move(owner), std::move(data)});
    return id;
}

std::expected<HeldData, std::string> HeldBytes::find(std::uint64_t id, std::string_view owner) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    // Another window's bytes answer exactly as bytes that do not exist.
    if (it == m_entries.end() || it->second.owner != owner)
        return std::unexpected("no held bytes " + std::to_string(id) + " for this page (unknown or released)");
    return it->second.data;
}

bool HeldBytes::release(std::uint64_t id, std::string_view owner) {
    // Declared outside the locked block so that the last reference, and with it a possibly large
    // buffer, is freed after the mutex is unlocked.
    HeldData dropped;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end() || it->second.owner != owner) return false;
        dropped = std::move(it->second.data);
        m_entries.erase(it);
    }
    return true;
}

void HeldBytes::release_owner(std::string_view owner) {
    // Same as in release: the removed buffers are freed only after the lock is gone.
    std::vector<HeldData> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.owner == owner) {
                dropped.push_back(std::move(it->second.data));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::size_t HeldBytes::count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// A linear walk over every entry of every window.
std::size_t HeldBytes::count(std::string_view owner) const {
    std::lock_guard lock(m_mutex);
    std::size_t held = 0;
    for (const auto& [id, entry] : m_entries)
        if (entry.owner == owner) ++held;
    return held;
}

}  // namespace shell::plugins::http
