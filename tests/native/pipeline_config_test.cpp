// The pipeline configuration: the strict reader and its messages, normalisation, the two JSON forms
// with their key orders, and persistence through the real store in a temporary data folder (a
// "restart" is a fresh store registry reading the same folder, as the next process would).
#include "dispatcher.hpp"
#include "orchestrator/pipeline_config.hpp"
#include "orchestrator/pipeline_manager.hpp"
#include "orchestrator/pipeline_run.hpp"
#include "settings_store.hpp"
#include "temp_folder.hpp"
#include "thread_state.hpp"

#include <plugins/store.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using json = shell::Json;
using tamberlo::orchestrator::PipelineConfig;
using tamberlo::orchestrator::PipelineEngine;
using tamberlo::orchestrator::PipelineMode;
namespace orch = tamberlo::orchestrator;

// All eleven keys in declaration order with valid values. Ten of them differ from the defaults
// checked at 641; targetLang "en" is also the default. So a field silently left at its default
// would show up. The values are already normal: lower-case, two different languages with
// translation, no trailing slash, a timeout of at least 5000, and a non-blank tone and format.
// Normalising this config therefore gives it back unchanged, which the persistence tests rely on.
json valid_object() {
    return json::parse(R"({"backendUrl":"http://localhost:8787","sourceLang":"de","targetLang":"en",
        "mode":"translation","dictationMode":true,"autoReformulate":true,"writingTone":"casual",
        "writingFormat":"list","engine":"native","fallbackToLegacy":false,"transcribeTimeoutMs":60000})");
}

// The exact PipelineConfig the reader must build from valid_object. It is set field by field so
// the comparison does not depend on the reader itself.
PipelineConfig expected_from_valid_object() {
    PipelineConfig c;
    c.backend_url = "http://localhost:8787";
    c.source_lang = "de";
    c.target_lang = "en";
    c.mode = PipelineMode::Translation;
    c.dictation_mode = true;
    c.auto_reformulate = true;
    c.writing_tone = "casual";
    c.writing_format = "list";
    c.engine = PipelineEngine::Native;
    c.fallback_to_legacy = false;
    c.transcribe_timeout_ms = 60000;
    return c;
}

// This declaration order is also the positional order of the array form (498) and the order in
// which missing fields are looked for (438).
const char* const kKeys[] = {"backendUrl",    "sourceLang",       "targetLang",         "mode",
                             "dictationMode", "autoReformulate",  "writingTone",        "writingFormat",
                             "engine",        "fallbackToLegacy", "transcribeTimeoutMs"};

TEST(PipelineConfigReader, AcceptsTheElevenKeysAndIgnoresOthers) {
    auto value = valid_object();
    // An unknown key is skipped, not reported.
    value["language"] = "ignored";
    auto config = orch::read_pipeline_config(value);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, expected_from_valid_object());
}

TEST(PipelineConfigReader, EveryMissingKeyIsNamedAndTheFirstInDeclarationOrderWins) {
    // Each key removed on its own must be the one the message names.
    for (const char* key : kKeys) {
        auto value = valid_object();
        value.erase(key);
        auto config = orch::read_pipeline_config(value);
        ASSERT_FALSE(config) << key;
        EXPECT_EQ(config.error(), std::string("missing field `") + key + "`");
    }
    // Three keys are erased in reverse order, yet the message names sourceLang, the earliest of
    // them in kKeys.
    auto value = valid_object();
    value.erase("transcribeTimeoutMs");
    value.erase("engine");
    value.erase("sourceLang");
    EXPECT_EQ(orch::read_pipeline_config(value).error(), "missing field `sourceLang`");
}

TEST(PipelineConfigReader, WithTwoFaultsTheFirstKeyInAscendingOrderDecidesWhateverOrderTheyCameIn) {
    auto value = valid_object();  // keys in declaration order: backendUrl comes before autoReformulate
    // "autoReformulate" sorts before "backendUrl", so its message is the one reported, even though
    // backendUrl comes first in valid_object and in kKeys.
    value["backendUrl"] = 5;
    value["autoReformulate"] = "yes";
    EXPECT_EQ(orch::read_pipeline_config(value).error(), R"(invalid type: string "yes", expected a boolean)");
}

