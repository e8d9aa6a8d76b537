// The frame buffer: geometry and rotation, single pixels, thick points and clearing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gui/lcd_gui.h"
#include "tests/gui/frame_helpers.h"
#include "tests/gui/refusals.h"

namespace {

using frame::Frame;
using frame::Lines;
using frame::Point_refused;
using frame::Printed;
using frame::Set_pix_refused;
using frame::Store_is;

// Drives the global Image record through Image_Init, Gui_set_pix, Gui_draw_point and Gui_Clear,
// and checks both the record and the pixel store behind it. A typical case resets Image, runs one
// call inside Printed to capture its output, then compares the store with an expected Frame, so a
// stray write fails as surely as a missing one. Because Image is shared state, the table-driven
// tests reset it for each case. Gui_Clear is checked partly against Gui_set_pix, so its tests lean
// on the mapping tests being right.
class Pixels : public frame::Image_test {};

// ---- Image_Init ----

struct Init_case {
    uint16_t width, height, rotate, color;
    // Cases that expect a refusal leave these at zero, since the record must then keep its earlier
    // geometry.
    uint16_t logical_width = 0, logical_height = 0;  // as stored, after the exchange
};

// Only codes 1 and 3 exchange the sides: 100 x 120 with rotate 1 is stored as 120 x 100, while
// code 7 is odd too but keeps 100 x 120. The code itself is stored as given, even when it is
// unknown, and a zero-sized frame is accepted. The colour is only recorded; the store stays
// untouched.
TEST_F(Pixels, ImageInitStoresTheGeometryExchangedForQuarterTurnsAndLeavesTheStore) {
    const Init_case cases[] = {
        {128, 128, 0, 0, 128, 128}, {100, 120, 1, 0, 120, 100}, {100, 120, 3, 0x1234, 120, 100},
        {100, 120, 2, 0, 100, 120}, {100, 120, 7, 0, 100, 120}, {0, 0, 0, 0, 0, 0},
        {1, 128, 1, 0, 128, 1},
    };
    for (const Init_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rotate " << c.rotate);
        frame::Reset_image();
        const std::string out = Printed([&] { Image_Init(c.width, c.height, c.rotate, c.color); });
        EXPECT_EQ(out, Lines("img w*h-" + std::to_string(c.logical_width) + "*" +
                             std::to_string(c.logical_height) + " "));
        EXPECT_EQ(Image.width, c.logical_width);
        EXPECT_EQ(Image.height, c.logical_height);
        EXPECT_EQ(Image.rotate, c.rotate);
        EXPECT_EQ(Image.color, c.color);
        EXPECT_TRUE(Store_is(Frame()));
    }
}

TEST_F(Pixels, ImageInitRefusesAFrameLargerThanThePanelAndKeepsTheRecord) {
    // The limit applies to each side, not to the area: 129 x 1 is refused although it has far
    // fewer pixels than the panel.
    const Init_case cases[] = {
        {129, 128, 0, 0}, {128, 129, 0, 0},     {129, 1, 1, 0},
        {1, 129, 3, 0},   {65535, 65535, 2, 9}, {256, 128, 0, 0},  // as many words as the store
    };
    for (const Init_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rotate " << c.rotate);
        frame::Reset_image();
        // Puts a recognisable record in place first, so that a refused call which changed even one
        // field would show. Rotate 1 exchanges the sides, hence width 120 and height 100 below.
        Printed([] { Image_Init(100, 120, 1, 0x5555); });
        const std::string out = Printed([&] { Image_Init(c.width, c.height, c.rotate, c.color); });
        EXPECT_EQ(out, Lines("ERR:image size " + std::to_string(c.width) + "*" +
                             std::to_string(c.height) + " larger than 128*128"));
        EXPECT_EQ(Image.width, 120);
        EXPECT_EQ(Image.height, 100);
        EXPECT_EQ(Image.rotate, 1);
        EXPECT_EQ(Image.color, 0x5555);
        EXPECT_TRUE(Store_is(Frame()));
    }
}

// ---- Gui_set_pix ----

struct Mapping_case {
    uint16_t width, height, rotate;
    uint16_t x, y;
    // Refusal cases leave this at -1 because no word is written.
    int word = -1;  // the store word the pixel lands on
};

// A word index is row * 128 + column, with 128 as the stride even for smaller frames. For 100 x
// 120 with rotate 2, logical (99, 119) gives column 127 - 99 = 28 and row 127 - 119 = 8, so word 8
// * 128 + 28. Rotation turns about the panel's edges, not the frame's.
TEST_F(Pixels, SetPixMapsEachRotationOntoItsPanelWordHighByteFirst) {
    const Mapping_case cases[] = {
        {128, 128, 0, 0, 0, 0},
        {128, 128, 1, 0, 0, 127},
        {128, 128, 2, 0, 0, 16383},
        {128, 128, 3, 0, 0, 16256},
        {128, 128, 0, 127, 127, 16383},
        {128, 128, 0, 5, 9, 9 * 128 + 5},
        {128, 128, 1, 5, 9, 5 * 128 + 118},      // column 127 - y, row x
        {128, 128, 2, 5, 9, 118 * 128 + 122},    // column 127 - x, row 127 - y
        {128, 128, 3, 5, 9, 122 * 128 + 9},      // column y, row 127 - x
        {128, 128, 9, 5, 9, 9 * 128 + 5},        // an unknown code is upright
        {100, 120, 1, 119, 99, 119 * 128 + 28},  // logical 120 x 100
        {100, 120, 3, 119, 99, 8 * 128 + 99},
        {100, 120, 2, 99, 119, 8 * 128 + 28},
        {100, 120, 0, 99, 119, 119 * 128 + 99},
    };
    for (const Mapping_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " (" << c.x << ", " << c.y
                                        << ") on " << c.width << "x" << c.height);
        frame::Reset_image(c.width, c.height, c.rotate);
        const std::string out = Printed([&] { Gui_set_pix(c.x, c.y, 0xF81F); });
        EXPECT_EQ(out, "");
        EXPECT_TRUE(Store_is(Frame().Set_word(c.word, 0xF81F)));
    }
}

