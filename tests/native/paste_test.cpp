// Text insertion with a fake clock, a fake clipboard and a fake key injector: the repeat guard, the order
// of the steps, the texts of failed key steps and the release of every held key.
#include "desktop/insertion/key_simulator.hpp"
#include "desktop/insertion/paste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tamberlo::commands::insert_text;
using tamberlo::commands::Instant;
using tamberlo::commands::Key;
using tamberlo::commands::KeyInjector;
using tamberlo::commands::KeySimulator;
using tamberlo::commands::PasteGuard;
using tamberlo::commands::PasteServices;

namespace {

// Everything the fakes see, in order, as short lines: "clipboard <text>", "open", "sleep 100",
// "Control down", "v up (fails)", "closed". Time passes only in the fakes: a sleep moves their clock on,
// and so does opening the simulator by `open_takes`.
class Desktop {
public:
    std::optional<std::string> clipboard_error;
    std::optional<std::string> open_error;
    struct Failure {
        Key key;
        bool down;
        std::string text;
    };
    std::optional<Failure> key_failure;
    std::chrono::milliseconds open_takes{0};

    void record(std::string line) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_log, {});
    }

    PasteServices services() {
        PasteServices services;
        services.write_clipboard = [this](std::string_view text) -> std::expected<void, std::string> {
            if (clipboard_error) {
                record("clipboard (fails)");
                return std::unexpected(*clipboard_error);
            }
            record("clipboard " + std::string(text));
            return {};
        };
        services.now = [this] {
            std::lock_guard lock(m_mutex);
            return m_clock;
        };
        services.sleep_for = [this](std::chrono::milliseconds duration) {
            record("sleep " + std::to_string(duration.count()));
            std::lock_guard lock(m_mutex);
            m_clock += duration;
        };
        services.open_key_simulator = [this]() -> std::expected<KeySimulator, std::string> {
            if (open_error) return std::unexpected(*open_error);
            record("open");
            {
                std::lock_guard lock(m_mutex);
                m_clock += open_takes;
            }
            return KeySimulator(std::make_unique<Injector>(*this));
        };
        return services;
    }

    KeySimulator simulator() { return KeySimulator(std::make_unique<Injector>(*this)); }

private:
    class Injector final : public KeyInjector {
    public:
        explicit Injector(Desktop& desktop) : m_desktop(desktop) {}
        ~Injector() override { m_desktop.record("closed"); }
        std::expected<void, std::string> send(Key key, bool down) override {
            std::string line = std::string(tamberlo::commands::key_name(key)) + (down ? " down" : " up");
            const auto& failure = m_desktop.key_failure;
            if (failure && failure->key == key && failure->down == down) {
                m_desktop.record(line + " (fails)");
                return std::unexpected(failure->text);
            }
            m_desktop.record(line);
            return {};
        }

    private:
        Desktop& m_desktop;
    };

    std::mutex m_mutex;
    std::vector<std::string> m_log;
    tamberlo::commands::Instant m_clock{};
};

std::vector<std::string> pasted_sequence(const std::string& text) {
    return {"clipboard " + text, "open", "sleep 100", "Control down", "v down", "v up", "Control up", "closed"};
}

}  // namespace

