// The controller model on its own: where the bytes on the bus land in its memory, in each
// address mode and pixel format, and how the write counter runs through a window.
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

// ---- Where pixels land ----

struct Landing {
    int k;  // k-th pixel of the memory write
    int row;
    int column;
};

struct AddressCase {
    uint8_t madctl;
    int c0, c1, r0, r1;  // window: column and row address
    std::vector<Landing> landings;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << "MADCTL 0x" << std::hex << int{c.madctl} << std::dec << " columns " << c.c0 << " to "
        << c.c1 << " rows " << c.r0 << " to " << c.r1;
}

class AddressModes : public ::testing::TestWithParam<AddressCase> {};

// Pixels are written as one transfer (the 16-bit fast path) and byte by byte (the general
// path); both must put every pixel of the window in the same cell and touch nothing else.
TEST_P(AddressModes, PixelsLandInTheirCells) {
    const AddressCase& c = GetParam();
    const int count = (c.c1 - c.c0 + 1) * (c.r1 - c.r0 + 1);
    std::vector<uint16_t> pixels;
    for (int k = 0; k < count; ++k) {
        pixels.push_back(static_cast<uint16_t>(0xA000 + k));
    }
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "one transfer");
        Bus bus;
        const Memory before = bus.memory();
        bus.command(kMadctl, {c.madctl});
        bus.command(kColmod, {kColmod16});
        bus.window(c.c0, c.c1, c.r0, c.r1);
        bus.command(kRamwr);
        bytewise ? bus.data_bytewise(words(pixels)) : bus.data(words(pixels));
        for (const Landing& l : c.landings) {
            EXPECT_EQ(bus.lcd.memory_at(l.row, l.column), pixels[l.k])
                << "pixel " << l.k << " at row " << l.row << " column " << l.column;
        }
        EXPECT_EQ(cells_changed(before, bus.memory()), count);
        EXPECT_EQ(bus.completions, 1);
        EXPECT_THAT(bus.warnings, IsEmpty());
    }
}

// Window columns 10..12, rows 20..21: pixel k has column address 10 + k % 3, row 20 + k / 3.
INSTANTIATE_TEST_SUITE_P(
    Madctl, AddressModes,
    ::testing::Values(
        AddressCase{0x00, 10, 12, 20, 21, {{0, 20, 10}, {2, 20, 12}, {3, 21, 10}, {5, 21, 12}}},
        AddressCase{0x08, 10, 12, 20, 21, {{0, 20, 10}, {2, 20, 12}, {3, 21, 10}, {5, 21, 12}}},
        AddressCase{0x40, 10, 12, 20, 21, {{0, 20, 121}, {2, 20, 119}, {3, 21, 121}}},
        AddressCase{0x80, 10, 12, 20, 21, {{0, 141, 10}, {2, 141, 12}, {3, 140, 10}}},
        AddressCase{0x20, 10, 12, 20, 21, {{0, 10, 20}, {2, 12, 20}, {3, 10, 21}}},
        AddressCase{0x68, 10, 12, 20, 21, {{0, 10, 111}, {2, 12, 111}, {3, 10, 110}}},
        AddressCase{0xC8, 10, 12, 20, 21, {{0, 141, 121}, {2, 141, 119}, {3, 140, 121}}},
        AddressCase{0xA0, 10, 12, 20, 21, {{0, 151, 20}, {2, 149, 20}, {3, 151, 21}}},
        AddressCase{0xE0, 10, 12, 20, 21, {{0, 151, 111}, {5, 149, 110}}},
        // The corners of memory.
        AddressCase{0x00, 130, 131, 160, 161, {{0, 160, 130}, {3, 161, 131}}},
        AddressCase{0xC8, 130, 131, 160, 161, {{0, 1, 1}, {3, 0, 0}}},
        // With MV the column address reaches 161 and the row address 131.
        AddressCase{0x20, 160, 161, 130, 131, {{0, 160, 130}, {3, 161, 131}}},
        AddressCase{0xE8, 160, 161, 130, 131, {{0, 1, 1}, {3, 0, 0}}}),
    test::Named_by_print());

