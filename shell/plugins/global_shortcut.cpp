#include "global_shortcut.hpp"

#include <shell/input_limits.hpp>
#include <shell/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib last: it defines macros (None, Bool, Status) that would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace shell::plugins {

namespace {

constexpr std::uint32_t kKnownModifiers = shortcut::kAlt | shortcut::kControl | shortcut::kShift | shortcut::kSuper;
constexpr int kLetterCount = 26;
constexpr int kFunctionKeyCount = 12;  // F13 .. F24

bool is_letter(std::uint8_t key) { return key >= shortcut::kKeyA && key < shortcut::kKeyA + kLetterCount; }
bool is_function_key(std::uint8_t key) { return key >= shortcut::kF13 && key < shortcut::kF13 + kFunctionKeyCount; }
bool is_known_key(std::uint8_t key) { return is_letter(key) || key == shortcut::kSpace || is_function_key(key); }

char letter_of(std::uint8_t key) { return static_cast<char>('A' + (key - shortcut::kKeyA)); }
int function_number_of(std::uint8_t key) { return 13 + (key - shortcut::kF13); }

// ---- texts -------------------------------------------------------------------------------------------

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::uint32_t> modifier_named(std::string_view word) {
    static constexpr std::pair<std::string_view, std::uint32_t> kNames[] = {
        {"Control", shortcut::kControl},   {"Ctrl", shortcut::kControl}, {"CommandOrControl", shortcut::kControl},
        {"CmdOrCtrl", shortcut::kControl}, {"Alt", shortcut::kAlt},      {"Shift", shortcut::kShift},
        {"Super", shortcut::kSuper},       {"Meta", shortcut::kSuper},   {"Command", shortcut::kSuper},
        {"Cmd", shortcut::kSuper},
    };
    for (auto [name, flag] : kNames)
        if (equals_ignoring_case(word, name)) return flag;
    return std::nullopt;
}

std::optional<std::uint8_t> key_named(std::string_view word) {
    if (word.size() == 1) {
        char c = ascii_lower(word[0]);
        if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(shortcut::kKeyA + (c - 'a'));
        return std::nullopt;
    }
    if (equals_ignoring_case(word, "Space")) return shortcut::kSpace;
    for (int i = 0; i < kFunctionKeyCount; ++i)
        if (equals_ignoring_case(word, fmt::format("F{}", 13 + i)))
            return static_cast<std::uint8_t>(shortcut::kF13 + i);
    return std::nullopt;
}

// ---- the X server --------------------------------------------------------------------------------------

// The four variants of one combination: without the lock modifiers, with Caps Lock, with Num Lock
// (Mod2), with both. A grab matches the modifier state exactly, so without them the shortcut would
// be dead whenever a lock is on.
constexpr std::array<unsigned int, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kLockModifiers = LockMask | Mod2Mask;
// The eight core modifiers; the state's higher bits carry mouse buttons and the XKB group.
constexpr unsigned int kCoreModifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The key at each letter's place on a QWERTY keyboard, by XKB key name: the fallback when the current
// layout has no such letter (a Cyrillic or Greek layout, say).
constexpr std::array<const char*, kLetterCount> kLetterPositions = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01",
};

unsigned int x_modifiers_of(std::uint32_t modifiers) {
    unsigned int mask = 0;
    if (modifiers & shortcut::kAlt) mask |= Mod1Mask;
    if (modifiers & shortcut::kControl) mask |= ControlMask;
    if (modifiers & shortcut::kShift) mask |= ShiftMask;
    if (modifiers & shortcut::kSuper) mask |= Mod4Mask;
    return mask;
}

