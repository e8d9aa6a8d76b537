// The controller model on its own: what its memory shows on the glass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/png_io.h"
#include "tests/support/st7735_commands.h"
#include "tests/vhat/controller_bus.h"
#include "virtual_hat/model/controller.h"

namespace {

using st7735::kCaset;
using st7735::kColmod;
using st7735::kColmod12;
using st7735::kColmod16;
using st7735::kColmod18;
using st7735::kDispoff;
using st7735::kDispon;
using st7735::kFrmctr1;
using st7735::kIdmoff;
using st7735::kIdmon;
using st7735::kInvon;
using st7735::kMadctl;
using st7735::kNoron;
using st7735::kPtlar;
using st7735::kPtlon;
using st7735::kRamwr;
using st7735::kRaset;
using st7735::kScrlar;
using st7735::kSlpin;
using st7735::kSlpout;
using st7735::kSwreset;
using st7735::kVscsad;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vhat::Controller;
using vhat::kGlassSide;
using vhat::kMemoryColumns;
using vhat::kMemoryRows;

using Bus = test::ControllerBus;
using test::cells_changed;
using test::Memory;
using test::words;

// ---- Colours on the glass ----

struct ColourCase {
    // 0x08 shows the pixel's top five bits as red; 0x00 swaps red and blue, so 0xF800 comes out
    // blue.
    uint8_t madctl;
    bool inverted;
    uint16_t pixel;
    std::vector<int> rgb;
};

// googletest calls this to print a parameter. The byte is turned into an int because a stream
// would write a uint8_t as a character.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << "MADCTL 0x" << std::hex << int{c.madctl} << (c.inverted ? " inverted" : "")
        << " pixel 0x" << c.pixel;
}

class GlassColours : public ::testing::TestWithParam<ColourCase> {};

// Writes the same pixel to the cells behind two opposite corners of the glass, so the colour and
// the mapping of both ends are checked together.
TEST_P(GlassColours, FilterOrderAndInversion) {
    const ColourCase& c = GetParam();
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.command(kMadctl, {c.madctl});
    if (c.inverted) {
        bus.command(kInvon);
    }
    bus.awake();
    // MADCTL without MV or mirrors: glass (0, 0) is memory row 1, column 129, and glass
    // (127, 127) is memory row 128, column 2.
    bus.window(129, 129, 1, 1);
    // A command ends the memory write, and window() sends two, so each one-pixel window needs a
    // RAMWR of its own.
    bus.command(kRamwr);
    bus.data(words({c.pixel}));
    bus.window(2, 2, 128, 128);
    bus.command(kRamwr);
    bus.data(words({c.pixel}));
    const vhat::GlassRgb glass = bus.lcd.glass_rgb();
    EXPECT_EQ(Bus::at(glass, 0, 0), c.rgb);
    EXPECT_EQ(Bus::at(glass, 127, 127), c.rgb);
}

// Five or six bits widen to eight by repeating their top bits: 0x8410 has red 16, green 32 and
// blue 16, giving 16 * 8 + 4 = 132, 32 * 4 + 2 = 130 and 132. Inverted, each channel v shows as
// 255 - v, hence 123, 125, 123.
INSTANTIATE_TEST_SUITE_P(Colours, GlassColours,
                         ::testing::Values(ColourCase{0x08, false, 0xF800, {255, 0, 0}},
                                           ColourCase{0x00, false, 0xF800, {0, 0, 255}},
                                           ColourCase{0x00, false, 0x001F, {255, 0, 0}},
                                           ColourCase{0x08, false, 0x07E0, {0, 255, 0}},
                                           ColourCase{0x08, false, 0x8410, {132, 130, 132}},
                                           ColourCase{0x08, false, 0x0841, {8, 8, 8}},
                                           ColourCase{0x08, false, 0x7BEF, {123, 125, 123}},
                                           ColourCase{0x08, true, 0xF800, {0, 255, 255}},
                                           ColourCase{0x00, true, 0xF800, {255, 255, 0}},
                                           ColourCase{0x08, true, 0x8410, {123, 125, 123}}),
                         test::Named_by_print());

// One bus goes through all the steps, so their order matters: the first sleep out stays white
// because the display is still off, and the second shows the picture at once because sleep in did
// not turn the display off.
TEST(Controller, GlassIsWhiteWhileDisplayOffOrAsleep) {
    struct Step {
        uint8_t command;
        bool white;
    };
    Bus bus;
    vhat::GlassRgb white_glass;
    white_glass.fill(255);
    EXPECT_EQ(test::glass_mismatch(bus.lcd.glass_rgb(), white_glass, "power-on"), "");
    bus.command(kColmod, {kColmod16});
    bus.command(kInvon);  // white stays white even when inverted
    for (const Step& s : {Step{kSlpout, true}, Step{kDispon, false}, Step{kSlpin, true},
                          Step{kSlpout, false}, Step{kDispoff, true}, Step{kDispon, false}}) {
        bus.command(s.command);
        const vhat::GlassRgb glass = bus.lcd.glass_rgb();
        // The glass counts as white only if every channel is 255; the power-on memory, never
        // written here, is varied enough not to pass for it.
        const bool white =
            std::all_of(glass.begin(), glass.end(), [](uint8_t v) { return v == 255; });
        EXPECT_EQ(white, s.white) << "after command 0x" << std::hex << int{s.command};
    }
    bus.now_us += 200'000;
    bus.command(kSwreset);
    EXPECT_TRUE(bus.lcd.sleeping());
    EXPECT_FALSE(bus.lcd.display_on());
    EXPECT_EQ(test::glass_mismatch(bus.lcd.glass_rgb(), white_glass, "after a software reset"), "");
}

