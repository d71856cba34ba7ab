// The global-shortcut plug-in against the real X server: xdotool presses the keys, grab-key plays the
// other program that holds a combination (needs a display: run inside scripts/test-session.sh).
#include "fixtures/shell_manifest.hpp"

#include <plugins/global_shortcut.hpp>
#include <shell/app.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using shell::plugins::GlobalShortcutPlugin;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutState;
namespace key = shell::plugins::shortcut;

namespace {

using namespace std::chrono_literals;

// The shortcut most tests register; xdotool sends it as ctrl+shift+space, and KeyboardLeftClean
// lets the same keys up.
const Shortcut kControlShiftSpace = Shortcut::make(key::kControl | key::kShift, key::kSpace);
// Takes the letter key codes to follow kKeyA in alphabetical order, so letter('K') is kKeyA + 10.
// Expects a capital letter.
constexpr std::uint8_t letter(char c) { return static_cast<std::uint8_t>(key::kKeyA + (c - 'A')); }

// ---- other programs ------------------------------------------------------------------------------------

bool run(std::vector<std::string> args) {
    // args is taken by value so that data() gives writable buffers that live until the call
    // returns; the argv handed to g_spawn_sync ends with a null.
    std::vector<gchar*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    // True only when the program was found, ran and exited with status zero; its stdout is thrown
    // away.
    return g_spawn_check_wait_status(status, nullptr);
}

// Answers the program's standard output, or an empty string when it could not be started; its exit
// status is not looked at.
std::string output_of(std::vector<std::string> args) {
    std::vector<gchar*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                      nullptr))
        return {};
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run(std::move(args));
}

// Another X client holding exactly one combination (grab-key's syntax), from construction to destruction.
class GrabKey {
public:
    // Spawns the grab helper with its stdout on a pipe and waits up to five seconds for it to
    // print grabbed. The child is not reaped automatically, so the destructor can wait for it. On
    // any failure grabbed() stays false, and a helper that did start is still ended by the
    // destructor.
    explicit GrabKey(std::string combination) {
        std::string tool = SHELL_TEST_GRAB_KEY;
        gchar* argv[] = {tool.data(), combination.data(), nullptr};
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                      nullptr, &m_pid, nullptr, &m_out, nullptr, nullptr))
            return;
        // "grabbed", or the end of its output when the server refused the grab.
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (seen.find("grabbed\n") == std::string::npos) {
            // The time left is worked out again before every read, so the five seconds bound the
            // whole wait and not each read.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{m_out, POLLIN, 0};
            // A poll that times out or fails, like a read of zero bytes at the end of the output,
            // ends the wait with no grab.
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return;
            char buffer[64];
            auto got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0) return;
            // Output can arrive split across reads, so it is gathered before the line is searched
            // for.
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        m_grabbed = true;
    }
    // Ends the helper and waits for it to exit, so its grab is gone before the next grab attempt
    // or check. The X server releases a client's grabs when that client disconnects.
    ~GrabKey() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            g_spawn_close_pid(m_pid);
        }
        if (m_out >= 0) ::close(m_out);
    }
    GrabKey(const GrabKey&) = delete;
    GrabKey& operator=(const GrabKey&) = delete;
    bool grabbed() const { return m_grabbed; }

private:
    // Zero marks a helper that never started; the destructor then sends no signal.
    GPid m_pid = 0;
    gint m_out = -1;
    bool m_grabbed = false;
};

// The lock variants of one combination in grab-key's syntax, e.g. "ctrl+alt+numlock+k".
const std::vector<std::string> kLockPrefixes = {"", "capslock+", "numlock+", "capslock+numlock+"};

std::string with_lock(const std::string& modifiers, const std::string& lock, const std::string& key_name) {
    return modifiers + lock + key_name;
}

// Which lock variants of the combination another client can grab now.
std::vector<bool> free_variants(const std::string& modifiers, const std::string& key_name) {
    std::vector<bool> free;
    // Each GrabKey is a temporary that ends with its statement, so every variant is tried alone
    // and let go before the next one. Entry i answers for kLockPrefixes[i]; entry 2, for example,
    // is the Num Lock variant.
    for (const auto& lock : kLockPrefixes) free.push_back(GrabKey(with_lock(modifiers, lock, key_name)).grabbed());
    return free;
}

// Caps Lock and Num Lock as the X server has them, through xset.
struct Locks {
    bool caps = false;
    bool num = false;
    friend bool operator==(const Locks&, const Locks&) = default;
};

// Reads the output of xset q and looks at the word after each label: on counts as set, while any
// other word or a missing label counts as not set.
Locks current_locks() {
    auto text = output_of({"xset", "q"});
    auto state_of = [&](const std::string& label) {
        auto at = text.find(label);
        if (at == std::string::npos) return false;
        auto value = text.find_first_not_of(' ', at + label.size());
        return text.compare(value, 2, "on") == 0;
    };
    return {state_of("Caps Lock:"), state_of("Num Lock:")};
}

