// The frame buffer and its pixels: the frame's geometry, one pixel, a thick point, clearing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/frame_store.h"
#include "gui/lcd_gui.h"

using gui_detail::On_panel;
using gui_detail::Panel_at;
using gui_detail::Panel_point;
using gui_detail::Store_pixel;

Image_t Image;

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
    const Panel_point p = Panel_at(x, y);
    if (!On_panel(p)) {
        // A position left of or above the panel shows as the 16-bit value it wraps to.
        std::printf("exceed screen area x:%d y:%d\r\n", static_cast<uint16_t>(p.column),
                    static_cast<uint16_t>(p.row));
        return;
    }
    Store_pixel(gui_detail::Store_word(p), color);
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
    // Exactly the words Gui_set_pix would write for every pixel of the logical frame, without its
    // messages. Under every rotation the logical frame covers one rectangle of panel columns and
    // rows, the one between the panel positions of its first and last pixels; the part of it off
    // the panel is a part Gui_set_pix refuses, and is left out. Rows are filled directly.
    if (Image.width == 0 || Image.height == 0) {
        return;
    }
    const Panel_point a = Panel_at(0, 0);
    const Panel_point b = Panel_at(Image.width - 1, Image.height - 1);
    const int columns_from = std::max(std::min(a.column, b.column), 0);
    const int columns_to = std::min(std::max(a.column, b.column) + 1, kPanelSide);
    const int rows_from = std::max(std::min(a.row, b.row), 0);
    const int rows_to = std::min(std::max(a.row, b.row) + 1, kPanelSide);
    if (columns_to <= columns_from || rows_to <= rows_from) {
        return;
    }
    uint16_t word = 0;
    Store_pixel(&word, color);
    // One row word by word, the others copied from it.
    uint16_t* first = &Image.buffer[rows_from * kPanelSide];
    std::fill(first + columns_from, first + columns_to, word);
    const auto row_bytes = sizeof(uint16_t) * static_cast<std::size_t>(columns_to - columns_from);
    for (int row = rows_from + 1; row < rows_to; ++row) {
        std::memcpy(&Image.buffer[row * kPanelSide + columns_from], first + columns_from,
                    row_bytes);
    }
}