// Each case swaps one key's value for parsed JSON text and expects the reader's exact message. The
// timeout must be a non-negative integer: 45000.0 is refused although it is whole. Enum names are
// matched with case and spaces exact. An enum may be a string, or a single-key map whose value is
// null.
TEST(PipelineConfigReader, RefusesWrongTypesAndTextsWithTheReadersMessages) {
    struct Case {
        const char* key;
        const char* value;  // JSON text
        const char* error;
    } cases[] = {
        {"backendUrl", "5", "invalid type: integer `5`, expected a string"},
        {"sourceLang", "null", "invalid type: null, expected a string"},
        {"writingFormat", "[]", "invalid type: sequence, expected a string"},
        {"dictationMode", R"("true")", "invalid type: string \"true\", expected a boolean"},
        {"fallbackToLegacy", "1", "invalid type: integer `1`, expected a boolean"},
        {"transcribeTimeoutMs", "45000.0", "invalid type: floating point `45000.0`, expected u64"},
        {"transcribeTimeoutMs", "-1", "invalid value: integer `-1`, expected u64"},
        {"transcribeTimeoutMs", "null", "invalid type: null, expected u64"},
        {"transcribeTimeoutMs", R"("45000")", "invalid type: string \"45000\", expected u64"},
        {"mode", R"("Translation")", "unknown variant `Translation`, expected `transcription` or `translation`"},
        {"mode", R"(" translation")", "unknown variant ` translation`, expected `transcription` or `translation`"},
        {"engine", R"("Legacy")", "unknown variant `Legacy`, expected `legacy` or `native`"},
        {"engine", R"({"Native":null})", "unknown variant `Native`, expected `legacy` or `native`"},
        {"engine", R"({"native":1})", "invalid type: integer `1`, expected unit"},
        {"engine", R"({})", "invalid value: map, expected map with a single key"},
        {"engine", R"({"legacy":null,"native":null})", "invalid value: map, expected map with a single key"},
        {"engine", "1", "invalid type: integer `1`, expected string or map"},
        {"mode", "null", "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) {
        auto value = valid_object();
        // Only this key is faulty, so the message can be laid at its door.
        value[c.key] = json::parse(c.value);
        auto config = orch::read_pipeline_config(value);
        ASSERT_FALSE(config) << c.key << " = " << c.value;
        EXPECT_EQ(config.error(), c.error) << c.key << " = " << c.value;
    }
}

TEST(PipelineConfigReader, TakesWhatTheSpecialFormsAndTheLimitsAllow) {
    auto value = valid_object();
    // The map form of an enum, with a null value, is taken like the plain string.
    value["engine"] = json::parse(R"({"native":null})");
    value["mode"] = json::parse(R"({"transcription":null})");
    // The reader accepts an empty URL; replacing it with the default endpoint is normalisation's
    // job, not the reader's.
    value["backendUrl"] = "";
    // 2^64 - 1, the largest u64, is read without overflow.
    value["transcribeTimeoutMs"] = json::parse("18446744073709551615");
    auto config = orch::read_pipeline_config(value);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->engine, PipelineEngine::Native);
    EXPECT_EQ(config->mode, PipelineMode::Transcription);
    EXPECT_EQ(config->backend_url, "");
    EXPECT_EQ(config->transcribe_timeout_ms, 18446744073709551615ull);
}

