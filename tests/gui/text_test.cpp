// Text: single ASCII cells, ASCII strings with their wrapping, and GB2312 Chinese strings.
//
// The expected frames are built from the font tables themselves, so these tests check where the
// cells go and how a glyph is drawn, whatever the artwork.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/fonts.h"
#include "gui/lcd_gui.h"
#include "tests/gui/frame_helpers.h"
#include "tests/gui/refusals.h"

namespace {

using frame::Char_refused;
using frame::Frame;
using frame::Lines;
using frame::Printed;
using frame::Set_pix_refused;
using frame::Store_is;

constexpr uint16_t kFg = 0x001F;           // blue
constexpr uint16_t kBg = 0x07E0;           // green
constexpr uint16_t kTransparent = 0xFFFF;  // no background

const uint8_t* Ascii_glyph(const Font& font, int code) {
    const int row_bytes = (font.width + 7) / 8;
    return font.table + (code - 0x20) * font.height * row_bytes;
}

const uint8_t* Cn_glyph(int entry) {
    return CN_GB_24[entry].bitmap;
}

// What a drawn cell should do to the store: ink in fg, the rest in bg unless bg is transparent.
// A null glyph is a blank cell. Pixels past the 128 x 128 frame are counted, not stored: the
// library refuses each with a line of its own.
struct Expected {
    Frame frame;
    int refused = 0;

    void Cell(int x, int y, const uint8_t* glyph, const Font& font, uint16_t fg, uint16_t bg) {
        const int row_bytes = (font.width + 7) / 8;
        for (int r = 0; r < font.height; ++r) {
            for (int c = 0; c < font.width; ++c) {
                const bool ink =
                    glyph != nullptr && ((glyph[r * row_bytes + c / 8] >> (7 - c % 8)) & 1) != 0;
                if (!ink && bg == kTransparent) {
                    continue;
                }
                if (x + c >= 128 || y + r >= 128) {
                    ++refused;
                } else {
                    frame.Set(x + c, y + r, ink ? fg : bg);
                }
            }
        }
    }

