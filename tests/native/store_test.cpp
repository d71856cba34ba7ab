// The key-value store: files on disk, the debounced automatic save, atomic writes, damaged files,
// sharing one store per path, threads, and the page operations. A "restart" is a fresh registry
// reading the same folder, as the next process would.
#include "temp_folder.hpp"

#include <plugins/store.hpp>
#include <shell/app.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;  // compared as sorted objects: the store does not keep the order of keys
using shell::plugins::SaveTimer;
using shell::plugins::Store;
using shell::plugins::StoreHooks;
using shell::plugins::StoreOptions;
using shell::plugins::StoreRegistry;

// Each test, and each case of the table-driven test, makes its own folder, so no case sees the
// files of another.
struct TempDir : test_support::TempFolder {
    TempDir() : test_support::TempFolder("store-test") {}
};
using test_support::read_text;
using test_support::write_file;

// Answers 0 when the path cannot be stat'ed; comparing inodes tells a file replaced under its name
// from one written in place.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Records what the store reports: error texts and the number of completed writes.
struct Recorder {
    // Guards both the error list and the write count, since the steady timer reports its writes
    // from its own thread.
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> errors;
    std::size_t writes = 0;

    // The first function collects each error text, the second is called once per completed write
    // and wakes anyone waiting in wait_for_writes.
    StoreHooks hooks() {
        return {[this](std::string_view message) {
                    std::lock_guard lock(mutex);
                    errors.emplace_back(message);
                },
                [this](const fs::path&) {
                    {
                        std::lock_guard lock(mutex);
                        ++writes;
                    }
                    // Notified after the lock is released, so a woken waiter does not at once
                    // block on the mutex again.
                    written.notify_all();
                }};
    }
    // Answers a copy taken under the lock, so callers can inspect it while the store may still be
    // reporting.
    std::vector<std::string> error_list() {
        std::lock_guard lock(mutex);
        return errors;
    }
    std::size_t write_count() {
        std::lock_guard lock(mutex);
        return writes;
    }
    // False only when the writes never came (the limit is a give-up, not a measure).
    bool wait_for_writes(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate form also returns at once when the writes came before the wait began, and
        // ignores spurious wakeups.
        return written.wait_for(lock, 30s, [&] { return writes >= count; });
    }
};

// With a manual timer the tests move time forward through advance instead of sleeping.
std::shared_ptr<SaveTimer> manual_timer() { return std::make_shared<SaveTimer>(SaveTimer::Time::Manual); }

// The automatic save defaults to 100 ms after a change; passing std::nullopt turns it off, so only
// explicit saves write.
StoreOptions options_for(std::string name, std::optional<std::chrono::milliseconds> auto_save = 100ms) {
    StoreOptions options;
    options.name = std::move(name);
    options.auto_save = auto_save;
    return options;
}

// Rebuilds the store's content as one JSON object, so comparisons do not depend on the order
// entries are handed out.
Json content_of(Store& store) {
    Json all = Json::object();
    for (auto& [key, value] : store.entries()) all[key] = value;
    return all;
}

// Json::parse throws on invalid text, so a damaged or partial file fails the test instead of
// comparing unequal.
Json file_json(const fs::path& path) { return Json::parse(read_text(path)); }

}  // namespace

// ---- starting states, each followed by a change and a restart ---------------------------------------

