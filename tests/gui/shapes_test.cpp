// Lines, rectangles and circles, compared pixel for pixel over the whole store.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/lcd_gui.h"
#include "tests/gui/frame_helpers.h"
#include "tests/gui/refusals.h"

namespace {

using frame::Circle_refused;
using frame::Frame;
using frame::Line_refused;
using frame::Point_refused;
using frame::Printed;
using frame::Set_pix_refused;
using frame::Store_is;

constexpr uint16_t kInk = 0xF812;  // two different bytes, neither the untouched pattern's

// Shape coordinates are 1-based: point (x, y) of width 1 is pixel (x - 1, y - 1).
using Point = std::pair<int, int>;

Frame With_points(const std::vector<Point>& points, uint16_t color = kInk) {
    Frame expected;
    for (const auto& [x, y] : points) {
        expected.Set(x - 1, y - 1, color);
    }
    return expected;
}

std::vector<Point> Row(int x0, int x1, int y) {
    std::vector<Point> points;
    for (int x = x0; x <= x1; ++x) {
        points.emplace_back(x, y);
    }
    return points;
}

class Shapes : public frame::Image_test {};

// ---- Lines ----

using Line_fn = void (*)(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t);

struct Line_case {
    Line_fn draw;
    uint16_t x1, y1, x2, y2;
    int32_t style;
    std::vector<Point> points;
    std::string printed = {};
};

TEST_F(Shapes, LinesDrawExactlyTheirPoints) {
    const std::vector<Point> steep = {{1, 1}, {2, 4}, {3, 7}, {4, 10}};
    const std::vector<Point> shallow = {{4, 5}, {5, 4}, {6, 4}, {7, 3}, {8, 3}, {9, 2}, {10, 2}};
    // 31 + 7 x (-29 / 7) comes out just below 2: the far end lands a row short, on (8, 1).
    const std::vector<Point> short_end = {{1, 31}, {2, 26}, {3, 22}, {4, 18},
                                          {5, 14}, {6, 10}, {7, 6},  {8, 1}};
    // 6 + 5 x (-4 / 5) is exactly 2 as a rounded product and sum, just below 2 when fused.
    const std::vector<Point> unfused = {{1, 6}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 2}};
    const std::vector<Point> column = {{4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6},
                                       {4, 7}, {4, 8}, {4, 9}, {4, 10}};
    const std::vector<Point> bresenham = {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5},
                                          {3, 6}, {3, 7}, {3, 8}, {4, 9}, {4, 10}};
    const std::vector<Point> diagonal = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    std::string past_right;
    for (int x = 129; x <= 140; ++x) {
        past_right += Point_refused(x, 10);
    }
    const std::string column_zero = Set_pix_refused(3);

    const Line_case cases[] = {
        // One point per column from the left end, the row truncated toward zero.
        {Gui_line, 1, 1, 4, 10, LINE_SOLID, steep},
        {Gui_line, 4, 10, 1, 1, LINE_SOLID, steep},
        {Gui_line, 10, 2, 4, 5, LINE_SOLID, shallow},
        {Gui_line, 1, 31, 8, 2, LINE_SOLID, short_end},
        {Gui_line, 8, 2, 1, 31, LINE_SOLID, short_end},
        {Gui_line, 1, 6, 6, 2, LINE_SOLID, unfused},
        {Gui_line, 2, 5, 10, 5, LINE_SOLID, Row(2, 10, 5)},
        {Gui_line, 4, 10, 4, 2, LINE_SOLID, column},
        {Gui_line, 5, 5, 5, 5, LINE_SOLID, {{5, 5}}},
        // Dots: multiples of 3 of the coordinate when axis-parallel, of the step when sloped.
        {Gui_line, 2, 5, 10, 5, LINE_DOTTED, {{3, 5}, {6, 5}, {9, 5}}},
        {Gui_line, 10, 5, 2, 5, LINE_DOTTED, {{3, 5}, {6, 5}, {9, 5}}},
        {Gui_line, 4, 2, 4, 10, LINE_DOTTED, {{4, 3}, {4, 6}, {4, 9}}},
        {Gui_line, 4, 10, 4, 2, LINE_DOTTED, {{4, 3}, {4, 6}, {4, 9}}},
        {Gui_line, 1, 1, 7, 4, LINE_DOTTED, {{1, 1}, {4, 2}, {7, 4}}},
        {Gui_line, 7, 4, 1, 1, LINE_DOTTED, {{1, 1}, {4, 2}, {7, 4}}},
        {Gui_line, 5, 5, 5, 5, LINE_DOTTED, {}},
        {Gui_line, 6, 6, 6, 6, LINE_DOTTED, {{6, 6}}},
        // Any other style is solid.
        {Gui_line, 2, 5, 10, 5, 2, Row(2, 10, 5)},
        {Gui_line, 1, 1, 4, 10, -1, steep},
        // Column 0 is inside the line's bounds; its pixels are refused one by one.
        {Gui_line, 0, 2, 0, 4, LINE_SOLID, {}, column_zero},
        // An end beyond the frame: one line, nothing drawn.
        {Gui_line, 120, 10, 140, 10, LINE_SOLID, {}, Line_refused()},
        {Gui_line, 140, 10, 120, 10, LINE_SOLID, {}, Line_refused()},
        {Gui_line, 1, 1, 1, 129, LINE_DOTTED, {}, Line_refused()},
        {Gui_line, 1, 129, 5, 6, LINE_SOLID, {}, Line_refused()},

        // Bresenham's walk: every point, the same set in both directions.
        {Gui_draw_line, 1, 1, 4, 10, LINE_SOLID, bresenham},
        {Gui_draw_line, 4, 10, 1, 1, LINE_SOLID, bresenham},
        {Gui_draw_line, 1, 1, 5, 5, LINE_SOLID, diagonal},
        // A tie (2 err = -dy on the first step) steps across and down together.
        {Gui_draw_line, 1, 1, 2, 3, LINE_SOLID, {{1, 1}, {2, 2}, {2, 3}}},
        {Gui_draw_line, 2, 5, 10, 5, LINE_SOLID, Row(2, 10, 5)},
        {Gui_draw_line, 5, 5, 5, 5, LINE_SOLID, {{5, 5}}},
        // Dots: the 3rd, 6th, 9th ... point from the first end.
        {Gui_draw_line, 2, 5, 10, 5, LINE_DOTTED, {{4, 5}, {7, 5}, {10, 5}}},
        {Gui_draw_line, 10, 5, 2, 5, LINE_DOTTED, {{8, 5}, {5, 5}, {2, 5}}},
        {Gui_draw_line, 1, 1, 4, 10, LINE_DOTTED, {{2, 3}, {3, 6}, {4, 9}}},
        {Gui_draw_line, 5, 5, 5, 5, LINE_DOTTED, {}},
        // Any other style walks without drawing.
        {Gui_draw_line, 2, 5, 10, 5, 2, {}},
        {Gui_draw_line, 1, 1, 4, 10, 7, {}},
        // No bounds test of its own: the points are refused one by one.
        {Gui_draw_line, 120, 10, 140, 10, LINE_SOLID, Row(120, 128, 10), past_right},
        {Gui_draw_line, 0, 3, 2, 3, LINE_SOLID, {{1, 3}, {2, 3}}, Set_pix_refused()},
    };
    for (const Line_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.draw == Gui_line ? "Gui_line" : "Gui_draw_line") << "(" << c.x1 << ", "
                     << c.y1 << ", " << c.x2 << ", " << c.y2 << ") style " << c.style);
        frame::Reset_image();
        EXPECT_EQ(Printed([&] { c.draw(c.x1, c.y1, c.x2, c.y2, kInk, 1, c.style); }), c.printed);
        EXPECT_TRUE(Store_is(With_points(c.points)));
    }
}

