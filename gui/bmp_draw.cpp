// Drawing a checked BMP picture into the frame, row by row.
#include "gui/bmp_draw.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// One frame row, written from its pixel 0. Where Gui_set_pix would write every pixel of the row,
// the words go straight into the run of the store the row covers; else every pixel goes through
// Gui_set_pix, with its messages and the pixels it leaves out.
class Frame_row {
  public:
    Frame_row(int y, int count) : y_(y), run_(Frame_row_run(y, count)) {}

    void Put(int x, uint16_t color) const {
        if (run_.first >= 0) {
            Store_pixel(&Image.buffer[run_.first + x * run_.step], color);
        } else {
            Gui_set_pix(static_cast<uint16_t>(x), static_cast<uint16_t>(y_), color);
        }
    }

    // The store's words of pixels x0 onwards when they lie side by side in the row's order (the
    // upright frame), else null.
    uint16_t* Side_by_side(int x0) const {
        return run_.first >= 0 && run_.step == 1 ? &Image.buffer[run_.first + x0] : nullptr;
    }

    // Pixels x0 .. x0 + n - 1, given as words in panel byte order.
    void Put_words(int x0, int n, const uint16_t* words) const {
        if (run_.first < 0) {
            for (int i = 0; i < n; ++i) {
                Put(x0 + i, Panel_order(words[i]));
            }
        } else {
            int at = run_.first + x0 * run_.step;
            for (int i = 0; i < n; ++i, at += run_.step) {
                Image.buffer[at] = words[i];
            }
        }
    }

  private:
    int y_;
    Row_run run_;
};

// Every row of a plain picture. decode(row, x0, n, y, words) puts pixels x0 .. x0 + n - 1 of the
// file row at `row`, which lands on frame row y, into `words` in panel byte order: straight into
// the store where the row's words lie side by side, else into a piece of at most one panel row
// (a frame set wider than the panel has longer rows) that is then stored word by word. Every
// pixel has a word of its own, so a decoder that reads the frame (an alpha blend) sees each pixel
// as it was before the picture.
template <typename Decode>
void Bmp_draw_rows(const Bmp_picture& bmp, const Decode& decode) {
    uint16_t piece[kPanelSide];
    for (int j = 0; j < bmp.rows; ++j) {
        const uint8_t* row = bmp.data + static_cast<size_t>(j) * bmp.stride;
        const int y = Bmp_frame_row(bmp, j);
        const Frame_row frame_row(y, bmp.width);
        if (uint16_t* words = frame_row.Side_by_side(0)) {
            decode(row, 0, bmp.width, y, words);
            continue;
        }
        for (int x0 = 0; x0 < bmp.width; x0 += kPanelSide) {
            const int n = std::min(bmp.width - x0, kPanelSide);
            decode(row, x0, n, y, piece);
            frame_row.Put_words(x0, n, piece);
        }
    }
}

// A decoder of one pixel at a time: word(row, x, y) gives pixel x's word in panel byte order.
template <typename Word>
auto Word_by_word(const Word& word) {
    return [&word](const uint8_t* row, int x0, int n, int y, uint16_t* words) {
        for (int i = 0; i < n; ++i) {
            words[i] = word(row, x0 + i, y);
        }
    };
}

// The palette is put in panel byte order once; each pixel is then one look-up.
void Bmp_draw_palette_rows(const Bmp_picture& bmp) {
    uint16_t palette[kBmpMaxPaletteEntries];
    for (uint32_t i = 0; i < kBmpMaxPaletteEntries; ++i) {
        palette[i] = Panel_order(bmp.palette[i]);
    }
    switch (bmp.depth) {
        case 8: {
            const auto word = [&](const uint8_t* row, int x, int) { return palette[row[x]]; };
            Bmp_draw_rows(bmp, Word_by_word(word));
            break;
        }
        case 4: {
            const auto word = [&](const uint8_t* row, int x, int) {
                const uint8_t pair = row[x >> 1];
                return palette[(x & 1) ? (pair & 0x0F) : (pair >> 4)];
            };
            Bmp_draw_rows(bmp, Word_by_word(word));
            break;
        }
        default: {
            const auto word = [&](const uint8_t* row, int x, int) {
                return palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
            };
            Bmp_draw_rows(bmp, Word_by_word(word));
            break;
        }
    }
}

