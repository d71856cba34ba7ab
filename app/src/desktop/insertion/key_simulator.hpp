#pragma once
// Synthetic key presses for text insertion. The simulator keeps track of the keys it holds down and
// lets every one of them go when it is closed, whatever happened before, so a failed step never leaves
// a modifier stuck on the user's keyboard. The platform part only delivers single key transitions.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo::commands {

enum class Key {
    Control,  // the generic Control key
    V,        // the key that types a lower-case "v" in the current layout
};

std::string_view key_name(Key key);

// Delivers one key transition to the system; the error is the human-readable reason.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    virtual std::expected<void, std::string> send(Key key, bool down) = 0;
};

class KeySimulator {
public:
    explicit KeySimulator(std::unique_ptr<KeyInjector> injector);
    KeySimulator(KeySimulator&& other) noexcept;
    KeySimulator& operator=(KeySimulator&& other) noexcept;
    KeySimulator(const KeySimulator&) = delete;
    KeySimulator& operator=(const KeySimulator&) = delete;
    ~KeySimulator();

    std::expected<void, std::string> press(Key key);
    std::expected<void, std::string> release(Key key);
    // A press followed by a release; a failed press sends no release (closing does).
    std::expected<void, std::string> click(Key key);

    // Releases every key still held, the last pressed first, and drops the platform connection.
    // Failures here cannot be reported to anyone useful and are ignored. Idempotent.
    void close();

private:
    std::unique_ptr<KeyInjector> m_injector;
    // A key whose press was attempted counts as held until a release of it succeeds: whether a failed
    // press reached the system is unknown, and a release of a key that is up does nothing.
    std::vector<Key> m_held;
};

// A simulator on XTest over an X connection of its own, to the display named by DISPLAY (or the given
// name; empty: DISPLAY). Fails with `key simulator: cannot open the X display "<name>"` when there is no
// such display and with `key simulator: the X display "<name>" has no XTest extension` when it cannot
// take synthetic keys; text insertion passes either text on unchanged.
std::expected<KeySimulator, std::string> open_x11_key_simulator();
std::expected<KeySimulator, std::string> open_x11_key_simulator(std::string_view display_name);

}  // namespace tamberlo::commands
