/*
 * Keeps JSON key-value stores in files, one Store per normalised path, handed out by
 * StoreRegistry. A Store holds its values under m_mutex and serialises file writes under
 * m_write_mutex, taking the write lock first and the value lock only briefly, so readers are not
 * held up by file I/O. With automatic saving on, each change records a due time and registers the
 * store with the shared SaveTimer, which later calls run_automatic_save; that writes only if the
 * recorded time is still due. Files are replaced through an fsynced temporary and a rename, and a
 * damaged file is moved to a ".bad" name before anything is written over it. call_store maps the
 * page's operations onto the registry, and StorePlugin runs them on one serial lane.
 */
#include <plugins/store.hpp>

#include <shell/input_limits.hpp>
#include <shell/log.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace shell::plugins {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Two-space indentation, one member per line; strings that are not valid UTF-8 are written with
// replacement characters instead of failing the save.
std::expected<std::string, std::string> serialize(const Store::Values& values) {
    // The replace handler covers invalid UTF-8; the catch turns any other error of the JSON
    // library into a failed save instead of an exception leaving save().
    try {
        Json document = Json::object();
        for (const auto& [key, value] : values) document[key] = value;
        return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (const Json::exception& error) {
        return std::unexpected(std::string("cannot serialise the store: ") + error.what());
    }
}

// ---- files -----------------------------------------------------------------------------------------

enum class FileState { Missing, Loaded, Damaged, NotAFile };

// `values` is set only for Loaded. `problem` is phrased to follow the file's name in a report, as
// in "<path> is not valid JSON: ...".
struct FileContent {
    FileState state = FileState::Missing;
    Json values;
    std::string problem;
};

FileContent read_store_file(const fs::path& path) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        // A missing file, or a missing folder on the way to it, is the ordinary first run:
        // Missing, with no report.
        if (error == ENOENT || error == ENOTDIR) return {};
        struct stat info {};
        // The open failed. If the path exists but is not a regular file, it is NotAFile and is
        // left in place; any other failure counts as Damaged and will be moved aside.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return {FileState::NotAFile, {}, "not a regular file"};
        return {FileState::Damaged, {}, "cannot be read: " + errno_text(error)};
    }
    struct stat info {};
    // fstat checks the object actually opened, so a directory or FIFO that opened without error is
    // still refused here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {FileState::NotAFile, {}, "not a regular file"};
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; zero bytes means end of file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return {FileState::Damaged, {}, "cannot be read: " + errno_text(error)};
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Valid JSON all the same, but a value that deep would overflow the stack when copied or written.
    if (auto depth = check_json_depth(text); !depth) return {FileState::Damaged, {}, "is " + depth.error()};
    try {
        auto parsed = Json::parse(text);
        // A valid document that is not an object (an array, say) is treated like broken JSON and
        // moved aside.
        if (!parsed.is_object())
            return {FileState::Damaged, {}, std::string("holds JSON ") + parsed.type_name() + " instead of an object"};
        return {FileState::Loaded, std::move(parsed), {}};
    } catch (const Json::parse_error& error) {
        return {FileState::Damaged, {}, std::string("is not valid JSON: ") + error.what()};
    }
}

// Best effort: the rename is done either way; only its survival of a power cut depends on this.
void sync_folder(const fs::path& folder) {
    // An empty parent means the file sits in the current directory.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// "<file>.bad", or "<file>.bad.<n>" when earlier ones exist: an earlier damaged file is never replaced.
std::expected<fs::path, std::string> move_aside(const fs::path& path) {
    // Tries ".bad", ".bad.1" up to ".bad.999". With "s.json.bad" and "s.json.bad.1" already
    // present, the file becomes "s.json.bad.2".
    for (int number = 0; number < 1000; ++number) {
        fs::path target = path;
        target += number == 0 ? std::string(".bad") : fmt::format(".bad.{}", number);
        // RENAME_NOREPLACE checks and renames in one step, so a ".bad" file that appears meanwhile
        // is not replaced either; EEXIST moves on to the next number.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            sync_folder(path.parent_path());
            return target;
        }
        int error = errno;
        if (error == EEXIST) continue;
        if (error == EINVAL || error == ENOSYS) {
            // The file system cannot rename without replacing: a hard link never replaces either.
            if (::link(path.c_str(), target.c_str()) == 0) {
                ::unlink(path.c_str());
                sync_folder(path.parent_path());
                return target;
            }
            error = errno;
            if (error == EEXIST) continue;
        }
        // Any other error ends the search at once rather than trying further names.
        return std::unexpected(errno_text(error));
    }
    return std::unexpected(std::string("every name for the moved-aside file is taken"));
}

