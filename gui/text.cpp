// Text: ASCII glyphs from the 16- and 24-pixel fonts and GB2312 pairs from the Chinese font,
// every pixel through Gui_set_pix.
#include <cstdio>

#include "gui/lcd_gui.h"

namespace {

// Bytes in one glyph row: the row is padded to whole bytes.
inline int Glyph_row_bytes(uint16_t width) {
    return width / 8 + (width % 8 != 0 ? 1 : 0);
}

// Draws one glyph cell with its top-left pixel at (x, y), every pixel through Gui_set_pix. A set
// bit is drawn in fg_color; a clear bit in bg_color, unless bg_color is 0xFFFF, which leaves the
// pixel as it was. A null glyph is a blank cell: all bits clear.
void Draw_glyph(const uint8_t* glyph, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                uint16_t fg_color, uint16_t bg_color) {
    const int row_bytes = Glyph_row_bytes(width);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = glyph != nullptr ? glyph + r * row_bytes : nullptr;
        for (int c = 0; c < width; ++c) {
            const bool ink = row != nullptr && (row[c / 8] & (0x80 >> (c % 8))) != 0;
            const auto px = static_cast<uint16_t>(x + c);
            const auto py = static_cast<uint16_t>(y + r);
            if (ink) {
                Gui_set_pix(px, py, fg_color);
            } else if (bg_color != 0xFFFF) {
                Gui_set_pix(px, py, bg_color);
            }
        }
    }
}

// Pen moves shared by the ASCII and Chinese strings: to the start column one line down when the
// cell would pass the right edge, then back to the start row one cell right when it would pass
// the bottom edge. A cell that ends exactly at an edge fits.
void Wrap_pen(uint16_t& px, uint16_t& py, uint16_t x0, uint16_t y0, const Font* font) {
    if (px + font->width > Image.width) {
        px = x0;
        py = static_cast<uint16_t>(py + font->height);
    }
    if (py + font->height > Image.height) {
        py = y0;
        px = static_cast<uint16_t>(px + font->width);
    }
}

}  // namespace

// Codes outside 0x20..0x7E have no glyph: their cell is blank (background only).
void Gui_draw_char(uint16_t x, uint16_t y, uint8_t ch, const Font* font, uint16_t fg_color,
                   uint16_t bg_color) {
    if (x >= Image.width || y >= Image.height) {
        std::puts("ERR:draw char point out of screen area!\r");
        return;
    }
    const uint8_t* glyph = nullptr;
    if (ch >= kAsciiFirst && ch <= kAsciiLast) {
        glyph = font->table + (ch - kAsciiFirst) * font->height * Glyph_row_bytes(font->width);
    }
    Draw_glyph(glyph, x, y, font->width, font->height, fg_color, bg_color);
}

void Gui_draw_str(uint16_t x, uint16_t y, const char* text, const Font* font, uint16_t fg_color,
                  uint16_t bg_color) {
    uint16_t px = x;
    uint16_t py = y;
    for (const char* p = text; *p != '\0'; ++p) {
        Wrap_pen(px, py, x, y, font);
        Gui_draw_char(px, py, static_cast<uint8_t>(*p), font, fg_color, bg_color);
        px = static_cast<uint16_t>(px + font->width);
    }
}

// The text is taken two bytes at a time. A pair the table does not hold leaves its cell
// untouched and skips the wrap tests; a last single byte before the NUL ends the text.
void Gui_draw_str_cn(uint16_t x, uint16_t y, const char* text, const Font* font, uint16_t fg_color,
                     uint16_t bg_color) {
    std::printf("draw chinese:%s\r\n", text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    uint16_t px = x;
    uint16_t py = y;
    for (size_t i = 0; bytes[i] != 0 && bytes[i + 1] != 0; i += 2) {
        for (int k = 0; k < font->count; ++k) {
            const uint8_t* entry = font->table + k * kCnEntryBytes;
            if (entry[0] == bytes[i] && entry[1] == bytes[i + 1]) {
                Wrap_pen(px, py, x, y, font);
                Draw_glyph(entry + 2, px, py, font->width, font->height, fg_color, bg_color);
                break;
            }
        }
        px = static_cast<uint16_t>(px + font->width);
    }
}
