// The graphics library: frame buffer, pixels, shapes, text and BMP pictures.
#include "gui/lcd_gui.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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
    // Exactly the words Gui_set_pix would write for every pixel of the logical frame, without its
    // messages. Under every rotation the logical frame covers one rectangle of panel columns and
    // rows, anchored at the panel's edges: rows are filled directly.
    const int width = Image.width;
    const int height = Image.height;
    int columns_from = 0;
    int columns = width;  // panel columns covered by the logical x (rotations 0, 2) or y (1, 3)
    int rows_from = 0;
    int rows = height;
    switch (Image.rotate) {
        case 1:  // column 127 - y, row x
            columns = height;
            columns_from = kPanelSide - std::min(columns, kPanelSide);
            rows = width;
            break;
        case 2:  // column 127 - x, row 127 - y
            columns_from = kPanelSide - std::min(columns, kPanelSide);
            rows_from = kPanelSide - std::min(rows, kPanelSide);
            break;
        case 3:  // column y, row 127 - x
            columns = height;
            rows = width;
            rows_from = kPanelSide - std::min(rows, kPanelSide);
            break;
        default:
            break;
    }
    // A logical coordinate that maps past the panel is one Gui_set_pix refuses: leave it out.
    const int columns_to = std::min(columns_from + columns, kPanelSide);
    const int rows_to = std::min(rows_from + rows, kPanelSide);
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

// ============================================================================================
// Lines, rectangles and circles
// ============================================================================================

namespace {

bool Outside_frame(uint16_t x, uint16_t y) {
    return x > Image.width || y > Image.height;
}

}  // namespace

void Gui_line(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
              uint16_t line_width, int32_t style) {
    if (Outside_frame(x1, y1) || Outside_frame(x2, y2)) {
        std::puts("ERR:line point out of screen area!\r");
        return;
    }
    // Axis-parallel dots sit on the multiples of 3 of the coordinate itself, so they do not depend
    // on which end comes first. Any style but dotted draws solid.
    const bool dotted = style == LINE_DOTTED;
    if (x1 == x2) {
        const int to = std::max(y1, y2);
        for (int v = std::min(y1, y2); v <= to; ++v) {
            if (!dotted || v % 3 == 0) {
                Gui_draw_point(x1, static_cast<uint16_t>(v), color, line_width);
            }
        }
        return;
    }
    if (y1 == y2) {
        const int to = std::max(x1, x2);
        for (int v = std::min(x1, x2); v <= to; ++v) {
            if (!dotted || v % 3 == 0) {
                Gui_draw_point(static_cast<uint16_t>(v), y1, color, line_width);
            }
        }
        return;
    }
    // One point per column from the left end; the row is truncated, so a steep line shows gaps and
    // may end a row short of its far end.
    const double slope = static_cast<double>(y2 - y1) / static_cast<double>(x2 - x1);
    const int xs = x1 < x2 ? x1 : x2;
    const int ys = x1 < x2 ? y1 : y2;
    const int xe = x1 < x2 ? x2 : x1;
    for (int i = 0; xs + i <= xe; ++i) {
        if (dotted && i % 3 != 0) {
            continue;
        }
        // Product and sum as two roundings: a fused multiply-add moves some rows by one.
        const double rise = i * slope;
        const double row = ys + rise;
        const int truncated = row < 0 ? 0 : static_cast<int>(row);
        Gui_draw_point(static_cast<uint16_t>(xs + i), static_cast<uint16_t>(truncated), color,
                       line_width);
    }
}

void Gui_draw_line(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
                   uint16_t line_width, int32_t style) {
    // Bresenham's walk from (x1, y1) to (x2, y2). No bounds test of its own: Gui_draw_point
    // refuses the points outside the frame one by one. Dots are the 3rd, 6th, ... point of the
    // walk; a style other than solid or dotted walks without drawing.
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = std::abs(y2 - y1);
    const int sx = x1 > x2 ? -1 : 1;
    const int sy = y1 > y2 ? -1 : 1;
    int32_t err = dx - dy;
    int32_t count = 0;
    uint16_t x = x1;
    uint16_t y = y1;
    for (;;) {
        ++count;
        if (style == LINE_SOLID || (style == LINE_DOTTED && count % 3 == 0)) {
            Gui_draw_point(x, y, color, line_width);
        }
        if (x == x2 && y == y2) {
            return;
        }
        const int32_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x = static_cast<uint16_t>(x + sx);
        }
        if (e2 <= dx) {
            err += dx;
            y = static_cast<uint16_t>(y + sy);
        }
    }
}