// Presses a lock key only where the state differs, since each press toggles it. It then polls up
// to 100 times at 20 ms, about two seconds, until the server reports the wanted pair.
bool set_locks(Locks wanted) {
    auto now = current_locks();
    if (now.caps != wanted.caps) xdotool({"key", "Caps_Lock"});
    if (now.num != wanted.num) xdotool({"key", "Num_Lock"});
    for (int i = 0; i < 100; ++i) {
        if (current_locks() == wanted) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The X server is shared with the tests that follow: whatever a test leaves pressed or locked is let go,
// also when it stops half-way.
struct KeyboardLeftClean {
    // A default Locks has both locks off. As a local, this also runs when an ASSERT returns from
    // the body early.
    ~KeyboardLeftClean() {
        xdotool({"keyup", "ctrl+shift+space"});
        set_locks({});
    }
};

// ---- what the handler heard ----------------------------------------------------------------------------

struct Heard {
    Shortcut shortcut;
    ShortcutState state;
    // Whether the handler ran on the application's main thread, as app.on_main_thread() reported.
    bool on_event_loop;
};

// The plug-in's handler adds entries on the event-loop thread while the test body reads them on
// its own thread, so every access takes the mutex and readers get copies.
class Recorder {
public:
    void add(Heard heard) {
        std::lock_guard lock(m_mutex);
        m_heard.push_back(heard);
    }
    std::vector<Heard> heard() {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    std::vector<ShortcutState> states() {
        std::vector<ShortcutState> states;
        for (const auto& h : heard()) states.push_back(h.state);
        return states;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_heard.clear();
    }
    // Waits until `probe` holds, then a little longer, so that anything extra has arrived too.
    bool settle(const std::function<bool(const std::vector<Heard>&)>& probe) {
        // Polls every 20 ms for up to five seconds; false when the probe never held.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!probe(heard())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        // The extra 400 ms lets a surplus event, such as a stray third report, arrive before the
        // test compares the exact list.
        std::this_thread::sleep_for(400ms);
        return true;
    }
    bool settle_count(std::size_t count) {
        // Waits for at least count entries; checking the exact count is left to the caller's
        // comparison after the settle.
        return settle([count](const auto& heard) { return heard.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

constexpr auto P = ShortcutState::Pressed;
constexpr auto R = ShortcutState::Released;

// ---- the running application ---------------------------------------------------------------------------

struct Session {
    // References into run_session's frame, valid only while its event loop runs.
    shell::App& app;
    GlobalShortcutPlugin& plugin;
    Recorder& recorder;
};

// Runs `body` on a thread of its own while the event loop runs (as the application's command workers
// call the service); the loop ends when the body returns.
void run_session(const std::function<void(Session&)>& body, std::vector<shell::WindowOptions> windows = {}) {
    // GTEST_FAIL returns from this function, so nothing is built without a display.
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "needs an X display: run inside scripts/test-session.sh";
    Recorder recorder;
    std::atomic<bool> finished{false};
    guint watchdog = 0;
    shell::Builder builder;
    // Every shortcut event, whether registered natively or by a page, lands in the recorder
    // together with the thread it arrived on.
    builder.plugin(std::make_unique<GlobalShortcutPlugin>(
        [&recorder](shell::App& app, const Shortcut& shortcut, ShortcutState state) {
            recorder.add({shortcut, state, app.on_main_thread()});
        }));
    builder.setup([&](shell::App& app) -> std::expected<void, std::string> {
        // The body runs on a detached thread so it can block on X and on the page while the loop
        // keeps serving events. The loop is asked to exit only once the body returns, whether it
        // finished or an ASSERT cut it short.
        std::thread([&, app]() mutable {
            auto* plugin = app.plugin<GlobalShortcutPlugin>();
            if (plugin) {
                Session session{app, *plugin, recorder};
                body(session);
            } else {
                ADD_FAILURE() << "the plug-in is not registered";
            }
            // Set before the exit request, so finished being false after run() means the loop
            // ended without the body getting through.
            finished = true;
            app.request_exit(0);
        }).detach();
        // The body holds references into this frame: a hung test must not return from it.
        watchdog = g_timeout_add_seconds(
            60,
            +[](gpointer) -> gboolean {
                std::fprintf(stderr, "the test did not finish within 60 s\n");
                std::abort();
            },
            nullptr);
        return {};
    });
    auto context = shell_fixture::make_context();
    // windows lists the extra windows a test needs, such as the pill or two page windows.
    context.windows = std::move(windows);
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    // Blocks until the body thread asks to exit.
    app->run();
    // Removed so the timer cannot fire during a later test in the same process.
    if (watchdog) g_source_remove(watchdog);
    EXPECT_TRUE(finished);
}

// ---- tests ---------------------------------------------------------------------------------------------

TEST(GlobalShortcut, PressAndReleaseReachTheHandlerOnTheEventLoop) {
    // The two neighbouring combinations are sent first. Had either one triggered, more than the
    // press and release pair would be recorded, and the exact comparison below would fail.
    run_session([](Session& s) {
        ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
        // Neighbouring combinations are not the shortcut: a missing or an extra modifier.
        ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
        ASSERT_TRUE(xdotool({"key", "ctrl+shift+super+space"}));
        ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
        ASSERT_TRUE(s.recorder.settle_count(2));
        auto heard = s.recorder.heard();
        ASSERT_EQ(s.recorder.states(), (std::vector{P, R}));
        for (const auto& h : heard) {
            EXPECT_EQ(h.shortcut, kControlShiftSpace);
            // The handler must run on the main thread, not on the body's thread that made the
            // registration.
            EXPECT_TRUE(h.on_event_loop);
        }
    });
}

// Each case sets the locks first and then presses the shortcut; KeyboardLeftClean turns the locks
// off again at the end.
TEST(GlobalShortcut, LocksOnStillTrigger) {
    const struct {
        const char* name;
        Locks locks;
    } cases[] = {{"Num Lock", {false, true}}, {"Caps Lock", {true, false}}, {"both", {true, true}}};
    run_session([&](Session& s) {
        KeyboardLeftClean clean;
        ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Cleared for each case so that only its own pair is compared.
            s.recorder.clear();
            ASSERT_TRUE(set_locks(c.locks));
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            EXPECT_TRUE(s.recorder.settle_count(2));
            EXPECT_EQ(s.recorder.states(), (std::vector{P, R}));
        }
    });
}

TEST(GlobalShortcut, AHeldKeyRepeatsPressesAndReleasesOnce) {
    run_session([](Session& s) {
        KeyboardLeftClean clean;
        ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
        // Holding the keys for 1.5 s lets the server's autorepeat send more presses. The test then
        // expects several presses but exactly one release, and that one last.
        ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+space"}));
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(xdotool({"keyup", "ctrl+shift+space"}));
        ASSERT_TRUE(s.recorder.settle([](const auto& heard) { return !heard.empty() && heard.back().state == R; }));
        auto states = s.recorder.states();
        // One press, at least one repeated press and the release make the three.
        ASSERT_GE(states.size(), 3u) << "the autorepeat gives more than one press";
        EXPECT_EQ(std::count(states.begin(), states.end(), R), 1);
        EXPECT_EQ(states.back(), R);
    });
}

TEST(GlobalShortcut, ModifiersLetGoFirstStillGiveTheRelease) {
    run_session([](Session& s) {
        KeyboardLeftClean clean;
        ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
        ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+space"}));
        // Waits for the first press, so the modifiers surely go up while the key is still held.
        ASSERT_TRUE(s.recorder.settle_count(1));
        ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
        ASSERT_TRUE(xdotool({"keyup", "shift"}));
        // A release wrongly reported for the modifiers going up would arrive within this pause.
        std::this_thread::sleep_for(200ms);
        auto before = s.recorder.states();
        EXPECT_EQ(std::count(before.begin(), before.end(), R), 0) << "no release before the key itself goes up";
        ASSERT_TRUE(xdotool({"keyup", "space"}));
        // The release comes once space itself goes up, even though the modifiers are no longer
        // held.
        ASSERT_TRUE(s.recorder.settle([](const auto& heard) { return heard.back().state == R; }));
        // (A slow machine may see autorepeated presses before the modifiers went up.)
        auto states = s.recorder.states();
        EXPECT_EQ(std::count(states.begin(), states.end(), R), 1);
        EXPECT_EQ(states.back(), R);
    });
}

// held_index is the held variant's place in kLockPrefixes; numlock+, for example, is entry 2.
// After the refusal, every other variant must be grabbable again.
TEST(GlobalShortcut, ACombinationHeldElsewhereFailsAndLeavesNothingGrabbed) {
    // The other program holds one lock variant; every variant this plug-in managed to grab before the
    // refusal must be let go again.
    const struct {
        const char* held_lock;
        std::size_t held_index;
    } cases[] = {{"", 0}, {"numlock+", 2}, {"capslock+numlock+", 3}};
    const auto shortcut = Shortcut::make(key::kControl | key::kAlt, letter('K'));
    run_session([&](Session& s) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("held: ") + c.held_lock + "ctrl+alt+k");
            {
                // The helper grabs first, so the plug-in's grab of that variant is refused.
                GrabKey other(with_lock("ctrl+alt+", c.held_lock, "k"));
                ASSERT_TRUE(other.grabbed());
                auto registered = s.plugin.register_shortcut(shortcut);
                ASSERT_FALSE(registered);
                EXPECT_EQ(registered.error(), "the shortcut Control+Alt+K is already taken by another program");
                auto free = free_variants("ctrl+alt+", "k");
                for (std::size_t i = 0; i < free.size(); ++i)
                    EXPECT_EQ(free[i], i != c.held_index) << "lock variant " << kLockPrefixes[i];
            }
            // Nothing of the failed attempt stays registered here either.
            EXPECT_TRUE(s.plugin.register_shortcut(shortcut));
            EXPECT_TRUE(s.plugin.unregister_shortcut(shortcut));
        }
    });
}

// Key codes follow the keys: 191 is sent for F13, and 191 + 11 = 202 for kF13 + 11, which is F24.
TEST(GlobalShortcut, FunctionKeysWithoutKeysymsWork) {
    // xdotool sends these by keycode: the keymap has no key for the F13..F24 keysyms.
    const struct {
        Shortcut shortcut;
        const char* keys;
    } cases[] = {
        {Shortcut::make(key::kSuper, key::kF13), "super+191"},
        {Shortcut::make(key::kControl | key::kAlt, key::kF13), "ctrl+alt+191"},
        {Shortcut::make(key::kShift, key::kF13 + 11), "shift+202"},
    };
    run_session([&](Session& s) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.keys);
            s.recorder.clear();
            // Registered and unregistered in each case, so cases with the same key but other
            // modifiers do not collide.
            ASSERT_TRUE(s.plugin.register_shortcut(c.shortcut));
            ASSERT_TRUE(xdotool({"key", c.keys}));
            EXPECT_TRUE(s.recorder.settle_count(2));
            auto heard = s.recorder.heard();
            ASSERT_EQ(s.recorder.states(), (std::vector{P, R}));
            EXPECT_EQ(heard[0].shortcut, c.shortcut);
            EXPECT_TRUE(s.plugin.unregister_shortcut(c.shortcut));
        }
    });
}

