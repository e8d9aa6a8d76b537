// The lines the graphics library prints when it refuses to draw outside the frame, each with its
// "\r\n", `times` over where a call prints the same refusal again and again.
#pragma once

#include <string>

#include "tests/gui/frame_helpers.h"

namespace frame {

// A pixel that maps outside the logical frame or past the panel.
inline std::string Set_pix_refused(int times = 1) {
    return Lines("ERR:set_pix point out of screen area!", times);
}

// A point whose start is outside the frame, with the coordinates it was given.
inline std::string Point_refused(int x, int y) {
    return Lines("ERR:point out of screen area! x:" + std::to_string(x) +
                 " y:" + std::to_string(y));
}

inline std::string Line_refused() {
    return Lines("ERR:line point out of screen area!");
}

inline std::string Circle_refused() {
    return Lines("ERR:circle center point out of screen area!");
}

inline std::string Char_refused(int times = 1) {
    return Lines("ERR:draw char point out of screen area!", times);
}

}  // namespace frame
