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
using st7735::kInvon;
using st7735::kMadctl;
using st7735::kNoron;
using st7735::kRamwr;
using st7735::kRaset;
using st7735::kSlpin;
using st7735::kSlpout;
using st7735::kSwreset;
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
    // With bit 0x08 set, the pixel's top five bits show as red; with it clear, red and blue change
    // places.
    uint8_t madctl;
    bool inverted;
    uint16_t pixel;
    // What the glass shows, each channel widened to 8 bits by repeating its top bits: 0x8410 has
    // red 16, so 16 * 8 + 16 / 4 = 132, and green 32, so 32 * 4 + 32 / 16 = 130.
    std::vector<int> rgb;
};

// Gives each case a readable text. int{} keeps the byte from being printed as a character.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << "MADCTL 0x" << std::hex << int{c.madctl} << (c.inverted ? " inverted" : "")
        << " pixel 0x" << c.pixel;
}

class GlassColours : public ::testing::TestWithParam<ColourCase> {};

// Writes one pixel value at two opposite corners through one-cell windows, so a wrong offset or
// mirror shows up as well as a wrong colour.
TEST_P(GlassColours, FilterOrderAndInversion) {
    const ColourCase& c = GetParam();
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.command(kMadctl, {c.madctl});
    if (c.inverted) {
        bus.command(kInvon);
    }
    // Asleep or with the display off, the glass would be white whatever the memory holds.
    bus.awake();
    // MADCTL without MV or mirrors: glass (0, 0) is memory row 1, column 129, and glass
    // (127, 127) is memory row 128, column 2.
    bus.window(129, 129, 1, 1);
    bus.command(kRamwr);
    bus.data(words({c.pixel}));
    // Here column = 129 - x and row = y + 1, so the second corner is column 129 - 127 = 2, row 127
    // + 1 = 128.
    bus.window(2, 2, 128, 128);
    bus.command(kRamwr);
    bus.data(words({c.pixel}));
    const vhat::GlassRgb glass = bus.lcd.glass_rgb();
    EXPECT_EQ(Bus::at(glass, 0, 0), c.rgb);
    EXPECT_EQ(Bus::at(glass, 127, 127), c.rgb);
}

// Inversion amounts to flipping the 16 bits: 0x8410 becomes 0x7BEF, and both rows expect 123, 125,
// 123.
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

// The memory shows only when the controller is both awake and displaying. The second kSlpout shows
// it without a new kDispon, so the display-on state outlives sleep.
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
        // One channel below 255 is enough to count as not white.
        const bool white =
            std::all_of(glass.begin(), glass.end(), [](uint8_t v) { return v == 255; });
        EXPECT_EQ(white, s.white) << "after command 0x" << std::hex << int{s.command};
    }
    bus.now_us += 200'000;
    // The last step left the controller awake with its display on, so white here comes from the
    // reset.
    bus.command(kSwreset);
    EXPECT_TRUE(bus.lcd.sleeping());
    EXPECT_FALSE(bus.lcd.display_on());
    EXPECT_EQ(test::glass_mismatch(bus.lcd.glass_rgb(), white_glass, "after a software reset"), "");
}

}  // namespace