bool exists_at_all(const fs::path& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link counts as present. Any error but ENOENT (no
    // permission, say) is also taken as present, so the caller does not write over the path.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Creates the missing folders of the path, each private to the user.
std::expected<void, std::string> create_folder(const fs::path& folder) {
    std::error_code ignored;
    // An existing folder returns at once; an empty folder means the current directory.
    if (folder.empty() || fs::is_directory(folder, ignored)) return {};
    fs::path partial;
    // Walks the components from the root: for "/a/b/c" it tries "/", "/a", "/a/b" and "/a/b/c",
    // passing over those that already exist as folders. The 0700 mode is still narrowed by the
    // umask.
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        int error = errno;
        // A component that exists but is not a folder is reported as ENOTDIR rather than the
        // EEXIST that mkdir gave.
        if (error == EEXIST && fs::is_directory(partial, ignored)) continue;
        return std::unexpected(fmt::format("cannot create the folder {}: {}", partial.string(),
                                           errno_text(error == EEXIST ? ENOTDIR : error)));
    }
    return {};
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The new content goes to a temporary file in the same folder, reaches the disk, and only then takes
// the file's name: a reader, or a crash at any point, sees the old content or the new one, never a part.
std::expected<void, std::string> write_atomically(const fs::path& target, const std::string& bytes) {
    const auto folder = target.parent_path();
    if (auto created = create_folder(folder); !created) return created;
    // The temporary sits in the target's own folder so that the rename stays on one file system.
    // For "/d/s.json" it is "/d/.s.json.XXXXXX", the X's filled in by mkostemp.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            fmt::format("cannot create a temporary file in {}: {}", folder.string(), errno_text(errno)));
    }
    // Closes the descriptor if it is still open and removes the temporary, so a failed save leaves
    // the old file as it was.
    auto fail = [&](std::string what, int error) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("{} {}: {}", what, temporary, errno_text(error)));
    };
    // When write_all failed with errno still 0, EIO is reported.
    if (!write_all(fd, bytes)) return fail("cannot write", errno ? errno : EIO);
    if (::fsync(fd) != 0) return fail("cannot flush", errno);
    int closed = ::close(fd);
    // Marked closed before the check, so fail() does not close it a second time.
    fd = -1;
    if (closed != 0) return fail("cannot close", errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), errno_text(error)));
    }
    sync_folder(folder);
    return {};
}

// The members of a JSON object as the store holds them.
Store::Values values_of(const Json& object) {
    Store::Values values;
    // Anything but an object, such as null defaults, gives no values.
    if (object.is_object())
        for (const auto& [key, value] : object.items()) values.emplace(key, with_sorted_keys(value));
    return values;
}

struct Loaded {
    Store::Values values;
    bool damaged_in_place = false;
};

