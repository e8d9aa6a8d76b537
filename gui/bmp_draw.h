// Drawing a checked BMP picture into the frame: plain palette rows, plain direct-colour rows and
// run-length streams. Internal to the graphics library.
#pragma once

#include "gui/bmp_picture.h"

namespace gui_detail {

// Draws `bmp`, which Bmp_check accepted, with its first file row at its frame row.
void Bmp_draw(const Bmp_picture& bmp);

// A row decoder: pixels x0 .. x0 + n - 1 of the file row at `row`, which lands on frame row y, as
// words in panel byte order at `words`. It reads no byte past pixel x0 + n - 1.
using Bmp_row_decoder = void (*)(const uint8_t* row, int x0, int n, int y, uint16_t* words);

// The 24-bit (blue, green, red) decoder that runs on every CPU, and the one the loader uses on
// this CPU: a faster one where the CPU has it, else the same. Both are here for the tests that
// hold them against each other.
void Bmp_decode_bgr_portable(const uint8_t* row, int x0, int n, int y, uint16_t* words);
Bmp_row_decoder Bmp_bgr_decoder();

}  // namespace gui_detail