TEST(GlobalShortcut, UnregisterFreesTheGrabAndBothDirectionsRefuseRepeats) {
    const auto shortcut = Shortcut::make(key::kControl | key::kAlt, letter('U'));
    run_session([&](Session& s) {
        ASSERT_TRUE(s.plugin.register_shortcut(shortcut));
        // Registering an already registered shortcut is refused and leaves its grabs held: all
        // four lock variants stay taken.
        auto again = s.plugin.register_shortcut(shortcut);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the shortcut Control+Alt+U is already registered");
        EXPECT_EQ(free_variants("ctrl+alt+", "u"), (std::vector{false, false, false, false}));

        ASSERT_TRUE(s.plugin.unregister_shortcut(shortcut));
        ASSERT_TRUE(xdotool({"key", "ctrl+alt+u"}));
        // Gives a stray report time to arrive before the check that nothing was heard.
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(s.recorder.heard().empty()) << "an unregistered shortcut is not reported";
        EXPECT_EQ(free_variants("ctrl+alt+", "u"), (std::vector{true, true, true, true}));

        // Unregistering is not idempotent: a second call reports the shortcut as not registered.
        auto twice = s.plugin.unregister_shortcut(shortcut);
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error(), "the shortcut Control+Alt+U is not registered");
    });
}

TEST(GlobalShortcut, ExitLetsEveryGrabGo) {
    run_session([](Session& s) {
        ASSERT_TRUE(s.plugin.register_shortcut(Shortcut::make(key::kControl | key::kAlt, letter('J'))));
        ASSERT_TRUE(s.plugin.register_shortcut(Shortcut::make(key::kSuper, key::kF13 + 1)));
        EXPECT_EQ(free_variants("ctrl+alt+", "j"), (std::vector{false, false, false, false}));
    });
    // Checked after run_session has returned, that is, after the application exited. Both grabs
    // were let go on the way out, and kF13 + 1 is F14.
    EXPECT_EQ(free_variants("ctrl+alt+", "j"), (std::vector{true, true, true, true}));
    EXPECT_EQ(free_variants("super+", "f14"), (std::vector{true, true, true, true}));
}

// Restores the X server's whole keymap and its first layout when the test is done with other layouts.
class SavedKeymap {
public:
    // Dumps the server's current keymap with xkbcomp into a temporary file named after the process
    // id; saved() tells whether it can be put back.
    SavedKeymap() : m_file(std::string(g_get_tmp_dir()) + "/shortcut-keymap-" + std::to_string(::getpid()) + ".xkb") {
        m_saved = run_quietly({"xkbcomp", "-xkb", std::getenv("DISPLAY"), m_file});
    }
    ~SavedKeymap() {
        // The group is reset first and the saved keymap reloaded; the file is removed whether or
        // not the dump worked.
        lock_group(0);
        if (m_saved) run_quietly({"xkbcomp", m_file, std::getenv("DISPLAY")});
        std::remove(m_file.c_str());
    }
    SavedKeymap(const SavedKeymap&) = delete;
    SavedKeymap& operator=(const SavedKeymap&) = delete;
    bool saved() const { return m_saved; }

