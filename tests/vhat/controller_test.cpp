// The controller model on its own: what the bytes on the bus do to memory and glass.
#include "virtual_hat/model/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/png_io.h"
#include "tests/support/st7735_commands.h"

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

using Memory = std::vector<uint16_t>;

// A controller on a bus that is always selected, with its warnings and completions collected.
class Bus {
  public:
    // Both handlers capture this, so a Bus must stay where it was built: a copy or a move would
    // leave them writing to the old object. The warning text arrives as a view and is stored as a
    // string of its own, so it can be read after the call.
    Bus() {
        lcd.set_warn_handler([this](std::string_view text) { warnings.emplace_back(text); });
        lcd.set_frame_handler([this] { ++completions; });
    }

    // The code goes out with the data line at 0 and the parameters with it at 1; the select
    // argument stays 0, which means selected. The clock does not advance, so consecutive commands
    // share one time unless a test moves now_us.
    void command(uint8_t code, std::vector<uint8_t> parameters = {}) {
        lcd.on_byte(code, 0, 0, now_us);
        for (uint8_t p : parameters) {
            lcd.on_byte(p, 1, 0, now_us);  // one transfer per byte, as the driver does
        }
    }
    // Hands the whole buffer over in one call, which counts as one transfer: stray data sent this
    // way is warned once, not once per byte.
    void data(const std::vector<uint8_t>& bytes) {
        lcd.on_bytes(bytes.data(), bytes.size(), 1, 0, now_us);
    }
    // Sends the same bytes as data() but in one call each, so that tests can compare the two
    // routes through the controller.
    void data_bytewise(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            lcd.on_byte(b, 1, 0, now_us);
        }
    }
    // Both ends are inclusive and given as addresses, before MADCTL maps them to cells. Each goes
    // out as 16 bits, high byte first: 130 becomes 0x00 0x82. Reversed ends are sent as they are,
    // which the window tests rely on.
    void window(int c0, int c1, int r0, int r1) {
        command(kCaset, {hi(c0), lo(c0), hi(c1), lo(c1)});
        command(kRaset, {hi(r0), lo(r0), hi(r1), lo(r1)});
    }
    // The glass shows memory only after both commands; with either one missing it is all white.
    void awake() {
        command(kSlpout);
        command(kDispon);
    }
    // Row by row, so cell (r, c) is at index r * kMemoryColumns + c. It reads memory directly and
    // therefore works while the display is asleep or off.
    Memory memory() const {
        Memory m;
        for (int r = 0; r < kMemoryRows; ++r) {
            for (int c = 0; c < kMemoryColumns; ++c) {
                m.push_back(lcd.memory_at(r, c));
            }
        }
        return m;
    }
    // Glass pixel (x, y) as RGB.
    static std::vector<int> at(const vhat::GlassRgb& glass, int x, int y) {
        // Three bytes per pixel, row by row: on the 128-pixel glass, (1, 0) starts at byte 3 and
        // (0, 1) at byte 384.
        const uint8_t* p = glass.data() + (y * kGlassSide + x) * 3;
        return {p[0], p[1], p[2]};
    }

    static uint8_t hi(int v) { return static_cast<uint8_t>(v >> 8); }
    static uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }

    Controller lcd;
    std::vector<std::string> warnings;
    int completions = 0;
    // In microseconds. Only tests move it, by adding to it, for example to let the wait after a
    // software reset pass.
    uint64_t now_us = 1'000'000;
};

// High byte first, the order in which the controller takes 16-bit pixels: 0xF800 becomes 0xF8
// 0x00.
std::vector<uint8_t> words(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> bytes;
    for (uint16_t p : pixels) {
        bytes.push_back(static_cast<uint8_t>(p >> 8));
        bytes.push_back(static_cast<uint8_t>(p & 0xFF));
    }
    return bytes;
}

// Counts cells whose value differs, so a cell rewritten with its old value is missed. Tests that
// expect an exact count need pixels unlike the power-on pattern. The after memory must be at least
// as long as the before one.
int cells_changed(const Memory& before, const Memory& after) {
    int n = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        n += before[i] != after[i];
    }
    return n;
}