TEST(PipelineConfigReader, TheArrayFormNeedsExactlyElevenValues) {
    json eleven = json::array();
    // Values are listed positionally in kKeys order, with no key names.
    for (const char* key : kKeys) eleven.push_back(valid_object()[key]);
    auto config = orch::read_pipeline_config(eleven);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, expected_from_valid_object());

    json ten = eleven;
    // With one value short, the length error gives the count received and the eleven expected.
    ten.erase(ten.end() - 1);
    EXPECT_EQ(orch::read_pipeline_config(ten).error(),
              "invalid length 10, expected struct PipelineConfig with 11 elements");
    EXPECT_EQ(orch::read_pipeline_config(json::array()).error(),
              "invalid length 0, expected struct PipelineConfig with 11 elements");
    json twelve = eleven;
    twelve.push_back(1);
    // One value too many gives a different message, which has no count of eleven.
    EXPECT_EQ(orch::read_pipeline_config(twelve).error(), "invalid length 12, expected fewer elements in array");
    json wrong = eleven;
    // Index 3 is mode in kKeys order, so a positional value is checked like a keyed one and gives
    // the same unknown-variant message.
    wrong[3] = "Translation";
    EXPECT_EQ(orch::read_pipeline_config(wrong).error(),
              "unknown variant `Translation`, expected `transcription` or `translation`");
}

TEST(PipelineConfigReader, AValueThatIsNoObjectIsRefused) {
    // For a value that is neither an object nor an array, the message names the JSON type found.
    EXPECT_EQ(orch::read_pipeline_config(json("x")).error(),
              "invalid type: string \"x\", expected struct PipelineConfig");
    EXPECT_EQ(orch::read_pipeline_config(json(nullptr)).error(), "invalid type: null, expected struct PipelineConfig");
    EXPECT_EQ(orch::read_pipeline_config(json(true)).error(),
              "invalid type: boolean `true`, expected struct PipelineConfig");
}

