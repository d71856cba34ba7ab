// The system-wide hotkey: the configuration's reader and written form, the conversion into the shortcut
// service's numbering, registration at start with its fall-back, the three commands against a fake
// shortcut service and the real settings store in a temporary folder, serialised changes, and the press
// handler's held flag, 500 ms guard and start/stop choice with a fake clock.
#include "desktop/hotkey/hotkey.hpp"
#include "desktop/hotkey/hotkey_config.hpp"
#include "desktop/hotkey/hotkey_handler.hpp"
#include "settings_store.hpp"
#include "temp_folder.hpp"

#include <plugins/store.hpp>
#include <shell/log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace sc = shell::plugins::shortcut;
using namespace std::chrono_literals;
using nlohmann::json;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutState;
using shell::plugins::to_debug_string;
using tamberlo::commands::DEFAULT_HOTKEY;
using tamberlo::commands::HotkeyConfig;
using tamberlo::commands::HotkeyInstant;
namespace hk = tamberlo::commands;

// The log target whose records HotkeyLog keeps. The filter below enables it at info level, and
// records() finds it in each line by the text " <target>] ".
constexpr char kTarget[] = "tamberlo_lib::commands::hotkey";

// The hotkey records of this process, read from standard error, as "LEVEL message". This binary
// installs the process logger itself, with the hotkey's records at info level.
class HotkeyLog {
public:
    // Each instance starts a capture of standard error when it is built. The captured text is then
    // either parsed by records() or thrown away by the destructor, so every capture is ended
    // exactly once.
    HotkeyLog() {
        // The process logger is installed only by the first HotkeyLog in the run. Every later
        // instance reuses it and only starts a capture.
        static std::once_flag installed;
        std::call_once(installed, [] {
            shell::log::install(shell::log::Filter::parse(std::string(kTarget) + "=info"),
                                shell::log::ColorStyle::Never);
        });
        // The capture begins after the logger exists, so nothing logged before this line (for
        // example a start's registration) appears in this instance's records.
        testing::internal::CaptureStderr();
    }
    // A test that never asked for the records still leaves the capture open. It is closed here and
    // its text discarded, so the next HotkeyLog can start a fresh one.
    ~HotkeyLog() {
        if (!m_taken) testing::internal::GetCapturedStderr();
    }
    // Calling records() ends the capture, so it can be called once per instance. Lines without the
    // target marker, such as other targets or plain output, are skipped.
    std::vector<std::string> records() {
        m_taken = true;
        std::istringstream lines(testing::internal::GetCapturedStderr());
        const std::string marker = std::string(" ") + kTarget + "] ";
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) {
            auto at = line.find(marker);
            if (at == std::string::npos) continue;
            // The level is the word just before the marker. For "… INFO
            // tamberlo_lib::commands::hotkey] text", rfind finds the space before "INFO", and the
            // result is "INFO text". If the level opens the line, rfind gives npos, and npos + 1
            // wraps to 0.
            auto level_start = line.rfind(' ', at - 1) + 1;
            out.push_back(line.substr(level_start, at - level_start) + " " + line.substr(at + marker.size()));
        }
        return out;
    }

private:
    bool m_taken = false;
};

// This is the same text the hotkey code puts into its records, so expected records can be built
// from the shortcut itself.
std::string dbg(const Shortcut& shortcut) { return to_debug_string(shortcut); }

// ---- the shortcut service, faked -----------------------------------------------------------------

constexpr char kTakenText[] = "taken by another client";

// Grabs live in this "process", combinations held by another program, and every call in order. A hook
// runs in the middle of each operation, before its effect, to widen the windows that races need.
class FakeShortcuts final : public shell::plugins::ShortcutService {
public:
    // Every attempt is recorded before it can fail, so refused attempts also show in calls(). A
    // combination in `taken` is refused with kTakenText before the live set is consulted. A second
    // grab of a live id is refused as "already registered".
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
        record("register", shortcut);
        if (during) during("register", shortcut);
        std::lock_guard lock(m_mutex);
        if (taken.contains(shortcut.id)) return std::unexpected(std::string(kTakenText));
        if (!m_live.insert(shortcut.id).second) return std::unexpected(std::string("already registered"));
        return {};
    }
    // Releasing is recorded even when it fails. The failure text is the same for a refused release
    // and for an id that was never live.
    std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override {
        record("unregister", shortcut);
        if (during) during("unregister", shortcut);
        std::lock_guard lock(m_mutex);
        // When refuse_unregister is set, the condition is true before erase runs. A refused
        // release therefore leaves the grab live, which is why some tests check the live set only
        // with contains().
        if (refuse_unregister || m_live.erase(shortcut.id) == 0) return std::unexpected(std::string("not registered"));
        return {};
    }

    void make_live(const Shortcut& shortcut) {
        std::lock_guard lock(m_mutex);
        m_live.insert(shortcut.id);
    }
    // This returns a copy taken under the lock, so a test can inspect it while other threads are
    // still calling the fake.
    std::set<std::uint32_t> live() const {
        std::lock_guard lock(m_mutex);
        return m_live;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // These are ids that "another program" holds: registering any of them fails with kTakenText. A
    // hook may add to the set during a call to make a combination become taken in the middle of an
    // operation.
    std::set<std::uint32_t> taken;
    bool refuse_unregister = false;
    // This runs after the call is recorded but before the lock is taken. A sleep inside it
    // therefore delays only its own call, and it does not block other threads' calls to the fake.
    std::function<void(std::string_view operation, const Shortcut&)> during;

private:
    // The entry format "operation id" is the one call() builds, so the two can be compared
    // directly.
    void record(std::string_view operation, const Shortcut& shortcut) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::string(operation) + " " + std::to_string(shortcut.id));
    }
    mutable std::mutex m_mutex;
    std::set<std::uint32_t> m_live;
    std::vector<std::string> m_calls;
};

// This builds the calls() entry that FakeShortcuts records for an operation on this shortcut.
std::string call(std::string_view operation, const Shortcut& shortcut) {
    return std::string(operation) + " " + std::to_string(shortcut.id);
}

// ---- the settings store in a temporary folder ----------------------------------------------------

// Each test's own data folder.
struct TempFolder : test_support::TempFolder {
    // Each test gets its own data folder under the "hotkey-test" name, so settings written by one
    // test are never read by another.
    TempFolder() : test_support::TempFolder("hotkey-test") {}
};
using test_support::read_text;

// This is the opener used when store_fails is set. It never opens anything, and its text reaches
// set_hotkey's error as "Failed to open settings store: no data folder".
std::expected<std::shared_ptr<shell::plugins::Store>, std::string> no_store() {
    return std::unexpected(std::string("no data folder"));
}