// ---- Where pixels land ----

struct Landing {
    int k;  // k-th pixel of the memory write
    int row;
    int column;
};

// The window is in bus addresses while the landings are memory cells, and MADCTL decides the step
// between. With 0x68, pixel 3 of window 10..12 by 20..21 has column address 10 and row address 21.
// The two are swapped, giving memory row 10, and the column is mirrored: 131 - 21 = 110. With 0xA0
// the row is mirrored instead, so pixel 0 is at row 161 - 10 = 151, column 20.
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
    // Both ends count: columns 10..12 and rows 20..21 make 3 * 2 = 6 pixels.
    const int count = (c.c1 - c.c0 + 1) * (c.r1 - c.r0 + 1);
    std::vector<uint16_t> pixels;
    for (int k = 0; k < count; ++k) {
        // Each pixel gets a value of its own, so a cell shows which pixel reached it.
        pixels.push_back(static_cast<uint16_t>(0xA000 + k));
    }
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "one transfer");
        // A new controller for each pass; otherwise the second would find its pixels already
        // stored and count no changes.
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
        // The landings check only a few cells. This count covers the rest: a pixel dropped,
        // doubled up or written outside the window would change the number.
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

TEST(Controller, AddressesOutsideMemoryAreDroppedWhileTheCounterRuns) {
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "one transfer");
        Bus bus;
        bus.command(kColmod, {kColmod16});
        // Columns 130..133 and rows 161..162: only (161, 130) and (161, 131) exist.
        bus.window(130, 133, 161, 162);
        const Memory before = bus.memory();
        bus.command(kRamwr);
        // The window has 4 * 2 = 8 addresses. Pixels 1 and 2 are stored, 3 and 4 fall right of
        // memory, and 5 to 8 fall below it. They still advance the counter, so pixel 8 completes
        // the window and 9 starts again at (161, 130).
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
        // Two columns by one row: the second pixel completes the window and the third starts it
        // again, so completions goes from 1 to 2 although nothing is stored. The last address,
        // 0xFFFF, must not overflow the counter.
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
    // With 0x68 a column address becomes the memory row, and a row address r becomes memory column
    // 131 - r. Frame pixel (0, 0) goes to row 1, column 129, and (127, 127) to row 128, column 2,
    // the corners of the part of memory seen on the glass. A shift of one in the window would move
    // the whole picture.
    bus.window(1, 128, 2, 129);
    bus.command(kRamwr);
    auto frame_pixel = [](int x, int y) {
        // Red follows x and green follows y, so a swapped or mirrored picture cannot match. Blue
        // changes at each step, which exposes a shift of one pixel that x >> 2 or y >> 1 would
        // hide. For (5, 3) the fields are 1, 1 and 8, giving 0x0828.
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
    // Mismatches are counted and checked once, so a displaced frame gives one failure instead of
    // thousands.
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

// ---- Colours on the glass ----

struct ColourCase {
    uint8_t madctl;
    bool inverted;
    uint16_t pixel;
    std::vector<int> rgb;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << "MADCTL 0x" << std::hex << int{c.madctl} << (c.inverted ? " inverted" : "")
        << " pixel 0x" << c.pixel;
}

class GlassColours : public ::testing::TestWithParam<ColourCase> {};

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
    bus.command(kRamwr);
    bus.data(words({c.pixel}));
    // The opposite corner as well, so that a glass area cut from memory with a wrong offset or
    // size is noticed.
    bus.window(2, 2, 128, 128);
    bus.command(kRamwr);
    bus.data(words({c.pixel}));
    const vhat::GlassRgb glass = bus.lcd.glass_rgb();
    EXPECT_EQ(Bus::at(glass, 0, 0), c.rgb);
    EXPECT_EQ(Bus::at(glass, 127, 127), c.rgb);
}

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