void Gui_draw_rectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
                        uint16_t line_width, int32_t fill) {
    if (Outside_frame(x1, y1) || Outside_frame(x2, y2)) {
        std::puts("ERR:line point out of screen area!\r");
        return;
    }
    if (fill == FILL_FULL) {
        // Rows y1 up to but not including y2: nothing when y1 >= y2.
        for (int v = y1; v < y2; ++v) {
            Gui_line(x1, static_cast<uint16_t>(v), x2, static_cast<uint16_t>(v), color, line_width,
                     LINE_SOLID);
        }
    } else if (fill == FILL_EMPTY) {
        Gui_line(x1, y1, x2, y1, color, line_width, LINE_SOLID);
        Gui_line(x1, y1, x1, y2, color, line_width, LINE_SOLID);
        Gui_line(x1, y2, x2, y2, color, line_width, LINE_SOLID);
        Gui_line(x2, y1, x2, y2, color, line_width, LINE_SOLID);
    }
}

void Gui_draw_circle(uint16_t x, uint16_t y, uint16_t radius, uint16_t color, uint16_t line_width,
                     int32_t fill) {
    if (Outside_frame(x, y)) {
        std::puts("ERR:circle center point out of screen area!\r");
        return;
    }
    // Midpoint walk over the octant from the top of the circle to its diagonal, mirrored eight
    // ways. The walk stops once a reaches b, so a step on the diagonal itself is never drawn.
    // Offsets are taken in 16 bits: a point left of or above the origin arrives at Gui_draw_point
    // as a large value and is refused there.
    const auto at = [](uint16_t centre, int offset) {
        return static_cast<uint16_t>(centre + offset);
    };
    const auto octants = [&](int a, int b) {
        Gui_draw_point(at(x, a), at(y, b), color, line_width);
        Gui_draw_point(at(x, b), at(y, a), color, line_width);
        Gui_draw_point(at(x, -a), at(y, b), color, line_width);
        Gui_draw_point(at(x, -b), at(y, a), color, line_width);
        Gui_draw_point(at(x, -a), at(y, -b), color, line_width);
        Gui_draw_point(at(x, -b), at(y, -a), color, line_width);
        Gui_draw_point(at(x, a), at(y, -b), color, line_width);
        Gui_draw_point(at(x, b), at(y, -a), color, line_width);
    };
    uint16_t a = 0;
    uint16_t b = radius;
    int32_t d = 1 - radius;
    while (b > a) {
        if (fill == FILL_EMPTY) {
            octants(a, b);
        } else if (fill == FILL_FULL) {
            for (int c = a; c <= b; ++c) {
                octants(a, c);
            }
        }
        if (d < 0) {
            d += 2 * a + 3;
        } else {
            d += 2 * (a - b) + 5;
            --b;
        }
        ++a;
    }
}

// ============================================================================================
// Text
// ============================================================================================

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

// ============================================================================================
// BMP pictures
// ============================================================================================

// A picture of at most the frame's size, from a Windows or OS/2 BMP file: palette pictures of 1, 4
// and 8 bits (plain or run-length coded), direct colour of 16, 24 and 32 bits (plain or with
// channel masks, an alpha mask blending over the frame). Every check that can refuse a file runs
// before the first pixel is drawn, and no byte is read outside the file as it was read in.
//
// - A width of 0 or less is refused; a picture of height 0 is accepted and draws nothing.
// - "palette:%d buf_size:%d" gives 4 bytes per palette entry actually used (the colours-used
//   count, or 2^depth, as far as the entries fit before the pixel data; OS/2 1.x files store 3
//   bytes an entry) and the pixel bytes drawn from: padded rows times rows, or for a run-length
//   picture the stream's bytes up to the end of the file.
// - The file is read in one buffer of at most 1 MiB; pixel data beyond that counts as missing.