TEST_F(Pixels, SetPixStoresTheHighByteAtTheLowerAddress) {
    Gui_set_pix(0, 0, RED);
    Gui_set_pix(1, 0, 0x1234);
    // Reading single bytes keeps the check independent of the host's byte order; comparing 16-bit
    // words would not.
    const auto* bytes = reinterpret_cast<const uint8_t*>(Image.buffer);
    EXPECT_EQ(bytes[0], 0xF8);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x34);
}

TEST_F(Pixels, SetPixRefusesEachPixelOutsideTheLogicalFrameWithOneLine) {
    // The bounds are the logical ones, after the exchange: 100 x 120 with rotate 1 accepts x up to
    // 119 and y up to 99, so (120, 0) and (0, 100) are refused though both lie within 128 x 128.
    const Mapping_case cases[] = {
        {128, 128, 0, 128, 0},   {128, 128, 0, 0, 128},   {128, 128, 0, 65535, 0},
        {128, 128, 2, 0, 65535}, {100, 120, 1, 120, 0},   {100, 120, 1, 0, 100},
        {100, 120, 0, 100, 0},   {100, 120, 3, 119, 100},
    };
    for (const Mapping_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " (" << c.x << ", " << c.y
                                        << ") on " << c.width << "x" << c.height);
        frame::Reset_image(c.width, c.height, c.rotate);
        const std::string out = Printed([&] {
            // The same pixel is set twice to show that the message is repeated for each call.
            Gui_set_pix(c.x, c.y, RED);
            Gui_set_pix(c.x, c.y, RED);
        });
        EXPECT_EQ(out, Set_pix_refused(2));
        EXPECT_TRUE(Store_is(Frame()));
    }
}

TEST_F(Pixels, SetPixRefusesAPixelMappedPastThePanel) {
    // Only a record whose geometry was set past the panel by hand gets here.
    Image.width = 200;
    EXPECT_EQ(Printed([] { Gui_set_pix(150, 3, RED); }), Lines("exceed screen area x:150 y:3"));
    Image.rotate = 1;
    Image.height = 200;
    // 127 - 150 in 16 bits.
    EXPECT_EQ(Printed([] { Gui_set_pix(4, 150, RED); }), Lines("exceed screen area x:65513 y:4"));
    EXPECT_TRUE(Store_is(Frame()));
}

TEST_F(Pixels, BeforeImageInitEveryPixelIsRefused) {
    Image = Image_t{};  // the record as the process starts
    const std::string out = Printed([] {
        Gui_set_pix(0, 0, RED);
        Gui_set_pix(127, 127, RED);
        // Points are 1-based, so (1, 1) exceeds a width of 0 and is refused as a point. The (0, 0)
        // below is not greater than 0, passes that test, and has its single pixel refused instead.
        // Gui_Clear has nothing to cover and prints nothing.
        Gui_draw_point(1, 1, RED, 1);
        Gui_draw_point(0, 0, RED, 1);
        Gui_Clear(WHITE);
    });
    EXPECT_EQ(out, Set_pix_refused(2) + Point_refused(1, 1) + Set_pix_refused());
    EXPECT_TRUE(Store_is(Frame(BLACK), BLACK));
}

// ---- Gui_draw_point ----

struct Point_case {
    uint16_t x, y, size;
    std::vector<std::array<int, 4>> pixels;  // 0-based rectangles {x0, y0, x1, y1} it colours
    std::string printed = {};
};