void Bmp_draw_masked_rows(const Bmp_picture& bmp) {
    const bool wide = bmp.depth == 32;
    const auto colour = [&](const uint8_t* row, int x, int y) {
        const uint32_t value = wide ? Bmp_le32(row + 4 * static_cast<size_t>(x))
                                    : Bmp_le16(row + 2 * static_cast<size_t>(x));
        const uint32_t red = Bmp_channel_value(bmp.red, value);
        const uint32_t green = Bmp_channel_value(bmp.green, value);
        const uint32_t blue = Bmp_channel_value(bmp.blue, value);
        return bmp.alpha.bits != 0
                   ? Bmp_blend(red, green, blue, Bmp_channel_value(bmp.alpha, value), x, y)
                   : Rgb565(red, green, blue);
    };
    const auto word = [&](const uint8_t* row, int x, int y) {
        return Panel_order(colour(row, x, y));
    };
    Bmp_draw_rows(bmp, Word_by_word(word));
}

// Vector lanes, which the compiler maps to the CPU's vector registers: four of 32 bits and four
// of 16 bits.
using Lanes = uint32_t __attribute__((vector_size(16)));
using Lane_words = uint16_t __attribute__((vector_size(8)));

// Two lanes of 64 bits, each holding two 3-byte pixels, and their two 32-bit results.
using Pairs = uint64_t __attribute__((vector_size(16)));
using Pair_words = uint32_t __attribute__((vector_size(8)));

// The words of two 3-byte pixels (blue, green, red) in panel byte order, the first pixel in the
// low 24 bits of each lane and the second above it, packed into the lane's low 32 bits in the
// order they lie in memory.
inline Pairs Two_panel_words(Pairs v) {
    constexpr uint64_t kBoth = 1 | (uint64_t{1} << 24);
    if constexpr (std::endian::native == std::endian::little) {
        // The word's low byte is the colour's high byte: red's top 5 bits over green's top 3;
        // its high byte is green's next 3 bits over blue's top 5.
        const Pairs w = ((v >> 16) & (0x00F8 * kBoth)) | ((v >> 13) & (0x0007 * kBoth)) |
                        ((v << 3) & (0xE000 * kBoth)) | ((v << 5) & (0x1F00 * kBoth));
        return (w & 0xFFFF) | ((w >> 8) & 0xFFFF0000);
    } else {
        const Pairs c = ((v >> 8) & (0xF800 * kBoth)) | ((v >> 5) & (0x07E0 * kBoth)) |
                        ((v >> 3) & (0x001F * kBoth));
        return ((c & 0xFFFF) << 16) | ((c >> 24) & 0xFFFF);
    }
}

}  // namespace

// 3-byte pixels (blue, green, red), four at a time, two to a lane from one 8-byte read. The read
// reaches into the next pixel, so a group of four needs a pixel after it. Any CPU, either byte
// order; on x86 the shuffle decoders below take the rows and leave this one their last pixels.
void Bmp_decode_bgr_portable(const uint8_t* row, int x0, int n, int, uint16_t* words) {
    const uint8_t* p = row + 3 * static_cast<size_t>(x0);
    int i = 0;
    for (; i + 4 < n; i += 4, p += 12) {
        const Pairs v = {Bmp_le64(p), Bmp_le64(p + 6)};
        const auto four = __builtin_convertvector(Two_panel_words(v), Pair_words);
        std::memcpy(words + i, &four, sizeof four);
    }
    for (; i < n; ++i, p += 3) {
        words[i] = Panel_order(Rgb565(p[2], p[1], p[0]));
    }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The same with a byte shuffle, which plain x86-64 lacks and most x86 CPUs have (SSSE3): 24-bit
// rows are the common picture, and their conversion was most of a load's time. Eight pixels from
// two 16-byte reads, no byte read past them. The shuffle puts each pixel's
// (red, green) and (green, blue) bytes in 16-bit lanes; shifts and masks then cut them to the
// word's bytes: red's top 5 bits over green's top 3, and green's next 3 over blue's top 5.
__attribute__((target("ssse3"))) void Bmp_decode_bgr_ssse3(const uint8_t* row, int x0, int n, int y,
                                                           uint16_t* words) {
    const uint8_t* p = row + 3 * static_cast<size_t>(x0);
    // Pixels 0 .. 3 from the read at p, 4 .. 7 from the read at p + 8: lanes 0 .. 3 take
    // (red, green), lanes 4 .. 7 (green, blue).
    const __m128i first = _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, 1, 0, 4, 3, 7, 6, 10, 9);
    const __m128i second = _mm_setr_epi8(6, 5, 9, 8, 12, 11, 15, 14, 5, 4, 8, 7, 11, 10, 14, 13);
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 24) {
        const __m128i a =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
        const __m128i b =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), second);
        const __m128i red_green = _mm_unpacklo_epi64(a, b);
        const __m128i green_blue = _mm_unpackhi_epi64(a, b);
        const __m128i low = _mm_or_si128(_mm_and_si128(red_green, _mm_set1_epi16(0x00F8)),
                                         _mm_srli_epi16(red_green, 13));
        const __m128i high =
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(green_blue, 11),
                                       _mm_set1_epi16(static_cast<int16_t>(0xE000))),
                         _mm_and_si128(_mm_srli_epi16(green_blue, 3), _mm_set1_epi16(0x1F00)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_or_si128(low, high));
    }
    Bmp_decode_bgr_portable(row, x0 + i, n - i, y, words + i);
}