// Rows of a window long enough that one transfer stores their pixels several at a time: in every
// address mode, and with runs cut at the memory's edge, the cells are those the byte-by-byte path
// fills, one pixel at a time.
TEST(Controller, LongRunsLandAsPixelByPixel) {
    struct Window {
        int c0, c1, r0, r1;
    };
    for (const Window w :
         {Window{10, 19, 20, 22}, Window{120, 135, 5, 6}, Window{3, 9, 158, 161}}) {
        for (int madctl = 0; madctl < 0x100; madctl += 0x20) {
            SCOPED_TRACE("MADCTL " + std::to_string(madctl) + " columns " + std::to_string(w.c0));
            const int count = (w.c1 - w.c0 + 1) * (w.r1 - w.r0 + 1);
            std::vector<uint16_t> pixels;
            for (int k = 0; k < count; ++k) {
                pixels.push_back(static_cast<uint16_t>(0x1234 + 0x0101 * k));
            }
            Memory stored[2];
            for (bool bytewise : {false, true}) {
                Bus bus;
                bus.command(kMadctl, {static_cast<uint8_t>(madctl)});
                bus.command(kColmod, {kColmod16});
                bus.window(w.c0, w.c1, w.r0, w.r1);
                bus.command(kRamwr);
                bytewise ? bus.data_bytewise(words(pixels)) : bus.data(words(pixels));
                stored[bytewise] = bus.memory();
            }
            EXPECT_TRUE(stored[0] == stored[1]);
        }
    }
}

TEST(Controller, AddressesOutsideMemoryAreDroppedWhileTheCounterRuns) {
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "one transfer");
        Bus bus;
        bus.command(kColmod, {kColmod16});
        // Columns 130..133 and rows 161..162: only (161, 130) and (161, 131) exist.
        bus.window(130, 133, 161, 162);
        const Memory before = bus.memory();
        bus.command(kRamwr);
        const std::vector<uint16_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        bytewise ? bus.data_bytewise(words(pixels)) : bus.data(words(pixels));
        EXPECT_EQ(cells_changed(before, bus.memory()), 2);
        // Pixels 9 and 10 start the window again.
        EXPECT_EQ(bus.lcd.memory_at(161, 130), 9);
        EXPECT_EQ(bus.lcd.memory_at(161, 131), 10);
        EXPECT_EQ(bus.completions, 1);

        // A window far outside memory, up to the last address: nothing stored, no crash.
        bus.window(0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF);
        bus.command(kRamwr);
        bus.data(words({11, 12, 13}));
        EXPECT_EQ(cells_changed(before, bus.memory()), 2);
        EXPECT_EQ(bus.completions, 2);
        EXPECT_THAT(bus.warnings, IsEmpty());
    }
}

// The driver's frame: MADCTL 0x68, window columns 1..128 and rows 2..129, 128 transfers of one
// row each. Frame pixel (x, y) must show at glass pixel (x, y) in its own colour.
TEST(Controller, DriverFrameShowsUprightOnTheGlass) {
    Bus bus;
    bus.command(kMadctl, {0x68});
    bus.command(kColmod, {kColmod16});
    bus.awake();
    bus.window(1, 128, 2, 129);
    bus.command(kRamwr);
    auto frame_pixel = [](int x, int y) {
        return static_cast<uint16_t>(((x >> 2) << 11) | ((y >> 1) << 5) | ((x + y) & 0x1F));
    };
    for (int y = 0; y < kGlassSide; ++y) {
        std::vector<uint16_t> row;
        for (int x = 0; x < kGlassSide; ++x) {
            row.push_back(frame_pixel(x, y));
        }
        bus.data(words(row));
    }
    EXPECT_EQ(bus.completions, 1);
    const vhat::GlassRgb glass = bus.lcd.glass_rgb();
    int wrong = 0;
    for (int y = 0; y < kGlassSide; ++y) {
        for (int x = 0; x < kGlassSide; ++x) {
            uint8_t want[3];
            test::rgb565_to_rgb(frame_pixel(x, y), want);
            wrong += Bus::at(glass, x, y) != std::vector<int>{want[0], want[1], want[2]};
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_THAT(bus.warnings, IsEmpty());
}

// ---- Pixel formats ----

struct FormatCase {
    uint8_t colmod;
    int bits;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> stored;  // the first pixels of row 0
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << "COLMOD 0x" << std::hex << int{c.colmod} << " bytes ";
    for (const uint8_t b : c.bytes) {
        *os << (b < 0x10 ? "0" : "") << int{b};
    }
}

class PixelFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PixelFormats, StoredAsRgb565) {
    const FormatCase& c = GetParam();
    for (bool bytewise : {false, true}) {
        Bus bus;
        bus.command(kColmod, {c.colmod});
        EXPECT_EQ(bus.lcd.bits_per_pixel(), c.bits);
        bus.window(0, 1, 0, 0);
        bus.command(kRamwr);
        bytewise ? bus.data_bytewise(c.bytes) : bus.data(c.bytes);
        bus.command(kNoron);
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(bus.lcd.memory_at(0, static_cast<int>(i)), c.stored[i])
                << "pixel " << i << (bytewise ? " byte by byte" : "");
        }
        EXPECT_THAT(bus.warnings, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Colmod, PixelFormats,
    ::testing::Values(
        // High byte first.
        FormatCase{kColmod16, 16, {0xF8, 0x00, 0x12, 0x34}, {0xF800, 0x1234}},
        FormatCase{0x55, 16, {0x00, 0x1F, 0xAB, 0xCD}, {0x001F, 0xABCD}},
        // Top six bits of each byte; red and blue lose their lowest.
        FormatCase{kColmod18, 18, {0xFC, 0x00, 0x00, 0x84, 0x80, 0x44}, {0xF800, 0x8408}},
        FormatCase{0x66, 18, {0x03, 0xFF, 0x07, 0x00, 0x00, 0xFC}, {0x07E0, 0x001F}},
        // R1G1 B1R2 G2B2, four bits widened by repeating their top bits.
        FormatCase{kColmod12, 12, {0xF0, 0x0F, 0x80}, {0xF800, 0xFC40}},
        FormatCase{kColmod12, 12, {0x5A, 0x3C, 0x71}, {0x5546, 0xCBA2}}),
    test::Named_by_print());

TEST(Controller, UnsupportedPixelFormatIsWarnedAndKeepsTheFormat) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.command(kColmod, {0x07});
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 16);
    EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("0x07")));
}

