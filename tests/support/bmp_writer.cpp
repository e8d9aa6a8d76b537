/*
 * Turns a BmpPicture into the bytes of a BMP file and makes pixel data for one. pack_rows() calls
 * a function for each pixel and stores the rows, flat_bmp() puts such rows into a picture, and
 * bmp_bytes() sets the headers before the data. Fields are written as given and not checked
 * against each other.
 */
#include "tests/support/bmp_writer.h"

namespace test {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> bmp_bytes(const BmpPicture& f) {
    std::vector<uint8_t> info;
    put32(info, f.header_size);
    put32(info, static_cast<uint32_t>(f.width));
    put32(info, static_cast<uint32_t>(f.height));
    put16(info, 1);
    put16(info, f.depth);
    put32(info, f.compression);
    put32(info, static_cast<uint32_t>(f.data.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, f.colours_used);
    put32(info, 0);
    std::vector<uint8_t> after;
    for (uint32_t m : f.masks) {
        put32(f.header_size > 40 ? info : after, m);
    }
    // Fits the 40 bytes and any masks above to header_size: a larger header is filled with zeros,
    // a smaller one cut. At 52, three masks fill it exactly.
    info.resize(f.header_size, 0);
    for (uint32_t c : f.palette) {
        put32(after, c & 0xFFFFFF);
    }
    std::vector<uint8_t> out = {'B', 'M'};
    // A flat 2 x 2 picture has its data at 14 + 40 + 0 = 54 and, with two rows of 8 bytes, a file
    // size of 70.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + after.size());
    put32(out, static_cast<uint32_t>(offset + f.data.size()));
    put32(out, 0);
    put32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), after.begin(), after.end());
    out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

std::vector<uint8_t> pack_rows(int width, int rows, int bits,
                               const std::function<uint32_t(int k, int j)>& value) {
    std::vector<uint8_t> out;
    for (int j = 0; j < rows; ++j) {
        std::vector<uint8_t> row;
        uint32_t acc = 0;
        int filled = 0;
        for (int k = 0; k < width; ++k) {
            const uint32_t v = value(k, j);
            if (bits >= 8) {
                for (int b = 0; b < bits / 8; ++b) {
                    row.push_back(static_cast<uint8_t>(v >> (8 * b)));
                }
                continue;
            }
            acc = (acc << bits) | v;
            filled += bits;
            if (filled == 8) {
                row.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
        }
        if (filled > 0) {
            // Moves a partly filled byte's pixels to its top bits: at 1 bit, the pixels 1, 0, 1
            // give 101, shifted by 5 to 0xA0.
            row.push_back(static_cast<uint8_t>(acc << (8 - filled)));
        }
        while (row.size() % 4 != 0) {
            row.push_back(0xEE);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

BmpPicture flat_bmp(int width, int height, uint32_t rgb) {
    BmpPicture picture;
    picture.width = width;
    picture.height = height;
    // Needs a height above zero: a negative one gives no rows, so empty data.
    picture.data = pack_rows(width, height, 24, [rgb](int, int) { return rgb; });
    return picture;
}

}  // namespace test