    // Makes layout `group` (0 = the first) the active one, as a layout switch would.
    static bool lock_group(unsigned int group) {
        // Opens a connection of its own, so this works from the body's thread without going
        // through the plug-in's.
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        XkbLockGroup(display, XkbUseCoreKbd, group);
        // XSync makes sure the group change reached the server before the state is read back; the
        // answer is whether the server now reports the wanted group.
        XSync(display, False);
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        XCloseDisplay(display);
        return state.group == group;
    }

private:
    // xkbcomp reports every key without symbols on stderr.
    static bool run_quietly(std::vector<std::string> args) {
        std::vector<gchar*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        gint status = 0;
        return g_spawn_sync(nullptr, argv.data(), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                            nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
               g_spawn_check_wait_status(status, nullptr);
    }
    std::string m_file;
    bool m_saved = false;
};

// The K shortcut is pressed through keys that carry no K in the active group: by the keysym
// Cyrillic_el in one case and by key code 45 in the other. Each must still trigger it.
TEST(GlobalShortcut, LettersFollowTheLayoutAndItsActiveGroup) {
    const struct {
        const char* layouts;
        unsigned int active_group;
        const char* keys;
    } cases[] = {
        // No layout has a K: the key in K's place on a QWERTY keyboard, which carries the letter el.
        {"ru", 0, "ctrl+alt+Cyrillic_el"},
        // K found by its letter on the first layout while the second one is active.
        {"us,ru", 1, "ctrl+alt+45"},
    };
    const auto shortcut = Shortcut::make(key::kControl | key::kAlt, letter('K'));
    run_session([&](Session& s) {
        // Declared before the loop, so the original keymap and first group come back after all
        // cases, also when an ASSERT ends the body.
        SavedKeymap keymap;
        ASSERT_TRUE(keymap.saved());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.layouts);
            s.recorder.clear();
            // setxkbmap replaces the layouts and lock_group then picks the active one; in us,ru,
            // group 1 is ru.
            ASSERT_TRUE(run({"setxkbmap", "-layout", c.layouts}));
            ASSERT_TRUE(SavedKeymap::lock_group(c.active_group));
            std::this_thread::sleep_for(300ms);  // the keymap change reaches the plug-in's connection
            // Registration comes after the layout change, so the key for K is looked up in the new
            // keymap; it is unregistered again at the end of each case.
            ASSERT_TRUE(s.plugin.register_shortcut(shortcut));
            ASSERT_TRUE(xdotool({"key", c.keys}));
            EXPECT_TRUE(s.recorder.settle_count(2));
            EXPECT_EQ(s.recorder.states(), (std::vector{P, R}));
            EXPECT_TRUE(s.plugin.unregister_shortcut(shortcut));
        }
    });
}

// ---- a page's shortcuts --------------------------------------------------------------------------------

// Runs `body` as an async function in the window's page; its result as JSON, or "rejected: <text>".
std::string in_page(shell::App& app, const std::string& label, const std::string& body) {
    // The promise lives in a shared block because the WebKit callback may run after this function
    // has given up waiting.
    struct Call {
        std::promise<std::string> result;
    };
    auto call = std::make_shared<Call>();
    auto answer = call->result.get_future();
    // The page code runs as the body of an async function. Its awaited result is turned into JSON
    // text, and undefined, as from a body without return, becomes the text undefined. A throw or
    // rejection becomes "rejected: " plus its message. Strings come back quoted, as in "function".
    std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                          "})()) ?? 'undefined'; } catch (e) { return 'rejected: ' + String(e); }";
    // WebKit calls must run on the main thread, so the work is posted there. label and wrapped are
    // captured by value because this frame may be gone by the time a late task runs.
    app.post_to_main([&app, label, wrapped, call]() mutable {
        auto window = app.window(label);
        if (!window) {
            // An unknown label is answered at once instead of waiting for the timeout.
            call->result.set_value("no window " + label);
            return;
        }
        // A heap copy of the shared pointer travels as the callback's data and keeps the promise
        // alive until the callback deletes it.
        auto* holder = new std::shared_ptr<Call>(call);
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(window->native_view()), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                // Taking ownership back here frees the holder on every path out of the callback.
                std::unique_ptr<std::shared_ptr<Call>> call(static_cast<std::shared_ptr<Call>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                // A script that WebKit could not run at all is answered with "script failed: " and
                // the error's message.
                if (!value) {
                    (*call)->result.set_value(std::string("script failed: ") + (error ? error->message : "?"));
                    g_clear_error(&error);
                    return;
                }
                // The value is the JSON text the page built, so its string form is that text.
                gchar* text = jsc_value_to_string(value);
                (*call)->result.set_value(text ? text : "");
                g_free(text);
                g_object_unref(value);
            },
            holder);
    });
    // Ten seconds bound the wait; an answer arriving later is set into the still-living promise
    // and never read.
    if (answer.wait_for(10s) != std::future_status::ready) return "no answer from the page";
    return answer.get();
}

// The shell's script interface object, as page code names it.
std::string page_global() { return "window." + std::string(shell::page_names().api_global); }

// Calls the page global's globalShortcut member in the pill window, e.g. "unregister('Control+A')".
std::string page_call(shell::App& app, const std::string& call) {
    // Every call goes to the overlay window that the page-registration test opens.
    return in_page(app, "overlay", "return await " + page_global() + ".globalShortcut." + call);
}

