// BMP files written by tests: any header size, depth, compression, palette and bit masks, with
// the pixel data given as stored, so that a test can make both good pictures and broken ones.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace test {

struct BmpPicture {
    int32_t width = 0;
    int32_t height = 0;  // negative: top-down
    uint16_t depth = 24;
    uint32_t compression = 0;
    uint32_t header_size = 40;
    uint32_t colours_used = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB each
    std::vector<uint32_t> masks;    // inside headers of 52 bytes and more, else after the header
    std::vector<uint8_t> data;      // the pixel data as stored: padded rows or a run-length stream
};

// The file: the 14-byte file header, the info header (resolutions 2835 pixels a metre, the
// image size that of `data`), the masks, the palette and the data.
std::vector<uint8_t> bmp_bytes(const BmpPicture& picture);

// Rows of `width` pixels of `bits` each, row j = 0 first: sub-byte pixels packed from the top
// bit, wider ones little-endian; every row padded with 0xEE bytes (which would show as a colour
// if drawn) to a multiple of 4 bytes.
std::vector<uint8_t> pack_rows(int width, int rows, int bits,
                               const std::function<uint32_t(int k, int j)>& value);

// A bottom-up 24-bit picture of one colour 0xRRGGBB, with a 40-byte header.
BmpPicture flat_bmp(int width, int height, uint32_t rgb);

}  // namespace test
