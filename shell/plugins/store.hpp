#pragma once
// The key-value store plug-in: JSON files of key -> value, one shared store per file and process.
//
// A store lives in memory and is written whole to its file: on an explicit save, by the automatic save
// some time after the last change (debounced, on a timer thread of the registry, never on the event
// loop), and once more at an orderly exit. Writes are atomic (temporary file, fsync, rename), so a
// reader sees the old file or the new one, never a part. A file that cannot be read as a JSON object is
// moved aside and reported before anything can replace it.
//
// The core (Store, StoreRegistry, call_store) needs no display; StorePlugin ties it to the shell.
#include <shell/app.hpp>
#include <shell/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace shell::plugins {

using StoreClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kDefaultAutoSaveDelay{100};
inline constexpr std::string_view kStoreLogTarget = "shell::store";

struct StoreOptions {
    // A relative name is resolved in the application's data folder; an absolute path is taken as it is.
    std::string name;
    // Delay of the automatic save after the last change; none: only explicit saves (and the exit) write.
    std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSaveDelay;
    // The content of a new store, and what reset() goes back to; a loaded file's keys take precedence.
    Json defaults = Json::object();
    // Read the existing file when the store is first opened in this process (off: start from the defaults).
    bool load_existing = true;
};

// What the store reports to the outside: errors nobody asked for (damaged files, failed automatic saves)
// and, for tests, every completed write.
struct StoreHooks {
    std::function<void(std::string_view message)> report_error;
    std::function<void(const std::filesystem::path& file)> saved;
};

class Store;

// Runs the automatic saves when they fall due, and is the clock they are planned by. The steady timer
// (one per registry unless another is given) reads the steady clock and waits on a thread of its own.
// A manual timer has no thread and its time stands still: advance() moves it on and runs the saves
// that fall due by then on the calling thread, before it returns.
class SaveTimer {
public:
    enum class Time { Steady, Manual };
    explicit SaveTimer(Time time = Time::Steady);
    ~SaveTimer();
    SaveTimer(const SaveTimer&) = delete;
    SaveTimer& operator=(const SaveTimer&) = delete;

    StoreClock::time_point now() const;
    void schedule(const std::shared_ptr<Store>& store, StoreClock::time_point due);
    void cancel(const Store* store);
    // Ends the thread; saves not yet due are dropped and later schedules are ignored.
    void stop();
    // Manual time only.
    void advance(StoreClock::duration by);

private:
    void run();
    // Removes the entries due at `now` and answers their stores.
    std::vector<std::weak_ptr<Store>> take_due_locked(StoreClock::time_point now);

    struct Entry {
        std::weak_ptr<Store> store;
        StoreClock::time_point due;
    };
    const Time m_time;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<const Store*, Entry> m_entries;
    StoreClock::time_point m_manual_now{};
    bool m_stopping = false;
    std::thread m_thread;
};

// Every method is thread-safe. Disk I/O never happens under the lock that get/set take.
class Store : public std::enable_shared_from_this<Store> {
public:
    struct Private;  // only the registry constructs stores
    Store(const Private&, std::filesystem::path path, const StoreOptions& options, std::shared_ptr<SaveTimer> timer,
          std::shared_ptr<const StoreHooks> hooks);

    const std::filesystem::path& path() const { return m_path; }

    // What the store holds: key -> value, the keys of every object in ascending byte order at every depth,
    // so a file is written the same way whatever the order of the changes.
    using Values = std::map<std::string, Json, std::less<>>;

    // A copy of the value under the key, or none.
    std::optional<Json> get(std::string_view key) const;
    // Replaces the key's value in memory and (re)starts the automatic-save delay.
    void set(std::string key, Json value);
    bool has(std::string_view key) const;
    // True when the key existed.
    bool erase(std::string_view key);
    void clear();
    // Back to the defaults the store was opened with.
    void reset();
    std::vector<std::string> keys() const;
    std::vector<Json> values() const;
    std::vector<std::pair<std::string, Json>> entries() const;
    std::size_t length() const;

