// The window view's entry point as a module of its own (libvhat_window.so): the run loads it, and
// with it SDL2 and the fifty-odd libraries SDL2 needs (X11, Wayland, sound), only when a window
// is asked for, so that a run without one starts without them.
#include <memory>
#include <string>

#include "virtual_hat/frontends/window/window.h"

// make_window_frontend, the result handed over as a plain pointer that the caller owns.
extern "C" __attribute__((visibility("default"))) vhat::Frontend* vhat_window_frontend(
    int zoom, std::string* error) {
    return vhat::make_window_frontend(zoom, *error).release();
}