KeyCode keycode_by_xkb_name(Display* display, const char* name) {
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, name, XkbKeyNameLength) == 0) {
                found = static_cast<KeyCode>(code);
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

KeyCode keycode_of(Display* display, std::uint8_t key) {
    if (is_letter(key)) {
        int index = key - shortcut::kKeyA;
        if (KeyCode code = XKeysymToKeycode(display, XK_a + index)) return code;
        return keycode_by_xkb_name(display, kLetterPositions[index]);
    }
    if (key == shortcut::kSpace) {
        if (KeyCode code = XKeysymToKeycode(display, XK_space)) return code;
        return keycode_by_xkb_name(display, "SPCE");
    }
    if (is_function_key(key)) {
        // The keysyms F13..F24 have no key in the usual keymaps; the physical keys have these names.
        auto name = fmt::format("FK{}", function_number_of(key));
        return keycode_by_xkb_name(display, name.c_str());
    }
    return 0;
}

struct Grab {
    KeyCode keycode = 0;
    unsigned int modifiers = 0;  // X modifier mask, lock modifiers excluded
};

void ungrab(GdkDisplay* display, const Grab& grab) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display);
    for (unsigned int lock : kLockVariants) XUngrabKey(x, grab.keycode, grab.modifiers | lock, root);
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// A grab taken by another client fails with BadAccess, and only once the server has answered: hence the
// trap and the round trip.
std::expected<void, std::string> grab(GdkDisplay* display, const Grab& grab, const Shortcut& shortcut) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display);
    for (unsigned int lock : kLockVariants)
        XGrabKey(x, grab.keycode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    int error = gdk_x11_display_error_trap_pop(display);
    if (error == 0) return {};
    // The variants that did succeed would keep the combination half alive; ungrabbing a variant that
    // another client holds leaves that client's grab alone.
    ungrab(display, grab);
    if (error == BadAccess)
        return std::unexpected(
            fmt::format("the shortcut {} is already taken by another program", to_accelerator(shortcut)));
    return std::unexpected(
        fmt::format("the shortcut {} could not be grabbed (X error {})", to_accelerator(shortcut), error));
}

// How long a keyboard capture lasts unless the page says otherwise, and at most: a page that records a
// combination and is then left alone must not keep every other program from its keys.
constexpr std::chrono::milliseconds kDefaultCaptureLimit{20'000};
constexpr std::chrono::milliseconds kLongestCaptureLimit{60'000};
constexpr guint kFocusWatchInterval = 50;  // ms

std::string grab_refusal(int status) {
    switch (status) {
    case AlreadyGrabbed: return "the keyboard could not be taken: another program holds it";
    case GrabNotViewable: return "the keyboard could not be taken: the window is not shown";
    case GrabFrozen: return "the keyboard could not be taken: another program froze it";
    default: return fmt::format("the keyboard could not be taken (X status {})", status);
    }
}

Json event_payload(const Shortcut& shortcut, ShortcutState state) {
    return Json{{"shortcut", to_accelerator(shortcut)},
                {"id", shortcut.id},
                {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}};
}

}  // namespace

// ---- texts ---------------------------------------------------------------------------------------------

std::string to_debug_string(const Shortcut& shortcut) {
    static constexpr std::pair<std::uint32_t, std::string_view> kFlags[] = {
        {shortcut::kAlt, "ALT"},
        {shortcut::kControl, "CONTROL"},
        {shortcut::kShift, "SHIFT"},
        {shortcut::kSuper, "SUPER"},
    };
    std::string modifiers;
    auto add = [&](std::string_view part) {
        if (!modifiers.empty()) modifiers += " | ";
        modifiers += part;
    };
    for (auto [flag, name] : kFlags)
        if (shortcut.modifiers & flag) add(name);
    if (auto unknown = shortcut.modifiers & ~kKnownModifiers) add(fmt::format("{:#x}", unknown));
    if (modifiers.empty()) modifiers = "(empty)";

    std::string key;
    if (is_letter(shortcut.key))
        key = fmt::format("Key{}", letter_of(shortcut.key));
    else if (shortcut.key == shortcut::kSpace)
        key = "Space";
    else if (is_function_key(shortcut.key))
        key = fmt::format("F{}", function_number_of(shortcut.key));
    else
        key = fmt::format("Unidentified({})", shortcut.key);
    return fmt::format("Hotkey {{ modifiers: {}, key: {}, id: {} }}", modifiers, key, shortcut.id);
}

std::string to_accelerator(const Shortcut& shortcut) {
    std::string text;
    static constexpr std::pair<std::uint32_t, std::string_view> kOrder[] = {
        {shortcut::kControl, "Control"},
        {shortcut::kAlt, "Alt"},
        {shortcut::kShift, "Shift"},
        {shortcut::kSuper, "Super"},
    };
    for (auto [flag, name] : kOrder) {
        if (shortcut.modifiers & flag) {
            text += name;
            text += '+';
        }
    }
    if (is_letter(shortcut.key))
        text += letter_of(shortcut.key);
    else if (shortcut.key == shortcut::kSpace)
        text += "Space";
    else if (is_function_key(shortcut.key))
        text += fmt::format("F{}", function_number_of(shortcut.key));
    else
        text += fmt::format("Unidentified({})", shortcut.key);
    return text;
}

std::expected<Shortcut, std::string> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        auto plus = text.find('+', start);
        words.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    for (auto word : words)
        if (word.empty()) return std::unexpected(fmt::format("invalid shortcut \"{}\"", quote_input(text)));

    std::uint32_t modifiers = 0;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        auto flag = modifier_named(words[i]);
        if (!flag)
            return std::unexpected(
                fmt::format("unknown modifier \"{}\" in shortcut \"{}\"", quote_input(words[i]), quote_input(text)));
        modifiers |= *flag;
    }
    auto key = key_named(words.back());
    if (!key)
        return std::unexpected(
            fmt::format("unsupported key \"{}\" in shortcut \"{}\"", quote_input(words.back()), quote_input(text)));
    return Shortcut::make(modifiers, *key);
}

