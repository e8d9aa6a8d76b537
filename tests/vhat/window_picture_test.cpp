// The window's picture without a window: the glass zoomed with no smoothing, the keys where they
// sit on the board with their keyboard keys, a mouse position mapped back to its key, the zoom
// that fits a window, and the status line's words and font.
#include "virtual_hat/frontends/window/window_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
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
    // The smallest window the board asks for (zoom 1's picture) fits 520 x 420 whole.
    EXPECT_LE(vhat::WindowPicture::width_at(1), 520);
    EXPECT_LE(vhat::WindowPicture::height_at(1), 420);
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

// The wire time is the last frame's, in the unit that suits it (rounded to its tenth); before
// the first frame there is none to show.
TEST(WindowPicture, StatusLineSaysTheClockFramesRateWireTimeBacklightAndWhetherKeysAreRead) {
    const struct {
        vhat::WindowStatus status;
        const char* line;
        const char* recording;
    } cases[] = {
        {{}, "HAT 0.0 s  0 frames  idle  backlight 0%  not reading keys", ""},
        {{.hat_us = 500'000, .wire_us = 33'057, .backlight_percent = 90},
         "HAT 0.5 s  0 frames  idle  backlight 90%  not reading keys",
         ""},
        {{.hat_us = 12'349'999,
          .frames = 1,
          .wire_us = 33'057,
          .backlight_percent = 100,
          .keys_read = true},
         "HAT 12.3 s  1 frame  idle  wire 33.1 ms  backlight 100%  keys read",
         ""},
        {{.hat_us = 3'600'000'000,
          .frames = 4000,
          .fps = 30,
          .wire_us = 3,
          .backlight_percent = 50,
          .recording = true,
          .recording_us = 65'900'000},
         "HAT 3600.0 s  4000 frames  30 fps  wire 3 us  backlight 50%  not reading keys",
         "REC 1:05"},
        {{.frames = 2}, "HAT 0.0 s  2 frames  idle  wire 0 us  backlight 0%  not reading keys", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vhat::window_status(c.status), c.line);
        EXPECT_EQ(vhat::recording_status(c.status), c.recording);
    }
    // Where one unit gives way to the next.
    const struct {
        uint64_t us;
        const char* item;
    } wires[] = {
        {999, "wire 999 us"},
        {1000, "wire 1.0 ms"},
        {1049, "wire 1.0 ms"},
        {1050, "wire 1.1 ms"},
        {9'999'949, "wire 9999.9 ms"},
        {9'999'950, "wire 10.0 s"},
        {2'621'440'000, "wire 2621.4 s"},
    };
    for (const auto& w : wires) {
        const std::string line = vhat::window_status({.frames = 1, .wire_us = w.us});
        EXPECT_NE(line.find(std::string("  ") + w.item + "  "), std::string::npos)
            << w.us << " us: " << line;
    }
}

// The longest status, its recording's time in red, stays inside the picture at every zoom,
// wrapped between its items where the picture is narrower than the line; every item is there.
TEST_P(WindowPictureZoom, TheLongestStatusFitsWrappedBetweenItsItems) {
    vhat::WindowPicture picture(GetParam());
    const vhat::WindowStatus longest{.hat_us = 3'600'000'000,
                                     .frames = 99999,
                                     .fps = 60,
                                     .wire_us = 9'999'900,
                                     .backlight_percent = 100,
                                     .recording = true,
                                     .recording_us = 3'599'000'000};
    const vhat::Rect r = picture.draw_status(longest);
    ASSERT_EQ(r, picture.status_rect());
    EXPECT_LE(r.x + r.w, picture.width());
    int rightmost = 0, red = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            const uint32_t p = picture.pixel(x, y);
            if (p == vhat::WindowPicture::kTextColour ||
                p == vhat::WindowPicture::kRecordingColour) {
                rightmost = std::max(rightmost, x);
            }
            red += p == vhat::WindowPicture::kRecordingColour;
        }
    }
    EXPECT_LT(rightmost, r.x + r.w - 1) << "the last letter is cut off";
    EXPECT_GT(red, 0) << "no recording time in its colour";
}