TEST_F(Shapes, ThickLinesGrowRightAndDownFromTheirPoints) {
    // The drawing scene's two lines.
    Gui_draw_line(5, 10, 5, 118, RED, 2, LINE_SOLID);
    Gui_draw_line(10, 15, 95, 15, BLUE, 1, LINE_SOLID);
    EXPECT_TRUE(Store_is(Frame().Fill(4, 9, 5, 118, RED).Fill(9, 14, 94, 14, BLUE)));

    frame::Reset_image();
    // Cut silently at the right and bottom edges.
    EXPECT_EQ(Printed([] { Gui_line(120, 126, 128, 126, GREEN, 4, LINE_SOLID); }), "");
    EXPECT_TRUE(Store_is(Frame().Fill(119, 125, 127, 127, GREEN)));
}

// ---- Rectangles ----

struct Rectangle_case {
    uint16_t x1, y1, x2, y2, line_width;
    int32_t fill;
    std::vector<std::array<int, 4>> pixels;  // 0-based {x0, y0, x1, y1}, both ends included
    std::string printed = {};
};

TEST_F(Shapes, RectanglesFillRowsUpToTheLastAndOutlineAllFourSides) {
    const std::vector<std::array<int, 4>> outline = {
        {89, 42, 109, 42}, {89, 52, 109, 52}, {89, 42, 89, 52}, {109, 42, 109, 52}};
    const std::vector<std::array<int, 4>> scene_outline = {
        {104, 39, 124, 39}, {104, 49, 124, 49}, {104, 39, 104, 49}, {124, 39, 124, 49}};
    // Width 2: each side's points grow one pixel right and down.
    const std::vector<std::array<int, 4>> thick_outline = {
        {9, 9, 20, 10}, {9, 14, 20, 15}, {9, 9, 10, 15}, {19, 9, 20, 15}};
    const Rectangle_case cases[] = {
        // Filled: rows y1 to y2 - 1, columns x1 to x2.
        {90, 43, 110, 53, 1, FILL_FULL, {{89, 42, 109, 51}}},
        {110, 43, 90, 53, 1, FILL_FULL, {{89, 42, 109, 51}}},
        {90, 53, 110, 43, 1, FILL_FULL, {}},
        {10, 20, 30, 20, 1, FILL_FULL, {}},
        {120, 120, 128, 128, 1, FILL_FULL, {{119, 119, 127, 126}}},
        {0, 1, 2, 3, 1, FILL_FULL, {{0, 0, 1, 1}}, Set_pix_refused(2)},
        // Outlined: both rows and both columns, whichever corner comes first.
        {90, 43, 110, 53, 1, FILL_EMPTY, outline},
        {110, 53, 90, 43, 1, FILL_EMPTY, outline},
        {90, 53, 110, 43, 1, FILL_EMPTY, outline},
        {110, 43, 90, 53, 1, FILL_EMPTY, outline},
        {105, 40, 125, 50, 1, FILL_EMPTY, scene_outline},
        {10, 10, 20, 15, 2, FILL_EMPTY, thick_outline},
        // Other fill codes draw nothing.
        {90, 43, 110, 53, 1, 2, {}},
        {90, 43, 110, 53, 1, -1, {}},
        // A corner beyond the frame: one line, nothing drawn.
        {0, 0, 129, 10, 1, FILL_EMPTY, {}, Line_refused()},
        {1, 1, 128, 129, 1, FILL_FULL, {}, Line_refused()},
        {129, 1, 5, 5, 1, 2, {}, Line_refused()},
    };
    for (const Rectangle_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rectangle (" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2
                     << ") width " << c.line_width << " fill " << c.fill);
        frame::Reset_image();
        EXPECT_EQ(Printed([&] {
                      Gui_draw_rectangle(c.x1, c.y1, c.x2, c.y2, kInk, c.line_width, c.fill);
                  }),
                  c.printed);
        Frame expected;
        for (const auto& r : c.pixels) {
            expected.Fill(r[0], r[1], r[2], r[3], kInk);
        }
        EXPECT_TRUE(Store_is(expected));
    }
}

