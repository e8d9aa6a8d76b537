// Drawing a checked BMP picture into the frame: plain palette rows, plain direct-colour rows and
// run-length streams. Internal to the graphics library.
#pragma once

#include "gui/bmp_picture.h"

namespace gui_detail {

// Draws `bmp`, which Bmp_check accepted, with its first file row at its frame row.
void Bmp_draw(const Bmp_picture& bmp);

}  // namespace gui_detail