    // Replaces the memory content by the defaults and the file's content (a missing file: the defaults;
    // a damaged one is moved aside and reported, as when opening). Cancels a pending automatic save.
    void reload();
    // Cancels a pending automatic save and writes the whole store now (creating the folder, mode 0700).
    // On failure the text says why; the memory content stays as it is.
    std::expected<void, std::string> save();

    // Called by the timer thread: writes when the automatic save is still due.
    void run_automatic_save();

private:
    friend class StoreRegistry;
    void changed_locked();
    std::expected<void, std::string> write_snapshot(const std::string& bytes);
    void report_error(std::string_view message) const;

    const std::filesystem::path m_path;
    const std::optional<std::chrono::milliseconds> m_auto_save;
    const Values m_defaults;
    const std::shared_ptr<SaveTimer> m_timer;
    const std::shared_ptr<const StoreHooks> m_hooks;

    mutable std::mutex m_mutex;  // guards the members below
    Values m_values;
    std::optional<StoreClock::time_point> m_pending_save;
    bool m_damaged_in_place = false;  // a damaged file could not be moved aside: it must not be overwritten

    std::mutex m_write_mutex;  // one write at a time, in the order of the snapshots
};

class StoreRegistry {
public:
    // Relative store names resolve in base_directory (empty: relative names cannot be resolved). Without
    // a timer the registry runs a steady one of its own; the registry stops its timer when it goes.
    explicit StoreRegistry(std::filesystem::path base_directory, StoreHooks hooks = {},
                           std::shared_ptr<SaveTimer> timer = nullptr);
    ~StoreRegistry();
    StoreRegistry(const StoreRegistry&) = delete;
    StoreRegistry& operator=(const StoreRegistry&) = delete;

    std::expected<std::filesystem::path, std::string> resolve(std::string_view name) const;
    // The store open for the resolved path, or a new one loaded from its file. Fails only when the name
    // cannot be resolved. Options apply when the store is first opened in this process.
    std::expected<std::shared_ptr<Store>, std::string> open(const StoreOptions& options);
    // The store already open for the name, if any.
    std::shared_ptr<Store> find(std::string_view name) const;
    // Saves every open store, ignoring failures.
    void save_all();

private:
    const std::filesystem::path m_base;
    const std::shared_ptr<const StoreHooks> m_hooks;
    const std::shared_ptr<SaveTimer> m_timer;
    mutable std::mutex m_mutex;
    std::map<std::filesystem::path, std::shared_ptr<Store>> m_stores;
};

// One page operation ("load", "get", "set", ...) with its arguments ({path, key, value, options}); the
// answer is the JSON value the page receives, or the error text it is rejected with. Pages may only
// name files inside the data folder (relative names without "..").
std::expected<Json, std::string> call_store(StoreRegistry& registry, std::string_view operation, const Json& args);

// The plug-in "store": page operations run in arrival order on the worker pool, never on the event loop.
class StorePlugin final : public Plugin {
public:
    // The timer of the automatic saves; none: the registry's own steady one.
    explicit StorePlugin(std::shared_ptr<SaveTimer> timer = nullptr);
    ~StorePlugin() override;

    std::string_view name() const override { return "store"; }
    std::expected<void, std::string> initialize(App& app) override;
    void handle(App& app, std::string_view operation, Invocation invocation) override;
    void on_exit(App& app) override;

    // For native modules: the shared store for the options' name (relative names resolve in
    // $XDG_DATA_HOME/<application identifier>/).
    static std::expected<std::shared_ptr<Store>, std::string> open(App& app, const StoreOptions& options);

private:
    std::shared_ptr<SaveTimer> m_timer;
    std::unique_ptr<StoreRegistry> m_registry;
};

}  // namespace shell::plugins
