// The graphics library: frame buffer, pixels, shapes, text and BMP pictures.
#include "gui/lcd_gui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Image_t Image;

// ============================================================================================
// Frame buffer and pixels
// ============================================================================================

namespace {

// Stores an RGB565 colour into a pixel word in panel byte order: high byte at the lower address.
inline void Store_pixel(uint16_t* word, uint16_t color) {
    auto* bytes = reinterpret_cast<uint8_t*>(word);
    bytes[0] = static_cast<uint8_t>(color >> 8);
    bytes[1] = static_cast<uint8_t>(color & 0xFF);
}

}  // namespace

void Image_Init(uint16_t width, uint16_t height, uint16_t rotate, uint16_t color) {
    const bool exchanged = rotate == 1 || rotate == 3;
    const uint16_t logical_width = exchanged ? height : width;
    const uint16_t logical_height = exchanged ? width : height;
    // The store's rows are 128 words: a wider or taller frame would be drawn past it.
    if (width > kPanelSide || height > kPanelSide ||
        static_cast<uint32_t>(width) * height > kImageWords) {
        std::printf("ERR:image size %d*%d larger than %d*%d\r\n", width, height, kPanelSide,
                    kPanelSide);
        return;
    }
    Image.width = logical_width;
    Image.height = logical_height;
    Image.rotate = rotate;
    Image.color = color;
    std::printf("img w*h-%d*%d \r\n", Image.width, Image.height);
}

void Gui_set_pix(uint16_t x, uint16_t y, uint16_t color) {
    if (x >= Image.width || y >= Image.height) {
        std::puts("ERR:set_pix point out of screen area!\r");
        return;
    }
    constexpr uint16_t kLast = kPanelSide - 1;
    uint16_t column = x;
    uint16_t row = y;
    switch (Image.rotate) {
        case 1:
            column = static_cast<uint16_t>(kLast - y);
            row = x;
            break;
        case 2:
            column = static_cast<uint16_t>(kLast - x);
            row = static_cast<uint16_t>(kLast - y);
            break;
        case 3:
            column = y;
            row = static_cast<uint16_t>(kLast - x);
            break;
        default:
            break;
    }
    if (column >= kPanelSide || row >= kPanelSide) {
        std::printf("exceed screen area x:%d y:%d\r\n", column, row);
        return;
    }
    Store_pixel(&Image.buffer[row * kPanelSide + column], color);
}

void Gui_draw_point(uint16_t x, uint16_t y, uint16_t color, uint16_t size) {
    if (x > Image.width || y > Image.height) {
        std::printf("ERR:point out of screen area! x:%d y:%d\r\n", x, y);
        return;
    }
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            if (x + i > Image.width || y + j > Image.height) {
                continue;
            }
            Gui_set_pix(static_cast<uint16_t>(x + i - 1), static_cast<uint16_t>(y + j - 1), color);
        }
    }
}

void Gui_Clear(uint16_t color) {
    // Exactly the words Gui_set_pix would write for every pixel of the logical frame.
    for (uint16_t y = 0; y < Image.height; ++y) {
        for (uint16_t x = 0; x < Image.width; ++x) {
            Gui_set_pix(x, y, color);
        }
    }
}

// ============================================================================================
// Lines, rectangles and circles
// ============================================================================================

void Gui_line(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}
void Gui_draw_line(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}
void Gui_draw_rectangle(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}
void Gui_draw_circle(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}

// ============================================================================================
// Text
// ============================================================================================

void Gui_draw_char(uint16_t, uint16_t, uint8_t, const Font*, uint16_t, uint16_t) {}
void Gui_draw_str(uint16_t, uint16_t, const char*, const Font*, uint16_t, uint16_t) {}
void Gui_draw_str_cn(uint16_t, uint16_t, const char*, const Font*, uint16_t, uint16_t) {}

// ============================================================================================
// BMP pictures
// ============================================================================================

int Gui_show_bmp(const char*) { return -1; }