TEST(Controller, GlassIsWhiteWhileDisplayOffOrAsleep) {
    struct Step {
        uint8_t command;
        bool white;
    };
    Bus bus;
    EXPECT_THAT(bus.lcd.glass_rgb(), ::testing::Each(255)) << "power-on";
    bus.command(kColmod, {kColmod16});
    bus.command(kInvon);  // white stays white even when inverted
    // One controller runs through all the steps, so their order matters. Sleep hides the picture
    // but does not switch the display off: the second sleep out shows it again without another
    // DISPON, while the first one stays white because the display was never on.
    for (const Step& s : {Step{kSlpout, true}, Step{kDispon, false}, Step{kSlpin, true},
                          Step{kSlpout, false}, Step{kDispoff, true}, Step{kDispon, false}}) {
        bus.command(s.command);
        const vhat::GlassRgb glass = bus.lcd.glass_rgb();
        const bool white =
            std::all_of(glass.begin(), glass.end(), [](uint8_t v) { return v == 255; });
        EXPECT_EQ(white, s.white) << "after command 0x" << std::hex << int{s.command};
    }
    bus.now_us += 200'000;
    bus.command(kSwreset);
    EXPECT_TRUE(bus.lcd.sleeping());
    EXPECT_FALSE(bus.lcd.display_on());
    EXPECT_THAT(bus.lcd.glass_rgb(), ::testing::Each(255)) << "after a software reset";
}

// ---- Pixel formats ----

struct FormatCase {
    // The bits field is what the controller reports for this COLMOD value; stored is what memory
    // holds once the bytes are turned into RGB565.
    uint8_t colmod;
    int bits;
    std::vector<uint8_t> bytes;
    // For 18 bits, 0x84 0x80 0x44 gives red 0x84 >> 3 = 16, green 0x80 >> 2 = 32 and blue 0x44 >>
    // 3 = 8, stored as 0x8408. For 12 bits, the first pixel of 0x5A 0x3C 0x71 has nibbles 5, A and
    // 3, widened to 10, 42 and 6, stored as 0x5546.
    std::vector<uint16_t> stored;  // the first pixels of row 0
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << "COLMOD 0x" << std::hex << int{c.colmod} << " bytes ";
    // The cast makes the byte print as a number and not as a character; the added zero keeps two
    // digits per byte, so the bytes stay readable without separators.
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
        // Ends the write, so a pixel that the controller took for incomplete would show up as a
        // warning below.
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
    // Sixteen bits is not the format after a reset, which is 18, so keeping the format can be told
    // apart from falling back to that one.
    bus.command(kColmod, {kColmod16});
    bus.command(kColmod, {0x07});
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 16);
    EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("0x07")));
}

// ---- The write counter ----

TEST(Controller, CounterWrapsAndCompletesOncePerWindow) {
    // An empty window means that its cells are not checked. With 7 pixels, 5 to 7 overwrite the
    // first three cells and 4 stays in the last, so the result is 5, 6, 7, 4 and only one
    // completion.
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
        // In steps of 3 bytes, the second pixel (bytes 2 and 3) is split over the first two
        // transfers, so the controller has to keep its first half. The minimum stops the last
        // piece at the end of the buffer.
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
    // Restarts at (5, 7) although one cell is still open. If the counter ran on, pixel 4 would
    // fill (6, 8) and 5 would land where 4 is expected. The three abandoned pixels do not count
    // towards a completion.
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
    // Two more pixels would fill the four-cell window if the write were still running, so
    // unchanged memory and zero completions show that it ended.
    bus.data(words({3, 4}));
    EXPECT_EQ(bus.memory(), before);
    EXPECT_EQ(bus.completions, 0);
    EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("0x29")));
}

TEST(Controller, WindowStartingAfterItsEndIsWarnedAndUsesTheStart) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.window(10, 5, 0, 1);  // columns 10..5
    // ASSERT, because warnings[0] is read next and must exist. Only the column range is reversed,
    // so there is a single warning.
    ASSERT_EQ(bus.warnings.size(), 1u);
    EXPECT_THAT(bus.warnings[0], HasSubstr("column"));
    bus.command(kRamwr);
    // The window shrinks to column 10 over rows 0 and 1: pixel 2 completes it and pixel 3
    // overwrites pixel 1.
    bus.data(words({1, 2, 3}));
    EXPECT_EQ(bus.lcd.memory_at(0, 10), 3);
    EXPECT_EQ(bus.lcd.memory_at(1, 10), 2);
    EXPECT_EQ(bus.completions, 1);
}