TEST(PipelineConfigReader, TheCommandFailsWithTheReadersMessageBeforeItsBodyRuns) {
    // The application is null. A body that ran would need one, so this shows the arguments are
    // rejected before the body.
    shell::App app(nullptr);  // a body that ran would need the application
    auto value = valid_object();
    value.erase("mode");
    // The reader's message comes back wrapped with the argument name and the command name.
    auto result = tamberlo::find_command("pipeline_set_config")->body(app, json{{"config", value}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid args `config` for command `pipeline_set_config`: missing field `mode`");
}

// Each case edits a default PipelineConfig (source fr, target en, transcription). The expected
// value is that same input with the second function applied, so any field a case does not mention
// must come out unchanged.
TEST(PipelineConfigNormalisation, FollowsTheRulesForEachField) {
    struct Case {
        const char* name;
        std::function<void(PipelineConfig&)> input;
        std::function<void(PipelineConfig&)> expected;  // applied to the input's result otherwise unchanged
    } cases[] = {
        {"language codes are trimmed and lower-cased; an empty target after en becomes fr",
         [](auto& c) {
             // " EN " becomes "en". With source en, an empty target becomes fr rather than en.
             // Mode stays transcription from the default: different languages do not switch it to
             // translation.
             c.source_lang = " EN ";
             c.target_lang = "";
         },
         [](auto& c) {
             c.source_lang = "en";
             c.target_lang = "fr";
         }},
        {"two empty languages give fr and en",
         [](auto& c) {
             // Both are blank: the source becomes fr, then the target becomes en.
             c.source_lang = "";
             c.target_lang = "  ";
         },
         [](auto& c) {
             c.source_lang = "fr";
             c.target_lang = "en";
         }},
        {"an empty source with target FR gives fr and fr and forces transcription",
         [](auto& c) {
             // The empty source becomes fr and "FR" lower-cases to fr. The two now match, so
             // translation is forced to transcription.
             c.source_lang = "";
             c.target_lang = "FR";
             c.mode = PipelineMode::Translation;
         },
         [](auto& c) {
             c.source_lang = "fr";
             c.target_lang = "fr";
             c.mode = PipelineMode::Transcription;
         }},
        {"equal languages after normalising force transcription",
         [](auto& c) {
             c.source_lang = "de";
             // The trailing space and the case are removed before comparing, so "DE " counts as
             // equal to "de".
             c.target_lang = "DE ";
             c.mode = PipelineMode::Translation;
         },
         [](auto& c) {
             c.source_lang = "de";
             c.target_lang = "de";
             c.mode = PipelineMode::Transcription;
         }},
        {"different languages keep translation",
         [](auto& c) {
             c.source_lang = "de";
             c.target_lang = "en";
             c.mode = PipelineMode::Translation;
         },
         [](auto& c) {
             c.source_lang = "de";
             c.target_lang = "en";
             c.mode = PipelineMode::Translation;
         }},
        {"Unicode white space and lower case", [](auto& c) { c.source_lang = "\u3000\u00C9S\u2003"; },
         [](auto& c) { c.source_lang = "\u00E9s"; }},
        {"a timeout below 5000 becomes 45000", [](auto& c) { c.transcribe_timeout_ms = 4999; },
         [](auto& c) { c.transcribe_timeout_ms = 45000; }},
        {"zero becomes 45000", [](auto& c) { c.transcribe_timeout_ms = 0; },
         [](auto& c) { c.transcribe_timeout_ms = 45000; }},
        {"5000 stays", [](auto& c) { c.transcribe_timeout_ms = 5000; },
         [](auto& c) { c.transcribe_timeout_ms = 5000; }},
        {"a tone with spaces around stays as it is", [](auto& c) { c.writing_tone = " casual "; },
         [](auto& c) { c.writing_tone = " casual "; }},
        {"a blank tone becomes standard", [](auto& c) { c.writing_tone = "   "; },
         [](auto& c) { c.writing_tone = "standard"; }},
        {"an empty format becomes paragraph", [](auto& c) { c.writing_format = ""; },
         [](auto& c) { c.writing_format = "paragraph"; }},
        {"a blank format of Unicode spaces becomes paragraph", [](auto& c) { c.writing_format = "\u00A0\u2028"; },
         [](auto& c) { c.writing_format = "paragraph"; }},
        {"three trailing slashes go", [](auto& c) { c.backend_url = "https://x.test///"; },
         [](auto& c) { c.backend_url = "https://x.test"; }},
        {"surrounding spaces and a trailing mix of slashes and spaces go",
         [](auto& c) { c.backend_url = "  https://x.test/ / /  "; }, [](auto& c) { c.backend_url = "https://x.test"; }},
        {"only spaces and slashes give the default endpoint", [](auto& c) { c.backend_url = " / // "; },
         [](auto& c) { c.backend_url = "https://api.tamberlo.app"; }},
        {"an empty URL gives the default endpoint", [](auto& c) { c.backend_url = ""; },
         [](auto& c) { c.backend_url = "https://api.tamberlo.app"; }},
        {"flags and engine are untouched",
         [](auto& c) {
             // These fields are set away from their defaults to show that normalisation leaves
             // them alone.
             c.dictation_mode = true;
             c.auto_reformulate = true;
             c.engine = PipelineEngine::Native;
             c.fallback_to_legacy = false;
         },
         [](auto& c) {
             c.dictation_mode = true;
             c.auto_reformulate = true;
             c.engine = PipelineEngine::Native;
             c.fallback_to_legacy = false;
         }},
    };
    for (const auto& c : cases) {
        PipelineConfig input;
        c.input(input);
        // expected starts as a copy of input, so only the fields the second function sets may
        // differ.
        PipelineConfig expected = input;
        c.expected(expected);
        EXPECT_EQ(orch::normalize_pipeline_config(input), expected) << c.name;
    }
    // The defaults are already normal, so normalising them changes nothing.
    EXPECT_EQ(orch::normalize_pipeline_config(PipelineConfig{}), PipelineConfig{}) << "the defaults are normalised";
}

TEST(PipelineConfigJson, TheAnswerKeepsDeclarationOrderAndTheStoredFormAscendingOrder) {
    // The answer form keeps declaration order and shows the defaults: the default endpoint, fr to
    // en, transcription, the legacy engine with fallback on, and 45000 ms.
    EXPECT_EQ(orch::write_pipeline_config_json(PipelineConfig{}),
              R"({"backendUrl":"https://api.tamberlo.app","sourceLang":"fr","targetLang":"en","mode":"transcription",)"
              R"("dictationMode":false,"autoReformulate":false,"writingTone":"standard","writingFormat":"paragraph",)"
              R"("engine":"legacy","fallbackToLegacy":true,"transcribeTimeoutMs":45000})");
    // The stored form holds the same fields, with keys in ascending order as dump() writes them.
    auto stored = orch::pipeline_config_to_stored_json(expected_from_valid_object());
    EXPECT_EQ(stored.dump(),
              R"({"autoReformulate":true,"backendUrl":"http://localhost:8787","dictationMode":true,"engine":"native",)"
              R"("fallbackToLegacy":false,"mode":"translation","sourceLang":"de","targetLang":"en",)"
              R"("transcribeTimeoutMs":60000,"writingFormat":"list","writingTone":"casual"})");
    // Both forms read back to the same value.
    EXPECT_EQ(orch::read_pipeline_config(stored).value(), expected_from_valid_object());
    // A round trip through the text of the answer form.
    EXPECT_EQ(
        orch::read_pipeline_config(json::parse(orch::write_pipeline_config_json(expected_from_valid_object()))).value(),
        expected_from_valid_object());
}

// ---- persistence ----------------------------------------------------------------------------------

struct TempDataHome : test_support::TempFolder {
    // A temporary folder; the app folder inside it is where the store keeps settings.json (682).
    TempDataHome() : test_support::TempFolder("pipeline-config") {}
    fs::path app_folder() const { return path() / "com.tamberlo.app"; }
    fs::path settings_file() const { return app_folder() / "settings.json"; }
};
using test_support::read_text;

// The application's settings store in `folder`, as one process sees it.
struct Process {
    // Each Process owns its registry, so a second Process over the same folder reads the file
    // afresh, as a restarted application would.
    explicit Process(const fs::path& folder) : registry(folder) {}
    orch::SettingsStoreOpener opener() {
        // The opener captures this, so the Process must outlive every call to it.
        return [this] { return registry.open(tamberlo::settings_store_options()); };
    }
    shell::plugins::StoreRegistry registry;
};

TEST(PipelineConfigPersistence, IsStoredWithAscendingKeysAndLoadedNormalisedAfterARestart) {
    TempDataHome home;
    auto config = expected_from_valid_object();
    {
        // The scope ends the first Process before the file is read back.
        Process first(home.app_folder());
        ASSERT_TRUE(orch::persist_pipeline_config(first.opener(), config));
    }
    auto file = json::parse(read_text(home.settings_file()));
    ASSERT_TRUE(file.contains("pipeline_config")) << file.dump();
    // The file holds exactly the stored form, with ascending keys.
    EXPECT_EQ(file["pipeline_config"].dump(), orch::pipeline_config_to_stored_json(config).dump());

    // A value stored by an older build that is not normalised: loaded normalised, file left as it was.
    file["pipeline_config"]["sourceLang"] = " DE ";
    // Rewrites the file by hand with an unnormalised sourceLang.
    std::ofstream(home.settings_file(), std::ios::trunc) << file.dump();
    Process second(home.app_folder());
    orch::PipelineManager manager;
    orch::load_saved_pipeline_config(manager, second.opener());
    // config is already normal, so " DE " normalised to "de" gives back exactly config.
    EXPECT_EQ(manager.current_config.get(), config);
    // Loading does not write the normalised value back to the file.
    EXPECT_EQ(json::parse(read_text(home.settings_file()))["pipeline_config"]["sourceLang"], " DE ");
}

TEST(PipelineConfigPersistence, AnInvalidOrMissingStoredValueKeepsTheDefaults) {
    TempDataHome home;
    fs::create_directories(home.app_folder());
    // Tried in turn: only an unknown key, two of the eleven keys, no pipeline_config at all, and a
    // file that is not JSON. Each must leave the defaults in force.
    for (const char* content : {R"({"pipeline_config":{"language":"de"}})",
                                R"({"pipeline_config":{"backendUrl":"x","sourceLang":"de"}})", R"({})", "not json"}) {
        std::ofstream(home.settings_file(), std::ios::trunc) << content;
        // A fresh Process each time, so the store reads the rewritten file instead of reusing the
        // previous one's contents.
        Process process(home.app_folder());
        orch::PipelineManager manager;
        orch::load_saved_pipeline_config(manager, process.opener());
        EXPECT_EQ(manager.current_config.get(), PipelineConfig{}) << content;
    }
    orch::PipelineManager manager;
    // An opener that fails: loading drops the error and keeps the defaults.
    orch::load_saved_pipeline_config(manager, [] {
        return std::expected<std::shared_ptr<shell::plugins::Store>, std::string>(std::unexpected("no store"));
    });
    EXPECT_EQ(manager.current_config.get(), PipelineConfig{});
}

TEST(PipelineConfigPersistence, FailuresCarryTheirPrefixes) {
    EXPECT_EQ(
        orch::persist_pipeline_config(
            [] { return std::expected<std::shared_ptr<shell::plugins::Store>, std::string>(std::unexpected("gone")); },
            PipelineConfig{})
            .error(),
        "Failed to open settings store: gone");

    // The data folder's place is taken by a file: the store opens (empty) but cannot be saved.
    TempDataHome home;
    // Creates a regular file at the path where the app folder should be.
    std::ofstream(home.app_folder()) << "a file, not a folder";
    Process process(home.app_folder());
    auto saved = orch::persist_pipeline_config(process.opener(), expected_from_valid_object());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Failed to save settings store: ")) << saved.error();
    // The store's memory holds the new value all the same.
    auto store = process.opener()();
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->get("pipeline_config"), orch::pipeline_config_to_stored_json(expected_from_valid_object()));
}

// Holds the first save that reaches it until released; later saves pass.
class FirstSaveGate {
public:
    // Only the first caller blocks. It marks itself arrived, wakes wait_until_held, then sleeps
    // until release. Any later caller finds m_arrived set and returns at once, whether before or
    // after release.
    void pass() {
        std::unique_lock lock(m_mutex);
        if (m_arrived) return;
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    // Returns once the first save has entered pass.
    void wait_until_held() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_arrived; });
    }
    // The flag is set under the lock before notifying, so the held caller's wait predicate sees it
    // when woken.
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_released = false;
};