    std::string Refusals() const { return Set_pix_refused(refused); }
};

class Text : public frame::Image_test {};

// ---- Gui_draw_char ----

TEST_F(Text, DrawCharDrawsEveryGlyphOfBothAsciiFontsInkOverPaintedOrKeptBackground) {
    for (const Font* font : {&Font16, &Font24}) {
        for (uint16_t bg : {kBg, BLACK, kTransparent}) {
            for (int code = 0x20; code <= 0x7E; ++code) {
                SCOPED_TRACE(testing::Message()
                             << "font height " << font->height << " bg " << bg << " code " << code);
                frame::Reset_image();
                Expected want;
                want.Cell(3, 5, Ascii_glyph(*font, code), *font, kFg, bg);
                const std::string out = Printed(
                    [&] { Gui_draw_char(3, 5, static_cast<uint8_t>(code), font, kFg, bg); });
                EXPECT_EQ(out, "");
                ASSERT_TRUE(Store_is(want.frame));
            }
        }
    }
}

TEST_F(Text, DrawCharWithTheStartOutsideTheFrameSaysSoOnceAndDrawsNothing) {
    struct Start {
        uint16_t x, y;
        uint8_t code;
    };
    for (const Start s : {Start{128, 0, 'A'}, Start{0, 128, 'A'}, Start{128, 128, 'W'},
                          Start{65535, 3, 'A'}, Start{128, 0, 0x80}}) {
        SCOPED_TRACE(testing::Message() << "(" << s.x << ", " << s.y << ")");
        frame::Reset_image();
        EXPECT_EQ(Printed([&] { Gui_draw_char(s.x, s.y, s.code, &Font16, kFg, kBg); }),
                  Char_refused());
        EXPECT_TRUE(Store_is(Frame()));
    }
}

TEST_F(Text, DrawCharAtTheLastColumnLandsOneColumnAndEveryOtherPixelIsRefused) {
    for (uint16_t bg : {kBg, kTransparent}) {
        for (int code : {'W', 'M', '#', '_'}) {
            SCOPED_TRACE(testing::Message() << "bg " << bg << " code " << code);
            frame::Reset_image();
            Expected want;
            want.Cell(127, 40, Ascii_glyph(Font16, code), Font16, kFg, bg);
            if (bg != kTransparent) {
                ASSERT_EQ(want.refused, 10 * 16);  // columns 128 to 137, all 16 rows
            }
            const std::string out = Printed(
                [&] { Gui_draw_char(127, 40, static_cast<uint8_t>(code), &Font16, kFg, bg); });
            EXPECT_EQ(out, want.Refusals());
            EXPECT_TRUE(Store_is(want.frame));
        }
    }
}

// Codes without a glyph give a blank cell and read nothing outside the table (the sanitizer
// build would stop at such a read).
TEST_F(Text, DrawCharLeavesCodesOutsidePrintableAsciiBlank) {
    for (const Font* font : {&Font16, &Font24}) {
        for (int code : {0x00, 0x0A, 0x1F, 0x7F, 0x80, 0xC4, 0xFF}) {
            for (uint16_t bg : {kBg, kTransparent}) {
                SCOPED_TRACE(testing::Message()
                             << "font height " << font->height << " code " << code << " bg " << bg);
                frame::Reset_image();
                Expected want;
                want.Cell(20, 20, nullptr, *font, kFg, bg);
                EXPECT_EQ(Printed([&] {
                              Gui_draw_char(20, 20, static_cast<uint8_t>(code), font, kFg, bg);
                          }),
                          "");
                EXPECT_TRUE(Store_is(want.frame));
            }
        }
    }
}

// ---- Gui_draw_str ----

struct Cell_at {
    int x, y;
};

struct Str_case {
    const char* name;
    std::string text;
    uint16_t x, y;
    const Font* font;
    std::vector<Cell_at> cells;  // where each byte's cell goes, in order
};

// Every byte takes one cell, drawn in text order, so later cells cover earlier ones.
Expected Expected_str(const Str_case& c, uint16_t bg) {
    Expected want;
    for (size_t i = 0; i < c.text.size(); ++i) {
        const int code = static_cast<uint8_t>(c.text[i]);
        const uint8_t* glyph = code >= 0x20 && code <= 0x7E ? Ascii_glyph(*c.font, code) : nullptr;
        want.Cell(c.cells[i].x, c.cells[i].y, glyph, *c.font, kFg, bg);
    }
    return want;
}

std::vector<Cell_at> Long_text_cells() {
    std::vector<Cell_at> cells;
    for (int line = 0; line < 6; ++line) {
        for (int i = 0; i < 10; ++i) {
            cells.push_back({10 + 11 * i, 30 + 16 * line});
        }
    }
    cells.push_back({21, 30});  // the 61st over the first line's second cell
    cells.push_back({32, 30});
    return cells;
}

std::string Long_text() {
    std::string text;
    for (int i = 0; i < 62; ++i) {
        text += static_cast<char>('0' + i);  // 62 different glyphs, '0' to 'm'
    }
    return text;
}

TEST_F(Text, DrawStrPutsOneCellPerByteAndWrapsToTheStartColumnThenBackToTheStartRow) {
    const Str_case cases[] = {
        {"one line",
         "abc3210!",
         10,
         30,
         &Font16,
         {{10, 30}, {21, 30}, {32, 30}, {43, 30}, {54, 30}, {65, 30}, {76, 30}, {87, 30}}},
        {"ten cells ending at column 119",
         "VORLANDIX!",
         10,
         60,
         &Font16,
         {{10, 60},
          {21, 60},
          {32, 60},
          {43, 60},
          {54, 60},
          {65, 60},
          {76, 60},
          {87, 60},
          {98, 60},
          {109, 60}}},
        {"six lines, then over the first", Long_text(), 10, 30, &Font16, Long_text_cells()},
        {"a cell ending exactly at the edge stays", "AB", 117, 5, &Font16, {{117, 5}, {117, 21}}},
        {"a cell one pixel past the edge wraps", "A", 118, 5, &Font16, {{118, 21}}},
        {"a first cell that does not fit goes one line down",
         "ab",
         120,
         10,
         &Font16,
         {{120, 26}, {120, 42}}},
        {"Font24 lines and the bottom wrap",
         "Hi!?",
         100,
         56,
         &Font24,
         {{100, 56}, {100, 80}, {100, 104}, {117, 56}}},
        {"control and non-ASCII bytes take a blank cell each",
         "a\n\r\x7F\x80\xFF"
         "b",
         10,
         0,
         &Font16,
         {{10, 0}, {21, 0}, {32, 0}, {43, 0}, {54, 0}, {65, 0}, {76, 0}}},
        {"empty", "", 10, 10, &Font16, {}},
    };
    for (const Str_case& c : cases) {
        ASSERT_EQ(c.cells.size(), c.text.size()) << c.name;
        for (uint16_t bg : {BLACK, kTransparent}) {
            SCOPED_TRACE(testing::Message() << c.name << ", bg " << bg);
            frame::Reset_image();
            const Expected want = Expected_str(c, bg);
            const std::string out =
                Printed([&] { Gui_draw_str(c.x, c.y, c.text.c_str(), c.font, kFg, bg); });
            EXPECT_EQ(out, want.Refusals());
            EXPECT_TRUE(Store_is(want.frame));
        }
    }
}

TEST_F(Text, DrawStrGoesOnPastCellsWhoseStartIsRefused) {
    // From (120, 120) every cell wraps to (120, 136) and then to (131, 120): its start lies
    // outside the frame, so each byte is refused once and nothing is drawn.
    EXPECT_EQ(Printed([] { Gui_draw_str(120, 120, "abc", &Font16, kFg, kBg); }), Char_refused(3));
    EXPECT_TRUE(Store_is(Frame()));
}

// ---- Gui_draw_str_cn ----

struct Cn_cell {
    int x, y;
    int entry;  // index into CN_GB_24
};

struct Cn_case {
    const char* name;
    std::string text;  // GB2312 bytes
    uint16_t x, y;
    std::vector<Cn_cell> cells;  // the cells drawn, in order; blank pairs draw nothing
};

const std::string kNin = "\xC4\xFA";                             // entry 0
const std::string kHao = "\xBA\xC3";                             // entry 1
const std::string kBanner = "\xCA\xBE\xC0\xFD\xCE\xC4\xD7\xD6";  // entries 2 to 5
const std::string kUnknown = "\xB0\xA1";  // a GB2312 code the table does not hold

void Expect_cn(const Cn_case& c, const char* text, uint16_t bg) {
    frame::Reset_image();
    Expected want;
    for (const Cn_cell& cell : c.cells) {
        want.Cell(cell.x, cell.y, Cn_glyph(cell.entry), CN_Font24, kFg, bg);
    }
    const std::string out = Printed([&] { Gui_draw_str_cn(c.x, c.y, text, &CN_Font24, kFg, bg); });
    EXPECT_EQ(out, "draw chinese:" + c.text + "\r\n" + want.Refusals());
    EXPECT_TRUE(Store_is(want.frame));
}

TEST_F(Text, DrawStrCnLooksUpEachBytePairAndLeavesUnknownPairsUntouched) {
    const Cn_case cases[] = {
        {"the banner", kBanner, 10, 80, {{10, 80, 2}, {34, 80, 3}, {58, 80, 4}, {82, 80, 5}}},
        {"an unknown code between two known ones leaves a gap",
         kNin + kUnknown + kHao,
         10,
         10,
         {{10, 10, 0}, {58, 10, 1}}},
        {"a known lead or trail byte alone matches nothing",
         kNin + "\xC4\xA1" + "\xA1\xFA" + kHao,
         10,
         10,
         {{10, 10, 0}, {82, 10, 1}}},
        {"a pair of ASCII bytes is a blank cell",
         kNin + "AB" + kHao,
         10,
         10,
         {{10, 10, 0}, {58, 10, 1}}},
        {"a single ASCII byte pairs every trail byte with the next lead byte",
         "A" + kNin + kHao + "B",
         10,
         10,
         {}},
        {"after a known code a single ASCII byte hides the rest",
         kNin + "A" + kHao + "B",
         10,
         10,
         {{10, 10, 0}}},
        {"a lead byte paired with an ASCII byte before it", "A\xC4" + kNin, 10, 10, {{34, 10, 0}}},
        {"unknown pairs take no part in the wrap tests",
         kNin + kUnknown + kUnknown + kUnknown + kUnknown + kHao,
         10,
         10,
         {{10, 10, 0}, {10, 34, 1}}},
        {"line wrap", kNin + kHao, 100, 10, {{100, 10, 0}, {100, 34, 1}}},
        {"bottom wrap goes on over the first line",
         kBanner,
         60,
         100,
         {{60, 100, 2}, {84, 100, 3}, {84, 100, 4}, {84, 100, 5}}},
        {"no start test: a cell past the right edge is refused pixel by pixel",
         kNin,
         128,
         0,
         {{128, 24, 0}}},
        {"the empty text only logs", "", 10, 10, {}},
    };
    for (const Cn_case& c : cases) {
        for (uint16_t bg : {kBg, kTransparent}) {
            SCOPED_TRACE(testing::Message() << c.name << ", bg " << bg);
            Expect_cn(c, c.text.c_str(), bg);
        }
    }
}

TEST_F(Text, DrawStrCnEndsAtTheNulOfAnOddLengthText) {
    // A last single byte draws nothing and the text ends at its NUL: the known code after it
    // must not be drawn, and an exactly sized buffer must not be read past (sanitizer build).
    const std::string stored = kNin + "A" + std::string(1, '\0') + kHao;
    const Cn_case c = {"odd length", kNin + "A", 10, 10, {{10, 10, 0}}};
    Expect_cn(c, stored.c_str(), kBg);

    for (const std::string& text : {kNin + "A", kNin + "\xBA"}) {
        SCOPED_TRACE(testing::Message() << text.size() << " bytes");
        auto exact = std::make_unique<char[]>(text.size() + 1);
        text.copy(exact.get(), text.size());
        exact[text.size()] = '\0';
        const Cn_case odd = {"exact buffer", text, 10, 10, {{10, 10, 0}}};
        Expect_cn(odd, exact.get(), kBg);
    }
}

}  // namespace