TEST(Controller, IncompleteWindowCommandIsWarnedAndKeepsTheOldWindow) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.window(3, 3, 4, 4);
    // Only the start address arrives. Applying it on its own would move the write to column 9, but
    // the pixel must still land in column 3.
    bus.command(kCaset, {0x00, 0x09});
    bus.command(kRamwr);
    bus.data(words({0x1234}));
    EXPECT_EQ(bus.lcd.memory_at(4, 3), 0x1234);
    EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("2 of its 4")));
}

// ---- Protocol faults ----

TEST(Controller, HalfPixelAtTheEndOfAMemoryWriteIsWarned) {
    // A write is faulty when its bytes do not fill whole pixels: 3 bytes at 16 bits leave one
    // over, 4 or 5 at 18 bits leave one or two. At 12 bits 2 bytes hold a pixel and a third of the
    // next.
    struct Case {
        uint8_t colmod;
        int bytes;
        bool warned;
    };
    for (const Case& c :
         {Case{kColmod16, 4, false}, Case{kColmod16, 3, true}, Case{kColmod18, 6, false},
          Case{kColmod18, 4, true}, Case{kColmod18, 5, true}, Case{kColmod12, 3, false},
          Case{kColmod12, 1, true}, Case{kColmod12, 2, true}}) {
        SCOPED_TRACE(testing::Message() << "COLMOD " << int{c.colmod} << ", " << c.bytes);
        Bus bus;
        bus.command(kColmod, {c.colmod});
        bus.window(0, 9, 0, 0);
        bus.command(kRamwr);
        bus.data(std::vector<uint8_t>(static_cast<std::size_t>(c.bytes), 0x00));
        EXPECT_THAT(bus.warnings, IsEmpty());
        // Any command ends the write, and only then can the leftover bytes be judged; before it,
        // another transfer could still complete the pixel.
        bus.command(kNoron);
        if (c.warned) {
            EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("half a pixel")));
        } else {
            EXPECT_THAT(bus.warnings, IsEmpty());
        }
    }
}

TEST(Controller, BytesWhileResetIsLowAreDiscardedAndRegistersReset) {
    Bus bus;
    bus.command(kMadctl, {0x68});
    bus.command(kColmod, {kColmod16});
    bus.command(kInvon);
    bus.awake();
    bus.window(5, 5, 6, 6);
    bus.command(kRamwr);
    bus.data({0x12});  // half a pixel when the reset comes
    bus.lcd.set_reset_line(0, bus.now_us);
    EXPECT_FALSE(bus.lcd.display_on());
    EXPECT_TRUE(bus.lcd.sleeping());
    EXPECT_FALSE(bus.lcd.inverted());
    EXPECT_EQ(bus.lcd.madctl(), 0);
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 18);
    // The snapshot follows the reset, so the later comparison shows that neither the discarded
    // bytes nor raising the line touched memory.
    const Memory before = bus.memory();

    bus.command(kColmod, {kColmod16});
    bus.command(kSlpout);
    bus.data({0x34, 0x56});
    EXPECT_FALSE(bus.warnings.empty());
    for (const std::string& w : bus.warnings) {
        EXPECT_THAT(w, HasSubstr("reset is low"));
    }
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 18);
    EXPECT_TRUE(bus.lcd.sleeping());
    // Not selected: not listening, so not a fault.
    const std::size_t warned = bus.warnings.size();
    // The third argument is the select line; at 1 the byte is for another device and must not add
    // a warning, even with reset low.
    bus.lcd.on_byte(kSlpout, 0, 1, bus.now_us);
    EXPECT_EQ(bus.warnings.size(), warned);

    bus.lcd.set_reset_line(1, bus.now_us);
    EXPECT_EQ(bus.memory(), before);
    EXPECT_NE(before[0], 0xF800);
    // The window is the whole memory again, in 18-bit pixels.
    bus.command(kRamwr);
    // Proves several resets at once: address (0, 0) needs the full window and MADCTL 0, and 0xF800
    // needs 18-bit pixels with the earlier half pixel forgotten.
    bus.data({0xFC, 0x00, 0x00});
    EXPECT_EQ(bus.lcd.memory_at(0, 0), 0xF800);
}

