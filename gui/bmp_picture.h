// A BMP file's headers, checked: what the picture is and where its pixels lie in the file's bytes.
// Internal to the graphics library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gui_detail {

// Compression codes. An OS/2 2.x header gives 3 and 4 other meanings.
inline constexpr uint32_t kBmpRgb = 0;
inline constexpr uint32_t kBmpRle8 = 1;
inline constexpr uint32_t kBmpRle4 = 2;
inline constexpr uint32_t kBmpBitfields = 3;  // OS/2 2.x: Huffman 1D
inline constexpr uint32_t kBmpJpeg = 4;       // OS/2 2.x: RLE24
inline constexpr uint32_t kBmpPng = 5;
inline constexpr uint32_t kBmpAlphaBitfields = 6;

inline constexpr uint32_t kBmpMaxPaletteEntries = 256;

inline uint16_t Bmp_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Bmp_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t Bmp_le64(const uint8_t* p) {
    uint64_t value = 0;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// One channel of a masked pixel: where its bits lie, and how many there are.
struct Bmp_channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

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

inline bool Bmp_is_rle(const Bmp_picture& bmp) {
    return bmp.compression == kBmpRle8 || bmp.compression == kBmpRle4;
}

// The loader's refusals: "bmp not supported: <why>" and the truncated file's line. Both print their
// line and return -1. A file cut short only by the loader's read cap is not truncated: it is
// refused as larger than what is read.
int Bmp_refuse(const char* why);
int Bmp_truncated();

// Checks the headers of the file's `size` bytes at `file` against the frame and fills `bmp`,
// printing the size line and, for a palette picture, the palette line. Returns 1 when there are
// pixels to draw, 0 for a picture of no pixels, -1 when refused (with a line saying why). Every
// check that can refuse a file is made here, and `bmp` points only at bytes inside the file.
// `capped`: the file goes on past the `size` bytes read.
int Bmp_check(const uint8_t* file, size_t size, Bmp_picture& bmp, bool capped = false);

}  // namespace gui_detail
