#pragma once
// System-wide keyboard shortcuts on X11: passive key grabs on the root window, on GDK's own
// connection, so presses arrive on the event-loop thread. One handler, given at construction, hears
// every press and release of every shortcut registered through this plug-in (by native code or pages).
// A shortcut always has a modifier: a plain key grabbed on the root window would be taken from every
// program.
#include <shell/app.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell::plugins {

// The shortcut's modifier flags and key codes. The numbering is this service's own; callers rely on
// equality and on the id being derived from modifiers and key.
namespace shortcut {
inline constexpr std::uint32_t kAlt = 0x1;
inline constexpr std::uint32_t kControl = 0x8;
inline constexpr std::uint32_t kShift = 0x200;
inline constexpr std::uint32_t kSuper = 0x2000;  // the system key (Windows / Command / Meta)

inline constexpr std::uint8_t kKeyA = 19;  // kKeyA .. kKeyA + 25 are A .. Z
inline constexpr std::uint8_t kSpace = 62;
inline constexpr std::uint8_t kF13 = 172;  // kF13 .. kF13 + 11 are F13 .. F24
}  // namespace shortcut

struct Shortcut {
    std::uint32_t modifiers = 0;
    std::uint8_t key = 0;
    std::uint32_t id = 0;  // modifiers << 16 | key

    static Shortcut make(std::uint32_t modifiers, std::uint8_t key) {
        return Shortcut{modifiers, key, (modifiers << 16) | key};
    }
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The debug form used in log lines, e.g. "Hotkey { modifiers: CONTROL | SHIFT, key: Space, id: 34078782 }".
std::string to_debug_string(const Shortcut& shortcut);

// The text form pages use and error texts show, e.g. "Control+Shift+Space".
std::string to_accelerator(const Shortcut& shortcut);

// Reads a page's text: modifiers, then one key, joined by "+", words in any case. Modifiers: Control
// (Ctrl, CommandOrControl, CmdOrCtrl), Alt, Shift, Super (Meta, Command, Cmd); keys: A to Z, Space,
// F13 to F24.
std::expected<Shortcut, std::string> parse_accelerator(std::string_view text);

enum class ShortcutState { Pressed, Released };

// Called on the event-loop thread. A key held down repeats Pressed (the system's autorepeat) and ends
// with exactly one Released when the key goes up, whether or not the modifiers were let go first.
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

// What native callers need of the service; tests put a fake behind it.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Any thread: performed on the event-loop thread while the caller waits. Fails with a text when the
    // combination is taken by another program, already registered here, or has no key on this keyboard.
    virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
    // Any thread, as above. Fails with a text when the shortcut is not registered.
    virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
};

inline constexpr std::string_view kShortcutEvent = "global-shortcut:event";
// Sent to a window whose keyboard capture ended without its page asking: {id, reason: "focus-lost" |
// "hidden" | "time-limit"}, id being the capture's.
inline constexpr std::string_view kKeyboardReleasedEvent = "global-shortcut:keyboard-released";

// Held while this program sends key events of its own (text insertion). A page recording a key
// combination would take those keys for the user's, so turns and keyboard captures exclude each other:
// a turn is given only while no capture runs or waits, and a capture starts only once every turn has
// ended and the keys sent in it have gone by. Ends when destroyed.
class KeySequenceTurn {
public:
    struct State;
    KeySequenceTurn() = default;
    explicit KeySequenceTurn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    KeySequenceTurn(KeySequenceTurn&&) noexcept = default;
    KeySequenceTurn& operator=(KeySequenceTurn&& other) noexcept;
    KeySequenceTurn(const KeySequenceTurn&) = delete;
    KeySequenceTurn& operator=(const KeySequenceTurn&) = delete;
    ~KeySequenceTurn() { end(); }
    void end();

private:
    std::shared_ptr<State> m_state;
};

class GlobalShortcutPlugin final : public Plugin, public ShortcutService {
public:
    explicit GlobalShortcutPlugin(ShortcutHandler handler);
    ~GlobalShortcutPlugin() override;

    std::string_view name() const override { return "global-shortcut"; }
    std::expected<void, std::string> initialize(App& app) override;
    // Pages: "register" {shortcut: "Control+Shift+Space"} / "unregister" {shortcut}, each answering the
    // shortcut's id. Presses and releases of a page's shortcut reach that page's window as the event
    // kShortcutEvent {shortcut: "Control+Shift+Space", id, state: "Pressed" | "Released"}, and reach
    // the handler as well. A page can unregister only what its own window registered.
    //
    // "capture_keyboard" {limitMs?} takes the whole keyboard for the page's focused window, for a page that
    // records a key combination: an active grab, which outranks every passive one, so every key press
    // reaches that window, those of combinations other programs hold included. It answers {id, grabbed}:
    // the capture's id, and whether the keyboard was taken; when another program holds the keyboard the
    // capture runs all the same, without the grab (grabbed false), and combinations other programs hold
    // do not reach the page. During every capture, grabbed or not, no shortcut of this program fires and
    // no key sequence turn is given. A second capture of the same window replaces the first. It refuses
    // with a text when the window is not shown or has not the focus. The capture ends with
    // "release_keyboard" {id} (answers whether that capture was running: an older id ends nothing), when
    // the window loses the focus or is hidden, when limitMs (default 20 s, at most 60 s) have passed, and
    // when its page goes; the first three send the window kKeyboardReleasedEvent.
    void handle(App& app, std::string_view operation, Invocation call) override;
    void on_page_unloaded(App& app, std::string_view window) override;
    void on_exit(App& app) override;

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
    std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;

    // Any thread but the event loop's: waits while a keyboard capture runs or waits to start, then gives
    // the turn (see KeySequenceTurn).
    KeySequenceTurn wait_for_key_sequence_turn();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace shell::plugins