// Each scenario runs against a fresh guard whose clock the steps set; "at" is the time since the first
// step. A refused step must leave the clipboard and the keyboard alone.
TEST(PasteGuard, RefusesEveryInsertionWithinThreeSecondsOfTheLastAcceptedOne) {
    enum class Outcome { Pasted, Refused, Failed };
    struct Step {
        std::chrono::microseconds at;
        std::string text;
        Outcome expected;
        bool clipboard_fails = false;
    };
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    } scenarios[] = {
        {"the first request is never refused", {{0us, "first", Outcome::Pasted}}},
        {"2999 ms apart", {{0us, "a", Outcome::Pasted}, {2999ms, "a", Outcome::Refused}}},
        {"3000 ms apart", {{0us, "a", Outcome::Pasted}, {3000ms, "a", Outcome::Pasted}}},
        {"fractions of a millisecond are dropped",
         {{0us, "a", Outcome::Pasted}, {2999999us, "a", Outcome::Refused}, {3000001us, "a", Outcome::Pasted}}},
        {"a different text at 10 ms", {{0us, "hello", Outcome::Pasted}, {10ms, "другой", Outcome::Refused}}},
        {"a refusal does not move the window",
         {{0us, "a", Outcome::Pasted},
          {2000ms, "b", Outcome::Refused},
          {3000ms, "c", Outcome::Pasted},
          {5999ms, "d", Outcome::Refused},
          {6000ms, "e", Outcome::Pasted}}},
        {"a failed clipboard write still counts",
         {{0us, "a", Outcome::Failed, true},
          {10ms, "b", Outcome::Refused},
          {2999ms, "c", Outcome::Refused},
          {3000ms, "d", Outcome::Pasted}}},
        {"an empty text is inserted like any other", {{0us, "", Outcome::Pasted}, {1ms, "", Outcome::Refused}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const Instant start = Instant{} + 1h;
        std::chrono::microseconds now{0};
        PasteGuard guard([&] { return start + now; });
        Desktop desktop;
        for (const auto& step : scenario.steps) {
            SCOPED_TRACE(std::to_string(step.at.count()) + " us");
            now = step.at;
            desktop.clipboard_error =
                step.clipboard_fails ? std::optional<std::string>("clipboard text must be UTF-8") : std::nullopt;
            auto result = insert_text(guard, desktop.services(), step.text);
            auto seen = desktop.take();
            switch (step.expected) {
            case Outcome::Pasted:
                ASSERT_TRUE(result.has_value()) << result.error();
                EXPECT_TRUE(*result);
                EXPECT_EQ(seen, pasted_sequence(step.text));
                break;
            case Outcome::Refused:
                ASSERT_TRUE(result.has_value()) << result.error();
                EXPECT_FALSE(*result);
                EXPECT_TRUE(seen.empty()) << seen.front();
                break;
            case Outcome::Failed:
                ASSERT_FALSE(result.has_value());
                // The clipboard service's text, unchanged, and no key was touched.
                EXPECT_EQ(result.error(), "clipboard text must be UTF-8");
                EXPECT_EQ(seen, std::vector<std::string>{"clipboard (fails)"});
                break;
            }
        }
    }
}

TEST(PasteGuard, OfEightConcurrentRequestsExactlyOneIsAccepted) {
    for (int round = 0; round < 20; ++round) {
        PasteGuard guard;  // the real monotonic clock
        Desktop desktop;
        auto services = desktop.services();
        std::latch start(8);
        std::atomic<int> accepted{0}, refused{0}, failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto result = insert_text(guard, services, "text " + std::to_string(i));
                if (!result)
                    ++failed;
                else if (*result)
                    ++accepted;
                else
                    ++refused;
            });
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(accepted, 1) << "round " << round;
        ASSERT_EQ(refused, 7) << "round " << round;
        ASSERT_EQ(failed, 0) << "round " << round;
        auto seen = desktop.take();
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const std::string& line) { return line.starts_with("clipboard"); }),
                  1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "Control down"), 1);
    }
}

// The first failing step ends the sequence; closing the simulator then lets go of what it holds, so
// Control never stays down.
TEST(PasteKeys, AFailedKeyStepIsReportedAndEveryHeldKeyIsReleased) {
    struct Case {
        Key key;
        bool down;
        const char* error;
        std::vector<std::string> keys;  // what the injector saw after "open"
    } cases[] = {
        {Key::Control, true, "key press: XTest is gone", {"Control down (fails)", "Control up", "closed"}},
        {Key::V, true, "key click: XTest is gone", {"Control down", "v down (fails)", "v up", "Control up", "closed"}},
        {Key::V,
         false,
         "key click: XTest is gone",
         {"Control down", "v down", "v up (fails)", "v up (fails)", "Control up", "closed"}},
        {Key::Control,
         false,
         "key release: XTest is gone",
         {"Control down", "v down", "v up", "Control up (fails)", "Control up (fails)", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        PasteGuard guard;
        Desktop desktop;
        desktop.key_failure = Desktop::Failure{c.key, c.down, "XTest is gone"};
        auto result = insert_text(guard, desktop.services(), "text");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        std::vector<std::string> expected{"clipboard text", "open", "sleep 100"};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(desktop.take(), expected);
        // The attempt counts: a retry at once is refused.
        desktop.key_failure.reset();
        auto retry = insert_text(guard, desktop.services(), "text");
        ASSERT_TRUE(retry.has_value());
        EXPECT_FALSE(*retry);
    }
}

TEST(PasteKeys, ASimulatorThatCannotBeOpenedIsAnErrorAfterTheClipboardWrite) {
    PasteGuard guard;
    Desktop desktop;
    desktop.open_error = "key simulator: cannot open the X display \":7\"";
    auto result = insert_text(guard, desktop.services(), "text");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "key simulator: cannot open the X display \":7\"");
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"clipboard text"}));
}

