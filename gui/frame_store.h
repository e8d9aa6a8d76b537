// The graphics library's one view of the pixel store, shared by its sections: where a logical
// pixel lies on the panel under the frame's rotation, a pixel word read and written in panel byte
// order, and an RGB565 colour widened to 8 bits a channel. Internal to the library.
#pragma once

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

// Stores an RGB565 colour into a pixel word in panel byte order: high byte at the lower address.
inline void Store_pixel(uint16_t* word, uint16_t color) {
    auto* bytes = reinterpret_cast<uint8_t*>(word);
    bytes[0] = static_cast<uint8_t>(color >> 8);
    bytes[1] = static_cast<uint8_t>(color & 0xFF);
}

// The RGB565 colour a pixel word holds in panel byte order.
inline uint16_t Load_pixel(const uint16_t* word) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(word);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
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