// ---- Partial mode, vertical scrolling, idle mode ----

// A colour of its own for every memory row, with the channels' top bits mixed.
uint16_t row_colour(int row) {
    // Unsigned arithmetic wraps and the cast keeps the low 16 bits. The factor is odd, so no two
    // rows share a value: row 0 gives 0x1234, row 1 0xB06B, row 2 0x4EA2.
    return static_cast<uint16_t>(row * 40503u + 0x1234u);
}

std::vector<int> shown(uint16_t v, bool idle) {
    const int r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
    if (idle) {
        // Idle mode keeps only each channel's top bit, as full or nothing: 0x1234 has red 2, green
        // 17 and blue 20, and only the blue has its top bit set, so it shows as {0, 0, 255}.
        return {r5 & 0x10 ? 255 : 0, g6 & 0x20 ? 255 : 0, b5 & 0x10 ? 255 : 0};
    }
    // Outside idle mode the same 0x1234 gives {16, 69, 165}. Repeating the top bits maps 0 to 0
    // and the largest value to 255.
    return {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2)};
}

// Fills each memory row with one colour, sends the case's mode commands, then tells from the
// colours which row each glass column shows.
TEST(Controller, PartialScrollAndIdleModesChangeTheGlassAsTheChipShowsThem) {
    using Commands = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;
    struct Case {
        const char* name;
        Commands commands;
        // A plain function pointer, so the lambdas in the table must capture nothing.
        int (*row)(int line);  // the memory row gate line `line` shows, -1 for white
        bool idle;
        // Part of the one warning expected, or nullptr for none.
        const char* warning;
    };
    const auto same = [](int line) { return line; };
    const Case cases[] = {
        {"normal", {}, same, false, nullptr},
        {"partial rows 10..20",
         {{kPtlar, {0, 10, 0, 20}}, {kPtlon, {}}},
         [](int line) { return line >= 10 && line <= 20 ? line : -1; },
         false,
         "partial mode: the rows outside the partial area are shown white"},
        {"partial rows 120..5, wrapping round",
         {{kPtlar, {0, 120, 0, 5}}, {kPtlon, {}}},
         [](int line) { return line >= 120 || line <= 5 ? line : -1; },
         false,
         "partial mode"},
        {"partial, then normal mode", {{kPtlon, {}}, {kNoron, {}}}, same, false, "partial mode"},
        {"the whole memory scrolled by 10",
         {{kScrlar, {0, 0, 0, 162, 0, 0}}, {kVscsad, {0, 10}}},
         [](int line) { return (line + 10) % 162; },
         false,
         nullptr},
        {"2 rows fixed on top, 10 below, the 150 between from row 100",
         {{kScrlar, {0, 2, 0, 150, 0, 10}}, {kVscsad, {0, 100}}},
         [](int line) { return line < 2 || line >= 152 ? line : 2 + (line - 2 + 98) % 150; },
         false,
         nullptr},
        {"scrolled, then normal mode",
         {{kScrlar, {0, 0, 0, 162, 0, 0}}, {kVscsad, {0, 10}}, {kNoron, {}}},
         same,
         false,
         nullptr},
        {"scroll areas short of the memory's rows",
         {{kScrlar, {0, 0, 0, 100, 0, 0}}, {kVscsad, {0, 10}}},
         same,
         false,
         "scroll areas of 0 + 100 + 0 rows do not make the memory's 162 rows: shown unscrolled"},
        {"a scroll start in the top fixed area",
         {{kScrlar, {0, 10, 0, 142, 0, 10}}, {kVscsad, {0, 5}}},
         same,
         false,
         "scroll start 5 outside the scroll area 10..151: shown unscrolled"},
        {"idle mode", {{kIdmon, {}}}, same, true, nullptr},
        {"idle mode, then off", {{kIdmon, {}}, {kIdmoff, {}}}, same, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        bus.command(kColmod, {kColmod16});
        bus.command(kMadctl, {st7735::kMadctlBgr});
        bus.awake();
        bus.window(0, kMemoryColumns - 1, 0, kMemoryRows - 1);
        bus.command(kRamwr);
        for (int row = 0; row < kMemoryRows; ++row) {
            bus.data(words(std::vector<uint16_t>(kMemoryColumns, row_colour(row))));
        }
        for (const auto& [code, parameters] : c.commands) {
            bus.command(code, parameters);
        }
        const vhat::GlassRgb glass = bus.lcd.glass_rgb();
        for (int x = 0; x < kGlassSide; ++x) {
            const int row = c.row(1 + x);  // glass column X shows gate line 1 + X
            const std::vector<int> want =
                row < 0 ? std::vector<int>{255, 255, 255} : shown(row_colour(row), c.idle);
            // A gate line runs the whole height of the glass, so both ends of the column must have
            // its colour. ASSERT leaves the test at the first mismatch, and the cases after it do
            // not run.
            ASSERT_EQ(Bus::at(glass, x, 0), want) << "glass column " << x;
            ASSERT_EQ(Bus::at(glass, x, 127), want) << "glass column " << x;
        }
        if (c.warning == nullptr) {
            EXPECT_THAT(bus.warnings, IsEmpty());
        } else {
            EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr(c.warning)));
        }
    }
}

}  // namespace
