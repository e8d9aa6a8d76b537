// The GIF frames' palette: exact where a picture has few enough colours, and close on the demo's
// fruit picture (lit at the demo's 90 %), the picture whose banding a coarse quantiser shows.
#include "virtual_hat/frontends/record/palette.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/png_io.h"

namespace {

// Mean and largest error per channel of the quantised picture.
struct Error {
    double mean = 0;
    int max = 0;
};
Error error_of(const std::vector<uint8_t>& rgb, const vhat::Quantised& q) {
    Error e;
    double sum = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const int d = std::abs(int{rgb[i]} - int{q.palette[q.indices[i / 3]][i % 3]});
        sum += d;
        e.max = std::max(e.max, d);
    }
    e.mean = sum / static_cast<double>(rgb.size());
    return e;
}

TEST(Palette, FewColoursAreKeptExactly) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 1000; ++i) {
        const int c = (i * 7) % 200;  // 200 colours
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), 9});
    }
    const vhat::Quantised q = vhat::quantise(rgb.data(), 1000, 256);
    EXPECT_EQ(q.palette.size(), 200u);
    EXPECT_EQ(error_of(rgb, q).max, 0);
}

TEST(Palette, TheFruitPictureWithinOneStepPerChannelOnAverage) {
    test::RgbImage fruit;
    std::string error;
    ASSERT_TRUE(test::read_png(HAT_SOURCE_DIR "/tests/golden/picture-scene.png", fruit, error))
        << error;
    for (uint8_t& c : fruit.rgb) {
        c = static_cast<uint8_t>((c * 90 + 50) / 100);  // lit as the demo shows it
    }
    const std::size_t pixels = fruit.rgb.size() / 3;
    std::set<uint32_t> colours;
    for (std::size_t i = 0; i < pixels; ++i) {
        colours.insert((uint32_t{fruit.rgb[3 * i]} << 16) | (fruit.rgb[3 * i + 1] << 8) |
                       fruit.rgb[3 * i + 2]);
    }
    ASSERT_GT(colours.size(), 256u) << "a picture that needs quantising";
    const vhat::Quantised q = vhat::quantise(fruit.rgb.data(), pixels, 256);
    ASSERT_LE(q.palette.size(), 256u);
    ASSERT_EQ(q.indices.size(), pixels);
    const Error e = error_of(fruit.rgb, q);
    std::printf("fruit picture, %zu colours: mean error %.3f, max %d per channel\n", colours.size(),
                e.mean, e.max);
    EXPECT_LE(e.mean, 1.0);
    EXPECT_LE(e.max, 32);
}

}  // namespace