TEST(StoreFile, EachStartingStateSurvivesAChangeAndARestart) {
    // Set after every first open, so each case ends with this value on disk next to whatever was
    // loaded.
    const Json hotkey = {{"modifiers", {"ctrl", "alt"}}, {"key", "Space"}};
    struct Case {
        const char* name;
        std::optional<std::string> file;         // settings.json before the first open
        std::optional<std::string> earlier_bad;  // settings.json.bad before the first open
        Json loaded;                             // what the first open sees
        const char* moved_to;                    // where the damaged file must end up (nullptr: nowhere)
    } cases[] = {
        {"missing file", std::nullopt, std::nullopt, Json::object(), nullptr},
        {"invalid JSON", R"({"hotkey": {"key": "F8")", std::nullopt, Json::object(), "settings.json.bad"},
        {"JSON that is not an object", R"(["hotkey", "F8"])", std::nullopt, Json::object(), "settings.json.bad"},
        {"empty file", "", std::nullopt, Json::object(), "settings.json.bad"},
        {"invalid file with an earlier one moved aside", "{oops", std::string("older damage"), Json::object(),
         "settings.json.bad.1"},
        {"a key of another program", R"({"otherProgram": {"theme": "dark", "n": [1, 2]}, "hotkey": {"key": "F8"}})",
         std::nullopt, Json{{"otherProgram", {{"theme", "dark"}, {"n", {1, 2}}}}, {"hotkey", {{"key", "F8"}}}},
         nullptr},
    };
    // Every case starts from an empty folder of its own, then writes only the files its row names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir.path() / "settings.json";
        if (c.file) write_file(file, *c.file);
        if (c.earlier_bad) write_file(dir.path() / "settings.json.bad", *c.earlier_bad);

        // For "a key of another program" this keeps otherProgram next to the new hotkey, showing
        // that keys the store does not know survive a save.
        Json expected_after = c.loaded;
        expected_after["hotkey"] = hotkey;
        {
            Recorder recorder;
            StoreRegistry registry(dir.path(), recorder.hooks());
            auto store = registry.open(options_for("settings.json"));
            ASSERT_TRUE(store) << store.error();
            EXPECT_EQ(content_of(**store), c.loaded);

            auto errors = recorder.error_list();
            // A damaged file must be reported once, with a text naming both the file and the name
            // it was moved to.
            if (c.moved_to) {
                // Moved aside byte for byte and reported, before anything could write over it.
                EXPECT_EQ(read_text(dir.path() / c.moved_to), *c.file);
                EXPECT_FALSE(fs::exists(file));
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_NE(errors[0].find(file.string()), std::string::npos) << errors[0];
                EXPECT_NE(errors[0].find(c.moved_to), std::string::npos) << errors[0];
            } else {
                EXPECT_TRUE(errors.empty()) << errors.front();
                // Opening a missing file must leave it missing: the file exists afterwards only in
                // the cases that wrote one.
                EXPECT_EQ(fs::exists(file), c.file.has_value()) << "opening must not create the file";
            }
            // An earlier settings.json.bad is left as it was; the new damage goes to
            // settings.json.bad.1 instead, as the fifth row expects.
            if (c.earlier_bad) {
                EXPECT_EQ(read_text(dir.path() / "settings.json.bad"), *c.earlier_bad);
            }

            (*store)->set("hotkey", hotkey);
            // Saved explicitly, so the check after the scope does not depend on the automatic save
            // having run.
            auto saved = (*store)->save();
            ASSERT_TRUE(saved) << saved.error();
        }
        EXPECT_EQ(file_json(file), expected_after);

        Recorder recorder;
        StoreRegistry restarted(dir.path(), recorder.hooks());
        auto store = restarted.open(options_for("settings.json"));
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(content_of(**store), expected_after);
        // The restart must report nothing: the file written by the save is valid JSON holding an
        // object.
        EXPECT_TRUE(recorder.error_list().empty());
        // The file moved aside stays byte for byte through the save and the restart.
        if (c.moved_to) {
            EXPECT_EQ(read_text(dir.path() / c.moved_to), *c.file);
        }
    }
}

