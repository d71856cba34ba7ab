// The native run with every outside service faked: the state machine of start, stop and toggle, the
// refusals, the missing token, every failure stage, the automatic fall-back to the legacy engine, the
// text choice and the events each step sends, in order, with their exact payloads.
#include "orchestrator/pipeline_manager.hpp"
#include "orchestrator/pipeline_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using json = shell::Json;
using tamberlo::orchestrator::BackendTranscribeResponse;
using tamberlo::orchestrator::PipelineConfig;
using tamberlo::orchestrator::PipelineEngine;
namespace orch = tamberlo::orchestrator;

template <typename T>
using Result = std::expected<T, std::string>;

// Keeps the payload as the raw text that was sent, so tests can compare exact bytes, including key
// order and escapes; value() parses it only when a single field is checked.
struct Event {
    std::string name;
    std::string payload;  // the exact text
    json value() const { return json::parse(payload); }
};

// Scriptable services that record what the run asked of them. Answers are set before the run starts;
// the recorded lists are read after it ended (or under the lock while waiting).
struct Fakes {
    // One lock guards every recorded list, the seen fields, hold_request and workers. changed is
    // notified when an event arrives, when the upload starts and when the upload is released, and
    // every wait below re-checks its own condition.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<std::string> calls;  // "show", "hide", "start", "stop", "request", "paste <text>", "persist"

    // The default answers script a full success: start reports a 48000 sample rate, stop hands
    // back four bytes, and the upload returns source text padded with spaces, so trimming before
    // the paste shows up as "paste bonjour".
    Result<void> show_answer{};
    Result<std::uint32_t> start_answer{48000u};
    Result<std::vector<std::uint8_t>> stop_answer{std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}};
    Result<BackendTranscribeResponse> request_answer{
        BackendTranscribeResponse{"s-1", 7, "  bonjour  ", std::nullopt, "transcription"}};
    Result<bool> paste_answer{true};
    Result<void> persist_answer{};
    // Every configuration handed to persist_config, in call order, including those whose save was
    // answered with an error.
    std::vector<PipelineConfig> persisted;
    std::string token_seen;
    std::vector<std::uint8_t> wav_seen;
    PipelineConfig config_seen;
    // While set, the upload waits until it is cleared (to observe the busy run).
    bool hold_request = false;
    // Called after the lock is released, so a handler may call start_pipeline, which emits and
    // therefore locks again, without blocking itself.
    std::function<void(const Event&)> on_event;
    std::vector<std::thread> workers;

    Fakes() = default;
    Fakes(const Fakes&) = delete;
    // The destructor body runs before the members are destroyed, so every worker has ended before
    // the lists and the mutex it writes to disappear.
    ~Fakes() {
        for (auto& worker : workers) worker.join();
    }

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    // Each call builds a new services object whose callbacks capture this, so the Fakes must
    // outlive the services and any run using them. Each callback records its call name, then
    // returns the scripted answer.
    orch::Services services() {
        auto s = std::make_shared<orch::PipelineServices>();
        s->emit = [this](std::string_view name, const std::string& payload) {
            Event event{std::string(name), payload};
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            changed.notify_all();
            if (on_event) on_event(event);
        };
        s->show_overlay = [this]() {
            record("show");
            return show_answer;
        };
        // Hiding always fails here, yet the expected call lists go on with "stop" after "hide",
        // which shows that a hide failure does not end the run.
        s->hide_overlay = [this]() -> Result<void> {
            record("hide");
            return std::unexpected(std::string("hide failures are ignored"));
        };
        s->start_recording = [this]() {
            record("start");
            return start_answer;
        };
        s->stop_recording = [this]() {
            record("stop");
            return stop_answer;
        };
        s->request_transcription = [this](const PipelineConfig& config, const std::string& token,
                                          const std::vector<std::uint8_t>& wav) {
            // The arguments are recorded under the lock and waiters are notified, so
            // wait_for_call("request") can see that the worker is inside the upload. The wait then
            // releases the lock while hold_request stays set, which lets the test read state and
            // send commands meanwhile.
            std::unique_lock lock(mutex);
            calls.push_back("request");
            config_seen = config;
            token_seen = token;
            wav_seen = wav;
            changed.notify_all();
            changed.wait(lock, [this] { return !hold_request; });
            return request_answer;
        };
        s->paste_text = [this](const std::string& text) {
            record("paste " + text);
            return paste_answer;
        };
        s->persist_config = [this](const PipelineConfig& config) {
            std::lock_guard lock(mutex);
            calls.push_back("persist");
            persisted.push_back(config);
            return persist_answer;
        };
        // Joined when the fakes go, so a worker never outlives what it reports to.
        s->spawn_thread = [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            workers.emplace_back(std::move(task));
        };
        return s;
    }

    // Waits until an event named `name` has been sent `count` times.
    bool wait_for(std::string_view name, std::size_t count = 1, std::chrono::milliseconds limit = 5s) {
        // Counts the matching events on every wake-up. After the time limit it returns false, so
        // an ASSERT fails instead of the test hanging.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; }) >=
                   static_cast<std::ptrdiff_t>(count);
        });
    }
    // Matches whole entries only, so a paste must be looked for with its text, for example "paste
    // bonjour".
    bool wait_for_call(std::string_view call, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit,
                                [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
    }
    void release_request() {
        {
            // The flag is changed under the same mutex the upload waits on, so the waiting worker
            // cannot miss the change between its check and its sleep.
            std::lock_guard lock(mutex);
            hold_request = false;
        }
        changed.notify_all();
    }

    // Waits until every worker started so far has ended: what they wrote can be read after it.
    void join_workers() {
        // The threads are moved out under the lock and joined without it, because a worker still
        // running needs the lock to emit; joining while holding it would never return. Joining
        // also makes everything the worker wrote visible to the caller.
        std::vector<std::thread> started;
        {
            std::lock_guard lock(mutex);
            started.swap(workers);
        }
        for (auto& worker : started) worker.join();
    }

    std::vector<Event> taken_events() {
        // Taking clears the list, so the next check sees only what happened after this call;
        // taken_calls below works the same way.
        std::lock_guard lock(mutex);
        auto copy = events;
        events.clear();
        return copy;
    }
    // "pipeline:state" events as their state text, other events by name: the sequence a page sees.
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const auto& e : taken_events())
            out.push_back(e.name == "pipeline:state" ? e.value()["state"].get<std::string>() : e.name);
        return out;
    }
    std::vector<std::string> taken_calls() {
        std::lock_guard lock(mutex);
        auto copy = calls;
        calls.clear();
        return copy;
    }
};