// One process's view: its settings store, its shortcut service and its hotkey state.
struct Process {
    // The store registry is rooted in the given folder. Two Process objects built on the same
    // folder see the same settings file, as a restart would.
    explicit Process(const fs::path& folder) : registry(folder) {}

    // store_fails is read each time an opener is made. Setting it after the start's registration
    // therefore affects only the commands that follow.
    hk::SettingsStoreOpener opener() {
        if (store_fails) return no_store;
        return [this] { return registry.open(tamberlo::settings_store_options()); };
    }
    // This bundles this process's fake service, an opener, the shared current-hotkey slot and the
    // mutex for changes. Every command in one test receives the same slot and mutex through these
    // bundles.
    hk::HotkeyServices services() { return {shortcuts, opener(), current, changes}; }
    // This reads the "hotkey" key through a separate opening of the store. It gives nullopt both
    // when the store cannot open and when the key was never written, so tests can check that
    // nothing was saved.
    std::optional<json> stored() {
        auto store = registry.open(tamberlo::settings_store_options());
        if (!store) return std::nullopt;
        auto value = (*store)->get("hotkey");
        if (!value) return std::nullopt;
        return json(*value);
    }
    // ASSERT_TRUE only returns from this helper, so a store that fails to open ends the test case
    // at its next expectation rather than here.
    void store(const json& value) {
        auto store = registry.open(tamberlo::settings_store_options());
        ASSERT_TRUE(store) << store.error();
        (*store)->set("hotkey", value);
    }

    shell::plugins::StoreRegistry registry;
    bool store_fails = false;
    FakeShortcuts shortcuts;
    // This is the hotkey that the commands report as registered. get() gives nullopt when no grab
    // is owned.
    hk::CurrentHotkey current;
    // Every bundle from services() carries this same mutex, so concurrent set_hotkey and
    // test_hotkey calls on one Process share a single lock.
    std::mutex changes;
};

// This builds a configuration with modifiers in the given order, duplicates kept, as a reader
// would produce it.
HotkeyConfig config(std::vector<std::string> modifiers, std::string key) {
    return {std::move(modifiers), std::move(key)};
}

// The parse cases map "k" to 29, the same code as sc::kKeyA + 10. This constant is therefore what
// parse_hotkey gives for ctrl+alt+k, and the id is compared in the fake's records.
const Shortcut kCtrlAltK = Shortcut::make(sc::kControl | sc::kAlt, sc::kKeyA + 10);
const Shortcut kAltF13 = Shortcut::make(sc::kAlt, sc::kF13);

// ---- reading and writing the configuration -------------------------------------------------------

