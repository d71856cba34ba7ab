#pragma once
// The life of the system-wide hotkey: registration at start with one fall-back, and the commands that
// read, replace and try out the saved hotkey. The press handler is in hotkey_handler.hpp.
#include "hotkey_config.hpp"

#include <plugins/global_shortcut.hpp>
#include <shell/app.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace shell::plugins {
class Store;
}

namespace tamberlo::commands {

// The hotkey this program has registered, behind a read-write lock: empty at start and while none is.
// Code on the event-loop thread takes the lock only during the set-up step, so a worker may hold the
// read lock while the event loop (un)registers a hotkey on its behalf.
class CurrentHotkey {
public:
    std::optional<ParsedHotkey> get() const {
        std::shared_lock lock(m_lock);
        return m_value;
    }
    void set(const ParsedHotkey& hotkey) {
        std::unique_lock lock(m_lock);
        m_value = hotkey;
    }
    // Only when a failed change could not put the previous hotkey back: nothing of ours is registered.
    void clear() {
        std::unique_lock lock(m_lock);
        m_value.reset();
    }
    // Runs `use` with the value while the read lock is held.
    template <typename Use>
    decltype(auto) read(Use&& use) const {
        std::shared_lock lock(m_lock);
        return std::forward<Use>(use)(m_value);
    }

private:
    mutable std::shared_mutex m_lock;
    std::optional<ParsedHotkey> m_value;
};

extern CurrentHotkey CURRENT_HOTKEY;

using SettingsStoreOpener = std::function<std::expected<std::shared_ptr<shell::plugins::Store>, std::string>()>;

// What the hotkey's registration and commands work with; the application's own in production.
struct HotkeyServices {
    shell::plugins::ShortcutService& shortcuts;
    SettingsStoreOpener open_store;
    CurrentHotkey& current;
    // Held for the whole of "set_hotkey" and "test_hotkey", so that overlapping changes cannot leave
    // two of our grabs live or make a test's temporary grab fail a change. Never taken on the event loop.
    std::mutex& changes;
};

HotkeyServices app_hotkey_services(shell::App& app);

// Set-up step (event-loop thread): the stored hotkey, else the default, with one fall-back to the
// default; logs what happened and never fails. The stored value is never rewritten here.
void register_global_hotkey(const HotkeyServices& services);
void register_global_hotkey(shell::App& app);

// "get_hotkey": the registered hotkey in its written form (the stored configuration when that is what
// was registered), or null when none is registered (nothing is logged).
std::expected<shell::Json, std::string> get_hotkey(const HotkeyServices& services);
// "set_hotkey": replaces the registered hotkey and stores the configuration as received; null, or the
// registration's error (the previous hotkey registered again) or the store's (the new one stays).
std::expected<shell::Json, std::string> set_hotkey(const HotkeyServices& services, const HotkeyConfig& config);
// "test_hotkey": whether the combination can be registered; changes nothing.
std::expected<shell::Json, std::string> test_hotkey(const HotkeyServices& services, const HotkeyConfig& config);

std::expected<shell::Json, std::string> get_hotkey_command(shell::App& app);
std::expected<shell::Json, std::string> set_hotkey_command(shell::App& app, const HotkeyConfig& config);
std::expected<shell::Json, std::string> test_hotkey_command(shell::App& app, const HotkeyConfig& config);

}  // namespace tamberlo::commands