TEST(StoreFile, IsPrettyPrintedWithTwoSpacesSortedKeysAndInvalidUtf8Replaced) {
    TempDir dir;
    StoreRegistry registry(dir.path());
    // With the automatic save off, only the explicit save below writes the file.
    auto store = *registry.open(options_for("settings.json", std::nullopt));
    // Written in an order of their own, at both depths: the store holds and writes keys ascending.
    store->set("pipeline_config",
               shell::Json{{"language", "fr"}, {"vad", {0.5, true, nullptr}}, {"extra", shell::Json::object()}});
    store->set("name", "h\xc3\xa9llo \xff!");  // the second byte sequence is not UTF-8
    store->set("empty", Json::array());
    ASSERT_TRUE(store->save());
    // Two-space indentation, keys ascending at every depth, arrays one element per line, a final
    // newline, and the invalid byte written as the three-byte replacement sequence while the valid
    // two-byte one stays.
    EXPECT_EQ(read_text(dir.path() / "settings.json"),
              "{\n"
              "  \"empty\": [],\n"
              "  \"name\": \"h\xc3\xa9llo \xef\xbf\xbd!\",\n"
              "  \"pipeline_config\": {\n"
              "    \"extra\": {},\n"
              "    \"language\": \"fr\",\n"
              "    \"vad\": [\n"
              "      0.5,\n"
              "      true,\n"
              "      null\n"
              "    ]\n"
              "  }\n"
              "}\n");
    // The compact dump shows the keys are held ascending in memory too, not only sorted when
    // written.
    EXPECT_EQ(store->get("pipeline_config")->dump(), R"({"extra":{},"language":"fr","vad":[0.5,true,null]})");
}

TEST(StoreFile, SaveCreatesTheMissingFoldersPrivateToTheUser) {
    TempDir dir;
    const auto base = dir.path() / "data" / "org.example.shell-fixture";
    StoreRegistry registry(base);
    auto store = *registry.open(options_for("settings.json"));
    // Opening creates no folder; the folders and the file come only with the first save.
    EXPECT_FALSE(fs::exists(dir.path() / "data"));
    store->set("k", 1);
    ASSERT_TRUE(store->save());
    for (const auto& folder : {dir.path() / "data", base}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask keeps the permission bits together with setuid, setgid and sticky, so 0700
        // means owner read, write and search and nothing else, for the parent folder as well as
        // the base.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(file_json(base / "settings.json"), (Json{{"k", 1}}));
}

// ---- the automatic save -----------------------------------------------------------------------------

TEST(StoreAutomaticSave, TwoChangesFiftyMillisecondsApartGiveOneWriteAfterTheSecond) {
    TempDir dir;
    Recorder recorder;
    auto timer = manual_timer();
    StoreRegistry registry(dir.path(), recorder.hooks(), timer);
    auto store = *registry.open(options_for("settings.json"));

    // Timeline: "a" at 0 ms, "b" at 50 ms; at 149 ms nothing is written, at 150 ms, 100 ms after
    // the second change, one write holds both keys.
    store->set("a", 1);
    timer->advance(50ms);
    store->set("b", 2);
    timer->advance(99ms);
    EXPECT_EQ(recorder.write_count(), 0u) << "150 ms after the first change, 99 ms after the second: not yet";
    timer->advance(1ms);
    EXPECT_EQ(recorder.write_count(), 1u) << "100 ms after the second change";
    EXPECT_EQ(file_json(dir.path() / "settings.json"), (Json{{"a", 1}, {"b", 2}}));
    // An hour later the count is still 1: the second change moved the pending save instead of
    // adding one.
    timer->advance(1h);
    EXPECT_EQ(recorder.write_count(), 1u) << "one write for both changes";

    // A registry without hooks or timer reads the file back, as the next process would.
    StoreRegistry restarted(dir.path());
    EXPECT_EQ(content_of(**restarted.open(options_for("settings.json"))), (Json{{"a", 1}, {"b", 2}}));
}

TEST(StoreAutomaticSave, TheSteadyTimerWritesOnItsOwnThread) {
    TempDir dir;
    Recorder recorder;
    // No timer is passed, so the registry's own steady timer must write within the 30 s the
    // recorder waits.
    StoreRegistry registry(dir.path(), recorder.hooks());
    auto store = *registry.open(options_for("settings.json"));
    store->set("a", 1);
    ASSERT_TRUE(recorder.wait_for_writes(1));
    EXPECT_EQ(file_json(dir.path() / "settings.json"), (Json{{"a", 1}}));
}

TEST(StoreAutomaticSave, AnExplicitSaveCancelsThePendingOne) {
    TempDir dir;
    Recorder recorder;
    auto timer = manual_timer();
    StoreRegistry registry(dir.path(), recorder.hooks(), timer);
    auto store = *registry.open(options_for("settings.json"));
    store->set("hotkey", "F8");
    // The explicit save is the one counted write; advancing an hour shows no automatic save was
    // still pending.
    ASSERT_TRUE(store->save());
    timer->advance(1h);
    EXPECT_EQ(recorder.write_count(), 1u);
}

TEST(StoreAutomaticSave, WithoutIt_OnlyExplicitSavesAndSaveAllWrite) {
    TempDir dir;
    Recorder recorder;
    auto timer = manual_timer();
    StoreRegistry registry(dir.path(), recorder.hooks(), timer);
    auto first = *registry.open(options_for("one.json", std::nullopt));
    auto second = *registry.open(options_for("two.json", std::nullopt));
    // A store whose folder cannot exist does not keep the others from being saved.
    auto blocked = *registry.open(options_for("blocker/three.json", std::nullopt));
    // The file is created after the open, so the open succeeds and only the save of this store can
    // fail.
    write_file(dir.path() / "blocker", "a file where the folder would be");
    first->set("k", 1);
    second->set("k", 2);
    blocked->set("k", 3);
    // An hour passes with the automatic save off and none of the three stores writes.
    timer->advance(1h);
    EXPECT_EQ(recorder.write_count(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "one.json"));

    // Its result is not checked; what matters is that the two stores that can be saved are,
    // despite the blocked one.
    registry.save_all();
    EXPECT_EQ(file_json(dir.path() / "one.json"), (Json{{"k", 1}}));
    EXPECT_EQ(file_json(dir.path() / "two.json"), (Json{{"k", 2}}));
}

// ---- atomic writes and failed saves -----------------------------------------------------------------

TEST(StoreSave, ReplacesTheFileInsteadOfWritingIntoIt) {
    TempDir dir;
    const auto file = dir.path() / "settings.json";
    write_file(file, R"({"hotkey": "F8"})");
    // An inode and an open descriptor on the old file tell a file replaced by rename from one
    // truncated and rewritten.
    const auto before = inode_of(file);
    int old_file = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(old_file, 0);

    StoreRegistry registry(dir.path());
    auto store = *registry.open(options_for("settings.json"));
    store->set("hotkey", "F9");
    ASSERT_TRUE(store->save());

    // The old file is untouched (no truncation, no write in place); the name now points at a new one.
    char buffer[64] = {};
    // Reads the old file through the descriptor from offset 0; it still holds the old text only if
    // it was never written into.
    auto got = ::pread(old_file, buffer, sizeof buffer - 1, 0);
    ::close(old_file);
    // pread answers -1 on failure, so the length is clamped to 0 before building the string.
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), R"({"hotkey": "F8"})");
    EXPECT_NE(inode_of(file), before);
    EXPECT_EQ(file_json(file), (Json{{"hotkey", "F9"}}));
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // Only settings.json remains: the temporary file the save wrote through has taken its name.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << "no temporary file may be left behind";
}