// ---- the plug-in ---------------------------------------------------------------------------------------

// ---- key sequences of this program and keyboard captures --------------------------------------------

struct KeySequenceTurn::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool capturing = false;    // a capture runs
    int captures_waiting = 0;  // captures asked for and not started
    int running = 0;           // turns given and not ended
    // Any thread: called when the last turn ends while captures wait. Cleared when the plug-in ends.
    std::function<void()> on_sequences_over;
};

KeySequenceTurn& KeySequenceTurn::operator=(KeySequenceTurn&& other) noexcept {
    if (this != &other) {
        end();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void KeySequenceTurn::end() {
    if (!m_state) return;
    auto state = std::move(m_state);
    std::function<void()> wake;
    {
        std::lock_guard lock(state->mutex);
        --state->running;
        if (state->running == 0 && state->captures_waiting > 0) wake = state->on_sequences_over;
    }
    if (wake) wake();
}

struct GlobalShortcutPlugin::Impl {
    struct Registration {
        Shortcut shortcut;
        Grab grab;
        std::optional<std::string> window;  // the registering page's window; none for native callers
    };
    // A press waiting for its key to go up. Kept apart from the registrations so that a shortcut
    // unregistered while held still reports its release.
    struct Held {
        Shortcut shortcut;
        KeyCode keycode;
        std::optional<std::string> window;
    };

    // The keyboard taken for one window's page (see handle()).
    struct Capture {
        std::uint64_t id = 0;
        bool grabbed = false;  // false: another program holds the keyboard; the capture runs without it
        std::string window;
        GtkWidget* widget = nullptr;  // that window's GtkWindow
        ::Window toplevel = 0;        // its X window
        std::vector<gulong> signals;
        guint time_limit = 0;
        guint focus_watch = 0;
    };

    // A capture asked for and not started yet: it waits for the key sequences of this program under way
    // and for their key events to go by. Meanwhile its window hears no keys at all, so none of ours
    // reaches the page as the user's.
    struct WaitingCapture {
        std::string window;
        std::chrono::milliseconds limit;
        Responder responder;
        GtkWidget* widget = nullptr;  // a reference is held while waiting
        std::vector<gulong> signals;
    };

    ShortcutHandler handler;

    std::mutex app_mutex;
    std::optional<App> app;  // from initialize until on_exit; guarded by app_mutex

    // Event-loop thread only.
    GdkDisplay* display = nullptr;
    GdkWindow* root = nullptr;
    std::vector<Registration> registrations;
    std::vector<Held> held;
    std::optional<Capture> capture;
    std::vector<WaitingCapture> waiting;
    std::uint64_t last_capture_id = 0;
    guint drain_source = 0;  // the idle callback that starts the waiting captures

    // Shared with the turns handed out, which may outlive the plug-in.
    std::shared_ptr<KeySequenceTurn::State> turns = std::make_shared<KeySequenceTurn::State>();

    std::optional<App> current_app() {
        std::lock_guard lock(app_mutex);
        return app;
    }

    Registration* find(const Shortcut& shortcut) {
        auto it = std::find_if(registrations.begin(), registrations.end(),
                               [&](const Registration& r) { return r.shortcut == shortcut; });
        return it == registrations.end() ? nullptr : &*it;
    }

    std::expected<void, std::string> add(const Shortcut& shortcut, std::optional<std::string> window) {
        if (!root) return std::unexpected(std::string("the global-shortcut service is not running"));
        if (shortcut.modifiers & ~kKnownModifiers || !is_known_key(shortcut.key))
            return std::unexpected(fmt::format("unsupported shortcut {}", to_debug_string(shortcut)));
        // Grabbed on the root window, a key without modifiers would never reach any program again.
        if (shortcut.modifiers == 0)
            return std::unexpected(
                fmt::format("the shortcut {} has no modifier: the key alone would be taken from every program",
                            to_accelerator(shortcut)));
        if (find(shortcut))
            return std::unexpected(fmt::format("the shortcut {} is already registered", to_accelerator(shortcut)));
        Grab wanted{keycode_of(GDK_DISPLAY_XDISPLAY(display), shortcut.key), x_modifiers_of(shortcut.modifiers)};
        if (wanted.keycode == 0)
            return std::unexpected(
                fmt::format("the shortcut {} has no key on this keyboard", to_accelerator(shortcut)));
        if (auto grabbed = grab(display, wanted, shortcut); !grabbed) return std::unexpected(grabbed.error());
        registrations.push_back({shortcut, wanted, std::move(window)});
        return {};
    }

    // `window`: the page's window asking, or none for native callers, who may remove any registration.
    std::expected<void, std::string> remove(const Shortcut& shortcut, const std::optional<std::string>& window) {
        if (!root) return std::unexpected(std::string("the global-shortcut service is not running"));
        auto* registration = find(shortcut);
        if (!registration)
            return std::unexpected(fmt::format("the shortcut {} is not registered", to_accelerator(shortcut)));
        if (window && registration->window != window)
            return std::unexpected(
                fmt::format("the shortcut {} was not registered by this window", to_accelerator(shortcut)));
        ungrab(display, registration->grab);
        registrations.erase(registrations.begin() + (registration - registrations.data()));
        return {};
    }

    // Why the window cannot have the keyboard now, if it cannot; `widget` is set to its GtkWindow.
    std::optional<std::string> refusal_for(App& app, const std::string& label, GtkWidget*& widget) {
        if (!root) return std::string("the global-shortcut service is not running");
        if (capture && capture->window != label)
            return fmt::format("the keyboard is taken for the window \"{}\"", capture->window);
        auto window = app.window(label);
        widget = window ? static_cast<GtkWidget*>(window->native_window()) : nullptr;
        if (!widget || !gtk_widget_get_mapped(widget) || !gtk_widget_get_window(widget))
            return std::string("the keyboard could not be taken: the window is not shown");
        // Losing the focus ends a capture, so it starts with it; a page can take the keyboard only from the
        // window the user is working in.
        // While another program holds the keyboard GTK counts the window as inactive, though it has the X
        // focus: the capture then runs without the keyboard.
        if (!gtk_window_is_active(GTK_WINDOW(widget)) &&
            !x_focus_on(gdk_x11_window_get_xid(gtk_widget_get_window(widget))))
            return std::string("the keyboard could not be taken: the window does not have the focus");
        return std::nullopt;
    }

    // A page asks for the keyboard: the capture waits until no key sequence of ours is under way and the
    // keys already sent have been handled, then starts (start_waiting_captures).
    void request_capture(App& app, const std::string& label, std::chrono::milliseconds limit, Responder responder) {
        GtkWidget* widget = nullptr;
        if (auto refused = refusal_for(app, label, widget)) return responder.reject(*refused);
        auto swallow = +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; };
        WaitingCapture entry{label, limit, std::move(responder), GTK_WIDGET(g_object_ref(widget)), {}};
        entry.signals = {
            g_signal_connect(widget, "key-press-event", G_CALLBACK(swallow), nullptr),
            g_signal_connect(widget, "key-release-event", G_CALLBACK(swallow), nullptr),
        };
        waiting.push_back(std::move(entry));
        bool sequences_running = false;
        {
            std::lock_guard lock(turns->mutex);
            ++turns->captures_waiting;
            sequences_running = turns->running > 0;
        }
        // Otherwise the end of the last sequence schedules it.
        if (!sequences_running) schedule_waiting_captures();
    }

    void forget(WaitingCapture& entry) {
        for (gulong id : entry.signals) g_signal_handler_disconnect(entry.widget, id);
        g_object_unref(entry.widget);
        entry.signals.clear();
    }

    // Key events sent by this program reach GDK's connection once the server has taken them; a round trip
    // on it brings every one in, and an idle callback runs after GDK has dispatched them all (to a window
    // that swallows them).
    void schedule_waiting_captures() {
        if (drain_source || waiting.empty()) return;
        XSync(GDK_DISPLAY_XDISPLAY(display), False);
        drain_source = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->start_waiting_captures();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void start_waiting_captures() {
        drain_source = 0;
        auto owner = current_app();
        {
            std::lock_guard lock(turns->mutex);
            // A sequence under way since before the capture was asked for: its end schedules this again.
            if (turns->running > 0) return;
        }
        auto started = std::move(waiting);
        waiting.clear();
        for (auto& entry : started) {
            forget(entry);
            if (!owner) {
                entry.responder.reject("the global-shortcut service is not running");
            } else if (auto taken = take_keyboard(*owner, entry.window, entry.limit)) {
                entry.responder.resolve(*taken);
            } else {
                entry.responder.reject(taken.error());
            }
            std::lock_guard lock(turns->mutex);
            --turns->captures_waiting;
        }
        turns->changed.notify_all();
    }

    void drop_waiting(const std::optional<std::string_view>& window) {
        std::erase_if(waiting, [&](WaitingCapture& entry) {
            if (window && entry.window != *window) return false;
            forget(entry);
            std::lock_guard lock(turns->mutex);
            --turns->captures_waiting;
            return true;
        });
        turns->changed.notify_all();
    }

    std::expected<Json, std::string> take_keyboard(App& app, const std::string& label,
                                                   std::chrono::milliseconds limit) {
        GtkWidget* widget = nullptr;
        if (auto refused = refusal_for(app, label, widget)) return std::unexpected(*refused);
        GdkWindow* shown = gtk_widget_get_window(widget);
        // Taken again by the same page: the new capture replaces the old one, whose release is then stale.
        // The keyboard stays closed to key sequences meanwhile.
        end_capture(std::nullopt, false);

        // Owner events: the keys go to this program's windows as they would without the grab, and the
        // focused web view keeps receiving them.
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        const int status =
            XGrabKeyboard(x, gdk_x11_window_get_xid(shown), True, GrabModeAsync, GrabModeAsync, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored(display);
        // Another program holding the keyboard does not stop the recording: the page still hears the keys
        // that no other program holds, and this program's shortcuts stay quiet.
        const bool grabbed = status == GrabSuccess;
        if (!grabbed && status != AlreadyGrabbed && status != GrabFrozen) {
            std::lock_guard lock(turns->mutex);
            turns->capturing = false;
            turns->changed.notify_all();
            return std::unexpected(grab_refusal(status));
        }
        {
            std::lock_guard lock(turns->mutex);
            turns->capturing = true;
        }

        capture = Capture{++last_capture_id, grabbed, label, widget, gdk_x11_window_get_xid(shown), {}, 0, 0};
        auto on_unmap = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            static_cast<Impl*>(data)->release_keyboard("hidden");
            return FALSE;
        };
        auto on_destroy = +[](GtkWidget*, gpointer data) { static_cast<Impl*>(data)->release_keyboard(std::nullopt); };
        capture->signals = {
            g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmap), this),
            g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this),
        };
        // GTK keeps the window focused for as long as it holds the keyboard, whatever the window manager
        // does meanwhile, so the X focus itself is watched.
        capture->focus_watch = g_timeout_add(
            kFocusWatchInterval,
            +[](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                if (impl->capture_has_focus()) return G_SOURCE_CONTINUE;
                impl->capture->focus_watch = 0;  // this source ends with the return below
                impl->release_keyboard("focus-lost");
                return G_SOURCE_REMOVE;
            },
            this);
        capture->time_limit = g_timeout_add(
            static_cast<guint>(limit.count()),
            +[](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                impl->capture->time_limit = 0;  // this source ends with the return below
                impl->release_keyboard("time-limit");
                return G_SOURCE_REMOVE;
            },
            this);
        if (!grabbed)
            shell::log::info("shell::global_shortcut", "recording keys without the keyboard: {}", grab_refusal(status));
        return Json{{"id", capture->id}, {"grabbed", grabbed}};
    }

    // Whether the X focus is on the capture's window, or on the child window GDK gives the focus to.
    bool capture_has_focus() const { return x_focus_on(capture->toplevel); }

    bool x_focus_on(::Window toplevel) const {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        if (focus == toplevel) return true;
        if (focus == PointerRoot || focus == 0) return false;
        ::Window root_window = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        gdk_x11_display_error_trap_push(display);
        const bool known = XQueryTree(x, focus, &root_window, &parent, &children, &count) != 0;
        gdk_x11_display_error_trap_pop_ignored(display);
        if (children) XFree(children);
        return known && parent == toplevel;
    }

    // Lets the keyboard go. `reason`: why, for the window's page, when the page did not ask for it.
    void release_keyboard(std::optional<std::string_view> reason) { end_capture(reason, true); }

    // `reopen`: key sequences may run again (false only while a new capture takes this one's place).
    void end_capture(std::optional<std::string_view> reason, bool reopen) {
        if (!capture) return;
        Capture ended = std::move(*capture);
        capture.reset();
        for (gulong id : ended.signals) g_signal_handler_disconnect(ended.widget, id);
        if (ended.time_limit) g_source_remove(ended.time_limit);
        if (ended.focus_watch) g_source_remove(ended.focus_watch);
        if (ended.grabbed) {
            Display* x = GDK_DISPLAY_XDISPLAY(display);
            XUngrabKeyboard(x, CurrentTime);
            // Done before anyone hears of it: the next program to take the keyboard must find it free.
            XSync(x, False);
        }
        if (reopen) {
            std::lock_guard lock(turns->mutex);
            turns->capturing = false;
            turns->changed.notify_all();
        }
        if (!reason) return;
        if (auto owner = current_app())
            (void)owner->emit_to(ended.window, kKeyboardReleasedEvent, Json{{"id", ended.id}, {"reason", *reason}});
    }

    void remove_all() {
        for (const auto& registration : registrations) ungrab(display, registration.grab);
        registrations.clear();
        held.clear();
    }

    bool matches_registration(const XKeyEvent& key) const {
        unsigned int modifiers = key.state & kCoreModifiers & ~kLockModifiers;
        return std::any_of(registrations.begin(), registrations.end(), [&](const Registration& r) {
            return r.grab.keycode == key.keycode && r.grab.modifiers == modifiers;
        });
    }

    // True when the event belonged to a shortcut.
    bool on_key(const XKeyEvent& key) {
        std::vector<Held> fired;
        ShortcutState state;
        if (key.type == KeyPress) {
            state = ShortcutState::Pressed;
            unsigned int modifiers = key.state & kCoreModifiers & ~kLockModifiers;
            // While a page records a combination no shortcut fires, also when the keyboard could not be
            // taken and the press reached the shortcut's grab. Releases still go out: a press from before
            // the recording must not stay held.
            const bool quiet = capture.has_value();
            for (const auto& registration : registrations) {
                if (quiet) break;
                if (registration.grab.keycode != key.keycode || registration.grab.modifiers != modifiers) continue;
                Held press{registration.shortcut, registration.grab.keycode, registration.window};
                bool repeat = std::any_of(held.begin(), held.end(),
                                          [&](const Held& h) { return h.shortcut == registration.shortcut; });
                if (!repeat) held.push_back(press);
                fired.push_back(std::move(press));
            }
        } else {
            // By keycode alone: the user may let the modifiers go before the key.
            state = ShortcutState::Released;
            auto released = std::stable_partition(held.begin(), held.end(),
                                                  [&](const Held& h) { return h.keycode != key.keycode; });
            fired.assign(std::make_move_iterator(released), std::make_move_iterator(held.end()));
            held.erase(released, held.end());
        }
        if (fired.empty()) return key.type == KeyPress && capture && matches_registration(key);
        // The handler may register or unregister shortcuts: it runs after the lists were last touched.
        auto owner = current_app();
        if (!owner) return true;
        for (const auto& press : fired) {
            if (handler) handler(*owner, press.shortcut, state);
            if (press.window) (void)owner->emit_to(*press.window, kShortcutEvent, event_payload(press.shortcut, state));
        }
        return true;
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        return static_cast<Impl*>(data)->on_key(event->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }

    void stop_listening() {
        if (root) gdk_window_remove_filter(root, &Impl::filter, this);
        root = nullptr;
    }
};