using Strings = std::vector<std::string>;

// Member order matters: fakes must be built before services, whose initializer calls
// fakes.services(). Destruction runs in reverse, so the fakes join their workers before the
// manager they use is destroyed.
class PipelineRun : public ::testing::Test {
protected:
    orch::PipelineManager manager;
    Fakes fakes;
    orch::Services services = fakes.services();

    // The padding is deliberate; the tests expect the upload to receive "secret-token" with the
    // spaces trimmed.
    void SetUp() override { orch::set_auth_token(manager, "  secret-token  "); }

    // A started and stopped run whose worker has reported its outcome (result or error).
    void run_to_the_end() {
        ASSERT_TRUE(orch::start_pipeline(manager, services));
        ASSERT_TRUE(orch::stop_pipeline(manager, services));
        std::unique_lock lock(fakes.mutex);
        ASSERT_TRUE(fakes.changed.wait_for(lock, 5s, [&] {
            for (const auto& e : fakes.events) {
                if (e.name == "pipeline:error") return true;
                if (e.name == "pipeline:state" && e.value()["state"] == "idle") return true;
            }
            return false;
        }));
    }
};

TEST_F(PipelineRun, ASuccessfulRunSendsEveryStageInOrderWithExactPayloads) {
    // Run ids count from run-1 for a new manager.
    auto started = orch::start_pipeline(manager, services);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, "run-1");
    auto first = fakes.taken_events();
    // start sends exactly these two state events before returning: "starting" (busy, no capture
    // yet), then "recording" (not busy, capture active).
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].payload,
              R"({"runId":"run-1","state":"starting","busy":true,"recordingActive":false,)"
              R"("lastError":null,"engine":"legacy","fallbackToLegacy":true,"consecutiveFailures":0})");
    EXPECT_EQ(first[1].payload,
              R"({"runId":"run-1","state":"recording","busy":false,"recordingActive":true,)"
              R"("lastError":null,"engine":"legacy","fallbackToLegacy":true,"consecutiveFailures":0})");
    EXPECT_EQ(fakes.taken_calls(), (Strings{"show", "start"}));

    auto stopped = orch::stop_pipeline(manager, services);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, "run-1");
    ASSERT_TRUE(fakes.wait_for("pipeline:result"));
    // Five state events since the take: stopping, transcribing, pasting, done and idle. Waiting
    // for the fifth makes sure the idle step has finished before reading.
    ASSERT_TRUE(fakes.wait_for("pipeline:state", 5));
    auto events = fakes.taken_events();
    Strings names;
    for (const auto& e : events)
        names.push_back(e.name == "pipeline:state" ? e.value()["state"].get<std::string>() : e.name);
    // The result is sent after "done" and before "idle".
    EXPECT_EQ(names, (Strings{"stopping", "transcribing", "pasting", "done", "pipeline:result", "idle"}));
    EXPECT_EQ(events[3].payload,
              R"({"runId":"run-1","state":"done","busy":false,"recordingActive":false,)"
              R"("lastError":null,"engine":"legacy","fallbackToLegacy":true,"consecutiveFailures":0})");
    // The numeric id 7 arrives as the text "7", and sourceText keeps its padding even though the
    // pasted text was trimmed.
    EXPECT_EQ(events[4].payload,
              R"({"runId":"run-1","sessionId":"s-1","transcriptionId":"7","sourceText":"  bonjour  ",)"
              R"("translatedText":null,"mode":"transcription","pasted":true})");
    // Back at idle, the run id is cleared to null.
    EXPECT_EQ(events[5].value()["runId"], nullptr);
    // The pill is hidden before the capture stops, and the upload happens only after both.
    EXPECT_EQ(fakes.taken_calls(), (Strings{"hide", "stop", "request", "paste bonjour"}));
    EXPECT_EQ(fakes.token_seen, "secret-token");
    EXPECT_EQ(fakes.wav_seen, (std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));
}