TEST(StoreSave, AReaderNeverSeesAPartialFile) {
    TempDir dir;
    const auto file = dir.path() / "settings.json";
    StoreRegistry registry(dir.path());
    auto store = *registry.open(options_for("settings.json", std::nullopt));
    // Values of 300000 characters make each write take long enough that a reader racing it could
    // catch a half-written file.
    const std::string big_a(300000, 'a'), big_b(300000, 'b');
    store->set("blob", big_a);
    ASSERT_TRUE(store->save());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad_reads{0};
    std::thread reader([&] {
        while (!done) {
            auto text = read_text(file);
            // With exceptions off, bad input yields a discarded value, counted as a bad read
            // instead of throwing on the reader thread.
            auto parsed = Json::parse(text, nullptr, false);
            bool whole = !parsed.is_discarded() && parsed.is_object() && parsed.contains("blob") &&
                         (parsed["blob"] == big_a || parsed["blob"] == big_b);
            if (!whole) ++bad_reads;
            ++reads;
        }
    });
    // Keep replacing the file until the reader has looked at it often enough, however busy the machine.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // At least 40 saves, then more until the reader has made 20 reads or 20 s have passed; the
    // value alternates so every save changes the file.
    for (int i = 0; i < 40 || (reads < 20 && std::chrono::steady_clock::now() < give_up); ++i) {
        store->set("blob", i % 2 ? big_a : big_b);
        ASSERT_TRUE(store->save());
    }
    done = true;
    reader.join();
    EXPECT_GE(reads, 20);
    EXPECT_EQ(bad_reads, 0);
}