// The defaults overlaid with the file's keys. A damaged file is moved aside and reported before the
// store can ever write over it; one that cannot be moved stays protected (see Store::write_snapshot).
Loaded load_file(const fs::path& path, const Store::Values& defaults, const StoreHooks& hooks) {
    auto report = [&](const std::string& message) {
        if (hooks.report_error) hooks.report_error(message);
    };
    // Starts from the defaults and lets each key of the file replace its default: defaults
    // {a:1,b:2} and a file {b:3,c:4} give {a:1,b:3,c:4}.
    Loaded loaded{defaults, false};
    auto content = read_store_file(path);
    switch (content.state) {
    case FileState::Missing: break;
    case FileState::Loaded:
        for (auto& [key, value] : content.values.items()) loaded.values[key] = with_sorted_keys(std::move(value));
        break;
    // Reported only: the object is neither moved aside nor flagged as damaged in place.
    case FileState::NotAFile:
        report(fmt::format("store file {} is {}; the store starts from its defaults", path.string(), content.problem));
        break;
    case FileState::Damaged:
        if (auto moved = move_aside(path)) {
            report(fmt::format("store file {} {}; moved it aside to {}; the store starts from its defaults",
                               path.string(), content.problem, moved->string()));
        } else {
            // The flag makes write_snapshot try the move again before any write.
            loaded.damaged_in_place = true;
            report(fmt::format("store file {} {}, and moving it aside failed ({}); it will not be overwritten",
                               path.string(), content.problem, moved.error()));
        }
        break;
    }
    return loaded;
}

}  // namespace

// ---- the automatic-save timer ----------------------------------------------------------------------

SaveTimer::SaveTimer(Time time) : m_time(time) {
    // Only steady time gets a thread; in manual time nothing fires until advance() is called.
    if (m_time == Time::Steady) m_thread = std::thread([this] { run(); });
}

SaveTimer::~SaveTimer() { stop(); }

StoreClock::time_point SaveTimer::now() const {
    if (m_time == Time::Steady) return StoreClock::now();
    std::lock_guard lock(m_mutex);
    return m_manual_now;
}

void SaveTimer::schedule(const std::shared_ptr<Store>& store, StoreClock::time_point due) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        // Keyed by the store's address, so scheduling a store again replaces its due time instead
        // of adding a second entry. After stop(), nothing is scheduled.
        m_entries[store.get()] = Entry{store, due};
    }
    // Wakes run() so it recomputes the earliest due time, which may now be sooner.
    m_wake.notify_one();
}

void SaveTimer::cancel(const Store* store) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(store);
}

void SaveTimer::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_entries.clear();
    }
    m_wake.notify_one();
    if (!m_thread.joinable()) return;
    // Joining a thread from itself throws, so a stop reached on the timer's own thread detaches it
    // instead.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void SaveTimer::advance(StoreClock::duration by) {
    std::vector<std::weak_ptr<Store>> due;
    {
        std::lock_guard lock(m_mutex);
        m_manual_now += by;
        // The due stores are saved after the lock is released, because run_automatic_save calls
        // now(), which takes this same mutex in manual time.
        due = take_due_locked(m_manual_now);
    }
    for (auto& weak : due)
        if (auto store = weak.lock()) store->run_automatic_save();
}

// The caller holds m_mutex. Entries due at or before `now` are removed and returned; a store
// already destroyed yields an expired pointer that callers skip.
std::vector<std::weak_ptr<Store>> SaveTimer::take_due_locked(StoreClock::time_point now) {
    std::vector<std::weak_ptr<Store>> due;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.due <= now) {
            due.push_back(std::move(it->second.store));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

void SaveTimer::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_entries.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto earliest = m_entries.begin()->second.due;
        // The entries are keyed by store, not by time, so the earliest due time is found by a full
        // scan.
        for (const auto& [key, entry] : m_entries) earliest = std::min(earliest, entry.due);
        if (earliest > StoreClock::now()) {
            // A wake by schedule(), by stop() or a spurious one goes back round to recompute, so
            // an earlier new entry is not missed.
            m_wake.wait_until(lock, earliest);
            continue;
        }
        auto due = take_due_locked(StoreClock::now());
        // Saves run without the timer's lock. Store::changed_locked takes a store's lock and then
        // this one, so holding this lock while taking a store's would invert that order.
        lock.unlock();
        for (auto& weak : due)
            if (auto store = weak.lock()) store->run_automatic_save();
        lock.lock();
    }
}

// ---- Store -----------------------------------------------------------------------------------------

struct Store::Private {};

