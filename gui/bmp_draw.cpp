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

// The loops that only move pixels, one word for each, whose sole branch is their count, are kept
// out of a fuzzing build's coverage (clang's no_sanitize("coverage"), and not inlined into a caller
// that has it): their edges say nothing about which of the loader's paths an input takes, and a
// coverage callback for every pixel was most of the fuzzer's time. The sanitizers still check
// every word they read and write.
#if defined(__clang__)
#define BMP_PIXEL_LOOP __attribute__((noinline, no_sanitize("coverage")))
#else
#define BMP_PIXEL_LOOP
#endif

namespace gui_detail {

namespace {

// n words from `words` to the store from `at` on, `step` words apart, and back.
BMP_PIXEL_LOOP void Store_words(uint16_t* at, int step, int n, const uint16_t* words) {
    for (int i = 0; i < n; ++i, at += step) {
        *at = words[i];
    }
}

BMP_PIXEL_LOOP void Load_words(const uint16_t* at, int step, int n, uint16_t* words) {
    for (int i = 0; i < n; ++i, at += step) {
        words[i] = *at;
    }
}

// Palette pixels: one to a byte, to a nibble (the high one first), to a bit (the highest first),
// from pixel `first` of `bytes` on.
BMP_PIXEL_LOOP void Palette_bytes(const uint16_t* palette, const uint8_t* bytes, int n,
                                  uint16_t* words) {
    for (int i = 0; i < n; ++i) {
        words[i] = palette[bytes[i]];
    }
}

BMP_PIXEL_LOOP void Palette_nibbles(const uint16_t* palette, const uint8_t* bytes, int first, int n,
                                    uint16_t* words) {
    for (int i = 0; i < n; ++i) {
        const int x = first + i;
        words[i] = palette[(bytes[x >> 1] >> (4 - 4 * (x & 1))) & 0x0F];
    }
}

BMP_PIXEL_LOOP void Palette_bits(const uint16_t* palette, const uint8_t* bytes, int first, int n,
                                 uint16_t* words) {
    for (int i = 0; i < n; ++i) {
        const int x = first + i;
        words[i] = palette[(bytes[x >> 3] >> (7 - (x & 7))) & 1];
    }
}

// A run-length run: the two words taking turns, the first first.
BMP_PIXEL_LOOP void Fill_pair(const uint16_t* pair, int n, uint16_t* words) {
    for (int i = 0; i < n; ++i) {
        words[i] = pair[i & 1];
    }
}

// The palette in panel byte order.
void Palette_words(const Bmp_picture& bmp, uint16_t* palette) {
    for (uint32_t i = 0; i < kBmpMaxPaletteEntries; ++i) {
        palette[i] = Panel_order(bmp.palette[i]);
    }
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

    // The frame's pixels x0 .. x0 + n - 1 as words in panel byte order (0 for a pixel off the
    // panel).
    void Get_words(int x0, int n, uint16_t* words) const {
        if (run_.first < 0) {
            for (int i = 0; i < n; ++i) {
                words[i] = Panel_order(Frame_color(x0 + i, y_));
            }
        } else {
            Load_words(&Image.buffer[run_.first + x0 * run_.step], run_.step, n, words);
        }
    }

    // Pixels x0 .. x0 + n - 1, given as words in panel byte order. With the pen at the row's
    // end (x0 the row's width) there is nothing to store, and no word of the store to point at.
    void Put_words(int x0, int n, const uint16_t* words) const {
        if (n <= 0) {
            return;
        }
        if (run_.first < 0) {
            for (int i = 0; i < n; ++i) {
                Put(x0 + i, Panel_order(words[i]));
            }
        } else {
            Store_words(&Image.buffer[run_.first + x0 * run_.step], run_.step, n, words);
        }
    }

  private:
    int y_;
    Row_run run_;
};

// Every row of a plain picture. decode(row, x0, n, y, words) puts pixels x0 .. x0 + n - 1 of the
// file row at `row`, which lands on frame row y, into `words` in panel byte order: straight into
// the store where the row's words lie side by side, else into a piece of at most one panel row
// (a frame set wider than the panel has longer rows) that is then stored word by word. A decoder
// that blends (`blends`) finds the frame's pixels as they were before the picture in `words`:
// the store's own words, or the piece filled from the frame first.
template <typename Decode>
void Bmp_draw_rows(const Bmp_picture& bmp, const Decode& decode, bool blends = false) {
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
            if (blends) {
                frame_row.Get_words(x0, n, piece);
            }
            decode(row, x0, n, y, piece);
            frame_row.Put_words(x0, n, piece);
        }
    }
}

