// What a window manager does when the user closes a window (apart from the gtest sources: Xlib's
// macros clash with them).
#pragma once

#include <string>

namespace live {

// Sends `window` on `display` the WM_DELETE_WINDOW message; false if it could not be sent.
bool close_as_window_manager(const std::string& display, unsigned long window);

}  // namespace live