// A page registers a shortcut through the page global, and both the page's callback and the native
// handler hear it. The pill is the only page window here, and it is opened without taking the
// focus.
TEST(GlobalShortcut, APageRegistersHearsItsEventsAndUnregisters) {
    shell::WindowOptions pill;
    pill.label = "overlay";
    pill.page = "overlay.html";
    pill.title = "pill";
    pill.size = {200, 48};
    pill.focus = false;
    run_session(
        [](Session& s) {
            // The page global is there only once the page has loaded, so the test polls for
            // register being a function for up to ten seconds.
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (in_page(s.app, "overlay", "return typeof " + page_global() + "?.globalShortcut?.register;") !=
                   "\"function\"") {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page global did not come up";
                std::this_thread::sleep_for(100ms);
            }
            const std::string text = "CommandOrControl+Alt+F13";
            const auto shortcut = Shortcut::make(key::kControl | key::kAlt, key::kF13);
            // Statements without a return give undefined, which shows that the page code ran.
            ASSERT_EQ(in_page(s.app, "overlay", "window.heard = [];"), "undefined");
            EXPECT_EQ(page_call(s.app, "register('" + text + "', (e) => window.heard.push(e));"), "undefined");

            // 191 is the key code sent for F13, as in the function-key test.
            ASSERT_TRUE(xdotool({"key", "ctrl+alt+191"}));
            ASSERT_TRUE(s.recorder.settle_count(2));
            EXPECT_EQ(s.recorder.states(), (std::vector{P, R})) << "the global handler hears a page's shortcut too";
            // The native shortcut built from the same keys carries the id that the page's events
            // must show.
            const std::string id = std::to_string(shortcut.id);
            EXPECT_EQ(in_page(s.app, "overlay", "return window.heard;"),
                      "[{\"shortcut\":\"Control+Alt+F13\",\"id\":" + id +
                          ",\"state\":\"Pressed\"},"
                          "{\"shortcut\":\"Control+Alt+F13\",\"id\":" +
                          id + ",\"state\":\"Released\"}]");

            // Refusals reach the page as the plug-in's plain texts.
            EXPECT_EQ(page_call(s.app, "register('ctrl+alt+f13', () => {});"),
                      "rejected: the shortcut Control+Alt+F13 is already registered");
            EXPECT_EQ(page_call(s.app, "register('Hyper+A', () => {});"),
                      "rejected: unknown modifier \"Hyper\" in shortcut \"Hyper+A\"");
            // Registered natively, so the page's attempt to unregister it is refused as not its
            // own.
            ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
            EXPECT_EQ(page_call(s.app, "unregister('Control+Shift+Space');"),
                      "rejected: the shortcut Control+Shift+Space was not registered by this window");

            // Another spelling of the same shortcut unregisters it; the page hears nothing more.
            EXPECT_EQ(page_call(s.app, "unregister('Ctrl+Alt+f13');"), "undefined");
            // The page's unregister let go all four lock variants.
            EXPECT_EQ(free_variants("ctrl+alt+", "f13"), (std::vector{true, true, true, true}));
            s.recorder.clear();
            // Registered again natively. The second press must reach only the native handler, so
            // the page's list stays at its two earlier events.
            ASSERT_TRUE(s.plugin.register_shortcut(shortcut)) << "native code can take it over now";
            ASSERT_TRUE(xdotool({"key", "ctrl+alt+191"}));
            ASSERT_TRUE(s.recorder.settle_count(2));
            EXPECT_EQ(in_page(s.app, "overlay", "return window.heard.length;"), "2");
        },
        {pill});
}

// ---- the keyboard taken for a page -------------------------------------------------------------------

// Whether another client can take the whole keyboard now (it lets it go at once).
bool keyboard_is_free() {
    // Uses a connection of its own and lets go at once, so the check leaves the keyboard as it
    // found it; no display counts as not free.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int status =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return status == GrabSuccess;
}

// A window showing index.html whose title equals its label, so activate can find it by label.
shell::WindowOptions page_window(const std::string& label) {
    shell::WindowOptions window;
    window.label = label;
    window.page = "index.html";
    window.title = label;
    window.size = {320, 240};
    return window;
}

// Polls up to ten seconds for captureKeyboard to be a function, that is, for the page global to be
// present.
void wait_for_page_global(shell::App& app, const std::string& label) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (in_page(app, label, "return typeof " + page_global() + "?.globalShortcut?.captureKeyboard;") !=
           "\"function\"") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page global did not come up";
        std::this_thread::sleep_for(100ms);
    }
}

// The page records the keys it receives ("Control+Shift+Y") and why its captures ended.
const char* const kRecordKeys =
    "window.keys = []; window.ended = [];"
    "document.addEventListener('keydown', (e) => window.keys.push("
    "  (e.ctrlKey ? 'Control+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key));";

// Stores the capture in window.capture and pushes every end reason into window.ended; options go
// through as written, for example { limitMs: 300 }.
std::string capture_in_page(shell::App& app, const std::string& label, const std::string& options = "{}") {
    return in_page(app, label,
                   "window.capture = await " + page_global() +
                       ".globalShortcut.captureKeyboard((reason) => window.ended.push(reason), " + options + ");");
}