// The palette is put in panel byte order once; each pixel is then one look-up.
void Bmp_draw_palette_rows(const Bmp_picture& bmp) {
    uint16_t palette[kBmpMaxPaletteEntries];
    Palette_words(bmp, palette);
    const auto decode = [&](const uint8_t* row, int x0, int n, int, uint16_t* words) {
        if (bmp.depth == 8) {
            Palette_bytes(palette, row + x0, n, words);
        } else if (bmp.depth == 4) {
            Palette_nibbles(palette, row, x0, n, words);
        } else {
            Palette_bits(palette, row, x0, n, words);
        }
    };
    Bmp_draw_rows(bmp, decode);
}

// Vector lanes, which the compiler maps to the CPU's vector registers: four of 32 bits and four
// of 16 bits.
using Lanes = uint32_t __attribute__((vector_size(16)));
using Lane_words = uint16_t __attribute__((vector_size(8)));

// A masked pixel's channel, set up once for the picture, as 8 bits: the channel's bits cut out and
// moved down, times `repeat`, `drop` bits off. A channel of b < 8 bits is widened by repeating its
// bits: `repeat` has a 1 every b bits, ceil(8 / b) of them, so the product is the value written
// that many times side by side (no carries, as the value is under 2^b), and its top 8 bits are
// kept. A wider channel keeps its top 8 bits (repeat 1). A channel of no bits is 0 (repeat 0).
struct Channel_coding {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t repeat = 0;
    int drop = 0;
};

Channel_coding Coding_of(const Bmp_channel& channel) {
    Channel_coding coding{channel.mask, channel.shift, 0, 0};
    if (channel.bits >= 8) {
        coding.repeat = 1;
        coding.drop = channel.bits - 8;
    } else if (channel.bits > 0) {
        int have = 0;
        while (have < 8) {
            coding.repeat = (coding.repeat << channel.bits) | 1;
            have += channel.bits;
        }
        coding.drop = have - 8;
    }
    return coding;
}

// The four channels of a masked picture.
struct Masked_coding {
    Channel_coding red, green, blue, alpha;
};

// The operations below work on one pixel (uint32_t) or on four side by side (Lanes) alike.

template <typename T>
T Channel_of(const Channel_coding& coding, T pixel) {
    return (((pixel & coding.mask) >> coding.shift) * coding.repeat) >> coding.drop;
}

// value at opacity alpha over under (all 8 bits), rounded to the nearest: the sum is under 2^16,
// where (t * 32897) >> 23 is t / 255.
template <typename T>
T Blend_channel(T value, T under, T alpha) {
    return ((value * alpha + under * (255 - alpha) + 127) * 32897) >> 23;
}

// A pixel's word in panel byte order, from its 8-bit channels and the frame's word under it.
template <bool Alpha, typename T>
T Masked_word(const Masked_coding& coding, T pixel, [[maybe_unused]] T under_word) {
    T red = Channel_of(coding.red, pixel);
    T green = Channel_of(coding.green, pixel);
    T blue = Channel_of(coding.blue, pixel);
    if constexpr (Alpha) {
        // An opaque pixel (alpha 255) blends to its own colour.
        const T alpha = Channel_of(coding.alpha, pixel);
        T under = under_word;
        if constexpr (std::endian::native == std::endian::little) {
            under = ((under >> 8) | (under << 8)) & 0xFFFF;
        }
        const T r5 = under >> 11;
        const T g6 = (under >> 5) & 0x3F;
        const T b5 = under & 0x1F;
        red = Blend_channel(red, (r5 << 3) | (r5 >> 2), alpha);
        green = Blend_channel(green, (g6 << 2) | (g6 >> 4), alpha);
        blue = Blend_channel(blue, (b5 << 3) | (b5 >> 2), alpha);
    }
    const T color = ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
    if constexpr (std::endian::native == std::endian::little) {
        return ((color >> 8) | (color << 8)) & 0xFFFF;
    } else {
        return color;
    }
}

