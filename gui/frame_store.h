// The graphics library's one view of the pixel store, shared by its sections: where a logical
// pixel lies on the panel under the frame's rotation, a pixel word read and written in panel byte
// order, and an RGB565 colour widened to 8 bits a channel. Internal to the library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "gui/lcd_gui.h"

namespace gui_detail {

inline constexpr int kPanelLast = kPanelSide - 1;  // the panel's last column and row

// A panel position: column and row, (0, 0) at the panel's top-left. A logical pixel that maps off
// the panel gets a column or row outside 0 .. 127, negative ones included.
struct Panel_point {
    int column = 0;
    int row = 0;
};

// The panel position of logical pixel (x, y) under the frame's rotation: 0 upright, 1 a quarter
// turn clockwise, 2 a half turn, 3 a quarter turn anticlockwise; any other code is taken as 0.
inline Panel_point Panel_at(int x, int y) {
    switch (Image.rotate) {
        case 1:
            return {kPanelLast - y, x};
        case 2:
            return {kPanelLast - x, kPanelLast - y};
        case 3:
            return {y, kPanelLast - x};
        default:
            return {x, y};
    }
}

inline bool On_panel(Panel_point p) {
    return p.column >= 0 && p.column < kPanelSide && p.row >= 0 && p.row < kPanelSide;
}

// The store word of a position on the panel.
inline uint16_t* Store_word(Panel_point p) {
    return &Image.buffer[p.row * kPanelSide + p.column];
}

// Where the pixels 0 .. count - 1 of logical row y lie in the store, when Gui_set_pix would write
// every one of them: pixel x is word first + x * step of the store. Under each rotation a row is a
// straight run of words: along a panel row (step 1 or -1) or down or up a panel column (step 128
// or -128). `first` is -1 when some pixel of the row is one Gui_set_pix refuses.
struct Row_run {
    int first = -1;
    int step = 0;
};

inline Row_run Frame_row_run(int y, int count) {
    if (count <= 0 || count > Image.width || y < 0 || y >= Image.height) {
        return {};
    }
    // The map is linear in x: when both ends are on the panel, so is every pixel between them.
    const Panel_point start = Panel_at(0, y);
    const Panel_point end = Panel_at(count - 1, y);
    if (!On_panel(start) || !On_panel(end)) {
        return {};
    }
    const Panel_point next = Panel_at(1, y);
    return {start.row * kPanelSide + start.column,
            (next.row - start.row) * kPanelSide + (next.column - start.column)};
}

// An RGB565 colour as the word that holds it in panel byte order, the high byte at the lower
// address, and back: the two bytes exchanged on a little-endian CPU, as they are on a big-endian
// one.
inline uint16_t Panel_order(uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<uint16_t>((value >> 8) | (value << 8));
    } else {
        return value;
    }
}

inline void Store_pixel(uint16_t* word, uint16_t color) {
    *word = Panel_order(color);
}

// The RGB565 colour a pixel word holds.
inline uint16_t Load_pixel(const uint16_t* word) {
    return Panel_order(*word);
}

// The colour the frame holds at logical (x, y); 0 where (x, y) maps off the panel.
inline uint16_t Frame_color(int x, int y) {
    const Panel_point p = Panel_at(x, y);
    return On_panel(p) ? Load_pixel(Store_word(p)) : 0;
}

// 8-bit channels to RGB565, the low bits dropped.
inline uint16_t Rgb565(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// An RGB565 colour as 8 bits a channel, each field's top bits repeated into the low ones, so that
// 0x1F and 0x3F become 255.
struct Rgb888 {
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
};

inline Rgb888 Widen_rgb565(uint16_t color) {
    const uint32_t r5 = color >> 11;
    const uint32_t g6 = (color >> 5) & 0x3F;
    const uint32_t b5 = color & 0x1F;
    return {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)};
}

}  // namespace gui_detail