// The status line's letters have descenders: the g of "backlight" reaches below the baseline
// that "HAT 0.0 s" sits on (a 5 x 7 font drew "backli9ht").
TEST(WindowPicture, StatusFontHasDescenders) {
    vhat::WindowPicture picture(4);
    const vhat::Rect r = picture.draw_status({});
    const auto lowest_ink = [&](int x0, int x1) {
        int lowest = -1;
        for (int y = r.y; y < r.y + 20; ++y) {  // the first line
            for (int x = x0; x < x1; ++x) {
                if (picture.pixel(x, y) == vhat::WindowPicture::kTextColour) {
                    lowest = y;
                }
            }
        }
        return lowest;
    };
    const int baseline = lowest_ink(r.x, r.x + 9 * 11);  // "HAT 0.0 s"
    ASSERT_GT(baseline, 0);
    EXPECT_GT(lowest_ink(r.x, r.x + r.w), baseline + 1);
}

// A window smaller than the picture shows the glass whole and centred, then as much of the keys
// as fits; a larger one the picture centred.
TEST(WindowPicture, ASmallWindowShowsTheGlassWholeAndCentred) {
    const vhat::WindowPicture picture(1);
    const vhat::Rect& g = picture.glass_rect();
    const struct {
        int width, height;
    } windows[] = {{300, 200}, {200, 140}, {129, 129}, {1000, 800}, {picture.width(), 150}};
    for (const auto& w : windows) {
        SCOPED_TRACE(std::to_string(w.width) + " x " + std::to_string(w.height));
        const vhat::Placement at = picture.placement(w.width, w.height);
        EXPECT_GE(g.x + at.x, 0);
        EXPECT_GE(g.y + at.y, 0);
        EXPECT_LE(g.x + at.x + g.w, w.width);
        EXPECT_LE(g.y + at.y + g.h, w.height);
        if (picture.width() <= w.width) {
            EXPECT_EQ(at.x, (w.width - picture.width()) / 2);
        } else {
            // The glass's middle on the window's, as far as the picture reaches.
            const int off_centre = std::abs(g.x + at.x + g.w / 2 - w.width / 2);
            EXPECT_TRUE(off_centre <= 1 || at.x == 0 || at.x + picture.width() == w.width);
        }
        // No band of the window left empty where the picture could cover it.
        if (picture.width() > w.width) {
            EXPECT_LE(at.x, 0);
            EXPECT_GE(at.x + picture.width(), w.width);
        }
        if (picture.height() > w.height) {
            EXPECT_LE(at.y, 0);
            EXPECT_GE(at.y + picture.height(), w.height);
        }
    }
}

// The tall shape (the page on a phone): the shoulder keys above the glass, the joystick and the
// action keys below it side by side, each key large enough that the picture scaled to a phone's
// width (374 of its 390 CSS pixels) leaves it 44 or more each way.
TEST(WindowPicture, TheTallShapeHasTheKeysBelowTheGlassLargeEnoughToTouch) {
    const vhat::WindowPicture picture(4, {true, false});
    const vhat::Rect& g = picture.glass_rect();
    for (int k = 0; k < vhat::kBoardKeys; ++k) {
        const vhat::Rect& r = picture.key_rect(k);
        if (k == kL || k == kR) {
            EXPECT_LE(r.y + r.h, g.y) << k;
        } else {
            EXPECT_GE(r.y, g.y + g.h) << k;
        }
        EXPECT_GE(std::min(r.w, r.h) * 374, 44 * picture.width()) << k;
        EXPECT_LE(r.x + r.w, picture.width());
    }
    EXPECT_LT(centre_x(picture.key_rect(kCenter)), centre_x(g));
    EXPECT_GT(centre_x(picture.key_rect(kK1)), centre_x(g));
    EXPECT_EQ(picture.status_rect().h, 0) << "the page shows the status as its own text";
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
