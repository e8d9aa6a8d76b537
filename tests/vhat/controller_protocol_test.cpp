// The controller model on its own: bytes that break the protocol, reset, and the commands with
// no visible effect.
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
using st7735::kIdmon;
using st7735::kInvoff;
using st7735::kInvon;
using st7735::kMadctl;
using st7735::kMadctlBgr;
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
using ::testing::_;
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

// ---- Protocol faults ----

TEST(Controller, HalfPixelAtTheEndOfAMemoryWriteIsWarned) {
    struct Case {
        uint8_t colmod;
        int bytes;
        bool warned;
    };
    // A 16-bit pixel takes two bytes, an 18-bit one three, and two 12-bit pixels share three. So 2
    // bytes in the 12-bit format are one whole pixel and 4 bits of the next, which is warned about
    // too.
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
        // No warning yet: the rest of the pixel may still come in another transfer. The next
        // command ends the write and settles it.
        EXPECT_THAT(bus.warnings, IsEmpty());
        bus.command(kNoron);
        if (c.warned) {
            EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("half a pixel")));
        } else {
            EXPECT_THAT(bus.warnings, IsEmpty());
        }
    }
}

// Registers away from their defaults, the display awake, and one pixel at memory (0, 0).
void leave_the_defaults(Bus& bus) {
    bus.command(kMadctl, {0x68});
    bus.command(kColmod, {kColmod16});
    bus.command(kInvon);
    bus.command(kIdmon);
    // The PTLON after this adds a partial mode warning to the bus, so a test that checks the
    // warnings later must clear it first.
    bus.command(kPtlar, {0, 10, 0, 20});
    bus.command(kPtlon);
    // The three areas add up to the memory's 162 rows and the start 50 lies inside the scrolled
    // one, so the scroll is in force and raises no warning.
    bus.command(kScrlar, {0, 0, 0, 162, 0, 0});
    bus.command(kVscsad, {0, 50});
    bus.awake();
    // A one-cell window away from the origin, so that a later write landing at memory (0, 0)
    // proves the window was reset.
    bus.window(5, 5, 6, 6);
}

// What a reset must leave: every register at its default, the memory as it was.
void expect_defaults(Bus& bus, const Memory& memory) {
    EXPECT_TRUE(bus.lcd.sleeping());
    EXPECT_FALSE(bus.lcd.display_on());
    EXPECT_FALSE(bus.lcd.inverted());
    EXPECT_FALSE(bus.lcd.idle());
    EXPECT_FALSE(bus.lcd.partial());
    EXPECT_EQ(bus.lcd.madctl(), 0);
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 18);
    // Compared before the writes below change the memory.
    EXPECT_EQ(bus.memory(), memory);
    // The window is the whole memory again, in 18-bit pixels; no scroll, normal mode.
    bus.command(kRamwr);
    // Three bytes make one pixel in the 18-bit format, and no window is sent first. Landing at (0,
    // 0) as 0xF800 shows that format, window and address mode are back at their defaults.
    bus.data({0xFC, 0x00, 0x00});
    EXPECT_EQ(bus.lcd.memory_at(0, 0), 0xF800);
    bus.awake();
    bus.command(kMadctl, {kMadctlBgr});
    bus.window(129, 129, 1, 1);  // glass (0, 0)
    bus.command(kRamwr);
    bus.data({0x00, 0x80, 0x00});  // half green: not inverted, not idle, not scrolled or blanked
    EXPECT_EQ(Bus::at(bus.lcd.glass_rgb(), 0, 0), (std::vector<int>{0, 130, 0}));
}

TEST(Controller, ASoftwareResetRestoresEveryRegisterAndKeepsTheMemory) {
    Bus bus;
    leave_the_defaults(bus);
    const Memory before = bus.memory();
    // command() lets 120 ms pass, which the sleep out in expect_defaults() needs because this
    // reset comes with the chip in sleep out.
    bus.command(kSwreset);
    expect_defaults(bus, before);
}