// Bytes 0 .. 15 at p in the low half, 8 .. 23 in the high half.
__attribute__((target("avx2"))) inline __m256i Bmp_read_halves(const uint8_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8),
                               reinterpret_cast<const __m128i*>(p));
}

// Sixteen pixels at a time where the CPU has 256-bit integer vectors (AVX2). Its shuffle works
// on each 128-bit half alone, so each half takes the SSSE3 decoder's two reads, and the result's
// quarters are put back in order at the end.
__attribute__((target("avx2"))) void Bmp_decode_bgr_avx2(const uint8_t* row, int x0, int n, int y,
                                                         uint16_t* words) {
    const uint8_t* p = row + 3 * static_cast<size_t>(x0);
    const __m256i order = _mm256_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, 1, 0, 4, 3, 7, 6, 10, 9, 6, 5,
                                           9, 8, 12, 11, 15, 14, 5, 4, 8, 7, 11, 10, 14, 13);
    int i = 0;
    for (; i + 16 <= n; i += 16, p += 48) {
        // Pixels 0 .. 3 and 4 .. 7 in a's halves, 8 .. 11 and 12 .. 15 in b's.
        const __m256i a = _mm256_shuffle_epi8(Bmp_read_halves(p), order);
        const __m256i b = _mm256_shuffle_epi8(Bmp_read_halves(p + 24), order);
        const __m256i red_green = _mm256_unpacklo_epi64(a, b);
        const __m256i green_blue = _mm256_unpackhi_epi64(a, b);
        const __m256i low = _mm256_or_si256(_mm256_and_si256(red_green, _mm256_set1_epi16(0x00F8)),
                                            _mm256_srli_epi16(red_green, 13));
        const __m256i high = _mm256_or_si256(
            _mm256_and_si256(_mm256_slli_epi16(green_blue, 11),
                             _mm256_set1_epi16(static_cast<int16_t>(0xE000))),
            _mm256_and_si256(_mm256_srli_epi16(green_blue, 3), _mm256_set1_epi16(0x1F00)));
        // Pixels 0 .. 3, 8 .. 11, 4 .. 7, 12 .. 15 to 0 .. 15.
        const __m256i in_order = _mm256_permute4x64_epi64(_mm256_or_si256(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + i), in_order);
    }
    Bmp_decode_bgr_ssse3(row, x0 + i, n - i, y, words + i);
}
#endif

}  // namespace

Bmp_row_decoder Bmp_bgr_decoder() {
#if defined(__x86_64__) || defined(__i386__)
    static const Bmp_row_decoder best = __builtin_cpu_supports("avx2")    ? Bmp_decode_bgr_avx2
                                        : __builtin_cpu_supports("ssse3") ? Bmp_decode_bgr_ssse3
                                                                          : Bmp_decode_bgr_portable;
    return best;
#else
    return Bmp_decode_bgr_portable;
#endif
}