TEST(HotkeyConfigReader, ReadsBothFormsAndNamesEveryFaultAsTheJsonLayerDoes) {
    // A case with `expected` set must read exactly that configuration. Otherwise it must fail with
    // `error`, the text the JSON layer would give for the fault.
    struct Case {
        const char* value;  // JSON text
        std::optional<HotkeyConfig> expected;
        const char* error = "";
    } cases[] = {
        {R"({"modifiers":["ctrl","shift"],"key":"space","label":"ignored"})", config({"ctrl", "shift"}, "space")},
        {R"({"key":"a","modifiers":[]})", config({}, "a")},
        {R"([["alt"],"F13"])", config({"alt"}, "F13")},
        {R"({"key":"a"})", std::nullopt, "missing field `modifiers`"},
        {R"({"modifiers":[]})", std::nullopt, "missing field `key`"},
        {R"({})", std::nullopt, "missing field `modifiers`"},
        {R"({"modifiers":"ctrl","key":"a"})", std::nullopt, R"(invalid type: string "ctrl", expected a sequence)"},
        {R"({"modifiers":["ctrl",1],"key":"a"})", std::nullopt, "invalid type: integer `1`, expected a string"},
        {R"({"modifiers":[],"key":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"({"modifiers":[],"key":null})", std::nullopt, "invalid type: null, expected a string"},
        // Two faults: "key" comes first in ascending order, whatever order the object was written in.
        {R"({"modifiers":"ctrl","key":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"([])", std::nullopt, "invalid length 0, expected struct HotkeyConfig with 2 elements"},
        {R"([["ctrl"]])", std::nullopt, "invalid length 1, expected struct HotkeyConfig with 2 elements"},
        {R"([["ctrl"],"a",1])", std::nullopt, "invalid length 3, expected fewer elements in array"},
        {R"(["ctrl","a"])", std::nullopt, R"(invalid type: string "ctrl", expected a sequence)"},
        {R"(null)", std::nullopt, "invalid type: null, expected struct HotkeyConfig"},
        {R"("Ctrl+A")", std::nullopt, R"(invalid type: string "Ctrl+A", expected struct HotkeyConfig)"},
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct HotkeyConfig"},
        {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct HotkeyConfig"},
    };
    // The object form ignores unknown fields such as "label". The array form is [modifiers, key],
    // and its length is checked before the element types.
    for (const auto& c : cases) {
        auto read = hk::hotkey_config_from_value(shell::Json::parse(c.value));
        if (c.expected) {
            ASSERT_TRUE(read) << c.value << ": " << read.error();
            EXPECT_EQ(*read, *c.expected) << c.value;
        } else {
            ASSERT_FALSE(read) << c.value;
            EXPECT_EQ(read.error(), c.error) << c.value;
        }
    }
}

// The argument object must hold "config". Its faults are wrapped with the argument and command
// names, while unknown sibling keys such as "other" are ignored.
TEST(HotkeyConfigReader, TheCommandArgumentFailsWithTheDispatchersTexts) {
    struct Case {
        const char* args;
        const char* error;  // empty: accepted
    } cases[] = {
        {R"({})", "command test_hotkey missing required key config"},
        {R"({"config":null})",
         "invalid args `config` for command `test_hotkey`: invalid type: null, expected struct HotkeyConfig"},
        {R"({"config":{"modifiers":["ctrl"]}})",
         "invalid args `config` for command `test_hotkey`: missing field `key`"},
        {R"({"config":{"modifiers":["ctrl"],"key":"k"},"other":1})", ""},
    };
    for (const auto& c : cases) {
        auto read = hk::hotkey_config_from_arg(shell::Json::parse(c.args), "test_hotkey");
        // An empty error text marks the accepted case, whose config is always ctrl+k.
        if (*c.error == '\0') {
            ASSERT_TRUE(read) << c.args << ": " << read.error();
            EXPECT_EQ(*read, config({"ctrl"}, "k"));
        } else {
            ASSERT_FALSE(read) << c.args;
            EXPECT_EQ(read.error(), c.error) << c.args;
        }
    }
}

// The writer puts "modifiers" before "key" and keeps duplicates and order as given. Reading the
// written value back gives an equal configuration.
TEST(HotkeyConfigWriter, WritesModifiersThenKeyWithTheValuesAsRead) {
    auto written = hk::hotkey_config_to_json(config({"shift", "ctrl", "shift"}, "space"));
    EXPECT_EQ(written.dump(), R"({"modifiers":["shift","ctrl","shift"],"key":"space"})");
    EXPECT_EQ(hk::hotkey_config_from_value(written), config({"shift", "ctrl", "shift"}, "space"));
}

// ---- conversion into the service's numbering -----------------------------------------------------

TEST(ParseHotkey, TheDefaultIsControlShiftSpace) {
    // The cases below show that an id is the modifier bits shifted left 16 and or-ed with the key
    // code. Here that is 0x208 × 65536 + 62 = 34078720 + 62 = 34078782.
    EXPECT_EQ(DEFAULT_HOTKEY.modifiers, 0x208u);
    EXPECT_EQ(DEFAULT_HOTKEY.key, 62u);
    EXPECT_EQ(DEFAULT_HOTKEY.id, 34078782u);
}

// Key names are matched without case, and " " is accepted as space. Modifier names must be lower
// case, and their order and duplicates do not change the result. Only F13 to F24 are accepted
// among function keys.
TEST(ParseHotkey, MapsNamesToCodesAndRefusesTheRestWithTheTextAsReceived) {
    struct Case {
        HotkeyConfig input;
        std::optional<Shortcut> expected;
        const char* error = "";
    } cases[] = {
        {config({"ctrl", "shift"}, " "), DEFAULT_HOTKEY},
        {config({"ctrl", "shift"}, "Space"), DEFAULT_HOTKEY},
        {config({"shift", "ctrl"}, "SPACE"), DEFAULT_HOTKEY},
        {config({"ctrl", "shift", "ctrl"}, "space"), DEFAULT_HOTKEY},
        // A plain key would be grabbed system-wide and swallowed wherever it is typed.
        {config({}, "a"), std::nullopt, "Hotkey needs a modifier: a alone would be taken from every program"},
        {config({}, " "), std::nullopt, "Hotkey needs a modifier:   alone would be taken from every program"},
        {config({}, "1"), std::nullopt, "Unsupported key: 1"},
        {config({"Ctrl"}, "a"), std::nullopt, "Unknown modifier: Ctrl"},
        {config({"alt"}, "Z"), Shortcut{0x1, 44, (0x1u << 16) | 44}},
        {config({"meta"}, "k"), Shortcut::make(sc::kSuper, 29)},
        {config({"cmd"}, "k"), Shortcut::make(sc::kSuper, 29)},
        {config({"win"}, "k"), Shortcut::make(sc::kSuper, 29)},
        {config({"alt", "ctrl", "shift", "win"}, "q"), Shortcut{0x2209, 35, (0x2209u << 16) | 35}},
        {config({}, "F13"), std::nullopt, "Hotkey needs a modifier: F13 alone would be taken from every program"},
        {config({"shift"}, "F13"), Shortcut{0x200, 172, (0x200u << 16) | 172}},
        {config({"ctrl"}, "f24"), Shortcut::make(sc::kControl, 183)},
        {config({"Ctrl"}, "A"), std::nullopt, "Unknown modifier: Ctrl"},
        {config({"ctrl", "ALT"}, "A"), std::nullopt, "Unknown modifier: ALT"},
        {config({"ctrl", "super"}, "1"), std::nullopt, "Unknown modifier: super"},
        {config({"ctrl"}, "f5"), std::nullopt, "Unsupported key: f5"},
        {config({"ctrl"}, "F12"), std::nullopt, "Unsupported key: F12"},
        {config({"ctrl"}, "F25"), std::nullopt, "Unsupported key: F25"},
        {config({"ctrl"}, "f013"), std::nullopt, "Unsupported key: f013"},
        {config({"ctrl"}, "1"), std::nullopt, "Unsupported key: 1"},
        {config({"ctrl"}, "Enter"), std::nullopt, "Unsupported key: Enter"},
        {config({"ctrl"}, "ab"), std::nullopt, "Unsupported key: ab"},
        {config({"ctrl"}, "é"), std::nullopt, "Unsupported key: é"},
        {config({"ctrl"}, "  "), std::nullopt, "Unsupported key:   "},
        {config({"ctrl"}, ""), std::nullopt, "Unsupported key: "},
    };
    // The checks run in a fixed order. Modifier names come first ("super" with key "1" reports the
    // modifier). The key comes next ("1" with no modifiers reports the key). The need for a
    // modifier comes last.
    for (const auto& c : cases) {
        auto parsed = hk::parse_hotkey(c.input);
        // The written form of the input labels each failure, so an expectation names the exact
        // configuration that broke it.
        std::string label = hk::hotkey_config_to_json(c.input).dump();
        if (c.expected) {
            ASSERT_TRUE(parsed) << label << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.expected) << label;
        } else {
            ASSERT_FALSE(parsed) << label;
            EXPECT_EQ(parsed.error(), c.error) << label;
        }
    }
}

// ---- registration at start -----------------------------------------------------------------------

TEST(RegisterGlobalHotkey, UsesTheStoredHotkeyOrTheDefaultWithOneFallBack) {
    // A stored value that cannot be read or converted, or a store that does not open, leads
    // straight to the default without a warning. Only a refused registration logs a warning before
    // the single retry with the default.
    const json stored_k = json::parse(R"({"modifiers":["ctrl","alt"],"key":"k"})");
    const std::string taken_text = kTakenText;
    struct Case {
        const char* name;
        std::optional<json> stored;
        bool store_fails;
        std::set<std::uint32_t> taken;
        std::vector<std::string> attempts;
        std::optional<Shortcut> current;
        std::vector<std::string> records;
    } cases[] = {
        {"nothing stored",
         std::nullopt,
         false,
         {},
         {call("register", DEFAULT_HOTKEY)},
         DEFAULT_HOTKEY,
         {"INFO Global hotkey registered: " + dbg(DEFAULT_HOTKEY)}},
        {"stored hotkey",
         stored_k,
         false,
         {},
         {call("register", kCtrlAltK)},
         kCtrlAltK,
         {"INFO Global hotkey registered: " + dbg(kCtrlAltK)}},
        {"stored array form",
         json::parse(R"([["alt"],"f13"])"),
         false,
         {},
         {call("register", kAltF13)},
         kAltF13,
         {"INFO Global hotkey registered: " + dbg(kAltF13)}},
        {"stored bad key",
         json::parse(R"({"modifiers":["ctrl"],"key":"1"})"),
         false,
         {},
         {call("register", DEFAULT_HOTKEY)},
         DEFAULT_HOTKEY,
         {"INFO Global hotkey registered: " + dbg(DEFAULT_HOTKEY)}},
        {"stored without modifiers",
         json::parse(R"({"modifiers":[],"key":"a"})"),
         false,
         {},
         {call("register", DEFAULT_HOTKEY)},
         DEFAULT_HOTKEY,
         {"INFO Global hotkey registered: " + dbg(DEFAULT_HOTKEY)}},
        {"stored undecodable",
         json::parse(R"({"modifiers":"ctrl","key":"k"})"),
         false,
         {},
         {call("register", DEFAULT_HOTKEY)},
         DEFAULT_HOTKEY,
         {"INFO Global hotkey registered: " + dbg(DEFAULT_HOTKEY)}},
        {"store does not open",
         std::nullopt,
         true,
         {},
         {call("register", DEFAULT_HOTKEY)},
         DEFAULT_HOTKEY,
         {"INFO Global hotkey registered: " + dbg(DEFAULT_HOTKEY)}},
        {"stored hotkey taken",
         stored_k,
         false,
         {kCtrlAltK.id},
         {call("register", kCtrlAltK), call("register", DEFAULT_HOTKEY)},
         DEFAULT_HOTKEY,
         {"WARN Failed to register hotkey " + dbg(kCtrlAltK) + ": " + taken_text + ". Trying default...",
          "INFO Fallback hotkey registered: " + dbg(DEFAULT_HOTKEY)}},
        {"default taken, tried twice",
         std::nullopt,
         false,
         {DEFAULT_HOTKEY.id},
         {call("register", DEFAULT_HOTKEY), call("register", DEFAULT_HOTKEY)},
         std::nullopt,
         {"WARN Failed to register hotkey " + dbg(DEFAULT_HOTKEY) + ": " + taken_text + ". Trying default...",
          "ERROR Failed to register any global hotkey: " + taken_text + ". Use the Record button instead."}},
        {"both taken",
         stored_k,
         false,
         {kCtrlAltK.id, DEFAULT_HOTKEY.id},
         {call("register", kCtrlAltK), call("register", DEFAULT_HOTKEY)},
         std::nullopt,
         {"WARN Failed to register hotkey " + dbg(kCtrlAltK) + ": " + taken_text + ". Trying default...",
          "ERROR Failed to register any global hotkey: " + taken_text + ". Use the Record button instead."}},
    };
    // Each case gets a fresh folder, fake service and current slot, so no grab or stored value
    // carries over between cases.
    for (const auto& c : cases) {
        TempFolder folder;
        Process process(folder.path());
        if (c.stored) process.store(*c.stored);
        process.store_fails = c.store_fails;
        process.shortcuts.taken = c.taken;

        // The capture starts after the stored value is written and covers only the start's
        // registration.
        HotkeyLog log;
        hk::register_global_hotkey(process.services());
        EXPECT_EQ(log.records(), c.records) << c.name;
        EXPECT_EQ(process.shortcuts.calls(), c.attempts) << c.name;
        // When both attempts fail, nothing is current. In "default taken, tried twice" the default
        // is attempted twice because the fall-back does not check whether the failed hotkey was
        // already the default.
        EXPECT_EQ(process.current.get(), c.current) << c.name;
        // The stored value is never rewritten at start, whatever was registered.
        EXPECT_EQ(process.stored(), c.stored) << c.name;
    }
}

// ---- "get_hotkey" --------------------------------------------------------------------------------

TEST(GetHotkey, AnswersTheRegisteredHotkeyInItsWrittenFormOrNull) {
    // This is the written form of the default, as get_hotkey answers whenever the default is what
    // got registered.
    constexpr const char* kDefault = R"({"modifiers":["ctrl","shift"],"key":"space"})";
    struct Case {
        std::optional<json> stored;
        bool store_fails;
        std::set<std::uint32_t> taken;
        const char* answer;  // compact JSON text
    } cases[] = {
        {std::nullopt, false, {}, kDefault},
        {json::parse(R"({"modifiers":["ctrl"],"key":"k"})"), true, {}, kDefault},
        // The stored configuration when it is what was registered, exactly as it was written.
        {json::parse(R"({"label":"x","key":"space","modifiers":["shift","ctrl"]})"),
         false,
         {},
         R"({"modifiers":["shift","ctrl"],"key":"space"})"},
        {json::parse(R"([["alt"],"F13"])"), false, {}, R"({"modifiers":["alt"],"key":"F13"})"},
        // After a fall-back at start the stored one does not work: the default does.
        {json::parse(R"([["alt"],"F13"])"), false, {kAltF13.id}, kDefault},
        {json::parse(R"({"modifiers":["Ctrl"],"key":"1"})"), false, {}, kDefault},
        {json::parse(R"({"modifiers":"ctrl","key":"k"})"), false, {}, kDefault},
        // Nothing registered at all.
        {json::parse(R"([["alt"],"F13"])"), false, {kAltF13.id, DEFAULT_HOTKEY.id}, "null"},
    };
    // Each case first runs the start's registration, including any fall-back, then asks get_hotkey
    // about the result.
    for (const auto& c : cases) {
        TempFolder folder;
        Process process(folder.path());
        if (c.stored) process.store(*c.stored);
        process.store_fails = c.store_fails;
        process.shortcuts.taken = c.taken;
        hk::register_global_hotkey(process.services());
        // The capture begins after the start, so the empty expectation below shows that get_hotkey
        // itself logs nothing.
        HotkeyLog log;
        auto answer = hk::get_hotkey(process.services());
        ASSERT_TRUE(answer);
        // The stored text is echoed with its modifier order, without extra fields and in object
        // form even when stored as an array. This happens only when it converts to the registered
        // shortcut; otherwise the default's form or null is answered.
        EXPECT_EQ(answer->dump(), c.answer) << (c.stored ? c.stored->dump() : "nothing stored");
        EXPECT_EQ(log.records(), std::vector<std::string>{});
    }
}

// hotkey_config_of turns a shortcut back into names. Parsing those names must give the same
// shortcut, including F24, which here is sc::kF13 + 11.
TEST(GetHotkey, TheWrittenFormOfARegisteredHotkeyParsesBackToIt) {
    // F24 is built as kF13 + 11 because the parse cases map f24 to 183, eleven above F13's 172.
    for (const auto& hotkey : {DEFAULT_HOTKEY, kCtrlAltK, kAltF13, Shortcut::make(sc::kSuper, sc::kF13 + 11)}) {
        auto config = hk::hotkey_config_of(hotkey);
        EXPECT_EQ(hk::parse_hotkey(config), hotkey) << hk::hotkey_config_to_json(config).dump();
    }
}

// ---- "set_hotkey" --------------------------------------------------------------------------------

TEST(SetHotkey, ReplacesTheRegisteredHotkeyAndStoresTheConfigurationAsReceivedAcrossARestart) {
    // The folder outlives both Process objects, so the second one reads the settings file the
    // first one wrote.
    TempFolder folder;
    const HotkeyConfig wanted = config({"alt", "ctrl"}, "k");
    {
        // The inner scope ends the first process before the second is built on the same folder.
        Process first(folder.path());
        hk::register_global_hotkey(first.services());
        ASSERT_EQ(first.current.get(), DEFAULT_HOTKEY);

        HotkeyLog log;
        auto answer = hk::set_hotkey(first.services(), wanted);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), "null");
        EXPECT_EQ(log.records(), std::vector<std::string>{"INFO Hotkey updated to: " + dbg(kCtrlAltK)});
        // The old default grab was released, and only the new one is live.
        EXPECT_EQ(first.shortcuts.live(), std::set<std::uint32_t>{kCtrlAltK.id});
        EXPECT_EQ(first.current.get(), kCtrlAltK);
        EXPECT_EQ(hk::get_hotkey(first.services())->dump(), R"({"modifiers":["alt","ctrl"],"key":"k"})");
        // Saved at once: the file holds it before any automatic save could have run.
        auto file = json::parse(read_text(folder.path() / "settings.json"));
        // The file is compared as parsed JSON, so the order of its keys does not matter. The
        // modifiers keep the order in which they were received.
        EXPECT_EQ(file, json::parse(R"({"hotkey":{"key":"k","modifiers":["alt","ctrl"]}})"));
    }
    Process second(folder.path());
    hk::register_global_hotkey(second.services());
    // At the new start only the stored hotkey is attempted, and it succeeds, so the default is
    // never tried.
    EXPECT_EQ(second.shortcuts.calls(), std::vector<std::string>{call("register", kCtrlAltK)});
    EXPECT_EQ(second.current.get(), kCtrlAltK);
}

