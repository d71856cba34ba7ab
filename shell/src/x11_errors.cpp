// X errors caused by windows that another client destroyed under the app.
//
// An X client may destroy any window (`xdotool windowclose`). GDK and WebKit keep issuing requests on
// it until GDK has handled the DestroyNotify: the monitor lookup's XGetGeometry, the frame paint's
// XCreatePixmap and XCopyArea, the RGBA window's XRenderFreePicture. GDK's own handler ends the process
// on any such error (exit 1), so the app never gets to its orderly exit or to recreating the window.
// These errors are dropped here; every other one goes to GDK's handler, traps included.
#include "app_impl.hpp"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>

namespace shell {

namespace {

constexpr int kRenderBadPicture = 1;   // the RENDER extension's error number for a picture id
constexpr int kRenderFreePicture = 7;  // and its request number for freeing one

XErrorHandler gdk_handler = nullptr;
std::atomic<int> render_opcode{-1};
std::atomic<int> render_first_error{-1};

// A window of ours that the server no longer knows. GDK's table lookup makes no X request, which an
// error handler must not do.
bool is_our_window(Display* display, XID id) {
    auto* gdk_display = gdk_x11_lookup_xdisplay(display);
    return gdk_display && gdk_x11_window_lookup_for_display(gdk_display, id) != nullptr;
}

int on_x_error(Display* display, XErrorEvent* error) {
    const int code = error->error_code;
    if ((code == BadWindow || code == BadDrawable) && is_our_window(display, error->resourceid)) return 0;
    // Freeing a picture that is gone already: the server freed it with its window.
    const int first = render_first_error.load();
    if (first >= 0 && code == first + kRenderBadPicture && error->request_code == render_opcode.load() &&
        error->minor_code == kRenderFreePicture)
        return 0;
    return gdk_handler ? gdk_handler(display, error) : 0;
}

}  // namespace

void install_x_error_handler() {
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    int opcode = 0, first_event = 0, first_error = 0;
    if (XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "RENDER", &opcode, &first_event, &first_error)) {
        render_opcode = opcode;
        render_first_error = first_error;
    }
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    // Building a second app in one process (tests) must not chain the handler to itself.
    if (previous != on_x_error) gdk_handler = previous;
}

}  // namespace shell