// ---- Circles ----

// Offsets (column, row) from a centre.
using Offsets = std::set<Point>;

// The offsets mirrored into all four quadrants.
Offsets Mirrored(const std::vector<Point>& quadrant) {
    Offsets all;
    for (const auto& [u, v] : quadrant) {
        for (const int su : {1, -1}) {
            for (const int sv : {1, -1}) {
                all.emplace(su * u, sv * v);
            }
        }
    }
    return all;
}

// Every offset within distance `radius` of the centre.
Offsets Disc(int radius) {
    Offsets all;
    for (int u = -radius; u <= radius; ++u) {
        for (int v = -radius; v <= radius; ++v) {
            if (u * u + v * v <= radius * radius) {
                all.emplace(u, v);
            }
        }
    }
    return all;
}

Offsets Joined(Offsets a, const Offsets& b) {
    a.insert(b.begin(), b.end());
    return a;
}

Offsets Without(Offsets a, const Offsets& b) {
    for (const Point& p : b) {
        a.erase(p);
    }
    return a;
}

// The expected store for offsets around the 1-based centre (x, y); offsets whose pixel falls
// left of or above the frame are not painted.
Frame Around(int x, int y, const Offsets& offsets, uint16_t color = kInk) {
    Frame expected;
    for (const auto& [u, v] : offsets) {
        if (x + u >= 1 && y + v >= 1) {
            expected.Set(x + u - 1, y + v - 1, color);
        }
    }
    return expected;
}

// The scene's radius-10 outline, one quadrant: no point on the diagonal at (7, 7).
// The midpoint walk for radii 4, 6 and 8, worked by hand from d = 1 - r; one quadrant each.
// Radii 4 and 6 end on the diagonal, which stays open at (3, 3) and (4, 4); radius 8 does not.
const std::vector<Point> kRadius4Quadrant = {{0, 4}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {4, 0}};
const std::vector<Point> kRadius6Quadrant = {{0, 6}, {1, 6}, {2, 6}, {3, 5},
                                             {5, 3}, {6, 2}, {6, 1}, {6, 0}};