GlobalShortcutPlugin::GlobalShortcutPlugin(ShortcutHandler handler) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
    {
        std::lock_guard lock(m_impl->turns->mutex);
        m_impl->turns->on_sequences_over = nullptr;
    }
    m_impl->stop_listening();
}

std::expected<void, std::string> GlobalShortcutPlugin::initialize(App& app) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::unexpected(std::string("global shortcuts need an X11 display"));
    if (!m_impl->root) {
        m_impl->display = display;
        // Grabbed keys are reported to the grab window, the root, so that is where they are read.
        m_impl->root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        gdk_window_add_filter(m_impl->root, &Impl::filter, m_impl.get());
    }
    {
        std::lock_guard lock(m_impl->turns->mutex);
        m_impl->turns->on_sequences_over = [impl = m_impl.get()] {
            if (auto owner = impl->current_app()) owner->post_to_main([impl] { impl->schedule_waiting_captures(); });
        };
    }
    std::lock_guard lock(m_impl->app_mutex);
    m_impl->app = app;
    return {};
}

void GlobalShortcutPlugin::handle(App& app, std::string_view operation, Invocation call) {
    if (operation == "capture_keyboard") {
        auto limit = kDefaultCaptureLimit;
        if (call.args.is_object() && call.args.contains("limitMs") && !call.args["limitMs"].is_null()) {
            const auto& value = call.args["limitMs"];
            if (!value.is_number() || value.get<double>() < 1)
                return call.responder.reject("global-shortcut|capture_keyboard: limitMs must be a positive number");
            limit = std::chrono::milliseconds(
                static_cast<long long>(std::min(value.get<double>(), double(kLongestCaptureLimit.count()))));
        }
        return m_impl->request_capture(app, call.window, limit, std::move(call.responder));
    }
    if (operation == "release_keyboard") {
        if (!call.args.is_object() || !call.args.contains("id") || !call.args["id"].is_number_unsigned())
            return call.responder.reject("global-shortcut|release_keyboard needs the capture's id");
        const auto id = call.args["id"].get<std::uint64_t>();
        const bool running = m_impl->capture && m_impl->capture->window == call.window && m_impl->capture->id == id;
        if (running) m_impl->release_keyboard(std::nullopt);
        return call.responder.resolve(running);
    }
    if (operation != "register" && operation != "unregister") {
        call.responder.reject("unknown operation global-shortcut|" + std::string(operation));
        return;
    }
    const auto& args = call.args;
    if (!args.is_object() || !args.contains("shortcut") || !args["shortcut"].is_string()) {
        call.responder.reject(fmt::format("global-shortcut|{} needs a shortcut text", operation));
        return;
    }
    auto shortcut = parse_accelerator(args["shortcut"].get_ref<const std::string&>());
    if (!shortcut) {
        call.responder.reject(shortcut.error());
        return;
    }
    auto done = operation == "register" ? m_impl->add(*shortcut, call.window) : m_impl->remove(*shortcut, call.window);
    if (!done)
        call.responder.reject(done.error());
    else
        call.responder.resolve(shortcut->id);
}