// Point (x, y) starts at pixel (x - 1, y - 1), so (30, 18) of size 6 covers columns 29 to 34 and
// rows 17 to 22. Pixels past the right or bottom edge are dropped silently, but coordinate 0
// starts one pixel before the frame and those pixels are refused aloud: (0, 0) of size 2 loses
// three of its four.
TEST_F(Pixels, DrawPointColoursASquareGrowingRightAndDownClippedAtTheFarEdges) {
    const Point_case cases[] = {
        {30, 18, 6, {{29, 17, 34, 22}}, ""},
        {10, 10, 1, {{9, 9, 9, 9}}, ""},
        {1, 1, 2, {{0, 0, 1, 1}}, ""},
        {10, 10, 0, {}, ""},
        {128, 128, 3, {{127, 127, 127, 127}}, ""},
        {127, 1, 4, {{126, 0, 127, 3}}, ""},
        {0, 5, 2, {{0, 4, 0, 5}}, Set_pix_refused(2)},
        {5, 0, 3, {{4, 0, 6, 1}}, Set_pix_refused(3)},
        {0, 0, 2, {{0, 0, 0, 0}}, Set_pix_refused(3)},
        {129, 5, 1, {}, Point_refused(129, 5)},
        {5, 129, 4, {}, Point_refused(5, 129)},
        {65535, 65535, 2, {}, Point_refused(65535, 65535)},
    };
    for (const Point_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "point (" << c.x << ", " << c.y << ") size " << c.size);
        frame::Reset_image();
        EXPECT_EQ(Printed([&] { Gui_draw_point(c.x, c.y, GREEN, c.size); }), c.printed);
        Frame expected;
        for (const auto& r : c.pixels) {
            expected.Fill(r[0], r[1], r[2], r[3], GREEN);
        }
        EXPECT_TRUE(Store_is(expected));
    }
}

TEST_F(Pixels, DrawPointFollowsTheRotation) {
    frame::Reset_image(100, 120, 1);  // logical 120 x 100
    EXPECT_EQ(Printed([] { Gui_draw_point(120, 100, BLUE, 2); }), "");
    // Logical (119, 99) is panel column 127 - 99, row 119.
    EXPECT_TRUE(Store_is(Frame().Set(28, 119, BLUE)));
    // 121 would fit the 128-wide panel, but the point test uses the logical width of 120.
    EXPECT_EQ(Printed([] { Gui_draw_point(121, 1, BLUE, 1); }), Point_refused(121, 1));
}

// ---- Gui_Clear ----

struct Geometry {
    uint16_t width, height, rotate;
};

TEST_F(Pixels, ClearWritesExactlyTheWordsSetPixWritesForTheLogicalFrame) {
    // Smaller frames matter here because rotation moves them away from the panel's origin: 100 x
    // 120 with rotate 2 occupies columns 28 to 127 and rows 8 to 127. The list also holds empty
    // frames and an unknown code.
    const Geometry cases[] = {
        {128, 128, 0}, {128, 128, 1}, {128, 128, 2}, {128, 128, 3}, {100, 120, 0},
        {100, 120, 1}, {100, 120, 2}, {100, 120, 3}, {37, 5, 1},    {1, 128, 3},
        {5, 9, 6},     {0, 0, 0},     {0, 50, 2},
    };
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " rotate " << g.rotate);
        frame::Reset_image(g.width, g.height, g.rotate);
        for (uint16_t y = 0; y < Image.height; ++y) {
            for (uint16_t x = 0; x < Image.width; ++x) {
                Gui_set_pix(x, y, 0x07FF);
            }
        }
        // Must be taken before the next reset, which restores the untouched pattern.
        const frame::Bytes by_pixel = frame::Store_bytes();
        frame::Reset_image(g.width, g.height, g.rotate);
        EXPECT_EQ(Printed([] { Gui_Clear(0x07FF); }), "");
        EXPECT_TRUE(frame::Same_store(by_pixel, frame::Store_bytes()));
    }
}

TEST_F(Pixels, ClearFillsThePanelImageAndNothingBeyondIt) {
    EXPECT_EQ(Printed([] { Gui_Clear(WHITE); }), "");
    EXPECT_TRUE(Store_is(Frame().Fill(0, 0, 127, 127, WHITE)));
    // No reset in between, so this also shows that a clear replaces the previous colour.
    Gui_Clear(RED);
    EXPECT_TRUE(Store_is(Frame().Fill(0, 0, 127, 127, RED)));
}

TEST_F(Pixels, ClearSkipsSilentlyWhatAHandSetGeometryPutsPastThePanel) {
    const Geometry cases[] = {{200, 128, 0}, {128, 200, 1}, {300, 300, 2}, {200, 10, 3}};
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " rotate " << g.rotate);
        frame::Reset_image();
        // The fields are set directly because Image_Init refuses such sizes. No exchange takes
        // place, so these are already the logical sides.
        Image.width = g.width;
        Image.height = g.height;
        Image.rotate = g.rotate;
        // Gui_set_pix prints a line for each pixel mapped past the panel; that output is dropped,
        // as only the resulting store serves as the reference. Gui_Clear must reach the same store
        // without printing.
        Printed([] {
            for (uint16_t y = 0; y < Image.height; ++y) {
                for (uint16_t x = 0; x < Image.width; ++x) {
                    Gui_set_pix(x, y, BLUE);
                }
            }
        });
        const frame::Bytes by_pixel = frame::Store_bytes();
        frame::Reset_image();
        Image.width = g.width;
        Image.height = g.height;
        Image.rotate = g.rotate;
        EXPECT_EQ(Printed([] { Gui_Clear(BLUE); }), "");
        EXPECT_TRUE(frame::Same_store(by_pixel, frame::Store_bytes()));
    }
}

}  // namespace
