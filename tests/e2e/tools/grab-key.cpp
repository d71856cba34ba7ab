// Holds one key combination on the X root window, as another program would, until it is killed.
//
//   grab-key COMBINATION        e.g. grab-key ctrl+shift+space
//   grab-key --keyboard         whether another program holds the whole keyboard: takes it and lets it go
//                               at once, then prints "free" (exit 0), or prints "taken" (exit 1)
//
// Modifiers: ctrl (control), shift, alt, super (win, meta), capslock (lock), numlock (mod2). The key,
// last: a keysym name ("space", "k"), f13..f24 (by their XKB key names FK13..FK24, which have no keysym
// in the usual keymaps) or a decimal keycode ("191"). Exactly the combination given is grabbed: add
// capslock or numlock to hold a lock variant. Prints "grabbed" on stdout once the X server has
// accepted the grab; exits 1 with a message when another client holds it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_error = 0;

int record_error(Display*, XErrorEvent* event) {
    g_error = event->error_code;
    return 0;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

KeyCode keycode_by_xkb_name(Display* display, const std::string& name) {
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code)
            if (std::strncmp(keyboard->names->keys[code].name, name.c_str(), XkbKeyNameLength) == 0) {
                found = static_cast<KeyCode>(code);
                break;
            }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

KeyCode keycode_of(Display* display, const std::string& word) {
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
        long code = std::strtol(word.c_str(), nullptr, 10);
        return code >= 8 && code <= 255 ? static_cast<KeyCode>(code) : 0;
    }
    std::string folded = lower(word);
    for (int number = 13; number <= 24; ++number)
        if (folded == "f" + std::to_string(number)) return keycode_by_xkb_name(display, "FK" + std::to_string(number));
    KeySym keysym = XStringToKeysym(word.c_str());
    if (keysym == NoSymbol) keysym = XStringToKeysym(folded.c_str());
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

bool modifier_of(const std::string& word, unsigned int& mask) {
    std::string w = lower(word);
    if (w == "ctrl" || w == "control")
        mask |= ControlMask;
    else if (w == "shift")
        mask |= ShiftMask;
    else if (w == "alt")
        mask |= Mod1Mask;
    else if (w == "super" || w == "win" || w == "meta")
        mask |= Mod4Mask;
    else if (w == "capslock" || w == "lock")
        mask |= LockMask;
    else if (w == "numlock" || w == "mod2")
        mask |= Mod2Mask;
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: grab-key COMBINATION (e.g. ctrl+shift+space) | grab-key --keyboard\n");
        return 2;
    }
    std::vector<std::string> words;
    std::string combination = argv[1];
    for (std::size_t start = 0;;) {
        auto plus = combination.find('+', start);
        words.push_back(combination.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "grab-key: cannot open the display\n");
        return 2;
    }
    if (combination == "--keyboard") {
        const int status =
            XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
        XCloseDisplay(display);
        std::printf(status == GrabSuccess ? "free\n" : "taken\n");
        return status == GrabSuccess ? 0 : 1;
    }
    unsigned int modifiers = 0;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (!modifier_of(words[i], modifiers)) {
            std::fprintf(stderr, "grab-key: unknown modifier \"%s\"\n", words[i].c_str());
            return 2;
        }
    }
    KeyCode keycode = keycode_of(display, words.back());
    if (keycode == 0) {
        std::fprintf(stderr, "grab-key: no key for \"%s\"\n", words.back().c_str());
        return 2;
    }

    XSetErrorHandler(record_error);
    XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (g_error != 0) {
        std::fprintf(stderr, "grab-key: %s is held by another client (X error %d)\n", argv[1], g_error);
        return 1;
    }
    std::printf("grabbed\n");
    std::fflush(stdout);
    // Reading the events keeps the connection served; the grab lasts until the process is killed.
    for (XEvent event;;) XNextEvent(display, &event);
}