// The start registers the default, so the expectations below can show that each failed set left it
// in place.
TEST(SetHotkey, AConversionErrorChangesNothing) {
    TempFolder folder;
    Process process(folder.path());
    hk::register_global_hotkey(process.services());
    auto calls_before = process.shortcuts.calls();
    // Each input fails at a different conversion check. The error texts match parse_hotkey's.
    for (const auto& [input, error] :
         {std::pair{config({"Ctrl"}, "k"), "Unknown modifier: Ctrl"},
          std::pair{config({"ctrl"}, "F1"), "Unsupported key: F1"},
          std::pair{config({}, "a"), "Hotkey needs a modifier: a alone would be taken from every program"}}) {
        HotkeyLog log;
        auto answer = hk::set_hotkey(process.services(), input);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), error);
        EXPECT_EQ(log.records(), std::vector<std::string>{});
    }
    // The call list is unchanged, so a conversion error is answered before the service is touched
    // at all.
    EXPECT_EQ(process.shortcuts.calls(), calls_before);
    EXPECT_EQ(process.shortcuts.live(), std::set<std::uint32_t>{DEFAULT_HOTKEY.id});
    EXPECT_EQ(process.stored(), std::nullopt);
}

// The stored value is the default's written form, so the start registers the default without a
// fall-back.
TEST(SetHotkey, ATakenCombinationPutsThePreviousOneBackSoEveryAnswerStaysTrue) {
    TempFolder folder;
    Process process(folder.path());
    process.store(json::parse(R"({"modifiers":["ctrl","shift"],"key":"space"})"));
    hk::register_global_hotkey(process.services());
    // Only the new combination is taken. Registering it fails after the old grab has been
    // released, and the old one can then be registered again.
    process.shortcuts.taken = {kCtrlAltK.id};

    HotkeyLog log;
    auto answer = hk::set_hotkey(process.services(), config({"ctrl", "alt"}, "k"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("Failed to register hotkey: ") + kTakenText);
    EXPECT_EQ(log.records(), std::vector<std::string>{std::string("ERROR Failed to register hotkey: ") + kTakenText});
    EXPECT_EQ(process.shortcuts.live(), std::set<std::uint32_t>{DEFAULT_HOTKEY.id});
    EXPECT_EQ(process.current.get(), DEFAULT_HOTKEY);
    EXPECT_EQ(process.stored(), json::parse(R"({"modifiers":["ctrl","shift"],"key":"space"})"));
    EXPECT_EQ(hk::get_hotkey(process.services())->dump(), R"({"modifiers":["ctrl","shift"],"key":"space"})");
    // " " with modifiers shift and ctrl converts to the registered default. test_hotkey answers
    // true for it without any call, as the "the registered one" case shows.
    auto tried = hk::test_hotkey(process.services(), config({"shift", "ctrl"}, " "));
    ASSERT_TRUE(tried);
    EXPECT_EQ(*tried, shell::Json(true));
}

// Here the old combination cannot be taken back after the new one fails, so the process ends with
// no grab at all.
TEST(SetHotkey, WhenThePreviousOneCannotComeBackNoneIsNamedCurrent) {
    TempFolder folder;
    Process process(folder.path());
    hk::register_global_hotkey(process.services());
    process.shortcuts.taken = {kCtrlAltK.id};
    // Another program takes the old combination the moment it is let go.
    process.shortcuts.during = [&](std::string_view operation, const Shortcut& shortcut) {
        // The hook fires on the default's release during set_hotkey. From then on, re-registering
        // the default meets kTakenText.
        if (operation == "unregister" && shortcut.id == DEFAULT_HOTKEY.id) process.shortcuts.taken.insert(shortcut.id);
    };

    auto answer = hk::set_hotkey(process.services(), config({"ctrl", "alt"}, "k"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(process.shortcuts.live(), std::set<std::uint32_t>{});
    EXPECT_EQ(process.current.get(), std::nullopt);
    EXPECT_EQ(hk::get_hotkey(process.services())->dump(), "null");
    // The hook is removed before test_hotkey so it cannot change `taken` again. The default stays
    // taken, and the test therefore answers false.
    process.shortcuts.during = nullptr;
    auto tried = hk::test_hotkey(process.services(), config({"ctrl", "shift"}, "space"));
    ASSERT_TRUE(tried);
    EXPECT_EQ(*tried, shell::Json(false));
}

// In each case the new grab succeeds. Only the release of the old one or the saving of the
// configuration fails, and the new hotkey stays current either way.
TEST(SetHotkey, AnUnsavedConfigurationIsAnsweredWithTheStoresTextWhileTheNewHotkeyWorks) {
    struct Case {
        const char* name;
        bool refuse_unregister;
        bool store_fails;
        bool folder_is_a_file;    // the store opens but cannot be saved
        const char* error_start;  // empty: success
        std::vector<std::string> records;
    } cases[] = {
        {"unregistration fails",
         true,
         false,
         false,
         "",
         {"WARN Failed to unregister old hotkey: not registered", "INFO Hotkey updated to: " + dbg(kCtrlAltK)}},
        {"store does not open",
         false,
         true,
         false,
         "Failed to open settings store: no data folder",
         {"INFO Hotkey updated to: " + dbg(kCtrlAltK)}},
        {"store cannot be saved",
         false,
         false,
         true,
         "Failed to save settings store: ",
         {"INFO Hotkey updated to: " + dbg(kCtrlAltK)}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        // The data folder is a child of the temporary folder, so a plain file can be put at its
        // path before the store is created.
        fs::path data = folder.path() / "data";
        // The stream is a temporary, so the file is written and closed before Process is built on
        // that path.
        if (c.folder_is_a_file) std::ofstream(data) << "a file where the folder would be";
        Process process(data);
        hk::register_global_hotkey(process.services());
        // Set after the start's registration, this affects only the opener that set_hotkey
        // receives.
        process.store_fails = c.store_fails;
        process.shortcuts.refuse_unregister = c.refuse_unregister;

        HotkeyLog log;
        auto answer = hk::set_hotkey(process.services(), config({"ctrl", "alt"}, "k"));
        if (*c.error_start) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
        } else {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        }
        EXPECT_EQ(log.records(), c.records) << c.name;
        // With refuse_unregister the old default also stays live in the fake, so only the presence
        // of the new grab is checked.
        EXPECT_TRUE(process.shortcuts.live().contains(kCtrlAltK.id)) << c.name;
        EXPECT_EQ(process.current.get(), kCtrlAltK) << c.name;
        EXPECT_EQ(hk::get_hotkey(process.services())->dump(), R"({"modifiers":["ctrl","alt"],"key":"k"})") << c.name;
    }
}

// ---- "test_hotkey" -------------------------------------------------------------------------------

TEST(TestHotkey, AnswersWhetherTheCombinationCanBeRegisteredAndChangesNothing) {
    // `calls` lists what test_hotkey did after the start's default registration. The start's call
    // is removed before the comparison.
    struct Case {
        const char* name;
        HotkeyConfig input;
        std::set<std::uint32_t> taken;
        bool refuse_unregister;
        bool answer;
        std::vector<std::string> calls;  // after the start's registration of the default
        std::vector<std::string> records;
    } cases[] = {
        {"the registered one", config({"shift", "ctrl"}, "SPACE"), {}, false, true, {}, {}},
        {"a free one",
         config({"ctrl", "alt"}, "k"),
         {},
         false,
         true,
         {call("register", kCtrlAltK), call("unregister", kCtrlAltK)},
         {}},
        {"a free one whose release fails",
         config({"ctrl", "alt"}, "k"),
         {},
         true,
         true,
         {call("register", kCtrlAltK), call("unregister", kCtrlAltK)},
         {}},
        {"a taken one",
         config({"ctrl", "alt"}, "k"),
         {kCtrlAltK.id},
         false,
         false,
         {call("register", kCtrlAltK)},
         {"WARN Hotkey test failed for " + dbg(kCtrlAltK) + ": " + kTakenText}},
    };
    // Every case starts from the default registered at start, with the taken set and the release
    // setting applied only afterwards.
    for (const auto& c : cases) {
        TempFolder folder;
        Process process(folder.path());
        hk::register_global_hotkey(process.services());
        process.shortcuts.taken = c.taken;
        process.shortcuts.refuse_unregister = c.refuse_unregister;

        HotkeyLog log;
        auto answer = hk::test_hotkey(process.services(), c.input);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, shell::Json(c.answer)) << c.name;
        EXPECT_EQ(log.records(), c.records) << c.name;
        auto calls = process.shortcuts.calls();
        // The first recorded call is always the start's "register" of the default, which is not
        // part of what test_hotkey did.
        calls.erase(calls.begin());
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(process.current.get(), DEFAULT_HOTKEY) << c.name;
        EXPECT_EQ(process.stored(), std::nullopt) << c.name;
        // A refused release leaves the test's temporary grab live in the fake, so the live set is
        // checked only when releases succeed.
        if (!c.refuse_unregister) {
            EXPECT_EQ(process.shortcuts.live(), std::set<std::uint32_t>{DEFAULT_HOTKEY.id}) << c.name;
        }
    }
}

// No registration happens at start here, so the empty call list shows that a conversion error
// stops test_hotkey before any service call.
TEST(TestHotkey, AConversionErrorIsTheAnswer) {
    TempFolder folder;
    Process process(folder.path());
    for (const auto& [input, error] :
         {std::pair{config({"ctrl"}, "1"), "Unsupported key: 1"},
          std::pair{config({}, "a"), "Hotkey needs a modifier: a alone would be taken from every program"}}) {
        auto answer = hk::test_hotkey(process.services(), input);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), error);
    }
    EXPECT_EQ(process.shortcuts.calls(), std::vector<std::string>{});
}