TEST_F(PipelineRun, RefusalsAnswerTheirTextsAndSendNothing) {
    EXPECT_EQ(orch::stop_pipeline(manager, services).error(), "Cannot stop: pipeline is not recording");
    EXPECT_TRUE(fakes.taken_events().empty());

    // The earlier events are discarded so that the refused start below can be shown to send
    // nothing.
    ASSERT_EQ(orch::start_pipeline(manager, services).value(), "run-1");
    fakes.taken_events();
    EXPECT_EQ(orch::start_pipeline(manager, services).error(), "Cannot start: pipeline is already active");
    EXPECT_TRUE(fakes.taken_events().empty());

    // Set before the toggle, while no worker exists yet, so the upload will block and leave the
    // run busy in Transcribing.
    fakes.hold_request = true;
    // A toggle while recording acts as a stop and answers with the current run id.
    ASSERT_EQ(orch::toggle_pipeline(manager, services).value(), "run-1") << "toggle while recording stops";
    ASSERT_TRUE(fakes.wait_for_call("request"));
    fakes.taken_events();
    auto before = manager.snapshot();
    EXPECT_EQ(orch::stop_pipeline(manager, services).error(), "Cannot stop: pipeline is busy");
    EXPECT_EQ(orch::toggle_pipeline(manager, services).error(), "Pipeline is busy");
    EXPECT_EQ(orch::start_pipeline(manager, services).error(), "Cannot start: pipeline is already active");
    EXPECT_TRUE(fakes.taken_events().empty());
    auto after = manager.snapshot();
    // Comparing the whole snapshot JSON shows that the busy refusals changed no field.
    EXPECT_EQ(orch::write_snapshot_json(after), orch::write_snapshot_json(before));
    EXPECT_EQ(after.state, orch::PipelineStage::Transcribing);
    EXPECT_TRUE(after.busy);

    fakes.release_request();
    ASSERT_TRUE(fakes.wait_for("pipeline:result"));
    // The three remaining state events after the release are pasting, done and idle.
    ASSERT_TRUE(fakes.wait_for("pipeline:state", 3));
    // Two refused starts used up run-2 and run-3; the toggle's busy refusal used none.
    EXPECT_EQ(orch::start_pipeline(manager, services).value(), "run-4");
}