TEST(Controller, AResetPulseOfTheChipsMinimumResetsEveryRegisterAndAShorterOneIsAGlitch) {
    struct Case {
        uint64_t low_us;
        bool resets;
    };
    for (const Case& c : {Case{0, false}, Case{9, false}, Case{10, true}, Case{100'000, true}}) {
        SCOPED_TRACE(c.low_us);
        Bus bus;
        leave_the_defaults(bus);
        bus.command(kRamwr);
        bus.data({0x12});  // half a pixel when the reset comes
        const Memory before = bus.memory();
        bus.warnings.clear();  // partial mode's
        // The line is active low. The INVOFF sent next would turn inversion off if it got through,
        // which the glitch cases would see in inverted().
        bus.lcd.set_reset_line(0, bus.now_us);
        // Bytes while low are discarded; a chip not selected is not listening, so not a fault.
        bus.send(kInvoff);
        bus.lcd.on_byte(kInvoff, 0, 1, bus.now_us);
        bus.now_us += c.low_us;
        bus.lcd.set_reset_line(1, bus.now_us);
        // Exactly two warnings: one for the byte sent while low, then one for how the pulse ended.
        // The half pixel is reported when the reset takes effect, not when the line falls, and not
        // for a glitch.
        EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr("reset is low"), _));
        // After a reset in sleep out the chip takes commands only 120 ms later, and
        // expect_defaults() sends some at once.
        bus.now_us += 120'000;
        if (c.resets) {
            EXPECT_THAT(bus.warnings[1], HasSubstr("half a pixel"));
            expect_defaults(bus, before);
        } else {
            EXPECT_THAT(bus.warnings[1], HasSubstr("reset pulse of " + std::to_string(c.low_us) +
                                                   " us ignored (the chip resets on 10 us"));
            EXPECT_TRUE(bus.lcd.inverted());
            EXPECT_TRUE(bus.lcd.display_on());
            EXPECT_EQ(bus.lcd.madctl(), 0x68);
        }
    }
}

TEST(Controller, PowerOnMemoryIsAFixedPattern) {
    const Memory a = Bus().memory();
    EXPECT_EQ(a, Bus().memory());
    int distinct_neighbours = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        distinct_neighbours += a[i] != a[i - 1];
    }
    // Of the 21384 cells more than 19245 must differ from the one before, so a flat fill would not
    // pass.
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
            bus.command(c.before[0], {c.before.begin() + 1, c.before.end()});
        }
        const Memory before = bus.memory();
        const uint8_t madctl = bus.lcd.madctl();
        // The four bytes go as one transfer, so one warning covers them. In the MADCTL case the
        // register has already had its one parameter, and 0x11 must not replace the 0x08.
        bus.data({0x11, 0x22, 0x33, 0x44});
        EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr(c.warning)));
        EXPECT_EQ(bus.memory(), before);
        EXPECT_EQ(bus.lcd.madctl(), madctl);
    }
}