const std::vector<Point> kRadius8Quadrant = {{0, 8}, {1, 8}, {2, 8}, {3, 7}, {4, 7}, {5, 6},
                                             {6, 5}, {7, 4}, {7, 3}, {8, 2}, {8, 1}, {8, 0}};

const std::vector<Point> kRadius10Quadrant = {{0, 10}, {1, 10}, {2, 10}, {3, 10}, {4, 9},
                                              {5, 9},  {6, 8},  {8, 6},  {9, 5},  {9, 4},
                                              {10, 3}, {10, 2}, {10, 1}, {10, 0}};

struct Circle_case {
    uint16_t x, y, radius;
    int32_t fill;
    Offsets painted;
    std::string printed = {};
};

TEST_F(Shapes, CirclesPaintTheirMidpointOutlineOrDisc) {
    const std::string corner_refusals = Point_refused(128, 129) + Point_refused(129, 128) +
                                        Point_refused(128, 129) + Point_refused(129, 128);
    const Circle_case cases[] = {
        {20, 20, 1, FILL_EMPTY, {{0, 1}, {1, 0}, {0, -1}, {-1, 0}}},
        {20, 20, 1, FILL_FULL, {{0, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 0}}},
        {20, 20, 0, FILL_EMPTY, {}},
        {20, 20, 0, FILL_FULL, {}},
        {40, 40, 4, FILL_EMPTY, Mirrored(kRadius4Quadrant)},
        {40, 40, 6, FILL_EMPTY, Mirrored(kRadius6Quadrant)},
        {40, 40, 8, FILL_EMPTY, Mirrored(kRadius8Quadrant)},
        {110, 20, 10, FILL_EMPTY, Mirrored(kRadius10Quadrant)},
        // The disc, and past it the outline's outer points; the diagonal stays open.
        {110, 20, 5, FILL_FULL, Joined(Disc(5), Mirrored({{5, 1}, {5, 2}, {1, 5}, {2, 5}}))},
        {64, 64, 10, FILL_FULL,
         Without(Joined(Disc(10), Mirrored(kRadius10Quadrant)), Mirrored({{7, 7}}))},
        {20, 20, 5, 2, {}},
        // At the far corner the points past the frame are refused, twice each.
        {128, 128, 1, FILL_EMPTY, {{0, -1}, {-1, 0}}, corner_refusals},
        {129, 20, 5, FILL_EMPTY, {}, Circle_refused()},
        {20, 129, 5, FILL_FULL, {}, Circle_refused()},
    };
    for (const Circle_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "circle (" << c.x << ", " << c.y << ") radius "
                                        << c.radius << " fill " << c.fill);
        frame::Reset_image();
        EXPECT_EQ(Printed([&] { Gui_draw_circle(c.x, c.y, c.radius, kInk, 1, c.fill); }),
                  c.printed);
        EXPECT_TRUE(Store_is(Around(c.x, c.y, c.painted)));
    }
}

TEST_F(Shapes, CircleOutlineLeavesTheDiagonalOpen) {
    Gui_draw_circle(110, 20, 10, RED, 1, FILL_EMPTY);
    // Offset (x, y) from the centre, in pixels.
    const auto pixel = [](int x, int y) { return frame::Store_at(110 + x - 1, 20 + y - 1); };
    for (const int u : {7, -7}) {
        for (const int v : {7, -7}) {
            EXPECT_EQ(pixel(u, v), frame::kUntouched) << "offset " << u << ", " << v;
        }
    }
    EXPECT_EQ(pixel(6, 8), RED);
}

TEST_F(Shapes, CirclePointsLeftOfTheOriginAreRefusedWithTheirWrappedColumn) {
    // x - 10 prints as 65531; column 0 (x - 5) passes the point test and its pixel is refused.
    const std::string expected =
        Point_refused(65531, 64) + Point_refused(65531, 64) + Point_refused(65531, 65) +
        Point_refused(65531, 63) + Point_refused(65531, 66) + Point_refused(65531, 62) +
        Point_refused(65531, 67) + Point_refused(65531, 61) + Point_refused(65532, 68) +
        Point_refused(65532, 60) + Set_pix_refused() + Point_refused(65532, 69) +
        Set_pix_refused() + Point_refused(65532, 59) + Point_refused(65535, 72) +
        Point_refused(65533, 70) + Point_refused(65535, 56) + Point_refused(65533, 58);
    EXPECT_EQ(Printed([] { Gui_draw_circle(5, 64, 10, kInk, 1, FILL_EMPTY); }), expected);
    EXPECT_TRUE(Store_is(Around(5, 64, Mirrored(kRadius10Quadrant))));
}

}  // namespace