// ---- overlapping changes -------------------------------------------------------------------------

TEST(HotkeyChanges, OverlappingSetsLeaveExactlyOneGrabLiveAndItIsTheCurrentOne) {
    // Both sets succeed while overlapping in time. Afterwards exactly one grab may be live, it
    // must be the current one, and the stored configuration must name it.
    TempFolder folder;
    Process process(folder.path());
    hk::register_global_hotkey(process.services());
    // A registration that takes a while, so both calls are under way at the same time.
    process.shortcuts.during = [](std::string_view operation, const Shortcut&) {
        if (operation == "register") std::this_thread::sleep_for(50ms);
    };
    const HotkeyConfig first = config({"ctrl", "alt"}, "k");
    const HotkeyConfig second = config({"alt"}, "f13");
    // The shared future lets both threads wait on one signal, so their set_hotkey calls start as
    // close together as the scheduler allows.
    std::promise<void> go;
    auto ready = go.get_future().share();
    // Each thread gets its own bundle from services(), but all bundles share the fake, the current
    // slot and the mutex for changes.
    auto run = [&](const HotkeyConfig& input) {
        ready.wait();
        return hk::set_hotkey(process.services(), input);
    };
    auto a = std::async(std::launch::async, run, first);
    auto b = std::async(std::launch::async, run, second);
    go.set_value();
    ASSERT_TRUE(a.get());
    ASSERT_TRUE(b.get());

    auto live = process.shortcuts.live();
    // If the two sets had interleaved their release and register steps, more than one grab could
    // be left live in the fake.
    ASSERT_EQ(live.size(), 1u) << "grabs left live: " << live.size();
    auto current = process.current.get();
    ASSERT_TRUE(current);
    EXPECT_EQ(*live.begin(), current->id);
    // The file names the hotkey that won.
    auto stored = hk::hotkey_config_from_value(*process.stored());
    ASSERT_TRUE(stored);
    // The stored configuration converts to the current shortcut, so the save and the registration
    // came from the same set.
    EXPECT_EQ(hk::parse_hotkey(*stored), *current);
}

