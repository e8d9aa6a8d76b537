// PNG pictures in tests: reading an 8-bit RGB file, and looking at and comparing its pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, top row first
};

// Reads an 8-bit RGB (or RGBA/grey, converted) PNG; returns false with `error` set on failure.
bool read_png(const std::string& path, RgbImage& image, std::string& error);

// Writes an 8-bit RGB PNG; returns false with `error` set on failure.
bool write_png(const std::string& path, const RgbImage& image, std::string& error);

using Rgb = std::array<uint8_t, 3>;
inline constexpr Rgb kWhite = {255, 255, 255};
inline constexpr Rgb kBlack = {0, 0, 0};
inline constexpr Rgb kRed = {255, 0, 0};
inline constexpr Rgb kGreen = {0, 255, 0};
inline constexpr Rgb kBlue = {0, 0, 255};

// Pixel (x, y) of `image`, (0, 0) top left.
inline Rgb pixel(const RgbImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
    return {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
}

// The pixels where two pictures of the same size differ, as (x, y).
std::vector<std::pair<int, int>> differences(const RgbImage& a, const RgbImage& b);

// RGB888 of an RGB565 colour, each channel widened by repeating its top bits.
inline void rgb565_to_rgb(uint16_t c, uint8_t out[3]) {
    const int r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
    out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

}  // namespace test