namespace {

// 4-byte pixels (blue, green, red and a byte unused), four at a time, one to a lane.
void Bmp_decode_bgrx(const uint8_t* row, int x0, int n, int, uint16_t* words) {
    const uint8_t* p = row + 4 * static_cast<size_t>(x0);
    int i = 0;
    for (; i + 4 <= n; i += 4, p += 16) {
        Lanes v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) {
            // The file's pixels are little-endian.
            v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
        }
        Lanes c = ((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F);
        if constexpr (std::endian::native == std::endian::little) {
            c = ((c >> 8) | (c << 8)) & 0xFFFF;  // panel byte order
        }
        const auto four = __builtin_convertvector(c, Lane_words);
        std::memcpy(words + i, &four, sizeof four);
    }
    for (; i < n; ++i, p += 4) {
        words[i] = Panel_order(Rgb565(p[2], p[1], p[0]));
    }
}

// Eight lanes of 16 bits.
using Words = uint16_t __attribute__((vector_size(16)));

// 5-5-5 pixels, the top bit unused, eight at a time: red and green move up one bit, so that
// green's five bits fill the top of its field and its lowest bit is 0; blue stays.
void Bmp_decode_555(const uint8_t* row, int x0, int n, int, uint16_t* words) {
    const uint8_t* p = row + 2 * static_cast<size_t>(x0);
    const auto colour = [](auto value) { return ((value << 1) & 0xFFC0) | (value & 0x001F); };
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 16) {
        Words v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big) {
            v = (v >> 8) | (v << 8);  // the file's words are little-endian
        }
        Words c = colour(v);
        if constexpr (std::endian::native == std::endian::little) {
            c = (c >> 8) | (c << 8);  // panel byte order
        }
        std::memcpy(words + i, &c, sizeof c);
    }
    for (; i < n; ++i, p += 2) {
        words[i] = Panel_order(static_cast<uint16_t>(colour(Bmp_le16(p))));
    }
}

void Bmp_draw_direct_rows(const Bmp_picture& bmp) {
    if (bmp.masked) {
        Bmp_draw_masked_rows(bmp);
    } else if (bmp.depth == 16) {
        Bmp_draw_rows(bmp, Bmp_decode_555);
    } else if (bmp.depth == 24) {
        Bmp_draw_rows(bmp, Bmp_bgr_decoder());
    } else {
        Bmp_draw_rows(bmp, Bmp_decode_bgrx);
    }
}

// A run-length stream, bottom row first. Pixels it skips keep the frame's colour. A run, or a
// run of pixels taken as they stand, that passes the row's end is cut there: the pixels past the
// last column are dropped and the stream goes on with its next code. A stream that ends early, or
// whose move leaves the picture, is drawn as far as it goes.
void Bmp_draw_rle(const Bmp_picture& bmp) {
    const bool four = bmp.compression == kBmpRle4;
    const uint8_t* s = bmp.data;
    const size_t n = bmp.data_size;
    size_t pos = 0;
    int x = 0;  // at most the row's width: the pen stops at the row's end
    int j = 0;
    Frame_row row(Bmp_frame_row(bmp, j), bmp.width);
    const auto next_row = [&](int rows_up) {
        j += rows_up;
        if (j < bmp.rows) {
            row = Frame_row(Bmp_frame_row(bmp, j), bmp.width);
        }
    };
    while (pos + 2 <= n) {
        const unsigned count = s[pos];
        const unsigned code = s[pos + 1];
        pos += 2;
        if (count > 0) {  // a run of one byte's pixels, the two nibbles taking turns in RLE4
            const int drawn = std::min(static_cast<int>(count), bmp.width - x);
            for (int i = 0; i < drawn; ++i) {
                const unsigned index = !four ? code : (i & 1) ? (code & 0x0F) : (code >> 4);
                row.Put(x + i, bmp.palette[index]);
            }
            x += drawn;
        } else if (code == 0) {  // end of row
            x = 0;
            next_row(1);
            if (j >= bmp.rows) {
                return;
            }
        } else if (code == 1) {  // end of picture
            return;
        } else if (code == 2) {  // move right and up
            if (pos + 2 > n) {
                return;
            }
            x += s[pos];
            const int up = s[pos + 1];
            pos += 2;
            if (x > bmp.width || j + up >= bmp.rows) {
                return;
            }
            if (up > 0) {
                next_row(up);
            }
        } else {  // `code` pixels taken as they stand, padded to an even number of bytes
            const size_t bytes = four ? (code + 1) / 2 : code;
            for (unsigned i = 0; i < code; ++i) {
                const size_t at = pos + (four ? i / 2 : i);
                if (at >= n) {
                    return;
                }
                if (x < bmp.width) {
                    const unsigned index = !four ? s[at] : (i & 1) ? (s[at] & 0x0F) : (s[at] >> 4);
                    row.Put(x, bmp.palette[index]);
                    ++x;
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
