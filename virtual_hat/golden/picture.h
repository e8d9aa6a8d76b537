// Pictures as the golden comparisons see them: 8-bit RGB, read from and written to PNG files
// (libpng), compared pixel for pixel, and a colour named as the messages write it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vhat::golden {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, top row first
};

using Rgb = std::array<uint8_t, 3>;

// Reads an 8-bit RGB (or RGBA/grey, converted) PNG; false with `error` ("PATH: why") on failure.
bool read_png(const std::string& path, Picture& picture, std::string& error);

// Writes an 8-bit RGB PNG; false with `error` ("PATH: why") on failure.
bool write_png(const std::string& path, const Picture& picture, std::string& error);

// Pixel (x, y), (0, 0) top left.
inline Rgb pixel(const Picture& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
    return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
}

// The pixels where two pictures of the same size differ, as (x, y), row by row.
std::vector<std::pair<int, int>> differences(const Picture& a, const Picture& b);

// RGB888 of an RGB565 colour, each channel widened by repeating its top bits.
inline void rgb565_to_rgb(uint16_t c, uint8_t out[3]) {
    const int r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
    out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// A colour as the messages write it: "0x07E0 GREEN (0, 255, 0)", "0x8410 (132, 130, 132)" (the
// RGB565 value, the drawing library's name where it has one, and RGB).
std::string describe_colour(const Rgb& c);

// The differences as a picture: the differing pixels red over a light grey copy of `wanted`.
Picture diff_picture(const Picture& wanted, const std::vector<std::pair<int, int>>& wrong);

// `wanted`, `actual` and `diff` side by side, left to right, each framed by a 2-pixel grey gap;
// pictures of different heights are aligned at the top.
Picture side_by_side(const Picture& wanted, const Picture& actual, const Picture& diff);

}  // namespace vhat::golden
