// Bitmap fonts of the graphics library.
//
// A glyph is `height` rows, top row first; each row is padded to whole bytes, the most significant
// bit of a byte being the leftmost pixel; a set bit is ink. The padding bits are 0.
#pragma once

#include <cstdint>

struct Font {
    const uint8_t* table;  // glyph table
    uint16_t count;        // entries of a Chinese glyph table; 0 for the ASCII fonts
    uint16_t width;        // cell width in pixels
    uint16_t height;       // cell height in pixels
};

// ASCII fonts: 95 glyphs back to back, 0x20 (space) to 0x7E ('~') in code order.
inline constexpr int kAsciiFirst = 0x20;
inline constexpr int kAsciiLast = 0x7E;
inline constexpr int kAsciiGlyphs = kAsciiLast - kAsciiFirst + 1;

extern const uint8_t Font16_Table[kAsciiGlyphs * 16 * 2];  // 11 x 16 cells, 2 bytes a row
extern const uint8_t Font24_Table[kAsciiGlyphs * 24 * 3];  // 17 x 24 cells, 3 bytes a row
extern const Font Font16;
extern const Font Font24;

// Chinese glyphs: the GB2312 code (lead byte first) and a 24 x 24 bitmap, 74 bytes an entry.
struct CN_Glyph {
    uint8_t code[2];
    uint8_t bitmap[72];
};
static_assert(sizeof(CN_Glyph) == 74, "a Chinese glyph entry is 74 bytes");

inline constexpr int kCnGlyphs = 6;
inline constexpr int kCnEntryBytes = 74;
extern const CN_Glyph CN_GB_24[kCnGlyphs];
extern const Font CN_Font24;