// The Private tag limits this constructor to code that can name Store::Private. open() builds
// stores with make_shared, which shared_from_this in changed_locked relies on. Values begin as the
// defaults.
Store::Store(const Private&, fs::path path, const StoreOptions& options, std::shared_ptr<SaveTimer> timer,
             std::shared_ptr<const StoreHooks> hooks)
    : m_path(std::move(path)),
      m_auto_save(options.auto_save),
      m_defaults(values_of(options.defaults)),
      m_timer(std::move(timer)),
      m_hooks(std::move(hooks)),
      m_values(m_defaults) {}

std::optional<Json> Store::get(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

// Each change goes through changed_locked while the lock is still held, so the pending due time
// and the values change together.
void Store::set(std::string key, Json value) {
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(std::move(key), with_sorted_keys(std::move(value)));
    changed_locked();
}

bool Store::has(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

// Erasing an absent key changes nothing and schedules no save.
bool Store::erase(std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return false;
    m_values.erase(it);
    changed_locked();
    return true;
}

// Leaves the store empty; reset() below brings back the defaults instead.
void Store::clear() {
    std::lock_guard lock(m_mutex);
    m_values.clear();
    changed_locked();
}

void Store::reset() {
    std::lock_guard lock(m_mutex);
    m_values = m_defaults;
    changed_locked();
}

std::vector<std::string> Store::keys() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& [key, value] : m_values) result.push_back(key);
    return result;
}

std::vector<Json> Store::values() const {
    std::lock_guard lock(m_mutex);
    std::vector<Json> result;
    for (const auto& [key, value] : m_values) result.push_back(value);
    return result;
}

std::vector<std::pair<std::string, Json>> Store::entries() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, Json>> result;
    for (const auto& [key, value] : m_values) result.emplace_back(key, value);
    return result;
}