// A command the chip would not take yet is lost, with its parameters, and the warning names the
// rule and the time.
TEST(Controller, CommandsSentBeforeTheChipsWaitsAreLost) {
    // What happens to the chip just before the timed wait. In the two reset names, Awake means the
    // chip was in sleep out when the reset came.
    enum Before {
        kReset,
        kResetAwake,
        kSoftReset,
        kSoftResetAwake,
        kSleptOut,
        kSleptIn,
        kAwakeSleptOut,  // a sleep out sent when awake: no effect, so no wait
    };
    struct Case {
        const char* name;
        Before before;
        // Counted from the end of the set-up; for a reset pulse, from the line going high.
        uint64_t after_us;
        uint8_t command;
        bool lost;
        const char* warning;
    };
    // Limits are tried from both sides: 4999 us is too early and 5000 us is taken. The two resets
    // differ when they come in sleep out: after a pulse INVON is still lost at 100 ms, while after
    // a software reset it is taken then and only the sleep out sent at 100 ms is lost.
    const Case cases[] = {
        {"INVON 4.999 ms after a reset", kReset, 4999, kInvon, true,
         "command 0x21 ignored 4999 us after a reset (the chip takes commands 5 ms after it)"},
        {"INVON 5 ms after a reset", kReset, 5000, kInvon, false, ""},
        {"INVON 100 ms after a reset in sleep out", kResetAwake, 100'000, kInvon, true,
         "100000 us after a reset in sleep out (the chip takes commands 120 ms after it)"},
        {"INVON 120 ms after a reset in sleep out", kResetAwake, 120'000, kInvon, false, ""},
        {"MADCTL at once after a software reset", kSoftReset, 0, kMadctl, true,
         "command 0x36 ignored 0 us after a software reset"},
        {"MADCTL 5 ms after a software reset", kSoftReset, 5000, kMadctl, false, ""},
        {"sleep out 100 ms after a software reset in sleep out", kSoftResetAwake, 100'000, kSlpout,
         true, "a software reset in sleep out (the chip takes sleep out 120 ms after it)"},
        {"INVON 100 ms after a software reset in sleep out", kSoftResetAwake, 100'000, kInvon,
         false, ""},
        {"INVON 4 ms after sleep out", kSleptOut, 4000, kInvon, true, "4000 us after sleep out"},
        {"INVON 5 ms after sleep out", kSleptOut, 5000, kInvon, false, ""},
        {"sleep in 119 ms after sleep out", kSleptOut, 119'999, kSlpin, true,
         "after sleep out (the chip takes sleep in 120 ms after it)"},
        {"sleep in 120 ms after sleep out", kSleptOut, 120'000, kSlpin, false, ""},
        {"sleep out 119 ms after sleep in", kSleptIn, 119'999, kSlpout, true,
         "after sleep in (the chip takes sleep out 120 ms after it)"},
        {"sleep out 120 ms after sleep in", kSleptIn, 120'000, kSlpout, false, ""},
        {"INVON at once after a sleep out when awake", kAwakeSleptOut, 0, kInvon, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        if (c.before == kResetAwake || c.before == kSoftResetAwake || c.before == kSleptIn ||
            c.before == kAwakeSleptOut) {
            // command() lets 120 ms pass, so the waits of this sleep out are over and only what
            // follows is timed.
            bus.command(kSlpout);
        }
        switch (c.before) {
            case kReset:
            case kResetAwake:
                bus.lcd.set_reset_line(0, bus.now_us);
                bus.now_us += 10;
                bus.lcd.set_reset_line(1, bus.now_us);
                break;
            case kSoftReset:
            case kSoftResetAwake:
                // send() leaves the clock alone, so after_us is the whole wait.
                bus.send(kSwreset);
                break;
            case kSleptOut:
            case kAwakeSleptOut:
                bus.send(kSlpout);
                break;
            case kSleptIn:
                bus.send(kSlpin);
                break;
        }
        // Read after the set-up, since a reset or a sleep command may just have changed it; sleep
        // in and sleep out are judged by a change from here.
        const bool was_sleeping = bus.lcd.sleeping();
        bus.now_us += c.after_us;
        // The parameter 0x68 lets a MADCTL that was taken be told from the default 0. When the
        // command is lost its parameter goes with it and adds no warning of its own.
        bus.send(c.command,
                 c.command == kMadctl ? std::vector<uint8_t>{0x68} : std::vector<uint8_t>{});
        bool taken = false;
        switch (c.command) {
            case kInvon:
                taken = bus.lcd.inverted();
                break;
            case kMadctl:
                taken = bus.lcd.madctl() == 0x68;
                break;
            default:
                taken = bus.lcd.sleeping() != was_sleeping;
                break;
        }
        EXPECT_EQ(taken, !c.lost);
        if (c.lost) {
            EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr(c.warning)));
        } else {
            EXPECT_THAT(bus.warnings, IsEmpty());
        }
    }
}

// The controller latches on the rising edge: modes 0 and 3 take the bytes sent; in modes 1 and 2
// every bit arrives one clock late (the glass shows garbage), and the warning names the mode.
TEST(Controller, SpiModesOneAndTwoLatchEveryBitOneClockLate) {
    struct Case {
        int mode;
        uint16_t stored;  // a pixel 0xf800 0x07 sent in the mode
        bool display_on;  // after the set-up sent in the mode
        const char* warning;
    };
    for (const Case& c : {Case{0, 0xF800, true, nullptr}, Case{3, 0xF800, true, nullptr},
                          Case{1, 0x7C00, false,
                               "SPI mode 1: the controller latches on the "
                               "rising edge"},
                          Case{2, 0x7C00, false, "SPI mode 2"}}) {
        SCOPED_TRACE(c.mode);
        // This bus gets its set-up in the mode under test. One clock late, 0x11 loses its last bit
        // and is no longer sleep out, and 0x29 is no longer display on, so the display stays off
        // in modes 1 and 2.
        Bus set_up;
        set_up.lcd.set_spi_mode(c.mode);
        set_up.awake();
        EXPECT_EQ(set_up.lcd.display_on(), c.display_on);

        Bus bus;
        bus.command(kColmod, {kColmod16});
        bus.window(0, 1, 0, 0);
        bus.command(kRamwr);
        // The mode changes only after the set-up, so window and format are right and just the
        // pixel bytes arrive shifted.
        bus.lcd.set_spi_mode(c.mode);
        bus.data({0xF8, 0x00, 0x07, 0xE0});
        // In modes 1 and 2 the pixel moves right by one bit, with the last bit sent before it
        // coming in on top: 0xF800 becomes 0x7C00.
        EXPECT_EQ(bus.lcd.memory_at(0, 0), c.stored);
        if (c.warning == nullptr) {
            EXPECT_THAT(bus.warnings, IsEmpty());
        } else {
            EXPECT_THAT(bus.warnings, ElementsAre(HasSubstr(c.warning)));
            EXPECT_EQ(bus.lcd.memory_at(0, 1), 0x03F0) << "0x07's last bit leads 0xe0";
        }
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
    bus.command(0xE0, std::vector<uint8_t>(16, 0x10));
    bus.command(0xFE, {0x99});  // not a command of this controller at all
    // The second FRMCTR1 replaces the first one's parameters; they are not appended.
    EXPECT_THAT(bus.lcd.recorded(kFrmctr1), ElementsAre(0x02, 0x35, 0x36));
    EXPECT_EQ(bus.lcd.recorded(0xE0).size(), 16u);
    EXPECT_EQ(test::glass_mismatch(bus.lcd.glass_rgb(), glass, "glass"), "");
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 16);
    EXPECT_THAT(bus.warnings, IsEmpty());
}

}  // namespace