// A test_hotkey of ctrl+alt+k is still releasing its temporary grab when set_hotkey asks for the
// same combination.
TEST(HotkeyChanges, ATestUnderWayDoesNotMakeASetOfTheSameCombinationFail) {
    TempFolder folder;
    Process process(folder.path());
    hk::register_global_hotkey(process.services());
    std::promise<void> releasing;
    // The exchange lets only the first release of ctrl+alt+k trigger the hook. A second set_value
    // on the promise would throw.
    std::atomic<bool> first_release{true};
    process.shortcuts.during = [&](std::string_view operation, const Shortcut& shortcut) {
        // The test's temporary grab is still live while its release is under way.
        if (operation == "unregister" && shortcut == kCtrlAltK && first_release.exchange(false)) {
            releasing.set_value();
            std::this_thread::sleep_for(100ms);
        }
    };
    auto tried = std::async(std::launch::async, [&] {
        return hk::test_hotkey(process.services(), config({"ctrl", "alt"}, "k"));
    });
    // set_hotkey begins only once the test's temporary grab is being released, while it is still
    // live in the fake.
    releasing.get_future().wait();
    // "K" with alt and ctrl converts to the same shortcut as the test's ctrl+alt+k. Had its
    // register run during the release, the fake would have answered "already registered".
    auto set = hk::set_hotkey(process.services(), config({"alt", "ctrl"}, "K"));
    ASSERT_TRUE(tried.get());
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(process.shortcuts.live(), std::set<std::uint32_t>{kCtrlAltK.id});
    EXPECT_EQ(process.current.get(), kCtrlAltK);
}