namespace {

// Runs the body as an unprivileged user when the test runs as root (root writes into read-only
// folders); the body answers its failures as text, empty when there were none.
std::string run_unprivileged(const fs::path& owned_folder, const std::function<std::string()>& body) {
    // Only root needs the child: any other user is already refused writes into a read-only folder,
    // so the body runs here.
    if (::geteuid() != 0) return body();
    constexpr uid_t kNobody = 65534;
    // The folder tree is handed to the unprivileged user first, so the child can still create
    // files in it before it is made read-only.
    for (auto& entry : fs::recursive_directory_iterator(owned_folder))
        if (::chown(entry.path().c_str(), kNobody, kNobody) != 0) return "chown failed";
    if (::chown(owned_folder.c_str(), kNobody, kNobody) != 0) return "chown failed";
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    // The group is dropped before the user, since once setuid succeeds the process may no longer
    // change its group.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result = (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) ? body() : "cannot drop privileges";
        // The child sends its text through the pipe and leaves with _exit, skipping the exit
        // handlers and destructors of the copied test process.
        [[maybe_unused]] auto wrote = ::write(channel[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    // The parent closed its own write end, so read returns 0 once the child has exited and its end
    // is closed.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) result.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or nonzero exit of the child is appended, so the final comparison with an empty text
    // fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (the unprivileged run ended abnormally)";
    return result;
}

}  // namespace

TEST(StoreSave, AFailedSaveAnswersItsTextKeepsTheValueAndARestartBringsTheOldOneBack) {
    TempDir dir;
    const auto folder = dir.path() / "data";
    fs::create_directories(folder);
    // Failures come back as text because a gtest assertion in the forked child would never reach
    // the parent.
    auto failures = run_unprivileged(dir.path(), [&]() -> std::string {
        std::string problems;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) problems += what + "; ";
        };
        {
            StoreRegistry registry(folder);
            auto store = *registry.open(options_for("settings.json"));
            store->set("hotkey", "F8");
            check(store->save().has_value(), "the first save failed");
            ::chmod(folder.c_str(), 0500);
            store->set("hotkey", "F9");
            auto saved = store->save();
            check(!saved.has_value(), "a save into a read-only folder succeeded");
            if (!saved) {
                check(saved.error().find(folder.string()) != std::string::npos,
                      "the text names no folder: " + saved.error());
                check(saved.error().find("Permission denied") != std::string::npos,
                      "the text gives no reason: " + saved.error());
            }
            // A failed save keeps the value set in memory, and a second open through the same
            // registry gets the shared store holding it.
            check(store->get("hotkey") == Json("F9"), "the value set is gone from memory");
            check(registry.open(options_for("settings.json")).value()->get("hotkey") == Json("F9"),
                  "another opener does not see the value set");
            // The old file must still hold F8, so the restart below reads the value from before
            // the failed save.
            check(read_text(folder / "settings.json").find("F8") != std::string::npos, "the old file was damaged");
        }
        StoreRegistry restarted(folder);
        check(restarted.open(options_for("settings.json")).value()->get("hotkey") == Json("F8"),
              "the restart does not bring the old value back");
        ::chmod(folder.c_str(), 0700);
        return problems;
    });
    EXPECT_EQ(failures, "");
}

TEST(StoreSave, AFolderThatCannotBeCreatedFailsTheSaveWithItsText) {
    TempDir dir;
    write_file(dir.path() / "blocker", "not a folder");
    // The base folder would have to be created under a regular file, so the save fails and its
    // text names the blocking path.
    StoreRegistry registry(dir.path() / "blocker" / "inner");
    auto store = *registry.open(options_for("settings.json"));
    store->set("k", "v");
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find((dir.path() / "blocker").string()), std::string::npos) << saved.error();
    // The value stays in memory even though it could not be written.
    EXPECT_EQ(store->get("k"), Json("v"));
}

