#pragma once
// Bytes the native side holds for a window's page, named by a number: a fetch body may name them instead
// of carrying them across the bridge (a recording the native side made goes back out as an upload without
// visiting the page). Only the window they were held for can name them; the page never reads them.
// Thread-safe.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::http {

using HeldData = std::shared_ptr<const std::vector<std::uint8_t>>;

class HeldBytes {
public:
    // The number the page names them by; never reused.
    std::uint64_t hold(std::string owner, std::vector<std::uint8_t> bytes);
    // The bytes, for the window that holds them; an unknown, released or other window's number is refused.
    std::expected<HeldData, std::string> find(std::uint64_t id, std::string_view owner) const;
    // False when the window holds no such bytes.
    bool release(std::uint64_t id, std::string_view owner);
    void release_owner(std::string_view owner);
    std::size_t count() const;
    // How many the window holds: what its page has not released yet.
    std::size_t count(std::string_view owner) const;

private:
    struct Entry {
        std::string owner;
        HeldData data;
    };
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_next = 1;
};

}  // namespace shell::plugins::http