// ---- the press handler ---------------------------------------------------------------------------

// The handler with its own flags, a clock that moves only when told, a settable recording flag and
// an emitter that records what it was asked to send.
class PressBench {
public:
    // By default the bench uses its own held flag and last-trigger slot, so no state is shared
    // with other tests or with the process-wide flags.
    PressBench() : PressBench(m_own_held, m_own_last) {}
    // The context binds the flags by reference. The clock, the recording query and the emitter
    // read or write the bench's fields, so tests steer them through at(), `recording` and
    // `started`.
    PressBench(tamberlo::Guarded<bool>& held, tamberlo::Guarded<std::optional<HotkeyInstant>>& last)
        : m_context{held, last, [this] { return m_now; }, [this] { return recording; },
                    [this](bool starting) { started.push_back(starting); }} {}

    // Times are relative to kStart, so at(500ms) means half a second after the bench's starting
    // instant.
    void at(std::chrono::microseconds since_start) { m_now = kStart + since_start; }
    void press() { hk::handle_hotkey_press_event(m_context, DEFAULT_HOTKEY, ShortcutState::Pressed); }
    void release() { hk::handle_hotkey_press_event(m_context, DEFAULT_HOTKEY, ShortcutState::Released); }
    bool held() const { return m_context.held.get(); }

    bool recording = false;
    std::vector<bool> started;

private:
    // This is the fixed instant at which the clock starts. at() measures from it, so at(0ms)
    // returns to it.
    static constexpr HotkeyInstant kStart = HotkeyInstant{} + std::chrono::hours(1000);
    tamberlo::Guarded<bool> m_own_held;
    tamberlo::Guarded<std::optional<HotkeyInstant>> m_own_last;
    HotkeyInstant m_now = kStart;
    hk::HotkeyPressContext m_context;
};

// An accepted press logs three records and asks the emitter once, with the opposite of the
// recording flag.
TEST(HotkeyPress, AnAcceptedPressLogsItsChoiceAndStartsOneEmitter) {
    struct Case {
        bool recording;
        bool starting;
        std::vector<std::string> records;
    } cases[] = {
        {false,
         true,
         {"INFO Hotkey event received: " + dbg(DEFAULT_HOTKEY), "INFO Hotkey: IS_RECORDING=false → starting=true",
          "INFO Hotkey: Start recording (Windows/Linux)"}},
        {true,
         false,
         {"INFO Hotkey event received: " + dbg(DEFAULT_HOTKEY), "INFO Hotkey: IS_RECORDING=true → starting=false",
          "INFO Hotkey: Stop recording (Windows/Linux)"}},
    };
    // Each case has a fresh bench, so its press is the first one and is never guarded.
    for (const auto& c : cases) {
        PressBench bench;
        bench.recording = c.recording;
        HotkeyLog log;
        bench.press();
        EXPECT_EQ(log.records(), c.records);
        // `started` holds true for a start and false for a stop. Recording false therefore gives
        // {true}.
        EXPECT_EQ(bench.started, std::vector<bool>{c.starting});
        EXPECT_TRUE(bench.held());
    }
}

// Presses after the first, at 30, 700 and 1500 ms, arrive while the key is held. They are dropped
// without any record, even after the 500 ms guard has passed.
TEST(HotkeyPress, RepeatsWhileHeldAreIgnoredSilentlyUntilTheRelease) {
    PressBench bench;
    HotkeyLog log;
    bench.press();
    for (int ms : {30, 700, 1500}) {
        bench.at(std::chrono::milliseconds(ms));
        bench.press();
    }
    // The three records all belong to the first press: received, choice, and start.
    EXPECT_EQ(log.records().size(), 3u) << "only the first press logs";
    EXPECT_EQ(bench.started, std::vector<bool>{true});
    bench.release();
    EXPECT_FALSE(bench.held());
    // After the release, 1600 ms is well past the guard counted from the first press at 0, so this
    // press is accepted.
    bench.at(1600ms);
    bench.press();
    EXPECT_EQ(bench.started, (std::vector<bool>{true, true}));
}

// A second press is accepted only when at least 500 ms have passed since the last accepted press.
// 499999 µs is refused and exactly 500 ms is accepted.
TEST(HotkeyPress, ThePressAfterTheLastAcceptedOneIsGuardedForWhole500Milliseconds) {
    struct Case {
        std::chrono::microseconds second_press;
        bool accepted;
    } cases[] = {
        {0us, false}, {499ms, false}, {499999us, false}, {500ms, true}, {500001us, true}, {5s, true},
    };
    // Each case accepts a press at time 0, releases it, and then presses again at the case's time.
    for (const auto& c : cases) {
        PressBench bench;
        bench.press();
        bench.release();
        bench.at(c.second_press);
        HotkeyLog log;
        bench.press();
        auto records = log.records();
        ASSERT_FALSE(records.empty()) << c.second_press.count();
        EXPECT_EQ(records[0], "INFO Hotkey event received: " + dbg(DEFAULT_HOTKEY)) << c.second_press.count();
        // A guarded press logs only "event received". An accepted one adds its choice and start
        // records.
        EXPECT_EQ(records.size(), c.accepted ? 3u : 1u) << c.second_press.count();
        EXPECT_EQ(bench.started.size(), c.accepted ? 2u : 1u) << c.second_press.count();
        // Guarded or not, the press marks the hotkey as held until its release.
        EXPECT_TRUE(bench.held()) << c.second_press.count();
    }
}