// ---- The write counter ----

TEST(Controller, CounterWrapsAndCompletesOncePerWindow) {
    struct Case {
        int pixels;
        int completions;
        std::vector<uint16_t> window;  // rows 5..6, columns 7..8, row by row
    };
    for (const Case& c : {Case{3, 0, {}}, Case{4, 1, {1, 2, 3, 4}}, Case{7, 1, {5, 6, 7, 4}},
                          Case{8, 2, {5, 6, 7, 8}}, Case{9, 2, {9, 6, 7, 8}}}) {
        SCOPED_TRACE(c.pixels);
        std::vector<uint16_t> pixels;
        for (int k = 1; k <= c.pixels; ++k) {
            pixels.push_back(static_cast<uint16_t>(k));
        }
        Bus bus;
        bus.command(kColmod, {kColmod16});
        bus.window(7, 8, 5, 6);
        bus.command(kRamwr);
        // Split at odd byte counts so that pixels straddle transfers.
        const std::vector<uint8_t> bytes = words(pixels);
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            bus.data({bytes.begin() + static_cast<long>(i),
                      bytes.begin() + static_cast<long>(std::min(i + 3, bytes.size()))});
        }
        EXPECT_EQ(bus.completions, c.completions);
        if (!c.window.empty()) {
            EXPECT_THAT((std::vector<uint16_t>{bus.lcd.memory_at(5, 7), bus.lcd.memory_at(5, 8),
                                               bus.lcd.memory_at(6, 7), bus.lcd.memory_at(6, 8)}),
                        ::testing::ElementsAreArray(c.window));
        }
    }
}

TEST(Controller, MemoryWriteCommandRestartsTheCounter) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.window(7, 8, 5, 6);
    bus.command(kRamwr);
    bus.data(words({1, 2, 3}));
    bus.command(kRamwr);
    bus.data(words({4, 5, 6, 7}));
    EXPECT_EQ(bus.completions, 1);
    EXPECT_EQ(bus.lcd.memory_at(5, 7), 4);
    EXPECT_EQ(bus.lcd.memory_at(6, 8), 7);
}

TEST(Controller, CommandEndsTheMemoryWrite) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.window(0, 3, 0, 0);
    bus.command(kRamwr);
    bus.data(words({1, 2}));
    const Memory before = bus.memory();
    // A set-up command in between: its data is its parameters, not pixels.
    bus.command(kFrmctr1);
    bus.data({0x02, 0x35, 0x36});
    EXPECT_THAT(bus.lcd.recorded(kFrmctr1), ElementsAre(0x02, 0x35, 0x36));
    // A command without parameters: its data goes nowhere, with a warning.
    bus.command(kDispon);
    bus.data(words({3, 4}));
    EXPECT_EQ(bus.memory(), before);
    EXPECT_EQ(bus.completions, 0);
    EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("0x29")));
}

TEST(Controller, WindowStartingAfterItsEndIsWarnedAndUsesTheStart) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.window(10, 5, 0, 1);  // columns 10..5
    ASSERT_EQ(bus.warnings.size(), 1u);
    EXPECT_THAT(bus.warnings[0], HasSubstr("column"));
    bus.command(kRamwr);
    bus.data(words({1, 2, 3}));
    EXPECT_EQ(bus.lcd.memory_at(0, 10), 3);
    EXPECT_EQ(bus.lcd.memory_at(1, 10), 2);
    EXPECT_EQ(bus.completions, 1);
}

TEST(Controller, IncompleteWindowCommandIsWarnedAndKeepsTheOldWindow) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.window(3, 3, 4, 4);
    bus.command(kCaset, {0x00, 0x09});
    bus.command(kRamwr);
    bus.data(words({0x1234}));
    EXPECT_EQ(bus.lcd.memory_at(4, 3), 0x1234);
    EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("2 of its 4")));
}

}  // namespace