TEST(Controller, PowerOnMemoryIsAFixedPattern) {
    // Two separate controllers must start alike, so that tests comparing memory with its power-on
    // state give the same result on each run.
    const Memory a = Bus().memory();
    EXPECT_EQ(a, Bus().memory());
    int distinct_neighbours = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        distinct_neighbours += a[i] != a[i - 1];
    }
    EXPECT_GT(distinct_neighbours, static_cast<int>(a.size()) * 9 / 10);
}

TEST(Controller, DataWithNoCommandIsWarnedOncePerTransfer) {
    struct Case {
        const char* name;
        std::vector<uint8_t> before;  // command and parameters, one transfer each
        const char* warning;
    };
    for (const Case& c :
         {Case{"power-on", {}, "no command"}, Case{"after sleep out", {kSlpout}, "0x11"},
          Case{"after a whole CASET", {kCaset, 0, 1, 0, 2}, "0x2a"},
          Case{"after MADCTL", {kMadctl, 0x08}, "0x36"}}) {
        SCOPED_TRACE(c.name);
        Bus bus;
        if (!c.before.empty()) {
            // The first entry is the command and the rest its parameters; for sleep out the range
            // is empty and no parameter is sent.
            bus.command(c.before[0], {c.before.begin() + 1, c.before.end()});
        }
        const Memory before = bus.memory();
        const uint8_t madctl = bus.lcd.madctl();
        // CASET is already complete with four parameters, so these four bytes must be refused and
        // not taken as a second range.
        bus.data({0x11, 0x22, 0x33, 0x44});
        EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr(c.warning)));
        EXPECT_EQ(bus.memory(), before);
        EXPECT_EQ(bus.lcd.madctl(), madctl);
    }
}

TEST(Controller, CommandSoonAfterSoftwareResetIsWarned) {
    struct Case {
        uint64_t after_us;
        bool warned;
    };
    for (const Case& c : {Case{0, true}, Case{4999, true}, Case{5000, false}, Case{20000, false}}) {
        SCOPED_TRACE(c.after_us);
        Bus bus;
        bus.command(kMadctl, {0x68});
        bus.command(kSwreset);
        bus.now_us += c.after_us;
        bus.command(kSlpout);
        bus.command(kNoron);
        // The clock stands still between the two commands, so both fall inside the wait or both
        // outside it: two warnings or none.
        EXPECT_EQ(bus.warnings.size(), c.warned ? 2u : 0u);
        for (const std::string& w : bus.warnings) {
            EXPECT_THAT(w, HasSubstr("software reset"));
        }
        // Unlike the reset line, which sets MADCTL back to 0, the software reset leaves it alone.
        EXPECT_EQ(bus.lcd.madctl(), 0x68) << "a software reset keeps MADCTL";
    }
}

TEST(Controller, SetUpCommandsAreRecordedWithoutVisibleEffect) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.command(kMadctl, {0x08});
    bus.awake();
    const vhat::GlassRgb glass = bus.lcd.glass_rgb();
    EXPECT_THAT(bus.lcd.recorded(kFrmctr1), IsEmpty());
    bus.command(kFrmctr1, {0x01, 0x2C, 0x2D});
    bus.command(kFrmctr1, {0x02, 0x35, 0x36});
    // Sixteen parameters, to show that a long list is recorded in full.
    bus.command(0xE0, std::vector<uint8_t>(16, 0x10));
    bus.command(0xFE, {0x99});  // not a command of this controller at all
    EXPECT_THAT(bus.lcd.recorded(kFrmctr1), ElementsAre(0x02, 0x35, 0x36));
    EXPECT_EQ(bus.lcd.recorded(0xE0).size(), 16u);
    EXPECT_EQ(bus.lcd.glass_rgb(), glass);
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 16);
    EXPECT_THAT(bus.warnings, IsEmpty());
}

}  // namespace
