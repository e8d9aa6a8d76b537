// PNG pictures in tests: reading and writing 8-bit RGB files, looking at and comparing their
// pixels; the goldens' own picture code (virtual_hat/golden/picture.h), which every golden
// comparison shares.
#pragma once

#include "virtual_hat/golden/picture.h"

namespace test {

using RgbImage = vhat::golden::Picture;
using Rgb = vhat::golden::Rgb;
using vhat::golden::differences;
using vhat::golden::pixel;
using vhat::golden::read_png;
using vhat::golden::rgb565_to_rgb;
using vhat::golden::write_png;

inline constexpr Rgb kWhite = {255, 255, 255};
inline constexpr Rgb kBlack = {0, 0, 0};
inline constexpr Rgb kRed = {255, 0, 0};
inline constexpr Rgb kGreen = {0, 255, 0};
inline constexpr Rgb kBlue = {0, 0, 255};

}  // namespace test
