// HAT_DISPLAY=page: the board on the web page that runs the program (the WebAssembly build). The
// page (index.html, page.js) sets the setting; this front-end draws the window's picture onto the
// page's canvas and takes the page's keys, pointer presses and buttons.
#pragma once

#include <memory>

#include "virtual_hat/frontends/frontend.h"

namespace vhat {

// The page's view at `zoom` (1..16); prints the key map on standard error.
std::unique_ptr<Frontend> make_page_view(int zoom);

}  // namespace vhat