// Pixels of `Bytes` (2 or 4) bytes, little-endian, four at a time; with `Alpha`, each over the
// frame's word that `words` holds.
template <size_t Bytes, bool Alpha>
BMP_PIXEL_LOOP void Bmp_decode_masked(const Masked_coding& coding, const uint8_t* row, int x0,
                                      int n, uint16_t* words) {
    const uint8_t* p = row + Bytes * static_cast<size_t>(x0);
    int i = 0;
    for (; i + 4 <= n; i += 4, p += 4 * Bytes) {
        Lanes pixels;
        if constexpr (Bytes == 4) {
            std::memcpy(&pixels, p, sizeof pixels);
            if constexpr (std::endian::native == std::endian::big) {
                pixels = (pixels >> 24) | ((pixels >> 8) & 0xFF00) | ((pixels << 8) & 0xFF0000) |
                         (pixels << 24);
            }
        } else {
            Lane_words halves;
            std::memcpy(&halves, p, sizeof halves);
            if constexpr (std::endian::native == std::endian::big) {
                halves = (halves >> 8) | (halves << 8);
            }
            pixels = __builtin_convertvector(halves, Lanes);
        }
        Lanes under{};
        if constexpr (Alpha) {
            Lane_words frame;
            std::memcpy(&frame, words + i, sizeof frame);
            under = __builtin_convertvector(frame, Lanes);
        }
        const auto four =
            __builtin_convertvector(Masked_word<Alpha>(coding, pixels, under), Lane_words);
        std::memcpy(words + i, &four, sizeof four);
    }
    for (; i < n; ++i, p += Bytes) {
        const uint32_t pixel = Bytes == 4 ? Bmp_le32(p) : Bmp_le16(p);
        words[i] = static_cast<uint16_t>(Masked_word<Alpha>(coding, pixel, uint32_t{words[i]}));
    }
}

template <size_t Bytes, bool Alpha>
void Bmp_draw_masked_rows(const Bmp_picture& bmp, const Masked_coding& coding) {
    const auto decode = [&coding](const uint8_t* row, int x0, int n, int, uint16_t* words) {
        Bmp_decode_masked<Bytes, Alpha>(coding, row, x0, n, words);
    };
    Bmp_draw_rows(bmp, decode, Alpha);
}

// The channels are set up once for the picture, and the decoder chosen for its depth and alpha.
void Bmp_draw_masked_rows(const Bmp_picture& bmp) {
    const Masked_coding coding{Coding_of(bmp.red), Coding_of(bmp.green), Coding_of(bmp.blue),
                               Coding_of(bmp.alpha)};
    const bool alpha = bmp.alpha.bits != 0;
    if (bmp.depth == 32) {
        alpha ? Bmp_draw_masked_rows<4, true>(bmp, coding)
              : Bmp_draw_masked_rows<4, false>(bmp, coding);
    } else {
        alpha ? Bmp_draw_masked_rows<2, true>(bmp, coding)
              : Bmp_draw_masked_rows<2, false>(bmp, coding);
    }
}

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
BMP_PIXEL_LOOP void Bmp_decode_bgr_portable(const uint8_t* row, int x0, int n, int,
                                            uint16_t* words) {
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
__attribute__((target("ssse3"))) BMP_PIXEL_LOOP void Bmp_decode_bgr_ssse3(const uint8_t* row,
                                                                          int x0, int n, int y,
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
__attribute__((target("avx2"))) BMP_PIXEL_LOOP void Bmp_decode_bgr_avx2(const uint8_t* row, int x0,
                                                                        int n, int y,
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
BMP_PIXEL_LOOP void Bmp_decode_bgrx(const uint8_t* row, int x0, int n, int, uint16_t* words) {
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
BMP_PIXEL_LOOP void Bmp_decode_555(const uint8_t* row, int x0, int n, int, uint16_t* words) {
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
    uint16_t palette[kBmpMaxPaletteEntries];
    Palette_words(bmp, palette);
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
    uint16_t words[256];  // a run's pixels, at most 255
    while (pos + 2 <= n) {
        const unsigned count = s[pos];
        const unsigned code = s[pos + 1];
        pos += 2;
        if (count > 0) {  // a run of one byte's pixels, the two nibbles taking turns in RLE4
            const int drawn = std::min(static_cast<int>(count), bmp.width - x);
            const uint16_t pair[2] = {palette[four ? code >> 4 : code],
                                      palette[four ? code & 0x0F : code]};
            Fill_pair(pair, drawn, words);
            row.Put_words(x, drawn, words);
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
            // The stream may end inside them: the pixels it holds are drawn, then it ends.
            const size_t held = four ? 2 * (n - pos) : n - pos;
            const int pixels = static_cast<int>(std::min<size_t>(code, held));
            const int drawn = std::min(pixels, bmp.width - x);
            const uint8_t* p = s + pos;
            if (four) {
                Palette_nibbles(palette, p, 0, drawn, words);
            } else {
                Palette_bytes(palette, p, drawn, words);
            }
            row.Put_words(x, drawn, words);
            x += drawn;
            if (pixels < static_cast<int>(code)) {
                return;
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
