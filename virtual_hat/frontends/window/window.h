// HAT_DISPLAY=window: the board in a window (SDL2), with the keyboard and the mouse on its keys.
// Built only where SDL2 is found (HAT_HAVE_SDL2).
#pragma once

#include <memory>
#include <string>

#include "virtual_hat/frontends/frontend.h"

namespace vhat {

// Opens the window at `zoom` (1..16; 0: the largest that fits the screen's usable area) and
// prints the key map on standard error. nullptr, with `error` saying why, when no window can be
// opened (no display, say).
std::unique_ptr<Frontend> make_window_frontend(int zoom, std::string& error);

}  // namespace vhat