std::size_t Store::length() const {
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

void Store::reload() {
    // After any write in progress, so that the file read is the newest one.
    std::lock_guard write(m_write_mutex);
    // The file is read before the value lock is taken, so readers wait only for the swap. Unsaved
    // changes are dropped along with the pending save.
    auto loaded = load_file(m_path, m_defaults, *m_hooks);
    std::lock_guard lock(m_mutex);
    m_values = std::move(loaded.values);
    m_damaged_in_place = loaded.damaged_in_place;
    m_pending_save.reset();
    m_timer->cancel(this);
}

std::expected<void, std::string> Store::save() {
    std::lock_guard write(m_write_mutex);
    std::expected<std::string, std::string> bytes;
    {
        // The values are serialised under the value lock and written after it is released; the
        // write lock keeps another save or reload from interleaving. Clearing the pending save
        // stops a timer-driven save from repeating this one.
        std::lock_guard lock(m_mutex);
        m_pending_save.reset();
        m_timer->cancel(this);
        bytes = serialize(m_values);
    }
    if (!bytes) return std::unexpected(bytes.error());
    return write_snapshot(*bytes);
}

void Store::run_automatic_save() {
    std::lock_guard write(m_write_mutex);
    std::expected<std::string, std::string> bytes;
    {
        std::lock_guard lock(m_mutex);
        // A later change moved the save, or an explicit save or reload took its place.
        if (!m_pending_save || *m_pending_save > m_timer->now()) return;
        m_pending_save.reset();
        bytes = serialize(m_values);
    }
    auto written = bytes ? write_snapshot(*bytes) : std::unexpected(bytes.error());
    // No caller waits for an automatic save, so a failure only reaches the report hook.
    if (!written) report_error(fmt::format("automatic save of {} failed: {}", m_path.string(), written.error()));
}

void Store::changed_locked() {
    // Called with m_mutex held. Without automatic saving, a change stays in memory until save() or
    // save_all(). A delay of 0 makes the save due at once.
    if (!m_auto_save) return;
    auto due = m_timer->now() + *m_auto_save;
    m_pending_save = due;
    m_timer->schedule(shared_from_this(), due);
}

// Called with the write lock held.
std::expected<void, std::string> Store::write_snapshot(const std::string& bytes) {
    bool damaged;
    {
        std::lock_guard lock(m_mutex);
        damaged = m_damaged_in_place;
    }
    if (damaged) {
        auto moved = move_aside(m_path);
        // If the move fails but the path is gone by now, there is nothing left to protect and the
        // write goes ahead.
        if (!moved && exists_at_all(m_path)) {
            return std::unexpected(
                fmt::format("{} could not be read and cannot be moved aside ({}); not writing over it", m_path.string(),
                            moved.error()));
        }
        if (moved)
            report_error(
                fmt::format("moved the unreadable store file {} aside to {}", m_path.string(), moved->string()));
        std::lock_guard lock(m_mutex);
        // Cleared once the file is out of the way, so later saves write directly.
        m_damaged_in_place = false;
    }
    auto written = write_atomically(m_path, bytes);
    // The saved hook runs only after a successful write.
    if (written && m_hooks->saved) m_hooks->saved(m_path);
    return written;
}

void Store::report_error(std::string_view message) const {
    if (m_hooks->report_error) m_hooks->report_error(message);
}

// ---- StoreRegistry ---------------------------------------------------------------------------------

namespace {
fs::path absolute_or_empty(const fs::path& base) {
    // An empty base stays empty, so resolve() refuses every relative name. If making the base
    // absolute fails, the base as given is normalised.
    if (base.empty()) return base;
    std::error_code ignored;
    auto absolute = fs::absolute(base, ignored);
    return (absolute.empty() ? base : absolute).lexically_normal();
}
}  // namespace

// All stores of this registry share one timer; a new one is made when none is given.
StoreRegistry::StoreRegistry(fs::path base_directory, StoreHooks hooks, std::shared_ptr<SaveTimer> timer)
    : m_base(absolute_or_empty(base_directory)),
      m_hooks(std::make_shared<const StoreHooks>(std::move(hooks))),
      m_timer(timer ? std::move(timer) : std::make_shared<SaveTimer>()) {}

// Stopping clears any pending automatic saves without running them; save_all() is the call that
// writes every store.
StoreRegistry::~StoreRegistry() { m_timer->stop(); }

// Relative names are joined to the base and the result is normalised, so different spellings of
// one file share a key: with base "/data/app", "x/../s.json" and "s.json" both give
// "/data/app/s.json". A name ending in a slash has no file name and is refused.
std::expected<fs::path, std::string> StoreRegistry::resolve(std::string_view name) const {
    if (name.empty()) return std::unexpected(std::string("the store has no file name"));
    if (name.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the store file name contains a NUL character"));
    fs::path path{std::string(name)};
    if (path.is_relative()) {
        if (m_base.empty())
            return std::unexpected(
                fmt::format("cannot resolve the store file {}: no data folder is known", quote_input(name)));
        path = m_base / path;
    }
    path = path.lexically_normal();
    if (!path.has_filename())
        return std::unexpected(fmt::format("the store name {} does not name a file", quote_input(name)));
    return path;
}

std::expected<std::shared_ptr<Store>, std::string> StoreRegistry::open(const StoreOptions& options) {
    auto path = resolve(options.name);
    if (!path) return std::unexpected(path.error());
    if (!options.defaults.is_object() && !options.defaults.is_null())
        return std::unexpected(std::string("the defaults of a store must be a JSON object"));
    std::lock_guard lock(m_mutex);
    // A store already open for this path is returned as it is; the defaults and options of this
    // call are not applied to it.
    if (auto it = m_stores.find(*path); it != m_stores.end()) return it->second;
    // The file is loaded while the registry lock is held, so a second open of the same path waits
    // and receives this store.
    auto store = std::make_shared<Store>(Store::Private{}, *path, options, m_timer, m_hooks);
    // With createNew, the store starts from the defaults, and the file stays untouched until the
    // next save replaces it.
    if (options.load_existing) {
        auto loaded = load_file(*path, store->m_defaults, *m_hooks);
        std::lock_guard store_lock(store->m_mutex);
        store->m_values = std::move(loaded.values);
        store->m_damaged_in_place = loaded.damaged_in_place;
    }
    m_stores.emplace(*path, store);
    return store;
}

std::shared_ptr<Store> StoreRegistry::find(std::string_view name) const {
    auto path = resolve(name);
    // A name that cannot be resolved is simply not found.
    if (!path) return nullptr;
    std::lock_guard lock(m_mutex);
    auto it = m_stores.find(*path);
    return it == m_stores.end() ? nullptr : it->second;
}

void StoreRegistry::save_all() {
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(m_mutex);
        // The list is copied under the lock and saved outside it, so the saves do not hold the
        // registry's lock; each store's result is discarded.
        for (const auto& [path, store] : m_stores) stores.push_back(store);
    }
    for (const auto& store : stores) (void)store->save();
}

// ---- page operations -------------------------------------------------------------------------------

namespace {

using Answer = std::expected<Json, std::string>;

std::expected<std::string, std::string> string_member(const Json& args, const char* member, std::string_view op) {
    auto it = args.find(member);
    if (it == args.end() || !it->is_string())
        return std::unexpected(fmt::format("store|{}: the argument \"{}\" must be a string", op, member));
    return it->get<std::string>();
}

// Pages name files inside the data folder only.
std::expected<void, std::string> check_page_name(const std::string& name) {
    // Refuses empty and absolute names and any ".." component, even in "a/../b.json", which would
    // normalise to a file inside the folder.
    fs::path path(name);
    bool escapes = name.empty() || path.is_absolute();
    for (const auto& part : path) escapes = escapes || part == "..";
    if (escapes)
        return std::unexpected(
            fmt::format("store path must name a file inside the data folder: {}", quote_input(name)));
    return {};
}

std::expected<StoreOptions, std::string> page_options(std::string name, const Json& args) {
    StoreOptions options;
    options.name = std::move(name);
    auto found = args.find("options");
    if (found == args.end() || found->is_null()) return options;
    const Json& given = *found;
    if (!given.is_object()) return std::unexpected(std::string("store|load: options must be an object"));
    if (auto it = given.find("autoSave"); it != given.end() && !it->is_null()) {
        if (it->is_boolean()) {
            // true means the default delay; false means no automatic saving.
            options.auto_save = it->get<bool>() ? std::optional(kDefaultAutoSaveDelay) : std::nullopt;
        } else if (it->is_number()) {
            double milliseconds = it->get<double>();
            // The range is checked on the double before converting. Fractions are cut toward zero,
            // so 1500.7 becomes 1500 ms.
            if (!std::isfinite(milliseconds) || milliseconds < 0 || milliseconds > 2147483647.0)
                return std::unexpected(std::string("store|load: autoSave must be between 0 and 2147483647 ms"));
            options.auto_save = std::chrono::milliseconds(static_cast<long long>(milliseconds));
        } else {
            return std::unexpected(std::string("store|load: autoSave must be a boolean or a number of milliseconds"));
        }
    }
    if (auto it = given.find("defaults"); it != given.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(std::string("store|load: defaults must be an object"));
        options.defaults = *it;
    }
    if (auto it = given.find("createNew"); it != given.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected(std::string("store|load: createNew must be a boolean"));
        // createNew set to true means the file is not loaded.
        options.load_existing = !it->get<bool>();
    }
    return options;
}

}  // namespace

std::expected<Json, std::string> call_store(StoreRegistry& registry, std::string_view op, const Json& args) {
    if (!args.is_object()) return std::unexpected(fmt::format("store|{}: the arguments must be an object", op));
    auto name = string_member(args, "path", op);
    if (!name) return std::unexpected(name.error());
    // Every operation, get_store included, needs an allowed path first.
    if (auto allowed = check_page_name(*name); !allowed) return std::unexpected(allowed.error());

    if (op == "load") {
        auto options = page_options(*name, args);
        if (!options) return std::unexpected(options.error());
        auto opened = registry.open(*options);
        if (!opened) return std::unexpected(opened.error());
        return Json(nullptr);
    }
    // Reports whether the store is open; it never loads one.
    if (op == "get_store") return Json(registry.find(*name) != nullptr);

    auto store = registry.find(*name);
    if (!store) return std::unexpected(fmt::format("store not loaded: {}", quote_input(*name)));
    auto key = [&] { return string_member(args, "key", op); };

    if (op == "get") {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        auto value = store->get(*k);
        // The exists flag tells a stored null apart from a missing key.
        return value ? Json{{"exists", true}, {"value", std::move(*value)}} : Json{{"exists", false}};
    }
    if (op == "set") {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        auto value = args.find("value");
        // The value may be null, but it must be present.
        if (value == args.end()) return std::unexpected(std::string("store|set: the argument \"value\" is missing"));
        store->set(std::move(*k), *value);
        return Json(nullptr);
    }
    if (op == "has" || op == "delete") {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        return Json(op == "has" ? store->has(*k) : store->erase(*k));
    }
    // The comma operator runs the call, then yields null.
    if (op == "clear") return store->clear(), Json(nullptr);
    if (op == "reset") return store->reset(), Json(nullptr);
    if (op == "keys") return Json(store->keys());
    if (op == "values") return Json(store->values());
    if (op == "entries") {
        Json list = Json::array();
        for (auto& [k, value] : store->entries()) list.push_back(Json::array({k, std::move(value)}));
        return list;
    }
    if (op == "length") return Json(store->length());
    if (op == "reload") return store->reload(), Json(nullptr);
    if (op == "save") {
        if (auto saved = store->save(); !saved) return std::unexpected(saved.error());
        return Json(nullptr);
    }
    return std::unexpected(fmt::format("unknown operation store|{}", quote_input(op)));
}

// ---- the plug-in -----------------------------------------------------------------------------------

StorePlugin::StorePlugin(std::shared_ptr<SaveTimer> timer) : m_timer(std::move(timer)) {}
StorePlugin::~StorePlugin() = default;

std::expected<void, std::string> StorePlugin::initialize(App& app) {
    fs::path base;
    // Stores live in the user data folder under the application's identifier. Without an
    // identifier the base stays empty, and every page store, whose names are always relative, is
    // refused.
    if (const auto& identifier = app.info().identifier; !identifier.empty())
        base = fs::path(g_get_user_data_dir()) / identifier;
    StoreHooks hooks;
    // Only errors are hooked; the saved hook is left unset.
    hooks.report_error = [](std::string_view message) { log::error(kStoreLogTarget, "{}", message); };
    m_registry = std::make_unique<StoreRegistry>(std::move(base), std::move(hooks), m_timer);
    return {};
}

void StorePlugin::handle(App& app, std::string_view operation, Invocation invocation) {
    if (!m_registry) {
        invocation.responder.reject("the store plug-in is not initialised");
        return;
    }
    if (invocation.bytes_payload) {
        invocation.responder.reject("store|" + quote_input(operation) + " takes JSON arguments");
        return;
    }
    // The file I/O of a load or save must not stall the event loop; one lane keeps the page's calls in
    // the order they were made (a set followed at once by a save is saved).
    app.spawn_serial("plugin:store", [this, op = std::string(operation), call = std::move(invocation)]() mutable {
        auto answer = call_store(*m_registry, op, call.args);
        if (answer)
            call.responder.resolve(*answer);
        else
            call.responder.reject(answer.error());
    });
}

void StorePlugin::on_exit(App&) {
    // Saves every open store, whether or not it saves automatically.
    if (m_registry) m_registry->save_all();
}

std::expected<std::shared_ptr<Store>, std::string> StorePlugin::open(App& app, const StoreOptions& options) {
    // For native code: reaches the registry of the StorePlugin registered with `app`.
    auto* plugin = app.plugin<StorePlugin>();
    if (!plugin || !plugin->m_registry) return std::unexpected(std::string("the store plug-in is not registered"));
    return plugin->m_registry->open(options);
}

}  // namespace shell::plugins
