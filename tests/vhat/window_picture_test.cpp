// The window's picture without a window: the glass zoomed with no smoothing, the keys where they
// sit on the board with their keyboard keys, a mouse position mapped back to its key, the zoom
// that fits a window, and the status line's words and font.
#include "virtual_hat/frontends/window/window_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/picture_check.h"

namespace {

using vhat::kCenter;
using vhat::kDown;
using vhat::kK1;
using vhat::kK2;
using vhat::kK3;
using vhat::kK4;
using vhat::kL;
using vhat::kLeft;
using vhat::kR;
using vhat::kRight;
using vhat::kUp;

vhat::GlassRgb noise(uint32_t seed) {
    vhat::GlassRgb g;
    for (uint8_t& b : g) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return g;
}

uint32_t xrgb(const vhat::GlassRgb& g, int x, int y) {
    const uint8_t* p = &g[(static_cast<std::size_t>(y) * vhat::kGlassSide + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

int centre_x(const vhat::Rect& r) {
    return r.x + r.w / 2;
}
int centre_y(const vhat::Rect& r) {
    return r.y + r.h / 2;
}

class WindowPictureZoom : public ::testing::TestWithParam<int> {};

// Every screen pixel of the glass is its glass pixel's colour, each glass pixel a zoom x zoom
// square; the frame around it is not glass.
TEST_P(WindowPictureZoom, GlassIsEachPixelASquareWithNoSmoothing) {
    const int z = GetParam();
    vhat::WindowPicture picture(z);
    const vhat::GlassRgb glass = noise(z);
    const vhat::Rect r = picture.draw_glass(glass);
    EXPECT_EQ(r, picture.glass_rect());
    ASSERT_EQ(r.w, 128 * z);
    ASSERT_EQ(r.h, 128 * z);
    test::RgbImage shown{r.w, r.h, {}}, wanted{r.w, r.h, {}};
    shown.rgb.resize(static_cast<std::size_t>(r.w) * r.h * 3);
    wanted.rgb.resize(shown.rgb.size());
    uint8_t* s = shown.rgb.data();
    uint8_t* w = wanted.rgb.data();
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x, s += 3, w += 3) {
            const uint32_t got = picture.pixel(r.x + x, r.y + y);
            const uint32_t want = xrgb(glass, x / z, y / z);
            s[0] = static_cast<uint8_t>(got >> 16);
            s[1] = static_cast<uint8_t>(got >> 8);
            s[2] = static_cast<uint8_t>(got);
            w[0] = static_cast<uint8_t>(want >> 16);
            w[1] = static_cast<uint8_t>(want >> 8);
            w[2] = static_cast<uint8_t>(want);
        }
    }
    EXPECT_EQ(test::picture_mismatch(shown, wanted, "glass at zoom " + std::to_string(z)), "");
    // The bezel around it stays black.
    EXPECT_EQ(picture.pixel(r.x - 1, r.y - 1), 0u);
    EXPECT_EQ(picture.pixel(r.x + r.w, r.y + r.h), 0u);
}

// A frame that changed in a few rows redraws those rows only, and says which part it changed.
TEST(WindowPicture, ChangedRowsAloneAreRedrawn) {
    vhat::WindowPicture picture(3);
    const vhat::GlassRgb before = noise(1), after = noise(2);
    picture.draw_glass(before);
    const vhat::Rect r = picture.draw_glass_rows(after, 10, 20);
    const vhat::Rect& g = picture.glass_rect();
    EXPECT_EQ(r, (vhat::Rect{g.x, g.y + 30, g.w, 33}));
    for (int y = 0; y < 128; ++y) {
        const vhat::GlassRgb& want = y >= 10 && y <= 20 ? after : before;
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(picture.pixel(g.x + 3 * x + 2, g.y + 3 * y + 1), xrgb(want, x, y))
                << "glass pixel (" << x << ", " << y << ")";
        }
    }
}

// The keys sit as on the board: the joystick's cross on the left of the glass, the action keys'
// diamond on the right (K1 top, K2 left, K3 right, K4 bottom), L and R along the top above
// them; no key overlaps another or the glass, and each lies inside the window.
TEST_P(WindowPictureZoom, KeysSitWhereTheyAreOnTheBoard) {
    const vhat::WindowPicture picture(GetParam());
    const vhat::Rect& glass = picture.glass_rect();
    auto key = [&](int k) { return picture.key_rect(k); };
    for (int k : {kUp, kDown, kLeft, kRight, kCenter}) {
        EXPECT_LE(key(k).x + key(k).w, glass.x) << k;
    }
    for (int k : {kK1, kK2, kK3, kK4}) {
        EXPECT_GE(key(k).x, glass.x + glass.w) << k;
    }
    for (int k : {kL, kR}) {
        EXPECT_LE(key(k).y + key(k).h, glass.y) << k;
    }
    EXPECT_LT(centre_x(key(kL)), centre_x(glass));
    EXPECT_GT(centre_x(key(kR)), centre_x(glass));
    // A cross and a diamond: one above, one below, one either side of the middle.
    for (auto [top, left, mid, right, bottom] :
         {std::array<int, 5>{kUp, kLeft, kCenter, kRight, kDown},
          std::array<int, 5>{kK1, kK2, -1, kK3, kK4}}) {
        const int cx = centre_x(key(top));
        const int cy = centre_y(key(left));
        EXPECT_EQ(centre_x(key(bottom)), cx);
        EXPECT_EQ(centre_y(key(right)), cy);
        EXPECT_LT(centre_y(key(top)), cy);
        EXPECT_GT(centre_y(key(bottom)), cy);
        EXPECT_LT(centre_x(key(left)), cx);
        EXPECT_GT(centre_x(key(right)), cx);
        if (mid >= 0) {
            EXPECT_EQ(centre_x(key(mid)), cx);
            EXPECT_EQ(centre_y(key(mid)), cy);
        }
    }
    const vhat::Rect window{0, 0, picture.width(), picture.height()};
    for (int a = 0; a < vhat::kBoardKeys; ++a) {
        const vhat::Rect& r = key(a);
        EXPECT_TRUE(window.contains(r.x, r.y) && window.contains(r.x + r.w - 1, r.y + r.h - 1));
        EXPECT_GE(r.w, 24);  // big enough to hit with the mouse
        EXPECT_GE(r.h, 12);
        for (int b = a + 1; b < vhat::kBoardKeys; ++b) {
            const vhat::Rect& o = key(b);
            EXPECT_TRUE(r.x + r.w <= o.x || o.x + o.w <= r.x || r.y + r.h <= o.y ||
                        o.y + o.h <= r.y)
                << a << " overlaps " << b;
        }
    }
}

// A mouse press maps to the key under it, edges included, and to no key elsewhere.
TEST_P(WindowPictureZoom, KeyAtFindsTheKeyUnderThePointer) {
    const vhat::WindowPicture picture(GetParam());
    for (int k = 0; k < vhat::kBoardKeys; ++k) {
        const vhat::Rect& r = picture.key_rect(k);
        EXPECT_EQ(picture.key_at(centre_x(r), centre_y(r)), k);
        EXPECT_EQ(picture.key_at(r.x, r.y), k);
        EXPECT_EQ(picture.key_at(r.x + r.w - 1, r.y + r.h - 1), k);
        EXPECT_NE(picture.key_at(r.x + r.w, r.y + r.h), k);
        EXPECT_NE(picture.key_at(r.x - 1, r.y), k);
    }
    const vhat::Rect& glass = picture.glass_rect();
    EXPECT_EQ(picture.key_at(centre_x(glass), centre_y(glass)), -1);
    EXPECT_EQ(picture.key_at(0, 0), -1);
}

// The zoom for a window is the largest whose picture fits it, in both directions.
TEST(WindowPicture, FitZoomIsTheLargestThatFits) {
    for (int z = 1; z <= 16; ++z) {
        const int w = vhat::WindowPicture::width_at(z), h = vhat::WindowPicture::height_at(z);
        const vhat::WindowPicture picture(z);
        EXPECT_EQ(picture.width(), w);
        EXPECT_EQ(picture.height(), h);
        EXPECT_EQ(vhat::WindowPicture::fit_zoom(w, h), z);
        EXPECT_EQ(vhat::WindowPicture::fit_zoom(w + 5, h + 5), z);
        if (z > 1) {
            EXPECT_LT(vhat::WindowPicture::fit_zoom(w - 1, h), z);
            EXPECT_LT(vhat::WindowPicture::fit_zoom(w, h - 1), z);
        }
    }
    EXPECT_EQ(vhat::WindowPicture::fit_zoom(10, 10), 1);
    // A 1280 x 1024 screen less a title bar, and a 1080p one.
    EXPECT_LE(vhat::WindowPicture::height_at(vhat::WindowPicture::fit_zoom(1280, 984)), 984);
    EXPECT_GE(vhat::WindowPicture::fit_zoom(1920, 1040), 6);
}

// Every key but the joystick's four arrows carries its keyboard key, in the keyboard key's colour,
// inside the key; the arrows are their own keyboard keys.
TEST_P(WindowPictureZoom, EachKeyShowsItsKeyboardKey) {
    const vhat::WindowPicture picture(GetParam());
    for (int k = 0; k < vhat::kBoardKeys; ++k) {
        const vhat::Rect& r = picture.key_rect(k);
        int cap = 0, label = 0;
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) {
                cap += picture.pixel(x, y) == vhat::WindowPicture::kCapColour;
                label += picture.pixel(x, y) == vhat::WindowPicture::kLabelColour;
            }
        }
        const bool arrow = k == kUp || k == kDown || k == kLeft || k == kRight;
        EXPECT_EQ(cap > 0, !arrow) << vhat::kKeyLines[k].name << " at zoom " << GetParam();
        EXPECT_GT(label, 0) << vhat::kKeyLines[k].name;
    }
}