// ---- one store per path, and threads ----------------------------------------------------------------

TEST(StoreRegistry, OpensOfOnePathShareOneStore) {
    TempDir dir;
    StoreRegistry registry(dir.path());
    auto first = registry.open(options_for("settings.json"));
    ASSERT_TRUE(first);
    // This name comes to the same path once normalized; its own defaults and automatic-save
    // setting do not apply, since the store is already open.
    StoreOptions other = options_for("./sub/../settings.json", std::nullopt);
    other.defaults = {{"ignored", true}};
    // An absolute name inside the base folder also reaches the shared store, compared by pointer
    // identity.
    for (const auto& options : {other, options_for((dir.path() / "settings.json").string())}) {
        auto again = registry.open(options);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->get(), first->get()) << options.name;
    }
    (*first)->set("hotkey", "F8");
    // find answers an open store by name without opening one, and answers nullptr for a name never
    // opened.
    EXPECT_EQ(registry.find("settings.json")->get("hotkey"), Json("F8"));
    EXPECT_NE(registry.open(options_for("other.json"))->get(), first->get());
    EXPECT_EQ(registry.find("never-opened.json"), nullptr);

    // A registry with an empty base folder refuses every open with a non-empty text.
    StoreRegistry without_base({});
    auto refused = without_base.open(options_for("settings.json"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

TEST(StoreRegistry, ConcurrentOpenSetGetAndSaveLoseNothing) {
    TempDir dir;
    Recorder recorder;
    StoreRegistry registry(dir.path(), recorder.hooks());
    constexpr int kThreads = 8, kRounds = 400;
    std::atomic<int> mismatches{0}, failed_saves{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A 1 ms automatic save keeps timer-driven writes running alongside the explicit saves
            // and the other threads' changes.
            auto store = *registry.open(options_for("settings.json", 1ms));
            const auto own = fmt::format("k{}", t);
            for (int round = 0; round < kRounds; ++round) {
                store->set(own, round);
                // Each thread's own key must read back the round it has just set, whatever the
                // other threads are doing.
                if (store->get(own) != Json(round)) ++mismatches;
                // All threads write "shared", so its final value is only known to be one of the
                // thread numbers.
                store->set("shared", t);
                (void)store->keys();
                (void)store->has("shared");
                // Explicit saves every 40 rounds race the automatic saves; none may fail.
                if (round % 40 == 0 && !store->save()) ++failed_saves;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(failed_saves, 0);
    // A last explicit save so the file holds every thread's final round before the restart reads
    // it.
    ASSERT_TRUE(registry.find("settings.json")->save());
    EXPECT_TRUE(recorder.error_list().empty());

    StoreRegistry restarted(dir.path());
    auto store = *restarted.open(options_for("settings.json"));
    // Each thread's last round is kRounds - 1, that is 399.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(store->get(fmt::format("k{}", t)), Json(kRounds - 1));
    auto shared = store->get("shared");
    ASSERT_TRUE(shared && shared->is_number_integer());
    EXPECT_LT(shared->get<int>(), kThreads);
}

// ---- the page operations ----------------------------------------------------------------------------

TEST(StorePageOperations, AnswerWhatThePageInterfaceExpects) {
    TempDir dir;
    write_file(dir.path() / "prefs.json", R"({"kept": "from disk"})");
    StoreRegistry registry(dir.path());
    // Each call names an operation and passes its arguments as one JSON object; the answer is an
    // expected JSON value or an error text.
    auto call = [&](std::string_view op, Json args) { return shell::plugins::call_store(registry, op, args); };
    const Json prefs = {{"path", "prefs.json"}};
    auto with = [&](Json extra) {
        Json args = prefs;
        args.update(extra);
        return args;
    };

    EXPECT_EQ(call("get_store", prefs), Json(false));
    EXPECT_EQ(call("get", with({{"key", "kept"}})).error(), "store not loaded: prefs.json");
    // Loads with the automatic save off and a default: "kept" comes from the file, "theme" from
    // the defaults.
    ASSERT_EQ(call("load", with({{"options", {{"autoSave", false}, {"defaults", {{"theme", "light"}}}}}})),
              Json(nullptr));
    EXPECT_EQ(call("get_store", prefs), Json(true));

    // Steps run in order against one store, so each answer depends on those before it: after
    // "nothing" is deleted, keys answers kept, n and theme in ascending order, and length answers
    // 3.
    struct Step {
        const char* op;
        Json extra;
        Json answer;
    } steps[] = {
        {"get", {{"key", "kept"}}, {{"exists", true}, {"value", "from disk"}}},
        {"get", {{"key", "theme"}}, {{"exists", true}, {"value", "light"}}},
        {"get", {{"key", "absent"}}, {{"exists", false}}},
        {"set", {{"key", "nothing"}, {"value", nullptr}}, nullptr},
        {"get", {{"key", "nothing"}}, {{"exists", true}, {"value", nullptr}}},
        {"set", {{"key", "n"}, {"value", {{"deep", {1, 2}}}}}, nullptr},
        {"has", {{"key", "n"}}, true},
        {"has", {{"key", "absent"}}, false},
        {"delete", {{"key", "nothing"}}, true},
        {"delete", {{"key", "nothing"}}, false},
        {"keys", Json::object(), {"kept", "n", "theme"}},
        {"values", Json::object(), {"from disk", {{"deep", {1, 2}}}, "light"}},
        {"entries", Json::object(),
         Json::array({Json::array({"kept", "from disk"}), Json::array({"n", {{"deep", {1, 2}}}}),
                      Json::array({"theme", "light"})})},
        {"length", Json::object(), 3},
        {"save", Json::object(), nullptr},
        {"clear", Json::object(), nullptr},
        {"length", Json::object(), 0},
        {"reload", Json::object(), nullptr},  // back to what was saved
        {"length", Json::object(), 3},
        {"reset", Json::object(), nullptr},  // back to the defaults
        {"entries", Json::object(), Json::array({Json::array({"theme", "light"})})},
    };
    for (const auto& step : steps) {
        auto answer = call(step.op, with(step.extra));
        ASSERT_TRUE(answer) << step.op << " " << step.extra.dump() << ": " << answer.error();
        EXPECT_EQ(*answer, step.answer) << step.op << " " << step.extra.dump();
    }
    // The file holds what "save" wrote; clear and reset were never saved since the automatic save
    // is off.
    EXPECT_EQ(file_json(dir.path() / "prefs.json"),
              (Json{{"kept", "from disk"}, {"n", {{"deep", {1, 2}}}}, {"theme", "light"}}));

    // Paths leaving the base folder, absolute or empty paths, a missing path, mistyped options, a
    // missing key or value, an unknown operation and arguments that are not an object must each be
    // refused.
    struct Refusal {
        const char* op;
        Json args;
    } refusals[] = {
        {"load", {{"path", "../outside.json"}}},
        {"load", {{"path", "sub/../../outside.json"}}},
        {"load", {{"path", (dir.path() / "absolute.json").string()}}},
        {"load", {{"path", ""}}},
        {"load", Json::object()},
        {"load", {{"path", "x.json"}, {"options", {{"autoSave", "soon"}}}}},
        {"load", {{"path", "x.json"}, {"options", {{"autoSave", -1}}}}},
        {"load", {{"path", "x.json"}, {"options", {{"defaults", {1, 2}}}}}},
        {"get", prefs},
        {"set", with({{"key", "k"}})},
        {"fly", prefs},
        {"get", Json::array()},
    };
    for (const auto& refusal : refusals) {
        auto answer = call(refusal.op, refusal.args);
        EXPECT_FALSE(answer) << refusal.op << " " << refusal.args.dump();
        if (!answer) {
            EXPECT_FALSE(answer.error().empty());
        }
    }
    // None of the refused paths may have created a file outside the base folder.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.json"));
    // Loads refused for their options must leave no store registered under the name.
    EXPECT_EQ(registry.find("x.json"), nullptr);
}