// The 100 ms count from the clipboard write: the simulator opens inside them, so after the wait only the
// keys are sent, and a slow open never shortens the wait below them nor adds to it.
TEST(PasteKeys, TheSimulatorOpensWhileTheClipboardSettles) {
    struct Case {
        int open_ms;
        std::vector<std::string> sleeps;
    } cases[] = {{0, {"sleep 100"}}, {30, {"sleep 70"}}, {99, {"sleep 1"}}, {100, {}}, {250, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open_ms);
        PasteGuard guard;
        Desktop desktop;
        desktop.open_takes = std::chrono::milliseconds(c.open_ms);
        auto result = insert_text(guard, desktop.services(), "text");
        ASSERT_TRUE(result.has_value() && *result);
        std::vector<std::string> expected{"clipboard text", "open"};
        expected.insert(expected.end(), c.sleeps.begin(), c.sleeps.end());
        for (const char* key : {"Control down", "v down", "v up", "Control up", "closed"}) expected.emplace_back(key);
        EXPECT_EQ(desktop.take(), expected);
    }
}

TEST(KeySimulator, DroppingItReleasesHeldKeysOnceInReverseOrder) {
    Desktop desktop;
    {
        auto simulator = desktop.simulator();
        ASSERT_TRUE(simulator.press(Key::Control));
        ASSERT_TRUE(simulator.press(Key::V));
        // A moved-from simulator holds nothing and must not release anything a second time.
        KeySimulator moved = std::move(simulator);
        simulator.close();
    }
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"Control down", "v down", "v up", "Control up", "closed"}));

    {
        auto simulator = desktop.simulator();
        ASSERT_TRUE(simulator.click(Key::V));
        simulator.close();
        EXPECT_FALSE(simulator.press(Key::Control));  // closed for good
    }
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"v down", "v up", "closed"}));
}

TEST(KeySimulator, AMissingDisplayIsAnErrorNamingIt) {
    auto simulator = tamberlo::commands::open_x11_key_simulator(":4093");
    ASSERT_FALSE(simulator.has_value());
    EXPECT_EQ(simulator.error(), "key simulator: cannot open the X display \":4093\"");
}

// The keyboard's turn (none while a page records a key combination) is taken before anything else and
// let go only after the simulator has closed; the guard counts from when the turn came, so a text that
// waited for a recording to end is inserted rather than refused.
TEST(PasteKeyboardTurn, TheKeysGoOutWithinTheTurnAndTheGuardCountsFromWhenItCame) {
    const Instant start = Instant{} + 1h;
    std::chrono::milliseconds now{0};
    PasteGuard guard([&] { return start + now; });
    Desktop desktop;
    auto services = desktop.services();
    std::chrono::milliseconds turn_waits{0};
    services.wait_for_key_turn = [&]() -> std::shared_ptr<void> {
        now += turn_waits;
        desktop.record("turn");
        return std::shared_ptr<void>(nullptr, [&](void*) { desktop.record("turn ends"); });
    };
    auto with_turn = [](std::vector<std::string> steps) {
        steps.insert(steps.begin(), "turn");
        steps.push_back("turn ends");
        return steps;
    };

    auto first = insert_text(guard, services, "first");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(*first);
    EXPECT_EQ(desktop.take(), with_turn(pasted_sequence("first")));

    // Asked for 1000 ms later, inside the guard's window, but given the keyboard 2500 ms after that.
    now = 1000ms;
    turn_waits = 2500ms;
    auto waited = insert_text(guard, services, "waited");
    ASSERT_TRUE(waited.has_value()) << waited.error();
    EXPECT_TRUE(*waited);
    EXPECT_EQ(desktop.take(), with_turn(pasted_sequence("waited")));

    // A refusal lets the turn go too, without touching the clipboard or the keys.
    turn_waits = 0ms;
    now += 10ms;
    auto refused = insert_text(guard, services, "refused");
    ASSERT_TRUE(refused.has_value()) << refused.error();
    EXPECT_FALSE(*refused);
    EXPECT_EQ(desktop.take(), (std::vector<std::string>{"turn", "turn ends"}));
}