// Waits until the page's expression gives `expected`; answers what it gave last.
std::string page_settles_on(shell::App& app, const std::string& label, const std::string& expression,
                            const std::string& expected) {
    // Polls every 20 ms for up to five seconds. Answering the last value, rather than a flag, lets
    // a failure show what the page had.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string seen;
    while ((seen = in_page(app, label, "return " + expression + ";")) != expected &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return seen;
}

// Gives the window of that title the focus, as a click on it would (through the window manager).
bool activate(const std::string& title) {
    // The title is anchored at both ends, so main does not match a window named mainx; --sync
    // waits until the window is active.
    return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$", "windowactivate", "--sync"});
}

// While the page holds the keyboard, even a combination another client grabbed reaches the page,
// and the registered shortcut stays silent. After the release, the other client and the shortcut
// get their keys back.
TEST(GlobalShortcut, ACapturedKeyboardBringsThePageEveryKeyAndSilencesTheShortcuts) {
    run_session(
        [](Session& s) {
            KeyboardLeftClean clean;
            wait_for_page_global(s.app, "main");
            ASSERT_TRUE(activate("main"));
            ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
            GrabKey holder("ctrl+shift+y");
            ASSERT_TRUE(holder.grabbed());
            ASSERT_EQ(in_page(s.app, "main", kRecordKeys), "undefined");
            // The keyboard is free before the capture, so the not-free check after it is due to
            // the capture.
            ASSERT_TRUE(keyboard_is_free());

            ASSERT_EQ(capture_in_page(s.app, "main"), "undefined");
            EXPECT_FALSE(keyboard_is_free());
            // The combination another client holds reaches the page; the registered one starts nothing.
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+y"}));
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            // Modifier keydowns record as Control or Shift alone and are filtered out. The space
            // key's text is a blank, hence "Control+Shift+" followed by a space.
            EXPECT_EQ(page_settles_on(s.app, "main",
                                      "window.keys.filter((k) => !k.endsWith('Control') && "
                                      "!k.endsWith('Shift'))",
                                      "[\"Control+Shift+Y\",\"Control+Shift+ \"]"),
                      "[\"Control+Shift+Y\",\"Control+Shift+ \"]");
            EXPECT_TRUE(s.recorder.heard().empty());

            EXPECT_EQ(in_page(s.app, "main", "return await window.capture.release();"), "undefined");
            EXPECT_TRUE(keyboard_is_free());
            // An explicit release is not reported as an ending. keys is reset so the later check
            // sees only keys sent after the release.
            ASSERT_EQ(in_page(s.app, "main", "window.keys = []; return window.ended;"), "[]");
            // Back to normal: the holder has its combination again, the shortcut works.
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+y"}));
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            ASSERT_TRUE(s.recorder.settle_count(2));
            EXPECT_EQ(s.recorder.states(), (std::vector{P, R}));
            // ctrl+shift+y went to its holder this time, not to the page.
            EXPECT_EQ(in_page(s.app, "main", "return window.keys.some((k) => k.endsWith('Y'));"), "false");
        },
        {page_window("main")});
}

// End reasons are checked in turn: time-limit, focus-lost and hidden are pushed to the page, while
// a reload ends the capture with no page left to tell.
TEST(GlobalShortcut, TheCaptureEndsAtItsTimeLimitWhenTheFocusGoesAndWithItsPage) {
    run_session(
        [](Session& s) {
            wait_for_page_global(s.app, "main");
            wait_for_page_global(s.app, "panel");
            ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
            ASSERT_EQ(in_page(s.app, "main", kRecordKeys), "undefined");

            // Only the window that has the focus can take the keyboard.
            ASSERT_TRUE(activate("panel"));
            // With panel active, main's capture is refused and the keyboard stays free.
            EXPECT_EQ(capture_in_page(s.app, "main"),
                      "rejected: the keyboard could not be taken: the window does not have the focus");
            EXPECT_TRUE(keyboard_is_free());
            ASSERT_TRUE(activate("main"));

            ASSERT_EQ(capture_in_page(s.app, "main", "{ limitMs: 300 }"), "undefined");
            EXPECT_FALSE(keyboard_is_free());
            // A 300 ms limit ends the capture by itself, with the reason time-limit.
            EXPECT_EQ(page_settles_on(s.app, "main", "window.ended", "[\"time-limit\"]"), "[\"time-limit\"]");
            EXPECT_TRUE(keyboard_is_free());
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            ASSERT_TRUE(s.recorder.settle_count(2)) << "the shortcut works again";

            // Another window takes the focus.
            ASSERT_EQ(capture_in_page(s.app, "main"), "undefined");
            // Panel asks through the raw command while main holds the capture, and the refusal
            // names the holding window.
            EXPECT_EQ(in_page(s.app, "panel",
                              "return await " + page_global() +
                                  ".core.invoke('plugin:global-shortcut|capture_keyboard', {});"),
                      "rejected: the keyboard is taken for the window \"main\"");
            ASSERT_TRUE(activate("panel"));
            // ended keeps the earlier time-limit entry, so the list now has two.
            EXPECT_EQ(page_settles_on(s.app, "main", "window.ended", "[\"time-limit\",\"focus-lost\"]"),
                      "[\"time-limit\",\"focus-lost\"]");
            EXPECT_TRUE(keyboard_is_free());

            // The window is hidden.
            ASSERT_TRUE(activate("main"));
            ASSERT_EQ(capture_in_page(s.app, "main"), "undefined");
            // Window operations go through run_on_main from the body's thread.
            s.app.run_on_main([&] { s.app.window("main")->hide(); });
            // Only the last entry is compared, since ended keeps every earlier reason.
            EXPECT_EQ(page_settles_on(s.app, "main", "window.ended.at(-1)", "\"hidden\""), "\"hidden\"");
            EXPECT_TRUE(keyboard_is_free());
            // Shown again so that activate can focus main for the last case.
            s.app.run_on_main([&] { s.app.window("main")->show(); });

            // The page goes: its capture with it, unannounced.
            ASSERT_TRUE(activate("main"));
            ASSERT_EQ(capture_in_page(s.app, "main"), "undefined");
            EXPECT_FALSE(keyboard_is_free());
            // The reload replaces the page along with its window.ended, so only the keyboard
            // coming free is checked, polled for up to five seconds.
            s.app.run_on_main([&] { webkit_web_view_reload(WEBKIT_WEB_VIEW(s.app.window("main")->native_view())); });
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!keyboard_is_free() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(keyboard_is_free());
        },
        {page_window("main"), page_window("panel")});
}

// The plug-in's operations as a page calls them, e.g. shortcut_op("capture_keyboard", "{}").
std::string shortcut_op(const std::string& operation, const std::string& args) {
    // Calls the command directly. Its promise resolves to the plain answer: an object with id and
    // grabbed for capture_keyboard, or true or false for release_keyboard.
    return page_global() + ".core.invoke('plugin:global-shortcut|" + operation + "', " + args + ")";
}

// Two captures are asked for in a row. Releasing the first after the second was asked for answers
// false and leaves the second holding the keyboard, with a different id.
TEST(GlobalShortcut, AReleaseEndsOnlyTheCaptureThatAskedForIt) {
    run_session(
        [](Session& s) {
            KeyboardLeftClean clean;
            wait_for_page_global(s.app, "main");
            ASSERT_TRUE(activate("main"));
            ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
            ASSERT_EQ(in_page(s.app, "main", kRecordKeys), "undefined");

            // "Change", Escape, "Change": the second capture is asked for before the first one's answer is in,
            // and the first one's release goes out once it is.
            EXPECT_EQ(in_page(s.app, "main",
                              "const first = " + shortcut_op("capture_keyboard", "{}") +
                                  ";"
                                  "const second = " +
                                  shortcut_op("capture_keyboard", "{}") +
                                  ";"
                                  "const a = await first;"
                                  "const stale = await " +
                                  shortcut_op("release_keyboard", "{ id: a.id }") +
                                  ";"
                                  "window.second = await second;"
                                  "return { stale, grabbed: [a.grabbed, window.second.grabbed], "
                                  "  distinct: a.id !== window.second.id };"),
                      R"({"stale":false,"grabbed":[true,true],"distinct":true})");
            // The stale release did not end the second capture.
            EXPECT_FALSE(keyboard_is_free()) << "the second capture still holds the keyboard";
            // Its keys reach the page, and the shortcut stays quiet.
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            ASSERT_TRUE(xdotool({"key", "y"}));
            EXPECT_EQ(page_settles_on(s.app, "main", "window.keys.includes('y')", "true"), "true");
            EXPECT_TRUE(s.recorder.heard().empty());

            // Releasing the current capture by its id answers true and frees the keyboard. The
            // same id again answers false, and a release without an id is refused.
            EXPECT_EQ(
                in_page(s.app, "main", "return await " + shortcut_op("release_keyboard", "{ id: window.second.id }")),
                "true");
            EXPECT_TRUE(keyboard_is_free());
            EXPECT_EQ(
                in_page(s.app, "main", "return await " + shortcut_op("release_keyboard", "{ id: window.second.id }")),
                "false")
                << "nothing left to release";
            EXPECT_EQ(in_page(s.app, "main", "return await " + shortcut_op("release_keyboard", "{}")),
                      "rejected: global-shortcut|release_keyboard needs the capture's id");
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            ASSERT_TRUE(s.recorder.settle_count(2));
            // After the release, the shortcut reports its press and release again.
            EXPECT_EQ(s.recorder.states(), (std::vector{P, R}));
        },
        {page_window("main")});
}

// Another X client holding the whole keyboard, as a program with a menu open does.
class KeyboardHolder {
public:
    // Its own connection holds the keyboard grab; XSync makes the grab active on the server before
    // the constructor returns.
    KeyboardHolder() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        m_holding = XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync,
                                  CurrentTime) == GrabSuccess;
        XSync(m_display, False);
    }
    ~KeyboardHolder() {
        // Closing the connection also ends its grab when let_go was not called.
        if (m_display) XCloseDisplay(m_display);
    }
    KeyboardHolder(const KeyboardHolder&) = delete;
    KeyboardHolder& operator=(const KeyboardHolder&) = delete;
    bool holding() const { return m_holding; }
    void let_go() {
        XUngrabKeyboard(m_display, CurrentTime);
        XSync(m_display, False);
        m_holding = false;
    }