// The page's "pipeline_set_config" and the automatic fall-back after a failed run both change and save
// the configuration. The first writer is held in its save while the other changes it and saves (or
// waits to): whichever way round, settings.json ends with the configuration in force.
TEST(PipelineConfigPersistence, TwoWritersInEitherOrderLeaveTheConfigurationInForceInTheFile) {
    // Both writers' configs use the native engine with fallback on. native("de") becomes a
    // transcription config because the languages match, while native("fr") stays a translation.
    auto native = [](const char* target) {
        auto config = expected_from_valid_object();
        config.engine = PipelineEngine::Native;
        config.fallback_to_legacy = true;
        config.target_lang = target;
        return orch::normalize_pipeline_config(config);
    };
    // false holds the fall-back's save and lets the page write second; true does the reverse.
    for (bool page_first : {false, true}) {
        SCOPED_TRACE(page_first ? "the page's save is held" : "the fall-back's save is held");
        TempDataHome home;
        Process process(home.app_folder());
        orch::PipelineManager manager;
        // The starting config, native with fallback on, is what lets the failed run switch the
        // engine to legacy.
        manager.current_config.set(native("de"));
        FirstSaveGate gate;
        orch::PipelineServices services;
        services.persist_config = [&](const PipelineConfig& config) {
            // The gate wraps the real save, so the first writer to reach persistence is stopped
            // before it touches the file.
            gate.pass();
            return orch::persist_pipeline_config(process.opener(), config);
        };
        std::function<void()> page = [&] {
            EXPECT_TRUE(orch::apply_pipeline_config(manager, services, native("fr")).has_value());
        };
        std::function<void()> fallback = [&] {
            orch::fail_pipeline_run(manager, services, std::string("run-1"), "transcribe", "Server error: 500");
        };

        std::thread first(page_first ? page : fallback);
        // Start the second writer only once the first is held in its save.
        gate.wait_until_held();
        std::atomic<pid_t> second_id{0};
        std::atomic<bool> second_done{false};
        std::thread second([&] {
            // The thread id lets wait_until_done_or_asleep watch this thread.
            second_id = test_support::current_thread_id();
            (page_first ? fallback : page)();
            second_done = true;
        });
        // The first writer is released only when the second has finished or gone to sleep. This
        // way the two writers really overlap instead of running one after the other.
        EXPECT_TRUE(test_support::wait_until_done_or_asleep(second_id, [&] { return second_done.load(); }));
        gate.release();
        first.join();
        second.join();

        auto in_force = manager.current_config.get();
        auto expected = native("fr");
        // When the page's save is held, the fall-back runs second and its switch to legacy lands
        // on native("fr"). Otherwise the page's native("fr") replaces the fall-back's legacy
        // change.
        if (page_first) expected.engine = PipelineEngine::Legacy;  // the fall-back came last
        EXPECT_EQ(in_force, expected);
        auto file = json::parse(read_text(home.settings_file()));
        // The file must match what is in force, so the held writer's later save must not leave its
        // older value on disk.
        EXPECT_EQ(file["pipeline_config"].dump(), orch::pipeline_config_to_stored_json(in_force).dump());
    }
}