TEST_F(PipelineRun, WithoutATokenTheRunAsksForAuthenticationAndTheNextStartIsAccepted) {
    // The empty token only clears. The other one contains a tab and an ideographic space, which
    // set_auth_token must treat as no token at all.
    for (const char* token : {"", " \t\u3000 "}) {
        // Setting and then clearing first makes each pass start without a token, whatever the
        // previous pass left.
        orch::set_auth_token(manager, "x");
        orch::clear_auth_token(manager);
        if (*token) orch::set_auth_token(manager, token);
        // The start is accepted without a token; the missing token is detected only at stop.
        auto id = orch::start_pipeline(manager, services).value();
        fakes.taken_events();
        fakes.taken_calls();
        auto stopped = orch::stop_pipeline(manager, services);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "Authentication token is missing");
        // No upload is attempted, but the pill is still hidden and the capture still stopped.
        EXPECT_EQ(fakes.taken_calls(), (Strings{"hide", "stop"})) << "pill hidden and capture stopped, no upload";
        auto events = fakes.taken_events();
        // Order: stopping, permission-required, the error state, then the error event. The failure
        // is also reported by stop itself, synchronously.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].value()["state"], "stopping");
        EXPECT_EQ(events[1].name, "pipeline:permission-required");
        EXPECT_EQ(events[1].payload,
                  R"({"runId":")" + id + R"(","permission":"auth","message":"Authentication token is missing"})");
        EXPECT_EQ(events[2].value()["state"], "error");
        EXPECT_EQ(events[2].value()["lastError"], "Authentication token is missing");
        // The stage named is "transcribing" even though no "transcribing" state was sent in this
        // run.
        EXPECT_EQ(events[3].payload, R"({"runId":")" + id +
                                         R"(","stage":"transcribing","message":"Authentication token is missing",)"
                                         R"("fallbackLegacy":false})");
    }
    // The error keeps its run id and message until the next accepted start, which keeps the count.
    auto failed = manager.snapshot();
    // The error state and its message stay until the next accepted start, and a start is accepted
    // from the error state.
    EXPECT_EQ(failed.state, orch::PipelineStage::Error);
    EXPECT_EQ(failed.consecutive_failures, 2u);
    ASSERT_TRUE(orch::start_pipeline(manager, services));
    auto restarted = manager.snapshot();
    EXPECT_EQ(restarted.last_error, std::nullopt);
    // The accepted start clears last_error but leaves the failure count at 2.
    EXPECT_EQ(restarted.consecutive_failures, 2u);
}