void GlobalShortcutPlugin::on_page_unloaded(App&, std::string_view window) {
    m_impl->drop_waiting(window);
    if (m_impl->capture && m_impl->capture->window == window) m_impl->release_keyboard(std::nullopt);
}

void GlobalShortcutPlugin::on_exit(App&) {
    {
        std::lock_guard lock(m_impl->turns->mutex);
        m_impl->turns->on_sequences_over = nullptr;
    }
    if (m_impl->root) {
        m_impl->drop_waiting(std::nullopt);
        if (m_impl->drain_source) g_source_remove(std::exchange(m_impl->drain_source, 0));
        m_impl->release_keyboard(std::nullopt);
        m_impl->remove_all();
        m_impl->stop_listening();
    }
    // The handle is let go here: kept, it would keep the application that owns this plug-in alive.
    std::lock_guard lock(m_impl->app_mutex);
    m_impl->app.reset();
}

std::expected<void, std::string> GlobalShortcutPlugin::register_shortcut(const Shortcut& shortcut) {
    auto app = m_impl->current_app();
    if (!app) return std::unexpected(std::string("the global-shortcut service is not running"));
    std::expected<void, std::string> result;
    app->run_on_main([&] { result = m_impl->add(shortcut, std::nullopt); });
    return result;
}

std::expected<void, std::string> GlobalShortcutPlugin::unregister_shortcut(const Shortcut& shortcut) {
    auto app = m_impl->current_app();
    if (!app) return std::unexpected(std::string("the global-shortcut service is not running"));
    std::expected<void, std::string> result;
    app->run_on_main([&] { result = m_impl->remove(shortcut, std::nullopt); });
    return result;
}

KeySequenceTurn GlobalShortcutPlugin::wait_for_key_sequence_turn() {
    auto& state = *m_impl->turns;
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return !state.capturing && state.captures_waiting == 0; });
    ++state.running;
    return KeySequenceTurn(m_impl->turns);
}

}  // namespace shell::plugins
