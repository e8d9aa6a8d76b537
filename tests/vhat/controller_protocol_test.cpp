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

// ---- Protocol faults ----

TEST(Controller, HalfPixelAtTheEndOfAMemoryWriteIsWarned) {
    // The bytes field counts the data bytes sent after RAMWR; warned tells whether they stop
    // inside a pixel. A 16-bit pixel takes 2 bytes, an 18-bit one 3, and two 12-bit pixels share
    // 3. So 2 bytes at 12 bits are one whole pixel plus four bits of the next, which is still a
    // fault.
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
        // A transfer may stop inside a pixel and the next one carry on, so nothing may be warned
        // until a command ends the write.
        EXPECT_THAT(bus.warnings, IsEmpty());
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
    // Each register checked below is first moved off its reset value; otherwise a reset that did
    // nothing could still pass.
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
    // Taken once reset is low, so the comparison after the release covers both the bytes sent
    // meanwhile and the release itself.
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
    bus.lcd.on_byte(kSlpout, 0, 1, bus.now_us);
    EXPECT_EQ(bus.warnings.size(), warned);

    bus.lcd.set_reset_line(1, bus.now_us);
    EXPECT_EQ(bus.memory(), before);
    // Guards the last check: if this cell already held 0xF800, a write that stored nothing would
    // go unnoticed.
    EXPECT_NE(before[0], 0xF800);
    // The window is the whole memory again, in 18-bit pixels.
    bus.command(kRamwr);
    // Reaches (0, 0) only with MADCTL and the window back at reset. 0xFC >> 3 is 31, full red, so
    // one 18-bit pixel stores 0xF800; at 16 bits the first two bytes would store 0xFC00, and a
    // leftover 0x12 would shift them all.
    bus.data({0xFC, 0x00, 0x00});
    EXPECT_EQ(bus.lcd.memory_at(0, 0), 0xF800);
}

TEST(Controller, PowerOnMemoryIsAFixedPattern) {
    const Memory a = Bus().memory();
    EXPECT_EQ(a, Bus().memory());
    int distinct_neighbours = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        distinct_neighbours += a[i] != a[i - 1];
    }
    // A memory filled with one value would repeat just as well, so more than nine tenths of the
    // neighbouring cells must differ.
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
        // The power-on case has no command to send, and before[0] would be out of range.
        if (!c.before.empty()) {
            bus.command(c.before[0], {c.before.begin() + 1, c.before.end()});
        }
        const Memory before = bus.memory();
        const uint8_t madctl = bus.lcd.madctl();
        // Four stray bytes in one transfer give a single warning that names the last command in
        // lower-case hex. MADCTL already has its one parameter, so 0x11 must not overwrite it.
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
    // The limit is exact: 4999 us after the reset still warns, 5000 us does not.
    for (const Case& c : {Case{0, true}, Case{4999, true}, Case{5000, false}, Case{20000, false}}) {
        SCOPED_TRACE(c.after_us);
        Bus bus;
        bus.command(kMadctl, {0x68});
        bus.command(kSwreset);
        bus.now_us += c.after_us;
        bus.command(kSlpout);
        bus.command(kNoron);
        // Both commands come too early in the warned cases, and each gets its own warning.
        EXPECT_EQ(bus.warnings.size(), c.warned ? 2u : 0u);
        for (const std::string& w : bus.warnings) {
            EXPECT_THAT(w, HasSubstr("software reset"));
        }
        EXPECT_EQ(bus.lcd.madctl(), 0x68) << "a software reset keeps MADCTL";
    }
}

TEST(Controller, SetUpCommandsAreRecordedWithoutVisibleEffect) {
    Bus bus;
    bus.command(kColmod, {kColmod16});
    bus.command(kMadctl, {0x08});
    bus.awake();
    // Taken awake with the display on, because an all-white glass would hide a change in memory or
    // colours.
    const vhat::GlassRgb glass = bus.lcd.glass_rgb();
    EXPECT_THAT(bus.lcd.recorded(kFrmctr1), IsEmpty());
    bus.command(kFrmctr1, {0x01, 0x2C, 0x2D});
    bus.command(kFrmctr1, {0x02, 0x35, 0x36});
    bus.command(0xE0, std::vector<uint8_t>(16, 0x10));
    bus.command(0xFE, {0x99});  // not a command of this controller at all
    // The second FRMCTR1 replaces the recorded parameters of the first; they are not appended.
    EXPECT_THAT(bus.lcd.recorded(kFrmctr1), ElementsAre(0x02, 0x35, 0x36));
    EXPECT_EQ(bus.lcd.recorded(0xE0).size(), 16u);
    EXPECT_EQ(test::glass_mismatch(bus.lcd.glass_rgb(), glass, "glass"), "");
    EXPECT_EQ(bus.lcd.bits_per_pixel(), 16);
    EXPECT_THAT(bus.warnings, IsEmpty());
}

}  // namespace