namespace {

// Header sizes: the file header, then one of the info headers.
constexpr size_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpCoreHeaderSize = 12;      // OS/2 1.x: 16-bit width and height
constexpr uint32_t kBmpOs2ShortHeaderSize = 16;  // OS/2 2.x cut short after the depth
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpV2HeaderSize = 52;   // + red, green and blue masks
constexpr uint32_t kBmpV3HeaderSize = 56;   // + alpha mask
constexpr uint32_t kBmpOs2HeaderSize = 64;  // OS/2 2.x in full
constexpr uint32_t kBmpV4HeaderSize = 108;
constexpr uint32_t kBmpV5HeaderSize = 124;

// Offsets of the fields this loader uses.
constexpr size_t kBmpDataOffsetField = 10;
constexpr size_t kBmpInfoSizeField = 14;

// Compression codes. An OS/2 2.x header gives 3 and 4 other meanings.
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpRle8 = 1;
constexpr uint32_t kBmpRle4 = 2;
constexpr uint32_t kBmpBitfields = 3;  // OS/2 2.x: Huffman 1D
constexpr uint32_t kBmpJpeg = 4;       // OS/2 2.x: RLE24
constexpr uint32_t kBmpPng = 5;
constexpr uint32_t kBmpAlphaBitfields = 6;

// A file is read in one buffer of at most this size; a picture of the frame's size needs far less.
constexpr size_t kBmpMaxFileBytes = size_t{1} << 20;
constexpr uint32_t kBmpMaxPaletteEntries = 256;

struct Bmp_file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Bmp_file = std::unique_ptr<FILE, Bmp_file_closer>;

uint16_t Bmp_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Bmp_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int Bmp_refuse(const char* why) {
    std::printf("bmp not supported: %s\r\n", why);
    return -1;
}

int Bmp_truncated() {
    std::puts("bmp file truncated: shorter than its headers, palette or pixel data\r");
    return -1;
}

// 8-bit channels to RGB565, the low bits dropped.
uint16_t Bmp_rgb565(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// One channel of a masked pixel: where its bits lie, and how to make 8 bits of them.
struct Bmp_channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

Bmp_channel Bmp_make_channel(uint32_t mask) {
    Bmp_channel channel;
    if (mask != 0) {
        channel.mask = mask;
        channel.shift = std::countr_zero(mask);
        channel.bits = std::bit_width(mask >> channel.shift);
    }
    return channel;
}

// The channel's value as 8 bits: a narrower value is widened by repeating its top bits, a wider
// one keeps its top 8 bits.
uint32_t Bmp_channel_value(const Bmp_channel& channel, uint32_t pixel) {
    if (channel.bits == 0) {
        return 0;
    }
    const uint32_t value = (pixel & channel.mask) >> channel.shift;
    if (channel.bits >= 8) {
        return value >> (channel.bits - 8);
    }
    uint32_t wide = 0;
    int have = 0;
    while (have < 8) {
        wide = (wide << channel.bits) | value;
        have += channel.bits;
    }
    return wide >> (have - 8);
}

// The colour the frame holds at logical (x, y), through the same rotation as Gui_set_pix.
uint16_t Bmp_frame_color(int x, int y) {
    constexpr int kLast = kPanelSide - 1;
    int column = x;
    int row = y;
    switch (Image.rotate) {
        case 1:
            column = kLast - y;
            row = x;
            break;
        case 2:
            column = kLast - x;
            row = kLast - y;
            break;
        case 3:
            column = y;
            row = kLast - x;
            break;
        default:
            break;
    }
    if (column < 0 || column >= kPanelSide || row < 0 || row >= kPanelSide) {
        return 0;
    }
    // Panel byte order: the colour's high byte at the lower address.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&Image.buffer[row * kPanelSide + column]);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// (red, green, blue) at opacity alpha (all 8 bits) over the frame's colour at (x, y).
uint16_t Bmp_blend(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int x, int y) {
    if (alpha < 255) {
        const uint16_t under = Bmp_frame_color(x, y);
        const uint32_t r5 = under >> 11, g6 = (under >> 5) & 0x3F, b5 = under & 0x1F;
        const uint32_t under_red = (r5 << 3) | (r5 >> 2);
        const uint32_t under_green = (g6 << 2) | (g6 >> 4);
        const uint32_t under_blue = (b5 << 3) | (b5 >> 2);
        const uint32_t rest = 255 - alpha;
        red = (red * alpha + under_red * rest + 127) / 255;
        green = (green * alpha + under_green * rest + 127) / 255;
        blue = (blue * alpha + under_blue * rest + 127) / 255;
    }
    return Bmp_rgb565(red, green, blue);
}

// What the headers say, once they are checked.
struct Bmp_picture {
    int width = 0;
    int rows = 0;
    bool top_down = false;
    uint32_t depth = 0;
    uint32_t compression = kBmpRgb;
    bool masked = false;  // channel masks say what the bits mean
    Bmp_channel red, green, blue, alpha;
    uint16_t palette[kBmpMaxPaletteEntries] = {};  // RGB565; entries the file lacks stay black
    const uint8_t* data = nullptr;                 // pixel data or run-length stream
    size_t data_size = 0;
    size_t stride = 0;  // bytes per row of plain pixel data, padding included
};

// Frame row of picture row j, j = 0 being the first row in the file.
int Bmp_frame_row(const Bmp_picture& bmp, int j) {
    return bmp.top_down ? j : bmp.rows - 1 - j;
}

void Bmp_draw_palette_rows(const Bmp_picture& bmp) {
    for (int j = 0; j < bmp.rows; ++j) {
        const uint8_t* row = bmp.data + static_cast<size_t>(j) * bmp.stride;
        const auto y = static_cast<uint16_t>(Bmp_frame_row(bmp, j));
        for (int k = 0; k < bmp.width; ++k) {
            unsigned index = 0;
            if (bmp.depth == 8) {
                index = row[k];
            } else if (bmp.depth == 4) {
                index = (k & 1) ? (row[k >> 1] & 0x0F) : (row[k >> 1] >> 4);
            } else {
                index = (row[k >> 3] >> (7 - (k & 7))) & 1;
            }
            Gui_set_pix(static_cast<uint16_t>(k), y, bmp.palette[index]);
        }
    }
}

void Bmp_draw_direct_rows(const Bmp_picture& bmp) {
    const size_t pixel_bytes = bmp.depth / 8;
    for (int j = 0; j < bmp.rows; ++j) {
        const uint8_t* row = bmp.data + static_cast<size_t>(j) * bmp.stride;
        const int y = Bmp_frame_row(bmp, j);
        for (int k = 0; k < bmp.width; ++k) {
            const uint8_t* p = row + static_cast<size_t>(k) * pixel_bytes;
            uint16_t color = 0;
            if (bmp.masked) {
                const uint32_t value = bmp.depth == 16 ? Bmp_le16(p) : Bmp_le32(p);
                const uint32_t red = Bmp_channel_value(bmp.red, value);
                const uint32_t green = Bmp_channel_value(bmp.green, value);
                const uint32_t blue = Bmp_channel_value(bmp.blue, value);
                color = bmp.alpha.bits != 0
                            ? Bmp_blend(red, green, blue, Bmp_channel_value(bmp.alpha, value), k, y)
                            : Bmp_rgb565(red, green, blue);
            } else if (bmp.depth == 16) {
                // 5-5-5, the top bit unused: green's five bits fill the top of its field.
                const uint16_t value = Bmp_le16(p);
                color = static_cast<uint16_t>((((value >> 10) & 0x1F) << 11) |
                                              (((value >> 5) & 0x1F) << 6) | (value & 0x1F));
            } else {
                color = Bmp_rgb565(p[2], p[1], p[0]);  // blue, green, red (and a byte unused)
            }
            Gui_set_pix(static_cast<uint16_t>(k), static_cast<uint16_t>(y), color);
        }
    }
}

// A run-length stream, bottom row first. Pixels it skips keep the frame's colour; a stream that
// ends early or runs off the picture is drawn as far as it goes.
void Bmp_draw_rle(const Bmp_picture& bmp) {
    const bool four = bmp.compression == kBmpRle4;
    const uint8_t* s = bmp.data;
    const size_t n = bmp.data_size;
    size_t pos = 0;
    int x = 0;
    int j = 0;
    auto plot = [&](unsigned index) {
        if (x >= bmp.width || j >= bmp.rows) {
            return false;
        }
        Gui_set_pix(static_cast<uint16_t>(x), static_cast<uint16_t>(Bmp_frame_row(bmp, j)),
                    bmp.palette[index]);
        ++x;
        return true;
    };
    while (pos + 2 <= n) {
        const unsigned count = s[pos];
        const unsigned code = s[pos + 1];
        pos += 2;
        if (count > 0) {  // a run of one byte's pixels
            for (unsigned i = 0; i < count; ++i) {
                const unsigned index = !four ? code : (i & 1) ? (code & 0x0F) : (code >> 4);
                if (!plot(index)) {
                    return;
                }
            }
        } else if (code == 0) {  // end of row
            x = 0;
            if (++j >= bmp.rows) {
                return;
            }
        } else if (code == 1) {  // end of picture
            return;
        } else if (code == 2) {  // move right and up
            if (pos + 2 > n) {
                return;
            }
            x += s[pos];
            j += s[pos + 1];
            pos += 2;
            if (x > bmp.width || j >= bmp.rows) {
                return;
            }
        } else {  // `code` pixels taken as they stand, padded to an even number of bytes
            const size_t bytes = four ? (code + 1) / 2 : code;
            for (unsigned i = 0; i < code; ++i) {
                const size_t at = pos + (four ? i / 2 : i);
                if (at >= n) {
                    return;
                }
                const unsigned index = !four ? s[at] : (i & 1) ? (s[at] & 0x0F) : (s[at] >> 4);
                if (!plot(index)) {
                    return;
                }
            }
            pos += (bytes + 1) & ~size_t{1};
        }
    }
}

bool Bmp_known_header(uint32_t size) {
    switch (size) {
        case kBmpCoreHeaderSize:
        case kBmpOs2ShortHeaderSize:
        case kBmpInfoHeaderSize:
        case kBmpV2HeaderSize:
        case kBmpV3HeaderSize:
        case kBmpOs2HeaderSize:
        case kBmpV4HeaderSize:
        case kBmpV5HeaderSize:
            return true;
        default:
            return false;
    }
}

// Checks the file's `size` bytes at `file` and draws them; 0 drawn, -1 refused with a line.
int Bmp_show(const uint8_t* file, size_t size) {
    if (size < 2 || file[0] != 'B' || file[1] != 'M') {
        return Bmp_refuse("no BM signature, not a BMP file");
    }
    if (size < kBmpFileHeaderSize + 4) {
        return Bmp_truncated();
    }
    const uint32_t header_size = Bmp_le32(file + kBmpInfoSizeField);
    if (!Bmp_known_header(header_size)) {
        std::printf("bmp not supported: info header of %u bytes\r\n", header_size);
        return -1;
    }
    if (size < kBmpFileHeaderSize + header_size) {
        return Bmp_truncated();
    }
    const uint8_t* info = file + kBmpFileHeaderSize;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t depth = 0;
    uint32_t compression = kBmpRgb;
    uint32_t colours_used = 0;
    if (header_size == kBmpCoreHeaderSize) {
        width = Bmp_le16(info + 4);
        height = Bmp_le16(info + 6);
        depth = Bmp_le16(info + 10);
    } else {
        width = static_cast<int32_t>(Bmp_le32(info + 4));
        height = static_cast<int32_t>(Bmp_le32(info + 8));
        depth = Bmp_le16(info + 14);
        if (header_size >= kBmpInfoHeaderSize) {
            compression = Bmp_le32(info + 16);
            colours_used = Bmp_le32(info + 32);
        }
    }
    std::printf("bmp w*h: %d x %d bit_coun:%d\r\n", static_cast<int>(width),
                static_cast<int>(height), static_cast<int>(depth));

    if (width <= 0) {
        return Bmp_refuse("width 0 or less");
    }
    Bmp_picture bmp;
    bmp.top_down = height < 0;
    const int64_t rows = bmp.top_down ? -height : height;
    if (width > Image.width || rows > Image.height) {
        std::puts("bmp file size larger than the size of screen!\r");
        return -1;
    }
    bmp.width = static_cast<int>(width);
    bmp.rows = static_cast<int>(rows);
    bmp.depth = depth;
    bmp.compression = compression;

    const bool os2 = header_size == kBmpOs2HeaderSize;
    const bool palette_depth = depth == 1 || depth == 4 || depth == 8;
    const bool masked_depth = depth == 16 || depth == 32;
    switch (compression) {
        case kBmpRgb:
            if (!palette_depth && !masked_depth && depth != 24) {
                std::printf("bmp not supported: %u bits per pixel\r\n", depth);
                return -1;
            }
            break;
        case kBmpRle8:
            if (depth != 8) {
                return Bmp_refuse("RLE8 needs 8 bits per pixel");
            }
            break;
        case kBmpRle4:
            if (depth != 4) {
                return Bmp_refuse("RLE4 needs 4 bits per pixel");
            }
            break;
        case kBmpBitfields:
        case kBmpAlphaBitfields:
            if (os2) {
                return Bmp_refuse(compression == kBmpBitfields ? "Huffman 1D compression"
                                                               : "OS/2 compression 6");
            }
            if (!masked_depth) {
                return Bmp_refuse("bit fields need 16 or 32 bits per pixel");
            }
            bmp.masked = true;
            break;
        case kBmpJpeg:
            return Bmp_refuse(os2 ? "RLE24 compression" : "JPEG compression");
        case kBmpPng:
            return Bmp_refuse("PNG compression");
        default:
            std::printf("bmp not supported: compression %u\r\n", compression);
            return -1;
    }
    const bool rle = compression == kBmpRle8 || compression == kBmpRle4;
    if (rle && bmp.top_down) {
        return Bmp_refuse("run-length coded top-down picture");
    }
    if (bmp.rows == 0) {
        return 0;  // no rows: nothing to draw
    }

    // Masks: inside a header of 52 bytes or more, else right after the 40-byte header. A header
    // with room for masks that does not use bit fields still carries them; they are not used.
    size_t palette_offset = kBmpFileHeaderSize + header_size;
    if (bmp.masked) {
        const uint8_t* masks = info + kBmpInfoHeaderSize;
        size_t mask_count = header_size == kBmpV2HeaderSize ? 3 : 4;
        if (header_size == kBmpInfoHeaderSize) {
            mask_count = compression == kBmpAlphaBitfields ? 4 : 3;
            palette_offset += 4 * mask_count;
            if (size < palette_offset) {
                return Bmp_truncated();
            }
        }
        bmp.red = Bmp_make_channel(Bmp_le32(masks));
        bmp.green = Bmp_make_channel(Bmp_le32(masks + 4));
        bmp.blue = Bmp_make_channel(Bmp_le32(masks + 8));
        if (mask_count == 4) {
            bmp.alpha = Bmp_make_channel(Bmp_le32(masks + 12));
        }
    }

    const uint32_t data_offset = Bmp_le32(file + kBmpDataOffsetField);
    if (data_offset < palette_offset) {
        return Bmp_refuse("pixel data offset inside the headers");
    }
    if (data_offset > size) {
        return Bmp_truncated();
    }

    uint32_t entries = 0;
    if (palette_depth) {
        // The palette lies between the headers and the pixel data: as many entries as the file
        // says it uses (all 2^depth when it says 0), as far as they fit before the pixel data.
        const size_t entry_size = header_size == kBmpCoreHeaderSize ? 3 : 4;
        const uint32_t full = 1u << depth;
        entries = colours_used != 0 && colours_used < full ? colours_used : full;
        const size_t room = (data_offset - palette_offset) / entry_size;
        if (room < entries) {
            entries = static_cast<uint32_t>(room);
        }
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = file + palette_offset + i * entry_size;
            bmp.palette[i] = Bmp_rgb565(e[2], e[1], e[0]);
        }
    }

    bmp.data = file + data_offset;
    if (rle) {
        bmp.data_size = size - data_offset;
    } else {
        bmp.stride = (static_cast<size_t>(bmp.width) * depth + 31) / 32 * 4;
        bmp.data_size = bmp.stride * static_cast<size_t>(bmp.rows);
    }
    if (palette_depth) {
        std::printf("palette:%d buf_size:%d \r\n", static_cast<int>(entries * 4),
                    static_cast<int>(bmp.data_size));
    }
    if (size - data_offset < bmp.data_size) {
        return Bmp_truncated();
    }

    if (rle) {
        Bmp_draw_rle(bmp);
    } else if (palette_depth) {
        Bmp_draw_palette_rows(bmp);
    } else {
        Bmp_draw_direct_rows(bmp);
    }
    return 0;
}

}  // namespace

int Gui_show_bmp(const char* path) {
    Bmp_file file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        std::puts("open bmp file failed\r");
        return -1;
    }
    std::printf("open file %s sucess\r\n", path);
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return Bmp_refuse("cannot tell the file's size");
    }
    const long file_size = std::ftell(file.get());
    if (file_size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return Bmp_refuse("cannot tell the file's size");
    }
    const size_t want = std::min(static_cast<size_t>(file_size), kBmpMaxFileBytes);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[want > 0 ? want : 1]);
    if (!bytes) {
        std::puts("bmp buffer allocation failed\r");
        return -1;
    }
    const size_t got = std::fread(bytes.get(), 1, want, file.get());
    return Bmp_show(bytes.get(), got);
}

int Gui_show_bmp_memory(const uint8_t* data, size_t size) {
    return Bmp_show(data != nullptr ? data : reinterpret_cast<const uint8_t*>(""),
                    data != nullptr ? size : 0);
}