// start_fails marks the failures that start itself reports (the pill, the capture start). The
// others are reported by stop, or, when answer is null, only later by the worker after stop has
// succeeded. The call lists show that the pill is hidden when the capture fails to start, but not
// when the pill itself failed to show.
TEST_F(PipelineRun, EachFailureStageReportsItsTextAndLeavesTheStateInError) {
    struct Case {
        const char* name;
        std::function<void(Fakes&)> script;
        bool start_fails;
        const char* answer;  // the command's answer (start or stop) when it fails there
        const char* stage;
        const char* message;
        Strings calls;
    } cases[] = {
        {"pill cannot be shown",
         [](Fakes& f) { f.show_answer = std::unexpected(std::string("no pill")); },
         true,
         "no pill",
         "starting",
         "overlay show failed: no pill",
         {"show"}},
        {"capture cannot start",
         [](Fakes& f) { f.start_answer = std::unexpected(std::string("No input device available")); },
         true,
         "No input device available",
         "starting",
         "No input device available",
         {"show", "start", "hide"}},
        {"capture cannot stop",
         [](Fakes& f) { f.stop_answer = std::unexpected(std::string("No audio recorded")); },
         false,
         "No audio recorded",
         "stopping",
         "No audio recorded",
         {"show", "start", "hide", "stop"}},
        {"upload fails",
         [](Fakes& f) { f.request_answer = std::unexpected(std::string("Transcription request failed: refused")); },
         false,
         nullptr,
         "transcribing",
         "Transcription request failed: refused",
         {"show", "start", "hide", "stop", "request"}},
        {"insertion fails",
         [](Fakes& f) { f.paste_answer = std::unexpected(std::string("Failed to set clipboard")); },
         false,
         nullptr,
         "pasting",
         "Failed to set clipboard",
         {"show", "start", "hide", "stop", "request", "paste bonjour"}},
    };
    for (const auto& c : cases) {
        // These locals shadow the fixture members, so each case starts from run-1 with no
        // failures. The local fakes join this case's workers at the end of each pass.
        orch::PipelineManager manager;
        Fakes fakes;
        c.script(fakes);
        auto services = fakes.services();
        orch::set_auth_token(manager, "t");
        auto started = orch::start_pipeline(manager, services);
        if (c.start_fails) {
            ASSERT_FALSE(started) << c.name;
            EXPECT_EQ(started.error(), c.answer) << c.name;
        } else {
            ASSERT_TRUE(started) << c.name;
            auto stopped = orch::stop_pipeline(manager, services);
            // A null answer means the failure happens after stop has returned successfully.
            EXPECT_EQ(stopped.has_value(), c.answer == nullptr) << c.name;
            if (!stopped) {
                EXPECT_EQ(stopped.error(), c.answer) << c.name;
            }
        }
        ASSERT_TRUE(fakes.wait_for("pipeline:error")) << c.name;
        auto events = fakes.taken_events();
        ASSERT_GE(events.size(), 2u);
        // The last two events are the error state followed by the error event. Waiting for the
        // error event guarantees that both have been sent.
        const auto& state = events[events.size() - 2];
        const auto& error = events.back();
        EXPECT_EQ(state.value()["state"], "error") << c.name;
        EXPECT_EQ(state.value()["lastError"], c.message) << c.name;
        EXPECT_EQ(state.value()["runId"], "run-1") << c.name;
        EXPECT_EQ(state.value()["busy"], false) << c.name;
        EXPECT_EQ(state.value()["recordingActive"], false) << c.name;
        EXPECT_EQ(state.value()["consecutiveFailures"], 1) << c.name;
        EXPECT_EQ(error.name, "pipeline:error") << c.name;
        EXPECT_EQ(error.value(),
                  (json{{"runId", "run-1"}, {"stage", c.stage}, {"message", c.message}, {"fallbackLegacy", false}}))
            << c.name;
        // A failed run never reaches the result event.
        for (const auto& e : events) EXPECT_NE(e.name, "pipeline:result") << c.name;
        EXPECT_EQ(fakes.taken_calls(), c.calls) << c.name;
    }
}