// The guard counts from the last accepted press, not from a guarded one. A guarded press still
// sets the held flag, which blocks its own repeats.
TEST(HotkeyPress, AGuardedPressNeitherMovesTheGuardNorLetsRepeatsThrough) {
    PressBench bench;
    bench.press();  // accepted at 0
    bench.release();
    bench.at(499ms);
    bench.press();  // guarded: the guard still counts from 0
    bench.at(520ms);
    bench.press();  // a repeat of the guarded press: ignored although the guard has passed
    EXPECT_EQ(bench.started.size(), 1u);
    bench.release();
    bench.at(530ms);
    bench.press();
    EXPECT_EQ(bench.started.size(), 2u);
}

// This bench uses the process-wide flags, so a lost release keeps blocking presses until
// clear_hotkey_held resets the held flag.
TEST(HotkeyPress, ALostReleaseBlocksPressesUntilTheRecordingStateIsResetWhichKeepsTheGuard) {
    // The process-wide flags, as "reset_recording_state" clears them.
    PressBench bench(hk::HOTKEY_HELD, hk::LAST_HOTKEY_TRIGGER);
    // The process-wide held flag is cleared first, so a value left by an earlier press in this
    // process cannot block the first press here.
    hk::clear_hotkey_held();
    bench.at(0ms);
    bench.press();
    ASSERT_EQ(bench.started.size(), 1u);
    bench.at(10s);
    bench.press();  // the release never came
    EXPECT_EQ(bench.started.size(), 1u);

    // This clears only the held flag. The last accepted time is kept, as the press at 10 s + 400
    // ms shows.
    hk::clear_hotkey_held();
    EXPECT_FALSE(hk::HOTKEY_HELD.get());
    bench.at(10s + 1ms);
    bench.press();
    EXPECT_EQ(bench.started.size(), 2u);

    // The 10 s + 1 ms press was accepted and marked held. Clearing again lets the next press reach
    // the 500 ms guard check.
    hk::clear_hotkey_held();
    bench.at(10s + 400ms);
    bench.press();  // within 500 ms of the last accepted press: the reset left the guard alone
    EXPECT_EQ(bench.started.size(), 2u);
    // The held flag is left clear so that later code using the process-wide flags does not start
    // out blocked.
    hk::clear_hotkey_held();
}

// ---- the emitter ---------------------------------------------------------------------------------

TEST(HotkeyEmitter, WaitsThenSendsTheEventForTheChoiceAndLogsTheOutcome) {
    // The emitter waits at least 100 ms, then sends the start or stop event. It logs either the
    // success or the sink's error text.
    struct Case {
        bool starting;
        std::optional<std::string> failure;
        const char* event;
        std::string record;
    } cases[] = {
        {true, std::nullopt, "hotkey-start-recording", "INFO Hotkey: emitted hotkey-start-recording"},
        {false, std::nullopt, "hotkey-stop-recording", "INFO Hotkey: emitted hotkey-stop-recording"},
        {false, "no window", "hotkey-stop-recording", "ERROR Hotkey: failed to emit hotkey-stop-recording: no window"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> sent;
        HotkeyLog log;
        // The wait is measured from just before the call to the moment the sink runs, so it
        // includes only the emitter's delay.
        auto begin = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration waited{};
        hk::emit_hotkey_event(
            [&](std::string_view event) -> std::expected<void, std::string> {
                waited = std::chrono::steady_clock::now() - begin;
                sent.emplace_back(event);
                if (c.failure) return std::unexpected(*c.failure);
                return {};
            },
            c.starting);
        EXPECT_EQ(sent, std::vector<std::string>{c.event});
        // The emitter blocks its caller for the wait, so the sink has run by the time
        // emit_hotkey_event returns.
        EXPECT_GE(waited, 100ms);
        EXPECT_EQ(log.records(), std::vector<std::string>{c.record});
    }
}

// spawn_hotkey_emitter must return at once and run the emitter on a new thread. Two spawns in a
// row may then be sending at the same time.
TEST(HotkeyEmitter, RunsOnADetachedThreadSoThePressNeverWaitsAndEmittersMayOverlap) {
    struct Sent {
        std::string event;
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
        bool released;  // whether the test let the sink go on before it gave up waiting
    };
    std::mutex mutex;
    std::condition_variable arrived;
    bool spawned = false;
    std::vector<Sent> sent;
    // The sink holds each emitter until both spawns have returned: a spawn that waited for its emitter
    // would return only after the sink gave up, whatever the machine's pace.
    auto sink = [&](std::string_view event) -> std::expected<void, std::string> {
        std::unique_lock lock(mutex);
        const auto at = std::chrono::steady_clock::now();
        // Each sink waits up to 5 s for both spawns to return. `released` is false only if a spawn
        // waited for its emitter until the sink gave up.
        const bool released = arrived.wait_for(lock, 5s, [&] { return spawned; });
        sent.push_back({std::string(event), std::this_thread::get_id(), at, released});
        arrived.notify_all();
        return {};
    };
    HotkeyLog log;
    auto begin = std::chrono::steady_clock::now();
    // Both spawns run before `spawned` is set. A spawn that ran its emitter inline would block
    // here until the sink's 5 s wait ran out.
    hk::spawn_hotkey_emitter(sink, true);
    hk::spawn_hotkey_emitter(sink, false);
    {
        std::unique_lock lock(mutex);
        spawned = true;
        arrived.notify_all();
        // This waits up to 10 s for both sinks to report, so neither sink reference outlives its
        // use in an emitter before the check.
        ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return sent.size() == 2; }));
    }
    for (const auto& one : sent) EXPECT_TRUE(one.released) << one.event << ": the spawn waited for its emitter";
    for (const auto& one : sent) EXPECT_GE(one.at - begin, 100ms) << one.event;
    std::multiset<std::string> events{sent[0].event, sent[1].event};
    EXPECT_EQ(events, (std::multiset<std::string>{"hotkey-start-recording", "hotkey-stop-recording"}));
    // A single thread id differing from the test's thread, and differing from the other emitter's,
    // shows that each spawn created its own thread.
    EXPECT_NE(sent[0].thread, std::this_thread::get_id());
    EXPECT_NE(sent[0].thread, sent[1].thread);
    // The emitters log after sending; give them a moment before the capture ends.
    std::this_thread::sleep_for(50ms);
    log.records();
}

}  // namespace