// One run where the save works and one where it fails.
TEST(PipelineSetConfig, IsInForceAtOnceAndReportsTheStateOnlyAfterASuccessfulSave) {
    struct Outcome {
        bool save_ok;
        std::size_t state_events;
        const char* error;
    };
    for (const Outcome& outcome :
         {Outcome{true, 1, ""}, Outcome{false, 0, "Failed to save settings store: disk full"}}) {
        orch::PipelineManager manager;
        std::vector<std::string> events;
        std::vector<PipelineConfig> persisted;
        orch::PipelineServices services;
        services.emit = [&](std::string_view event, const std::string& payload) {
            events.push_back(std::string(event) + " " + payload);
        };
        services.persist_config = [&](const PipelineConfig& c) -> std::expected<void, std::string> {
            persisted.push_back(c);
            if (outcome.save_ok) return {};
            return std::unexpected(std::string("Failed to save settings store: disk full"));
        };
        auto input = expected_from_valid_object();
        // " DE " normalises to "de", equal to the target, so translation is forced to
        // transcription, as the expected value below shows.
        input.source_lang = " DE ";
        input.target_lang = "de";
        auto applied = orch::apply_pipeline_config(manager, services, input);
        EXPECT_EQ(applied.has_value(), outcome.save_ok);
        // The save's message is returned unchanged, with no further prefix.
        if (!applied) {
            EXPECT_EQ(applied.error(), outcome.error);
        }
        auto expected = expected_from_valid_object();
        expected.target_lang = "de";
        expected.mode = PipelineMode::Transcription;
        EXPECT_EQ(manager.current_config.get(), expected) << "normalised and in force either way";
        // Exactly one save per apply, of the normalised config, whether or not it succeeds.
        ASSERT_EQ(persisted.size(), 1u);
        EXPECT_EQ(persisted[0], expected);
        // A failed save emits nothing; a successful one emits exactly one pipeline:state event.
        ASSERT_EQ(events.size(), outcome.state_events);
        if (!events.empty()) {
            // The state payload takes engine and fallbackToLegacy from the applied config.
            EXPECT_EQ(events[0],
                      R"(pipeline:state {"runId":null,"state":"idle","busy":false,"recordingActive":false,)"
                      R"("lastError":null,"engine":"native","fallbackToLegacy":false,"consecutiveFailures":0})");
        }
    }
}

}  // namespace
