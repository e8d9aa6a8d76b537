/*
 * Asks a window's owner to close it, over an X connection opened just for this message.
 */
#include "tests/live/wm_close.h"

#include <X11/Xlib.h>

namespace live {

bool close_as_window_manager(const std::string& display, unsigned long window) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the client that created the window.
    const Status sent = XSendEvent(x, window, False, NoEventMask, &e);
    // A bad window id surfaces here, through Xlib's error handler, not in `sent`.
    XSync(x, False);
    XCloseDisplay(x);
    return sent != 0;
}

}  // namespace live
