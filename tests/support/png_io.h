// Reading and writing 8-bit RGB PNG files in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, top row first
};

// Reads an 8-bit RGB (or RGBA/grey, converted) PNG; returns false with `error` set on failure.
bool read_png(const std::string& path, RgbImage& image, std::string& error);
bool write_png(const std::string& path, const RgbImage& image, std::string& error);

// RGB888 of an RGB565 colour, each channel widened by repeating its top bits.
inline void rgb565_to_rgb(uint16_t c, uint8_t out[3]) {
    const int r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
    out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

}  // namespace test
