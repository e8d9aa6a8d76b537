// Drawing a checked BMP picture into the frame, pixel by pixel through Gui_set_pix.
#include "gui/bmp_draw.h"

#include "gui/frame_store.h"
#include "gui/lcd_gui.h"

namespace gui_detail {

namespace {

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

// (red, green, blue) at opacity alpha (all 8 bits) over the frame's colour at (x, y).
uint16_t Bmp_blend(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int x, int y) {
    if (alpha < 255) {
        const Rgb888 under = Widen_rgb565(Frame_color(x, y));
        const uint32_t rest = 255 - alpha;
        red = (red * alpha + under.red * rest + 127) / 255;
        green = (green * alpha + under.green * rest + 127) / 255;
        blue = (blue * alpha + under.blue * rest + 127) / 255;
    }
    return Rgb565(red, green, blue);
}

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
                            : Rgb565(red, green, blue);
            } else if (bmp.depth == 16) {
                // 5-5-5, the top bit unused: green's five bits fill the top of its field.
                const uint16_t value = Bmp_le16(p);
                color = static_cast<uint16_t>((((value >> 10) & 0x1F) << 11) |
                                              (((value >> 5) & 0x1F) << 6) | (value & 0x1F));
            } else {
                color = Rgb565(p[2], p[1], p[0]);  // blue, green, red (and a byte unused)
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

}  // namespace

void Bmp_draw(const Bmp_picture& bmp) {
    if (Bmp_is_rle(bmp)) {
        Bmp_draw_rle(bmp);
    } else if (bmp.depth <= 8) {
        Bmp_draw_palette_rows(bmp);
    } else {
        Bmp_draw_direct_rows(bmp);
    }
}

}  // namespace gui_detail