// With no translation, the trimmed source is pasted. A translation wins and is trimmed: " hola\n"
// becomes "hola". An empty translation pastes nothing, even though the source is "hello". A source
// of only whitespace (an em space) pastes nothing. A paste answered with false still ends in a
// successful run, with pasted false.
TEST_F(PipelineRun, TheTextChoiceDecidesWhatIsInsertedAndTheRunSucceedsEitherWay) {
    struct Case {
        std::optional<std::string> translated;
        std::string source;
        Result<bool> paste_answer;
        std::optional<std::string> inserted;  // none: paste_text not called
        bool pasted;
    } cases[] = {
        {std::nullopt, "  hello  ", true, "hello", true}, {" hola\n", "hello", true, "hola", true},
        {"", "hello", true, std::nullopt, false},         {std::nullopt, " \u2003 ", true, std::nullopt, false},
        {std::nullopt, "hello", false, "hello", false},  // refused by the repeat guard: still a success
    };
    for (const auto& c : cases) {
        orch::PipelineManager manager;
        Fakes fakes;
        // Here the transcription id is the string "t", and the mode is passed through as
        // "translation".
        fakes.request_answer = BackendTranscribeResponse{"s", "t", c.source, c.translated, "translation"};
        fakes.paste_answer = c.paste_answer;
        auto services = fakes.services();
        orch::set_auth_token(manager, "t");
        ASSERT_TRUE(orch::start_pipeline(manager, services));
        ASSERT_TRUE(orch::stop_pipeline(manager, services));
        ASSERT_TRUE(fakes.wait_for("pipeline:result"));
        // Seven state events cover the whole run from starting to idle, and the test expects that
        // count even when nothing is pasted.
        ASSERT_TRUE(fakes.wait_for("pipeline:state", 7));
        auto calls = fakes.taken_calls();
        auto paste =
            std::find_if(calls.begin(), calls.end(), [](const std::string& s) { return s.starts_with("paste"); });
        if (c.inserted) {
            ASSERT_NE(paste, calls.end());
            EXPECT_EQ(*paste, "paste " + *c.inserted);
        } else {
            EXPECT_EQ(paste, calls.end());
        }
        auto events = fakes.taken_events();
        auto result =
            std::find_if(events.begin(), events.end(), [](const Event& e) { return e.name == "pipeline:result"; });
        EXPECT_EQ(result->value()["pasted"], c.pasted);
        // The result reports the translation as received, untrimmed, or null when none came.
        EXPECT_EQ(result->value()["translatedText"], c.translated ? json(*c.translated) : json(nullptr));
        EXPECT_EQ(result->value()["sourceText"], c.source);
        EXPECT_EQ(events.back().value()["state"], "idle");
    }
}

// Numbers are written as written, null as "null", and a string without its quotes. Objects are
// written compact, with their keys sorted; for example, {"y":1,"b":2} becomes {"b":2,"y":1}.
TEST_F(PipelineRun, BackendIdsReachTheResultAsText) {
    struct Case {
        json id;
        const char* text;
    } cases[] = {
        {json(42), "42"},
        {json(nullptr), "null"},
        {json("abc"), "abc"},
        {json::parse(R"({"a":[1,"x"]})"), R"({"a":[1,"x"]})"},
        // An object's keys are written ascending, at every depth, whatever order the backend used.
        {json::parse(R"({"z":{"y":1,"b":2},"a":[{"d":3,"c":4}]})"), R"({"a":[{"c":4,"d":3}],"z":{"b":2,"y":1}})"},
        {json(1.5), "1.5"}};
    for (const auto& c : cases) {
        orch::PipelineManager manager;
        Fakes fakes;
        // The same JSON value is used for both ids, so both fields must turn into the same text.
        fakes.request_answer = BackendTranscribeResponse{c.id, c.id, "x", std::nullopt, "transcription"};
        auto services = fakes.services();
        orch::set_auth_token(manager, "t");
        ASSERT_TRUE(orch::start_pipeline(manager, services));
        ASSERT_TRUE(orch::stop_pipeline(manager, services));
        ASSERT_TRUE(fakes.wait_for("pipeline:result"));
        for (const auto& e : fakes.taken_events()) {
            if (e.name != "pipeline:result") continue;
            EXPECT_EQ(e.value()["sessionId"], c.text);
            EXPECT_EQ(e.value()["transcriptionId"], c.text);
        }
    }
}

