// Lines, rectangles and circles, every pixel through Gui_draw_point. Built with floating-point
// contraction off: Gui_line's sloped walk is a separate multiply and add in double precision.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gui/lcd_gui.h"

namespace {

bool Outside_frame(uint16_t x, uint16_t y) {
    return x > Image.width || y > Image.height;
}

}  // namespace

void Gui_line(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
              uint16_t line_width, int32_t style) {
    if (Outside_frame(x1, y1) || Outside_frame(x2, y2)) {
        std::puts("ERR:line point out of screen area!\r");
        return;
    }
    // Axis-parallel dots sit on the multiples of 3 of the coordinate itself, so they do not depend
    // on which end comes first. Any style but dotted draws solid.
    const bool dotted = style == LINE_DOTTED;
    if (x1 == x2) {
        const int to = std::max(y1, y2);
        for (int v = std::min(y1, y2); v <= to; ++v) {
            if (!dotted || v % 3 == 0) {
                Gui_draw_point(x1, static_cast<uint16_t>(v), color, line_width);
            }
        }
        return;
    }
    if (y1 == y2) {
        const int to = std::max(x1, x2);
        for (int v = std::min(x1, x2); v <= to; ++v) {
            if (!dotted || v % 3 == 0) {
                Gui_draw_point(static_cast<uint16_t>(v), y1, color, line_width);
            }
        }
        return;
    }
    // One point per column from the left end; the row is truncated, so a steep line shows gaps and
    // may end a row short of its far end.
    const double slope = static_cast<double>(y2 - y1) / static_cast<double>(x2 - x1);
    const int xs = x1 < x2 ? x1 : x2;
    const int ys = x1 < x2 ? y1 : y2;
    const int xe = x1 < x2 ? x2 : x1;
    for (int i = 0; xs + i <= xe; ++i) {
        if (dotted && i % 3 != 0) {
            continue;
        }
        // Product and sum as two roundings: a fused multiply-add moves some rows by one.
        const double rise = i * slope;
        const double row = ys + rise;
        const int truncated = row < 0 ? 0 : static_cast<int>(row);
        Gui_draw_point(static_cast<uint16_t>(xs + i), static_cast<uint16_t>(truncated), color,
                       line_width);
    }
}

void Gui_draw_line(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
                   uint16_t line_width, int32_t style) {
    // Bresenham's walk from (x1, y1) to (x2, y2). No bounds test of its own: Gui_draw_point
    // refuses the points outside the frame one by one. Dots are the 3rd, 6th, ... point of the
    // walk; a style other than solid or dotted walks without drawing.
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = std::abs(y2 - y1);
    const int sx = x1 > x2 ? -1 : 1;
    const int sy = y1 > y2 ? -1 : 1;
    int32_t err = dx - dy;
    int32_t count = 0;
    uint16_t x = x1;
    uint16_t y = y1;
    for (;;) {
        ++count;
        if (style == LINE_SOLID || (style == LINE_DOTTED && count % 3 == 0)) {
            Gui_draw_point(x, y, color, line_width);
        }
        if (x == x2 && y == y2) {
            return;
        }
        const int32_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x = static_cast<uint16_t>(x + sx);
        }
        if (e2 <= dx) {
            err += dx;
            y = static_cast<uint16_t>(y + sy);
        }
    }
}

void Gui_draw_rectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t color,
                        uint16_t line_width, int32_t fill) {
    if (Outside_frame(x1, y1) || Outside_frame(x2, y2)) {
        std::puts("ERR:line point out of screen area!\r");
        return;
    }
    if (fill == FILL_FULL) {
        // Rows y1 up to but not including y2: nothing when y1 >= y2.
        for (int v = y1; v < y2; ++v) {
            Gui_line(x1, static_cast<uint16_t>(v), x2, static_cast<uint16_t>(v), color, line_width,
                     LINE_SOLID);
        }
    } else if (fill == FILL_EMPTY) {
        Gui_line(x1, y1, x2, y1, color, line_width, LINE_SOLID);
        Gui_line(x1, y1, x1, y2, color, line_width, LINE_SOLID);
        Gui_line(x1, y2, x2, y2, color, line_width, LINE_SOLID);
        Gui_line(x2, y1, x2, y2, color, line_width, LINE_SOLID);
    }
}

void Gui_draw_circle(uint16_t x, uint16_t y, uint16_t radius, uint16_t color, uint16_t line_width,
                     int32_t fill) {
    if (Outside_frame(x, y)) {
        std::puts("ERR:circle center point out of screen area!\r");
        return;
    }
    // Midpoint walk over the octant from the top of the circle to its diagonal, mirrored eight
    // ways. The walk stops once a reaches b, so a step on the diagonal itself is never drawn.
    // Offsets are taken in 16 bits: a point left of or above the origin arrives at Gui_draw_point
    // as a large value and is refused there.
    const auto at = [](uint16_t centre, int offset) {
        return static_cast<uint16_t>(centre + offset);
    };
    const auto octants = [&](int a, int b) {
        Gui_draw_point(at(x, a), at(y, b), color, line_width);
        Gui_draw_point(at(x, b), at(y, a), color, line_width);
        Gui_draw_point(at(x, -a), at(y, b), color, line_width);
        Gui_draw_point(at(x, -b), at(y, a), color, line_width);
        Gui_draw_point(at(x, -a), at(y, -b), color, line_width);
        Gui_draw_point(at(x, -b), at(y, -a), color, line_width);
        Gui_draw_point(at(x, a), at(y, -b), color, line_width);
        Gui_draw_point(at(x, b), at(y, -a), color, line_width);
    };
    uint16_t a = 0;
    uint16_t b = radius;
    int32_t d = 1 - radius;
    while (b > a) {
        if (fill == FILL_EMPTY) {
            octants(a, b);
        } else if (fill == FILL_FULL) {
            for (int c = a; c <= b; ++c) {
                octants(a, c);
            }
        }
        if (d < 0) {
            d += 2 * a + 3;
        } else {
            d += 2 * (a - b) + 5;
            --b;
        }
        ++a;
    }
}
