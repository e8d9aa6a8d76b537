// The graphics library: one global frame buffer and everything drawn into it.
//
// Drawing never touches the panel: the application sends the finished frame with Display(&Image).
// Gui_set_pix, text and pictures take 0-based pixel coordinates; Gui_draw_point and every shape
// take 1-based coordinates, a point of size n covering the n x n pixels from (x - 1, y - 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/fonts.h"

inline constexpr int kImageWords = 0x8000;  // the pixel store, in 16-bit words
inline constexpr int kPanelSide = 128;      // row stride of the store and the panel's side

// The frame buffer record. The pixel store comes first: the record's address is the address of
// pixel (0, 0), which Display relies on. Each word holds an RGB565 colour in panel byte order:
// the colour's high byte at the lower address, whatever the CPU's byte order.
struct Image_t {
    uint16_t buffer[kImageWords];
    uint16_t width;   // logical width, after the exchange for rotations 1 and 3
    uint16_t height;  // logical height, after the same exchange
    uint16_t
        rotate;  // 0 upright, 1 quarter turn clockwise, 2 half turn, 3 quarter turn anticlockwise
    uint16_t color;  // the colour word given to Image_Init; nothing reads it
};

extern Image_t Image;

// RGB565 colours used by the demo.
inline constexpr uint16_t WHITE = 0xFFFF;
inline constexpr uint16_t BLACK = 0x0000;
inline constexpr uint16_t RED = 0xF800;
inline constexpr uint16_t GREEN = 0x07E0;
inline constexpr uint16_t BLUE = 0x001F;
inline constexpr uint16_t YELLOW = 0xFFE0;

// Shape codes.
inline constexpr int32_t LINE_SOLID = 0;
inline constexpr int32_t LINE_DOTTED = 1;
inline constexpr int32_t FILL_EMPTY = 0;
inline constexpr int32_t FILL_FULL = 1;

// Frame buffer and pixels.
void Image_Init(uint16_t width, uint16_t height, uint16_t rotate, uint16_t color);
void Gui_set_pix(uint16_t x, uint16_t y, uint16_t color);
void Gui_draw_point(uint16_t x, uint16_t y, uint16_t color, uint16_t size);
void Gui_Clear(uint16_t color);

// Lines, rectangles and circles.
void Gui_line(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
              uint16_t line_width, int32_t style);
void Gui_draw_line(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
                   uint16_t line_width, int32_t style);
void Gui_draw_rectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
                        uint16_t line_width, int32_t fill);
void Gui_draw_circle(uint16_t x, uint16_t y, uint16_t radius, uint16_t color, uint16_t line_width,
                     int32_t fill);

// Text. A bg_color of 0xFFFF means no background: only ink pixels are written.
void Gui_draw_char(uint16_t x, uint16_t y, uint8_t ch, const Font* font, uint16_t fg_color,
                   uint16_t bg_color);
void Gui_draw_str(uint16_t x, uint16_t y, const char* text, const Font* font, uint16_t fg_color,
                  uint16_t bg_color);
void Gui_draw_str_cn(uint16_t x, uint16_t y, const char* text, const Font* font, uint16_t fg_color,
                     uint16_t bg_color);

// BMP pictures: 0 drawn, -1 refused (with a line on standard output saying why).
int Gui_show_bmp(const char* path);
// The same for a BMP file already in memory (`size` bytes at `data`), without the two lines about
// opening a file; for fuzzing and for pictures built in memory.
int Gui_show_bmp_memory(const uint8_t* data, size_t size);