// Only the first failure switches a native engine to legacy. After that the engine is already
// legacy, so the second failure reports fallbackLegacy false. A failed save still leaves the
// in-memory engine on legacy.
TEST_F(PipelineRun, TheFirstNativeFailureFallsBackToLegacyOnceAndPersistsIt) {
    struct Case {
        bool fallback_to_legacy;
        Result<void> persist_answer;
        Strings fallback_flags;  // of the two failures
        PipelineEngine engine_after;
        std::size_t persisted;
    } cases[] = {
        {true, {}, {"true", "false"}, PipelineEngine::Legacy, 1},
        {true,
         std::unexpected(std::string("Failed to save settings store: disk full")),
         {"true", "false"},
         PipelineEngine::Legacy,
         1},
        {false, {}, {"false", "false"}, PipelineEngine::Native, 0},
    };
    for (const auto& c : cases) {
        orch::PipelineManager manager;
        // with() changes the configuration in place under the manager's own guard.
        manager.current_config.with([&](PipelineConfig& config) {
            config.engine = PipelineEngine::Native;
            config.fallback_to_legacy = c.fallback_to_legacy;
        });
        Fakes fakes;
        fakes.persist_answer = c.persist_answer;
        // Every start fails at the pill, so each attempt is a quick native failure that involves
        // no capture and no worker.
        fakes.show_answer = std::unexpected(std::string("no pill"));
        auto services = fakes.services();
        Strings flags;
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(orch::start_pipeline(manager, services));
            auto events = fakes.taken_events();
            // The three events are starting, the error state and the error event.
            ASSERT_EQ(events.size(), 3u);  // starting, error state, error
            if (attempt == 0) {
                EXPECT_EQ(events[0].value()["engine"], "native");
                EXPECT_EQ(events[1].value()["engine"], c.fallback_to_legacy ? "legacy" : "native")
                    << "the state before the error already shows the switch";
            }
            // dump() gives the text "true" or "false", which makes the flags comparable as
            // strings.
            flags.push_back(events[2].value()["fallbackLegacy"].dump());
        }
        EXPECT_EQ(flags, c.fallback_flags);
        EXPECT_EQ(manager.current_config.get().engine, c.engine_after);
        ASSERT_EQ(fakes.persisted.size(), c.persisted);
        if (c.persisted) {
            // Apart from the engine, the persisted copy equals a default configuration. That
            // matches here because fallback_to_legacy true is the default, as the idle snapshot
            // test shows.
            PipelineConfig expected;
            expected.engine = PipelineEngine::Legacy;
            EXPECT_EQ(fakes.persisted[0], expected) << "the whole configuration, only the engine changed";
        }
    }
}