private:
    Display* m_display;
    bool m_holding = false;
};

// A capture asked for while another client holds the keyboard resolves with grabbed false, yet
// still counts as running. Once the other client lets go, the shortcut's press goes to this
// program's grab and is swallowed, and its key does not reach the page.
TEST(GlobalShortcut, WithTheKeyboardHeldElsewhereTheCaptureRunsWithoutItAndTheShortcutsStayQuiet) {
    run_session(
        [](Session& s) {
            KeyboardLeftClean clean;
            wait_for_page_global(s.app, "main");
            ASSERT_TRUE(activate("main"));
            ASSERT_TRUE(s.plugin.register_shortcut(kControlShiftSpace));
            ASSERT_EQ(in_page(s.app, "main", kRecordKeys), "undefined");

            KeyboardHolder holder;
            ASSERT_TRUE(holder.holding());
            EXPECT_EQ(in_page(s.app, "main",
                              "window.capture = await " + shortcut_op("capture_keyboard", "{}") +
                                  "; return window.capture.grabbed;"),
                      "false");
            // The other program lets go while the page still records: the hotkey reaches this program's grab,
            // and must start nothing.
            holder.let_go();
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            ASSERT_TRUE(xdotool({"key", "x"}));
            EXPECT_EQ(page_settles_on(s.app, "main", "window.keys.includes('x')", "true"), "true");
            EXPECT_TRUE(s.recorder.heard().empty());
            EXPECT_EQ(in_page(s.app, "main", "return window.keys.some((k) => k.endsWith(' '));"), "false")
                << "the shortcut's own grab keeps its key from the page";

            // Once the capture is released by its id, the shortcut reports again.
            EXPECT_EQ(
                in_page(s.app, "main", "return await " + shortcut_op("release_keyboard", "{ id: window.capture.id }")),
                "true");
            ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
            ASSERT_TRUE(s.recorder.settle_count(2));
            EXPECT_EQ(s.recorder.states(), (std::vector{P, R}));
        },
        {page_window("main")});
}

// wait_for_key_sequence_turn and page captures exclude each other. A turn waits for a running
// capture, and a capture asked for during a turn waits until the turn ends. Keys sent during a
// turn never reach the page.
TEST(GlobalShortcut, KeySequenceTurnsAndCapturesWaitForEachOther) {
    run_session(
        [](Session& s) {
            KeyboardLeftClean clean;
            wait_for_page_global(s.app, "main");
            ASSERT_TRUE(activate("main"));
            ASSERT_EQ(in_page(s.app, "main", kRecordKeys), "undefined");

            // A turn waits for the capture under way.
            ASSERT_EQ(in_page(s.app, "main", "window.first = await " + shortcut_op("capture_keyboard", "{}") + ";"),
                      "undefined");
            // Asked on another thread because the call blocks until the turn is given; 300 ms
            // without an answer shows that it is waiting.
            auto turn = std::async(std::launch::async, [&] { return s.plugin.wait_for_key_sequence_turn(); });
            EXPECT_EQ(turn.wait_for(300ms), std::future_status::timeout) << "a turn was given during a capture";
            EXPECT_EQ(
                in_page(s.app, "main", "return await " + shortcut_op("release_keyboard", "{ id: window.first.id }")),
                "true");
            ASSERT_EQ(turn.wait_for(5s), std::future_status::ready);
            // The turn lasts until end() is called on it.
            auto held_turn = turn.get();

            // A capture asked for during a turn waits for it, and the keys sent in the turn never reach the page.
            ASSERT_EQ(in_page(s.app, "main",
                              "window.asked = " + shortcut_op("capture_keyboard", "{}") +
                                  ".then((c) => (window.second = c));"),
                      "undefined");
            // Sent while the turn is held and the capture still waits; the page must never see it.
            ASSERT_TRUE(xdotool({"key", "x"}));
            EXPECT_EQ(in_page(s.app, "main", "return window.second === undefined;"), "true");
            // The waiting capture has not taken the keyboard yet.
            EXPECT_TRUE(keyboard_is_free());
            // Ending the turn lets the waiting capture run, and it resolves with grabbed true.
            held_turn.end();
            EXPECT_EQ(page_settles_on(s.app, "main", "window.second?.grabbed", "true"), "true");
            EXPECT_FALSE(keyboard_is_free());
            ASSERT_TRUE(xdotool({"key", "y"}));
            EXPECT_EQ(page_settles_on(s.app, "main", "window.keys.includes('y')", "true"), "true");
            EXPECT_EQ(in_page(s.app, "main", "return window.keys.includes('x');"), "false");

            // And a turn asked for while a capture waits comes only after that capture has ended.
            EXPECT_EQ(
                in_page(s.app, "main", "return await " + shortcut_op("release_keyboard", "{ id: window.second.id }")),
                "true");
            // The earlier turn has ended and the capture was released, so nothing is left for this
            // turn to wait for.
            auto free_turn = std::async(std::launch::async, [&] { return s.plugin.wait_for_key_sequence_turn(); });
            EXPECT_EQ(free_turn.wait_for(5s), std::future_status::ready)
                << "no capture runs: the turn is given at once";
        },
        {page_window("main")});
}

