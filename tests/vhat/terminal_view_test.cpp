// The terminal view's parts that need no terminal: where the picture, the output and the legend
// go at a terminal's size, the picture's area average, and the output pane's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "virtual_hat/frontends/terminal/output_pane.h"
#include "virtual_hat/frontends/terminal/terminal_picture.h"
#include "virtual_hat/frontends/terminal/terminal_view.h"

namespace {

TEST(TerminalLayout, PictureAsLargeAsFitsWithTheOutputBesideOrBelow) {
    const struct {
        int columns, rows;
        int side;
        bool beside;
        int top, left, out_rows, out_columns;
    } cases[] = {
        {80, 24, 46, true, 1, 48, 23, 33},      // 46 pixels high in 23 rows, the legend below
        {100, 40, 78, true, 1, 80, 39, 21},     // wider than tall
        {140, 80, 128, false, 65, 1, 15, 140},  // taller than wide: the output below
        {64, 40, 64, false, 33, 1, 7, 64},
        {300, 30, 58, true, 1, 60, 29, 241},  // the height decides
        {200, 100, 128, false, 65, 1, 35, 200},
    };
    for (const auto& c : cases) {
        const vhat::TerminalLayout l = vhat::terminal_layout(c.columns, c.rows);
        const std::string at = std::to_string(c.columns) + " x " + std::to_string(c.rows);
        EXPECT_EQ(l.side, c.side) << at;
        EXPECT_EQ(l.beside, c.beside) << at;
        EXPECT_EQ(l.output_top, c.top) << at;
        EXPECT_EQ(l.output_left, c.left) << at;
        EXPECT_EQ(l.output_rows, c.out_rows) << at;
        EXPECT_EQ(l.output_columns, c.out_columns) << at;
        EXPECT_EQ(l.legend_row, c.rows) << at;
        EXPECT_LE(vhat::picture_rows(l.side), c.rows - 1) << at;
    }
    EXPECT_EQ(vhat::terminal_layout(20, 6).side, 0) << "too small for anything";
    EXPECT_EQ(vhat::terminal_legend(80).substr(0, 10), "keys  1 K1");
    EXPECT_LE(vhat::terminal_legend(80).size(), 80u);
    EXPECT_EQ(vhat::terminal_legend(12), "keys  1 K1  ");
}

// A whole reduction is the rounded mean of each block; 46 pixels a side weighs the glass pixels
// at a shown pixel's edges by how much of them it covers.
TEST(TerminalPicture, AreaAverageOfTheGlassUnderEachShownPixel) {
    vhat::GlassRgb glass{};
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 128 + x) * 3;
            glass[i] = static_cast<uint8_t>(x < 64 ? 0 : 255);  // red: left half dark
            glass[i + 1] = static_cast<uint8_t>(2 * x);         // green: a ramp
            glass[i + 2] = static_cast<uint8_t>(y % 2 ? 100 : 0);
        }
    }
    const vhat::TerminalPicture whole(128), half(64), small(46);
    EXPECT_EQ(whole.shown_pixel(glass, 5, 7), (0u << 16) | (10u << 8) | 100u);
    // Pixels 2x, 2x + 1: green 4x and 4x + 2, blue 0 and 100 down the rows.
    EXPECT_EQ(half.shown_pixel(glass, 3, 0), (0u << 16) | (13u << 8) | 50u);
    // 128 / 46: shown pixel 22 covers glass columns 61.2..64.0, all dark red.
    EXPECT_EQ(small.shown_pixel(glass, 22, 0) >> 16, 0u);
    // Shown pixel 23 covers 64.0..66.8: all bright.
    EXPECT_EQ(small.shown_pixel(glass, 23, 0) >> 16, 255u);
    // Shown pixel 0 covers 0..2.78 glass columns: green (0 + 2 + 4 x 0.78) / 2.78 = 1.84 -> 2.
    EXPECT_EQ((small.shown_pixel(glass, 0, 0) >> 8) & 0xFF, 2u);
}