// Each of the three runs fails at the upload and adds one to the count.
TEST_F(PipelineRun, FailuresAreCountedUntilASuccessAndTheCountSaturates) {
    fakes.request_answer = std::unexpected(std::string("Transcription request failed: x"));
    for (int i = 0; i < 3; ++i) {
        run_to_the_end();
        fakes.taken_events();
    }
    EXPECT_EQ(manager.snapshot().consecutive_failures, 3u);
    fakes.request_answer = BackendTranscribeResponse{"s", "t", "ok", std::nullopt, "transcription"};
    run_to_the_end();
    auto events = fakes.taken_events();
    auto done = std::find_if(events.begin(), events.end(),
                             [](const Event& e) { return e.name == "pipeline:state" && e.value()["state"] == "done"; });
    ASSERT_NE(done, events.end());
    // A successful run resets the count to 0, and the "done" state already shows it.
    EXPECT_EQ(done->value()["consecutiveFailures"], 0);

    // Setting the count to the largest uint32 shows that one more failure keeps it there instead
    // of wrapping to 0.
    manager.run_state.with(
        [](orch::PipelineRunState& s) { s.consecutive_failures = std::numeric_limits<std::uint32_t>::max(); });
    fakes.show_answer = std::unexpected(std::string("no pill"));
    EXPECT_FALSE(orch::start_pipeline(manager, services));
    EXPECT_EQ(manager.snapshot().consecutive_failures, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(PipelineRun, AStartAcceptedBetweenDoneAndIdleKeepsItsRun) {
    // The page starts again as soon as it sees the result, before the worker's idle step.
    Result<std::string> second;
    // This runs on the first run's worker, inside the emit of the result, while the run stands at
    // "done".
    fakes.on_event = [&](const Event& e) {
        if (e.name == "pipeline:result") second = orch::start_pipeline(manager, services);
    };
    ASSERT_TRUE(orch::start_pipeline(manager, services));
    ASSERT_TRUE(orch::stop_pipeline(manager, services));
    // Joining also makes the value the worker stored in second visible to this thread.
    fakes.join_workers();  // the first run's worker, which started the second from its result event
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, "run-2");
    auto snapshot = manager.snapshot();
    EXPECT_EQ(snapshot.run_id, "run-2");
    // The first worker's later idle step did not overwrite run-2, and no "idle" event appears in
    // the sequence.
    EXPECT_EQ(snapshot.state, orch::PipelineStage::Recording);
    EXPECT_TRUE(snapshot.recording_active);
    auto sequence = fakes.sequence();
    EXPECT_EQ(sequence, (Strings{"starting", "recording", "stopping", "transcribing", "pasting", "done",
                                 "pipeline:result", "starting", "recording"}));
}

// The upload gets the configuration and token as they were when stop was called. Changes made
// while the upload is blocked do not reach it.
TEST_F(PipelineRun, TheUploadUsesTheConfigurationAndTokenOfTheMomentOfTheStop) {
    fakes.hold_request = true;
    PipelineConfig at_stop;
    // Only source_lang differs from the defaults, so config_seen can be compared with this whole
    // value.
    at_stop.source_lang = "de";
    manager.current_config.with([&](PipelineConfig& c) { c = at_stop; });
    ASSERT_TRUE(orch::start_pipeline(manager, services));
    ASSERT_TRUE(orch::stop_pipeline(manager, services));
    ASSERT_TRUE(fakes.wait_for_call("request"));
    // Changed only after the request has arrived, while the worker is still blocked in it.
    manager.current_config.with([](PipelineConfig& c) { c.source_lang = "it"; });
    orch::set_auth_token(manager, "later");
    fakes.release_request();
    ASSERT_TRUE(fakes.wait_for("pipeline:result"));
    EXPECT_EQ(fakes.config_seen, at_stop);
    EXPECT_EQ(fakes.token_seen, "secret-token");
}

TEST(PipelineSnapshot, StartsIdleWithTheDefaultsAndNeverShowsTheToken) {
    orch::PipelineManager manager;
    EXPECT_EQ(orch::write_snapshot_json(manager.snapshot()),
              R"({"runId":null,"state":"idle","busy":false,"recordingActive":false,"lastError":null,)"
              R"("engine":"legacy","fallbackToLegacy":true,"consecutiveFailures":0})");
    // A no-break space counts as whitespace and is trimmed as well, leaving "tok".
    orch::set_auth_token(manager, "  tok\u00A0");
    EXPECT_EQ(manager.run_state.get().auth_token, "tok");
    // The token never appears in the snapshot JSON.
    EXPECT_EQ(orch::write_snapshot_json(manager.snapshot()).find("tok"), std::string::npos);
    // A token of only whitespace is stored as no token, not as an empty string.
    orch::set_auth_token(manager, " \n ");
    EXPECT_EQ(manager.run_state.get().auth_token, std::nullopt);
    orch::clear_auth_token(manager);
    EXPECT_EQ(manager.run_state.get().auth_token, std::nullopt);
}

TEST(PipelinePayloads, KeepTheirKeyOrderAndReplaceInvalidUtf8) {
    // The invalid byte 0xFF is replaced by U+FFFD, encoded as the bytes EF BF BD, and the keys
    // keep their fixed order.
    EXPECT_EQ(
        orch::write_error_json({"run-3", "pasting", "bad \xff byte", true}),
        "{\"runId\":\"run-3\",\"stage\":\"pasting\",\"message\":\"bad \xEF\xBF\xBD byte\",\"fallbackLegacy\":true}");
    // An empty translation stays "" rather than null, and the quote in the source text is escaped.
    EXPECT_EQ(orch::write_result_json({"run-1", "a", "b", "c\"", std::string(""), "translation", false}),
              R"({"runId":"run-1","sessionId":"a","transcriptionId":"b","sourceText":"c\"","translatedText":"",)"
              R"("mode":"translation","pasted":false})");
    EXPECT_EQ(orch::write_permission_required_json("run-9"),
              R"({"runId":"run-9","permission":"auth","message":"Authentication token is missing"})");
}

}  // namespace