// Shortcuts without any modifier are refused, natively and from a page, with the same text, and
// every lock variant of the bare key stays free.
TEST(GlobalShortcut, AKeyWithoutModifiersIsRefusedAndNothingIsGrabbed) {
    const struct {
        Shortcut shortcut;
        const char* page_text;
        const char* error;
    } cases[] = {
        {Shortcut::make(0, letter('A')), "a",
         "the shortcut A has no modifier: the key alone would be taken from every program"},
        {Shortcut::make(0, key::kSpace), "Space",
         "the shortcut Space has no modifier: the key alone would be taken from every program"},
        {Shortcut::make(0, key::kF13), "F13",
         "the shortcut F13 has no modifier: the key alone would be taken from every program"},
    };
    run_session(
        [&](Session& s) {
            wait_for_page_global(s.app, "main");
            for (const auto& c : cases) {
                SCOPED_TRACE(c.page_text);
                auto registered = s.plugin.register_shortcut(c.shortcut);
                ASSERT_FALSE(registered);
                EXPECT_EQ(registered.error(), c.error);
                EXPECT_EQ(in_page(s.app, "main",
                                  "return await " + page_global() + ".globalShortcut.register('" + c.page_text +
                                      "', () => {});"),
                          std::string("rejected: ") + c.error);
            }
            // With empty modifiers, free_variants tries the bare key with each lock prefix, for
            // example capslock+a.
            EXPECT_EQ(free_variants("", "a"), (std::vector{true, true, true, true}));
            EXPECT_EQ(free_variants("", "space"), (std::vector{true, true, true, true}));
        },
        {page_window("main")});
}

// ---- texts ---------------------------------------------------------------------------------------------

TEST(GlobalShortcutText, DebugForm) {
    const struct {
        Shortcut shortcut;
        const char* text;
    } cases[] = {
        {kControlShiftSpace, "Hotkey { modifiers: CONTROL | SHIFT, key: Space, id: 34078782 }"},
        {Shortcut::make(0, key::kKeyA), "Hotkey { modifiers: (empty), key: KeyA, id: 19 }"},
        {Shortcut::make(key::kSuper | key::kShift | key::kControl | key::kAlt, letter('Z')),
         "Hotkey { modifiers: ALT | CONTROL | SHIFT | SUPER, key: KeyZ, id: 571015212 }"},
        {Shortcut::make(key::kSuper, key::kF13), "Hotkey { modifiers: SUPER, key: F13, id: 536871084 }"},
        {Shortcut::make(key::kAlt, key::kF13 + 11), "Hotkey { modifiers: ALT, key: F24, id: 65719 }"},
        {Shortcut::make(key::kControl, letter('K')), "Hotkey { modifiers: CONTROL, key: KeyK, id: 524317 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::plugins::to_debug_string(c.shortcut), c.text);
}

// Parsing ignores case. CommandOrControl, CmdOrCtrl and Ctrl stand for Control, and Meta and Cmd
// for Super. Repeated modifiers merge, and the normal form lists Control, Alt, Shift, Super, with
// the key last. A key alone parses; it is refused only at registration.
TEST(GlobalShortcutText, PageTexts) {
    using shell::plugins::parse_accelerator;
    const struct {
        const char* text;
        Shortcut shortcut;
        const char* normal;
    } valid[] = {
        {"Control+Shift+Space", kControlShiftSpace, "Control+Shift+Space"},
        {"CommandOrControl+Alt+F13", Shortcut::make(key::kControl | key::kAlt, key::kF13), "Control+Alt+F13"},
        {"ctrl+SHIFT+a", Shortcut::make(key::kControl | key::kShift, key::kKeyA), "Control+Shift+A"},
        {"CmdOrCtrl+Super+z", Shortcut::make(key::kControl | key::kSuper, letter('Z')), "Control+Super+Z"},
        {"Meta+f24", Shortcut::make(key::kSuper, key::kF13 + 11), "Super+F24"},
        {"Shift+Alt+Control+Cmd+K", Shortcut::make(key::kAlt | key::kControl | key::kShift | key::kSuper, letter('K')),
         "Control+Alt+Shift+Super+K"},
        {"Control+Ctrl+Q", Shortcut::make(key::kControl, letter('Q')), "Control+Q"},
        {"space", Shortcut::make(0, key::kSpace), "Space"},
    };
    for (const auto& c : valid) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.shortcut) << c.text;
        EXPECT_EQ(shell::plugins::to_accelerator(*parsed), c.normal);
    }
    // An empty part makes the whole text invalid, and only the last part may be a key. The keys
    // taken are letters, Space and F13 through F24, so digits, Enter, F12, F25 and a modifier in
    // the key's place are refused.
    const struct {
        const char* text;
        const char* error;
    } invalid[] = {
        {"", "invalid shortcut \"\""},
        {"Control+", "invalid shortcut \"Control+\""},
        {"Control++A", "invalid shortcut \"Control++A\""},
        {"Hyper+A", "unknown modifier \"Hyper\" in shortcut \"Hyper+A\""},
        {"A+Control", "unknown modifier \"A\" in shortcut \"A+Control\""},
        {"Control+Shift", "unsupported key \"Shift\" in shortcut \"Control+Shift\""},
        {"Control+F12", "unsupported key \"F12\" in shortcut \"Control+F12\""},
        {"Control+F25", "unsupported key \"F25\" in shortcut \"Control+F25\""},
        {"Alt+1", "unsupported key \"1\" in shortcut \"Alt+1\""},
        {"Control+Enter", "unsupported key \"Enter\" in shortcut \"Control+Enter\""},
    };
    for (const auto& c : invalid) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
