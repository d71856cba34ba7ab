#include "key_simulator.hpp"

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

namespace tamberlo::commands {

std::string_view key_name(Key key) {
    switch (key) {
    case Key::Control: return "Control";
    case Key::V: return "v";
    }
    return "?";
}

// ---- the held-key bookkeeping shared by every platform ------------------------------------------------

KeySimulator::KeySimulator(std::unique_ptr<KeyInjector> injector) : m_injector(std::move(injector)) {}

KeySimulator::KeySimulator(KeySimulator&& other) noexcept
    : m_injector(std::move(other.m_injector)), m_held(std::move(other.m_held)) {
    other.m_held.clear();
}

KeySimulator& KeySimulator::operator=(KeySimulator&& other) noexcept {
    if (this != &other) {
        close();
        m_injector = std::move(other.m_injector);
        m_held = std::move(other.m_held);
        other.m_held.clear();
    }
    return *this;
}

KeySimulator::~KeySimulator() { close(); }

std::expected<void, std::string> KeySimulator::press(Key key) {
    if (!m_injector) return std::unexpected(std::string("the key simulator is closed"));
    if (std::find(m_held.begin(), m_held.end(), key) == m_held.end()) m_held.push_back(key);
    return m_injector->send(key, true);
}

std::expected<void, std::string> KeySimulator::release(Key key) {
    if (!m_injector) return std::unexpected(std::string("the key simulator is closed"));
    auto sent = m_injector->send(key, false);
    if (sent) std::erase(m_held, key);
    return sent;
}

std::expected<void, std::string> KeySimulator::click(Key key) {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
}

void KeySimulator::close() {
    if (!m_injector) return;
    for (auto key = m_held.rbegin(); key != m_held.rend(); ++key) (void)m_injector->send(*key, false);
    m_held.clear();
    m_injector.reset();
}

// ---- XTest ----------------------------------------------------------------------------------------------

namespace {

// The key at a physical position, by its XKB name ("AB04" is the fourth key of the bottom letter row,
// where a Latin layout has "v").
std::optional<KeyCode> keycode_by_position(Display* display, std::string_view position) {
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return std::nullopt;
    std::optional<KeyCode> found;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const char* name = keyboard->names->keys[code].name;
            if (std::string_view(name, strnlen(name, XkbKeyNameLength)) == position) {
                found = static_cast<KeyCode>(code);
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// Our own connection, used by one thread from open to close, so the toolkit's connection and its event
// handling are never touched. Keycodes come from the server's keymap as it is when the simulator is
// opened, so a layout switched since the last insertion is honoured. Every keycode sent is one the
// server itself reported, so the fake events cannot raise X errors (which would reach the process-wide
// error handler from this thread).
class XTestInjector final : public KeyInjector {
public:
    explicit XTestInjector(Display* display) : m_display(display) {
        // Both keycodes now, while the caller still waits for its moment: a failure is reported by the
        // key event that needs the code.
        (void)keycode_for(Key::Control);
        (void)keycode_for(Key::V);
    }
    ~XTestInjector() override {
        // One round trip for every event sent: once it returns the server has delivered them all.
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    std::expected<void, std::string> send(Key key, bool down) override {
        auto keycode = keycode_for(key);
        if (!keycode) return std::unexpected(keycode.error());
        if (!XTestFakeKeyEvent(m_display, *keycode, down ? True : False, CurrentTime))
            return std::unexpected(fmt::format("the X server did not take the {} event of keycode {}",
                                               down ? "press" : "release", *keycode));
        // Sent at once without a round trip: the server takes the events in order, and closing the
        // simulator waits for it to have handled them all.
        XFlush(m_display);
        return {};
    }

private:
    std::expected<KeyCode, std::string> keycode_for(Key key) {
        auto& cached = m_keycodes[static_cast<std::size_t>(key)];
        if (cached) return *cached;
        KeyCode code = 0;
        switch (key) {
        case Key::Control:
            code = XKeysymToKeycode(m_display, XK_Control_L);
            if (code == 0) return std::unexpected(std::string("the keyboard layout has no Control key"));
            break;
        case Key::V:
            code = XKeysymToKeycode(m_display, XK_v);
            // A layout without Latin letters: the key where a Latin layout has "v", which applications
            // map back to their Control+V shortcut.
            if (code == 0) code = keycode_by_position(m_display, "AB04").value_or(0);
            if (code == 0)
                return std::unexpected(std::string("the keyboard layout has no key for \"v\" and no key AB04"));
            break;
        }
        cached = code;
        return code;
    }

    Display* m_display;
    std::array<std::optional<KeyCode>, 2> m_keycodes;
};

}  // namespace

std::expected<KeySimulator, std::string> open_x11_key_simulator() {
    const char* name = XDisplayName(nullptr);
    return open_x11_key_simulator(name ? name : "");
}

std::expected<KeySimulator, std::string> open_x11_key_simulator(std::string_view display_name) {
    std::string name(display_name);
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return std::unexpected(fmt::format("key simulator: cannot open the X display \"{}\"", name));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return std::unexpected(fmt::format("key simulator: the X display \"{}\" has no XTest extension", name));
    }
    return KeySimulator(std::make_unique<XTestInjector>(display));
}

}  // namespace tamberlo::commands