// A change confined to the lower pixel of a cell (an odd glass row) redraws that cell, with the
// new colour as its background, and nothing else; the upper pixel's change likewise.
TEST(TerminalPicture, RedrawsACellWhoseLowerOrUpperPixelAloneChanged) {
    struct Case {
        const char* name;
        int x, y;         // the glass pixel changed
        const char* sgr;  // the colour set for it: background for a lower pixel
    };
    for (const Case& c :
         {Case{"lower", 5, 11, "48;2;10;20;30"}, Case{"upper", 5, 10, "38;2;10;20;30"},
          Case{"lower of the last row", 127, 127, "48;2;10;20;30"}}) {
        SCOPED_TRACE(c.name);
        vhat::GlassRgb glass{};
        vhat::TerminalPicture picture(128);
        std::string first;
        picture.render(glass, first);
        const std::size_t i =
            (static_cast<std::size_t>(c.y) * 128 + static_cast<std::size_t>(c.x)) * 3;
        glass[i] = 10;
        glass[i + 1] = 20;
        glass[i + 2] = 30;
        std::string second;
        picture.render(glass, second);
        const std::string cup =
            "\x1b[" + std::to_string(c.y / 2 + 1) + ";" + std::to_string(c.x + 1) + "H";
        EXPECT_NE(second.find(cup), std::string::npos) << second;
        EXPECT_NE(second.find(c.sgr), std::string::npos) << second;
        // One cell: one cursor move, one half block.
        EXPECT_EQ(std::count(second.begin(), second.end(), 'H'), 1) << second;
        std::string third;
        picture.render(glass, third);
        EXPECT_EQ(third, "");  // nothing changed since
    }
}

TEST(OutputPane, LinesWrappedToThePaneAndTheLastThatFitShown) {
    vhat::OutputPane pane;
    pane.place(1, 10, 3, 8);
    pane.add("img w*h\r\nopen pi gpio");
    pane.add("chip\nK1 Press\r\n");
    pane.add("\x1b[1mbold\x1b[0m\tx\n");
    pane.add("progress 10%\rprogress 20%\n");
    pane.add("\xCA\xBE\xD6\n");  // one valid UTF-8 character, then a stray byte
    pane.add("\xE2\x96");        // a character cut by a read...
    pane.add("\x80!\n");         // ...and its rest
    const std::deque<std::string> want = {"img w*h",      "open pi gpiochip", "K1 Press",
                                          "bold    x",    "progress 20%",     "\xCA\xBE?",
                                          "\xE2\x96\x80!"};
    EXPECT_EQ(pane.lines(), want);
    std::string out;
    pane.render(out);
    // The last three rows of the pane, each its 8 columns: "progress 20%" wraps at its space.
    EXPECT_EQ(out,
              "\x1b[0m\x1b[1;10H20%     "
              "\x1b[2;10H\xCA\xBE?      \x1b[3;10H\xE2\x96\x80!      ");
    EXPECT_FALSE(pane.changed());
}

// A line wraps at its words: a row ends at the last space that keeps its words whole, a word
// longer than the row is cut where the row ends, and a line of spaces or none stays one row.
TEST(OutputPane, ALongLineWrapsAtItsWords) {
    const struct {
        const char* line;
        std::vector<std::string> rows;
    } cases[] = {
        {"K1 Press K2 Press", {"K1 Press", "K2 Press"}},
        {"img w*h-128*128 done", {"img", "w*h-128*", "128 done"}},
        {"exceed screen area", {"exceed", "screen", "area"}},
        {"12345678 9", {"12345678", "9"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        vhat::OutputPane pane;
        pane.place(1, 1, 4, 8);
        pane.add(std::string(c.line) + "\n");
        std::string out;
        pane.render(out);
        std::string want = "\x1b[0m";
        for (std::size_t row = 0; row < 4; ++row) {
            const std::string text = row < c.rows.size() ? c.rows[row] : "";
            want += "\x1b[" + std::to_string(row + 1) + ";1H" + text +
                    std::string(8 - text.size(), ' ');
        }
        EXPECT_EQ(out, want) << c.line;
    }
}

}  // namespace
