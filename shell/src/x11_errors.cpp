// X errors caused by windows that another client destroyed under the app.
//
// An X client may destroy any window (`xdotool windowclose`). GDK and WebKit keep issuing requests on
// it until GDK has handled the DestroyNotify (the monitor lookup's XGetGeometry, the frame paint's
// XCreatePixmap and XCopyArea, the RGBA window's XRenderFreePicture), and the errors of requests queued
// before come back even after. GDK ends the process on any error it did not trap (exit 1), so the app
// would never get to its orderly exit or to recreating the window.
//
// These errors are dropped where Xlib turns the wire error into an event, before any error handler: GDK
// installs its own handler for as long as one of its traps is pushed, and an error of an earlier request
// that arrives then is not the trap's, so a handler of ours set with XSetErrorHandler would be passed by.
// Every other error goes on as before, to GDK's handler and its traps.
#include "app_impl.hpp"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace shell {

namespace {

constexpr int kRenderBadPicture = 1;   // the RENDER extension's error number for a picture id
constexpr int kRenderFreePicture = 7;  // and its request number for freeing one

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// The last windows of ours whose DestroyNotify came: GDK drops a window from its table as it handles that
// event, while errors of requests made on it before may still be on their way. Xlib allocates window ids
// afresh rather than reusing them, so a destroyed id does not come back as another window of ours.
class DestroyedWindows {
public:
    void add(XID id) {
        std::lock_guard lock(m_mutex);
        m_ids[m_next] = id;
        m_next = (m_next + 1) % m_ids.size();
    }
    bool contains(XID id) const {
        std::lock_guard lock(m_mutex);
        return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
    }

private:
    mutable std::mutex m_mutex;
    std::array<XID, 64> m_ids{};
    std::size_t m_next = 0;
};

DestroyedWindows destroyed_windows;

// Written once at start-up, before the first error can come.
int render_opcode = -1;
int render_bad_picture = -1;
std::array<WireToError, 256> previous_conversion{};

// Sees every X event before GDK does.
GdkFilterReturn note_destroyed_window(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<XEvent*>(native);
    if (event->type == DestroyNotify && event->xdestroywindow.window != None)
        destroyed_windows.add(event->xdestroywindow.window);
    return GDK_FILTER_CONTINUE;
}

// A window of ours that the server no longer knows, still in GDK's table or just dropped from it. The
// lookups make no X request, which nothing on Xlib's error path may do.
bool is_our_window(Display* display, XID id) {
    if (id == None) return false;
    if (destroyed_windows.contains(id)) return true;
    auto* gdk_display = gdk_x11_lookup_xdisplay(display);
    return gdk_display && gdk_x11_window_lookup_for_display(gdk_display, id) != nullptr;
}

bool is_dropped(Display* display, const XErrorEvent& error) {
    const int code = error.error_code;
    if (code == BadWindow || code == BadDrawable) return is_our_window(display, error.resourceid);
    // Freeing a picture that is gone already: the server freed it with its window.
    return code == render_bad_picture && error.request_code == render_opcode && error.minor_code == kRenderFreePicture;
}

// False drops the error: no handler sees it.
Bool convert_error(Display* display, XErrorEvent* error, xError* wire) {
    if (is_dropped(display, *error)) return False;
    auto previous = previous_conversion[error->error_code & 0xff];
    return previous ? previous(display, error, wire) : True;
}

void take_error(Display* display, int code) {
    auto previous = XESetWireToError(display, code, convert_error);
    // Building a second app in one process (tests) must not chain the conversion to itself.
    if (previous != convert_error) previous_conversion[code & 0xff] = previous;
}

}  // namespace

void install_x_error_handler() {
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    static std::once_flag filter_added;
    std::call_once(filter_added, [] { gdk_window_add_filter(nullptr, note_destroyed_window, nullptr); });
    int opcode = 0, first_event = 0, first_error = 0;
    if (XQueryExtension(xdisplay, "RENDER", &opcode, &first_event, &first_error)) {
        render_opcode = opcode;
        render_bad_picture = first_error + kRenderBadPicture;
        take_error(xdisplay, render_bad_picture);
    }
    take_error(xdisplay, BadWindow);
    take_error(xdisplay, BadDrawable);
}

}  // namespace shell