TEST(WindowPicture, StatusLineSaysTheClockRateBacklightAndWhetherKeysAreRead) {
    const struct {
        vhat::WindowStatus status;
        const char* line;
    } cases[] = {
        {{0, 0, 0, false, false}, "HAT 0.0 s  0 fps  backlight 0%  not reading keys"},
        {{12'349'999, 30, 100, true, false}, "HAT 12.3 s  30 fps  backlight 100%  keys read"},
        {{3'600'000'000, 1, 50, false, true},
         "HAT 3600.0 s  1 fps  backlight 50%  not reading keys  recording"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vhat::window_status(c.status), c.line);
    }
    // The longest line fits the line at the smallest zoom.
    vhat::WindowPicture picture(1);
    const std::string longest = vhat::window_status({3'600'000'000, 60, 100, false, true});
    picture.draw_status(longest);
    const vhat::Rect& r = picture.status_rect();
    int rightmost = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            if (picture.pixel(x, y) == vhat::WindowPicture::kTextColour) {
                rightmost = std::max(rightmost, x);
            }
        }
    }
    EXPECT_LT(rightmost + 11, r.x + r.w) << "the last letter is cut off";
}

// The status line's letters have descenders: g, p, q, y reach below the baseline that a, b, c
// sit on (a 5 x 7 font drew "backli9ht").
TEST(WindowPicture, StatusFontHasDescenders) {
    const auto lowest_ink = [](const std::string& text) {
        vhat::WindowPicture picture(4);
        const vhat::Rect& r = picture.draw_status(text);
        int lowest = -1;
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) {
                if (picture.pixel(x, y) == vhat::WindowPicture::kTextColour) {
                    lowest = y;
                }
            }
        }
        return lowest;
    };
    const int baseline = lowest_ink("abc");
    ASSERT_GT(baseline, 0);
    for (const char* descender : {"g", "p", "q", "y"}) {
        EXPECT_GT(lowest_ink(descender), baseline + 1) << descender;
    }
}

INSTANTIATE_TEST_SUITE_P(Zooms, WindowPictureZoom, ::testing::Values(1, 2, 3, 4, 16),
                         [](const auto& info) { return "zoom" + std::to_string(info.param); });

// A held key shows in the pressed colour and goes back when released; its neighbours are left
// alone.
TEST(WindowPicture, KeyShowsPressedWhileHeld) {
    vhat::WindowPicture picture(4);
    const vhat::Rect& k1 = picture.key_rect(kK1);
    const vhat::Rect& k4 = picture.key_rect(kK4);
    // A point of the key's face away from its label.
    auto face = [&](const vhat::Rect& r) { return picture.pixel(r.x + 3, r.y + 3); };
    EXPECT_EQ(face(k1), vhat::WindowPicture::kKeyUp);
    EXPECT_EQ(picture.draw_key(kK1, true), k1);
    EXPECT_EQ(face(k1), vhat::WindowPicture::kKeyPressed);
    EXPECT_EQ(face(k4), vhat::WindowPicture::kKeyUp);
    picture.draw_key(kK1, false);
    EXPECT_EQ(face(k1), vhat::WindowPicture::kKeyUp);
}

}  // namespace
