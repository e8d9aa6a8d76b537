// The lgpio calls of the virtual HAT: handles, chips, claims, reads and writes, PWM and the
// backlight, SPI and I2C, with their error codes and faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <lgpio.h>

#include "tests/support/case_name.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

using testing::ElementsAre;

constexpr int kSpeed = 8000000;

class Lgpio : public test::TracedHatTest {};

TEST_F(Lgpio, HandlesComeFromOneTableFromZeroAndClosedOrWrongOnesAreBad) {
    EXPECT_EQ(lgGpiochipOpen(0), 0);
    EXPECT_EQ(lgSpiOpen(0, 0, kSpeed, 0), 1);
    EXPECT_EQ(lgI2cOpen(1, 0x3C, 0), 2);
    EXPECT_EQ(lgGpiochipOpen(1), 3);

    EXPECT_EQ(lgGpioClaimInput(1, 0, 17), LG_BAD_HANDLE);  // an SPI handle is not a chip
    EXPECT_EQ(lgSpiWrite(0, "x", 1), LG_BAD_HANDLE);       // nor a chip an SPI device
    EXPECT_EQ(lgGpioRead(-1, 17), LG_BAD_HANDLE);
    EXPECT_EQ(lgGpioWrite(4, 17, 1), LG_BAD_HANDLE);
    EXPECT_EQ(lgTxPwm(7, 24, 1000, 50, 0, 0), LG_BAD_HANDLE);
    // The PWM's values and the transfer's count are checked before the handle.
    EXPECT_EQ(lgTxPwm(7, 24, 20000, 50, 0, 0), LG_BAD_PWM_FREQ);
    EXPECT_EQ(lgSpiWrite(7, "x", 0), LG_BAD_SPI_COUNT);

    EXPECT_EQ(lgGpiochipClose(0), 0);
    EXPECT_EQ(lgGpiochipClose(0), LG_BAD_HANDLE);
    EXPECT_EQ(lgGpioRead(0, 17), LG_BAD_HANDLE);
    EXPECT_EQ(lgSpiClose(1), 0);
    EXPECT_EQ(lgSpiWrite(1, "x", 1), LG_BAD_HANDLE);
    // The lowest free number is given out again, as the library's table does.
    EXPECT_EQ(lgGpiochipOpen(0), 0);
    EXPECT_EQ(lgSpiOpen(0, 0, kSpeed, 0), 1);
    EXPECT_EQ(lgGpiochipOpen(0), 4);
}

struct ChipCase {
    const char* name;
    std::map<std::string, std::string> settings;
    int chip;
    int result;         // the open's result
    const char* label;  // when it opens
    uint32_t lines;
    int opened = -1;  // the chip a link opens, -1 for `chip` itself
};

class Chips : public Lgpio, public testing::WithParamInterface<ChipCase> {};

TEST_P(Chips, OpenAsTheBoardHasThem) {
    const ChipCase& c = GetParam();
    start(c.settings);
    const int handle = lgGpiochipOpen(c.chip);
    ASSERT_EQ(handle, c.result);
    if (handle < 0) {
        return;
    }
    lgChipInfo_t info;
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(lgGpioGetChipInfo(handle, &info), 0);
    EXPECT_STREQ(info.label, c.label);
    EXPECT_STREQ(info.name,
                 ("gpiochip" + std::to_string(c.opened < 0 ? c.chip : c.opened)).c_str());
    EXPECT_EQ(info.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Chips,
    testing::Values(
        ChipCase{"Pi4Header", {}, 0, 0, "pinctrl-bcm2711", 58},
        ChipCase{"Pi4Expander", {}, 1, 0, "raspberrypi-exp-gpio", 8},
        ChipCase{"Pi4NoChip4", {}, 4, LG_CANNOT_OPEN_CHIP, "", 0},
        ChipCase{"Negative", {}, -1, LG_BAD_GPIOCHIP, "", 0},
        // Current kernels: the header chip on 0, /dev/gpiochip4 a link to it, the SoC's chips on
        // 10..13.
        ChipCase{"Pi5Header", {{"HAT_BOARD", "pi5"}}, 0, 0, "pinctrl-rp1", 54},
        ChipCase{"Pi5HeaderLinkedFrom4", {{"HAT_BOARD", "pi5"}}, 4, 0, "pinctrl-rp1", 54, 0},
        ChipCase{"Pi5SocChip", {{"HAT_BOARD", "pi5"}}, 12, 0, "gpio-brcmstb@107d517c00", 17},
        ChipCase{"Pi5NoChip2", {{"HAT_BOARD", "pi5"}}, 2, LG_CANNOT_OPEN_CHIP, "", 0},
        // The first Pi 5 kernels: the header chip on 4, the SoC's own chips on 0..3.
        ChipCase{"Pi5FirstKernelsHeader",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                 4,
                 0,
                 "pinctrl-rp1",
                 54},
        ChipCase{"Pi5FirstKernelsChip0IsTheSoc",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                 0,
                 0,
                 "gpio-brcmstb@107d508500",
                 32},
        ChipCase{"Pi5FirstKernelsNoChip12",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                 12,
                 LG_CANNOT_OPEN_CHIP,
                 "",
                 0},
        ChipCase{"Pi5MovedAway",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "15"}},
                 4,
                 LG_CANNOT_OPEN_CHIP,
                 "",
                 0},
        // The header chip takes chip 11's number.
        ChipCase{"Pi5MovedOnto",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "11"}},
                 11,
                 0,
                 "pinctrl-rp1",
                 54},
        ChipCase{"Fault", {{"HAT_FAULTS", "gpiochip"}}, 0, LG_CANNOT_OPEN_CHIP, "", 0},
        ChipCase{"FaultEveryChip", {{"HAT_FAULTS", "gpiochip"}}, 1, LG_CANNOT_OPEN_CHIP, "", 0}),
    [](const testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

// A line claimed with its bias as it is keeps the pull its pad has after the SoC's reset: a key
// above GPIO 8 whose pull-up is forgotten reads as pressed, as on a Pi; GPIO 5 and 6 (LEFT and
// CENTER) read released by the pad's own pull-up. The wiringPi calls see the same pads.
TEST_F(Lgpio, PadsStartWithTheSocsResetPulls) {
    struct Case {
        const char* board;
        int line;
        int flags;
        int level;
    };
    for (const Case& c :
         {Case{"pi4", 17, 0, 0}, Case{"pi4", 5, 0, 1}, Case{"pi4", 17, LG_SET_PULL_UP, 1},
          Case{"pi5", 26, 0, 0}, Case{"pi5", 6, 0, 1}, Case{"pi4", 9 + 0, 0, 0},
          Case{"pi4", 2, 0, 1}, Case{"pi4", 27, 0, 1}}) {
        start({{"HAT_BOARD", c.board}});
        const int chip = lgGpiochipOpen(c.board == std::string("pi5") ? 4 : 0);
        ASSERT_EQ(lgGpioClaimInput(chip, c.flags, c.line), 0) << c.board << " " << c.line;
        EXPECT_EQ(lgGpioRead(chip, c.line), c.level) << c.board << " GPIO" << c.line;
    }
}

TEST_F(Lgpio, ClaimsFollowTheLibrary) {
    const int chip = lgGpiochipOpen(0);
    // A line the chip does not have is "not permitted" to the claims, a bad number to the others.
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 58, 0), LG_NOT_PERMITTED);
    EXPECT_EQ(lgGpioClaimInput(chip, 0, -1), LG_NOT_PERMITTED);
    EXPECT_EQ(lgGpioRead(chip, 58), LG_BAD_GPIO_NUMBER);
    EXPECT_EQ(lgGpioWrite(chip, 58, 1), LG_BAD_GPIO_NUMBER);

    // The same way again: 0 and nothing changes, not even the level.
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 16, 1), 0);
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 16, 0), 0);
    EXPECT_EQ(vhat::line_level(16), 1);
    // The other way frees and re-claims: an input without pull floats to 0.
    EXPECT_EQ(lgGpioClaimInput(chip, 0, 16), 0);
    EXPECT_EQ(vhat::line_level(16), 0);
    // A write to a line held as an input frees it and claims it as an output at that level.
    EXPECT_EQ(lgGpioWrite(chip, 16, 1), 0);
    EXPECT_EQ(vhat::line_level(16), 1);

    // Another handle of the same chip finds the line busy until it is freed.
    const int other = lgGpiochipOpen(0);
    EXPECT_EQ(lgGpioClaimOutput(other, 0, 16, 0), LG_GPIO_BUSY);
    EXPECT_EQ(lgGpioFree(other, 16), LG_GPIO_NOT_ALLOCATED);
    EXPECT_EQ(lgGpioFree(chip, 16), 0);
    EXPECT_EQ(lgGpioClaimOutput(other, 0, 16, 0), 0);
}

TEST_F(Lgpio, TheSpiDeviceHoldsItsChipSelectsWhileOpen) {
    const int chip = lgGpiochipOpen(0);
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 8, 1), 0);  // before the device opens
    const int spi = lgSpiOpen(0, 0, kSpeed, 0);
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 7, 0), LG_GPIO_BUSY);
    EXPECT_EQ(lgGpioClaimInput(chip, 0, 7), LG_GPIO_BUSY);
    EXPECT_EQ(lgGpioRead(chip, 7), LG_GPIO_NOT_ALLOCATED);
    // The PWM's own claim fails: the library then finds the line no output.
    EXPECT_EQ(lgTxPwm(chip, 7, 1000, 50, 0, 0), LG_GPIO_NOT_AN_OUTPUT);
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 12, 0), 0);
    ASSERT_EQ(lgSpiClose(spi), 0);
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 7, 0), 0);
}

// SPI0's data and clock pins are muxed to the SPI function, not requested: a program can claim
// one, is told what the panel loses, and from then on the panel gets the GPIO's level in place of
// the data (MOSI), or no clock and so nothing (SCLK). MISO is no signal the panel needs.
TEST_F(Lgpio, ASpiPinClaimedAsAGpioNoLongerReachesThePanel) {
    struct Case {
        int pin;
        int level;
        const char* warning;
        int frames;  // of a full-window frame sent after the claim
    };
    for (const Case& c :
         {Case{9, 0, "GPIO9 is SPI0 MISO: the SPI device no longer reads it", 1},
          Case{10, 1, "GPIO10 is SPI0 MOSI: the panel no longer gets the SPI data", 0},
          Case{11, 0, "GPIO11 is SPI0 SCLK: the panel no longer gets the SPI clock", 0}}) {
        start({});
        const int chip = lgGpiochipOpen(0);
        const int spi = lgSpiOpen(0, 0, kSpeed, 0);
        ASSERT_EQ(lgGpioClaimOutput(chip, 0, c.pin, c.level), 0) << c.pin;
        // The panel woken and a whole window written, its D/C line driven.
        ASSERT_EQ(lgGpioClaimOutput(chip, 0, 25, 0), 0);
        char command = 0x11;  // sleep out
        lgSpiWrite(spi, &command, 1);
        lguSleep(0.2);
        command = 0x2c;  // memory write: the whole memory
        lgSpiWrite(spi, &command, 1);
        lgGpioWrite(chip, 25, 1);
        std::vector<char> pixels(132 * 162 * 3, 0x55);
        for (std::size_t at = 0; at < pixels.size(); at += 4096) {
            lgSpiWrite(spi, pixels.data() + at,
                       static_cast<int>(std::min<std::size_t>(4096, pixels.size() - at)));
        }
        EXPECT_EQ(vhat::frames(), c.frames) << c.pin;
        EXPECT_NE(vhat::warning_summary().find(c.warning), std::string::npos)
            << c.pin << ": " << vhat::warning_summary();
    }
}

TEST_F(Lgpio, AClaimFaultMakesTheLineBusyAndAReadFaultFailsReads) {
    start({{"HAT_FAULTS", "claim:24,read:17"}});
    const int chip = lgGpiochipOpen(0);
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 24, 0), LG_GPIO_BUSY);
    EXPECT_EQ(lgGpioWrite(chip, 24, 1), LG_GPIO_BUSY);  // the auto-claim's own error
    EXPECT_EQ(lgTxPwm(chip, 24, 1000, 90, 0, 0), LG_GPIO_NOT_AN_OUTPUT);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 17), 0);
    EXPECT_EQ(lgGpioRead(chip, 17), LG_BAD_READ);
    EXPECT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 18), 0);
    EXPECT_EQ(lgGpioRead(chip, 18), 1);
}

TEST_F(Lgpio, KeysReadThroughTheirPullAndLowWhileHeld) {
    start({{"HAT_KEYS", "0:K2+"}});
    const int chip = lgGpiochipOpen(0);
    // A read of an unclaimed key line claims it without pull: it floats and reads 0.
    EXPECT_EQ(lgGpioRead(chip, 17), 0);
    EXPECT_THAT(events("claim_input"), ElementsAre());
    // That auto-claim is an input claim: claiming it with the pull-up afterwards changes nothing.
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 17), 0);
    EXPECT_EQ(lgGpioRead(chip, 17), 0);
    // With the pull-up a key reads 1 while up, 0 while held.
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 13), 0);
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 18), 0);
    EXPECT_EQ(lgGpioRead(chip, 13), 1);
    EXPECT_EQ(lgGpioRead(chip, 18), 0);
    EXPECT_TRUE(vhat::key_held("K2"));
    // Active low inverts what the library reports.
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 22, 0), 0);
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP | LG_SET_ACTIVE_LOW, 22), 0);
    EXPECT_EQ(lgGpioRead(chip, 22), 0);
}

TEST_F(Lgpio, AWriteToAnUnclaimedLineClaimsItAsAnOutput) {
    const int chip = lgGpiochipOpen(0);
    EXPECT_EQ(lgGpioWrite(chip, 16, 1), 0);
    EXPECT_EQ(vhat::line_level(16), 1);
    EXPECT_EQ(lgGpioRead(chip, 16), 1);  // an output reads its level
    EXPECT_EQ(lgGpioClaimInput(lgGpiochipOpen(0), 0, 16), LG_GPIO_BUSY);
}

TEST_F(Lgpio, PwmOnAFreeLineIsOpenDrainAndCannotLightTheBacklight) {
    const int chip = lgGpiochipOpen(0);
    EXPECT_EQ(lgTxPwm(chip, 24, 1000.0f, 90.0f, 0, 0), 9);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    // The line is now claimed (as an open-drain output) through this handle.
    EXPECT_EQ(lgGpioClaimOutput(lgGpiochipOpen(0), 0, 24, 0), LG_GPIO_BUSY);
}

TEST_F(Lgpio, BacklightFollowsPwmDutyOnAPushPullOutputAndItsLevelOtherwise) {
    const int chip = lgGpiochipOpen(0);
    EXPECT_EQ(vhat::backlight_percent(), 0);  // unclaimed
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 24, 1), 0);
    EXPECT_EQ(vhat::backlight_percent(), 100);
    ASSERT_EQ(lgGpioWrite(chip, 24, 0), 0);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    // The free slots of the line's queue: 9 when the PWM starts, 8 after every change (the
    // library replaces the pending endless entry).
    EXPECT_EQ(lgTxPwm(chip, 24, 1000.0f, 90.0f, 0, 0), 9);
    EXPECT_EQ(vhat::backlight_percent(), 90);
    for (int change = 0; change < 12; ++change) {
        EXPECT_EQ(lgTxPwm(chip, 24, 1000.0f, 25.0f, 0, 0), 8);
    }
    EXPECT_EQ(vhat::backlight_percent(), 25);
    // Frequency 0 stops it; the line stays a push-pull output at its latch (low).
    EXPECT_EQ(lgTxPwm(chip, 24, 0.0f, 0.0f, 0, 0), 0);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    EXPECT_EQ(lgTxPwm(chip, 24, 0.0f, 0.0f, 0, 0), LG_BAD_PWM_MICROS);  // none runs
    // Made an input, the line drives nothing; a PWM then re-claims it as an open-drain output,
    // as on a free line, which cannot light the backlight.
    ASSERT_EQ(lgGpioClaimInput(chip, 0, 24), 0);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    EXPECT_EQ(lgTxPwm(chip, 24, 1000.0f, 25.0f, 0, 0), 9);
    EXPECT_EQ(vhat::backlight_percent(), 0);
}

struct PwmCase {
    float frequency;
    float duty;
    int result;
};

class PwmRanges : public Lgpio, public testing::WithParamInterface<PwmCase> {};

TEST_P(PwmRanges, AreCheckedBeforeAnythingIsClaimed) {
    const int chip = lgGpiochipOpen(0);
    EXPECT_EQ(lgTxPwm(chip, 24, GetParam().frequency, GetParam().duty, 0, 0), GetParam().result);
    if (GetParam().result < 0) {
        EXPECT_EQ(lgGpioClaimOutput(chip, 0, 24, 0), 0);
        EXPECT_EQ(lgGpioFree(chip, 24), 0);  // claimed by that claim, not by the PWM call
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PwmRanges,
    testing::Values(PwmCase{0.1f, 50, 9}, PwmCase{10000, 50, 9}, PwmCase{1000, 0, 9},
                    PwmCase{1000, 100, 9}, PwmCase{0.09f, 50, LG_BAD_PWM_FREQ},
                    PwmCase{10000.5f, 50, LG_BAD_PWM_FREQ}, PwmCase{-0.5f, 50, LG_BAD_PWM_FREQ},
                    PwmCase{1000, -0.5f, LG_BAD_PWM_DUTY}, PwmCase{1000, 100.5f, LG_BAD_PWM_DUTY},
                    PwmCase{-5, 200, LG_BAD_PWM_FREQ}),
    test::Named([](const PwmCase& c) {
        return testing::PrintToString(c.frequency) + " Hz duty " + testing::PrintToString(c.duty);
    }));

struct SpiCountCase {
    int count;
    int result;
};

class SpiCounts : public Lgpio, public testing::WithParamInterface<SpiCountCase> {};

TEST_P(SpiCounts, FollowTheLibraryAndTheKernelBuffer) {
    const int spi = lgSpiOpen(0, 0, kSpeed, 0);
    std::vector<char> buffer(70000, '\x5a');
    EXPECT_EQ(lgSpiWrite(spi, buffer.data(), GetParam().count), GetParam().result);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\x5a'), 70000);  // never changed
}

INSTANTIATE_TEST_SUITE_P(
    Values, SpiCounts,
    testing::Values(SpiCountCase{1, 1}, SpiCountCase{4096, 4096}, SpiCountCase{0, LG_BAD_SPI_COUNT},
                    SpiCountCase{-1, LG_BAD_SPI_COUNT}, SpiCountCase{65537, LG_BAD_SPI_COUNT},
                    SpiCountCase{4097, LG_SPI_XFER_FAILED},
                    SpiCountCase{65536, LG_SPI_XFER_FAILED}),
    test::Named([](const SpiCountCase& c) { return std::to_string(c.count) + " bytes"; }));

TEST_F(Lgpio, SpiFaultsAndDevices) {
    EXPECT_EQ(lgSpiOpen(1, 0, kSpeed, 0), LG_SPI_OPEN_FAILED);
    EXPECT_EQ(lgSpiOpen(0, 2, kSpeed, 0), LG_SPI_OPEN_FAILED);
    EXPECT_EQ(lgSpiOpen(0, 1, kSpeed, 3), 0);  // mode 3 on chip select 1
    start({{"HAT_FAULTS", "spi_open"}});
    EXPECT_EQ(lgSpiOpen(0, 0, kSpeed, 0), LG_SPI_OPEN_FAILED);
    EXPECT_EQ(lgSpiWrite(LG_SPI_OPEN_FAILED, "x", 1), LG_BAD_HANDLE);
    start({{"HAT_FAULTS", "spi_write"}});
    EXPECT_EQ(lgSpiWrite(lgSpiOpen(0, 0, kSpeed, 0), "x", 1), LG_SPI_XFER_FAILED);
}

TEST_F(Lgpio, TransfersCarryTheDataCommandLevelAndTheChipSelectOfTheirChannel) {
    const int chip = lgGpiochipOpen(0);
    const int panel = lgSpiOpen(0, 0, kSpeed, 0);
    const int other = lgSpiOpen(0, 1, kSpeed, 0);
    lgSpiWrite(panel, "\x2c", 1);  // D/C unclaimed: floats low
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 25, 1), 0);
    lgSpiWrite(panel, "\x00\xff", 2);
    lgSpiWrite(other, "\x12", 1);
    lgSpiWrite(panel, nullptr, 1);
    EXPECT_THAT(events("spi_write"), ElementsAre("spi_write 1 0 0 2c 1", "spi_write 2 1 0 00ff 2",
                                                 "spi_write 1 1 1 12 1", "spi_write 1 1 0 - -48"));
}

TEST_F(Lgpio, TheResetLineReachesTheController) {
    const int chip = lgGpiochipOpen(0);
    const int spi = lgSpiOpen(0, 0, kSpeed, 0);
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 25, 0), 0);  // commands
    // Unclaimed, the panel's reset input is pulled up: the controller takes bytes.
    EXPECT_EQ(vhat::line_level(27), 1);
    lgSpiWrite(spi, "\x00", 1);
    EXPECT_THAT(events("lcd_warn"), testing::IsEmpty());
    // Held low, it makes the controller drop bytes, with a warning.
    ASSERT_EQ(lgGpioClaimOutput(chip, 0, 27, 0), 0);
    EXPECT_EQ(vhat::line_level(27), 0);
    lgSpiWrite(spi, "\x01", 1);
    EXPECT_THAT(events("lcd_warn"), testing::Not(testing::IsEmpty()));
}

TEST_F(Lgpio, I2cOpensOnBusOneOnly) {
    EXPECT_EQ(lgI2cOpen(0, 0x3C, 0), LG_BAD_I2C_BUS);
    EXPECT_EQ(lgI2cOpen(1, 0x80, 0), LG_BAD_I2C_ADDR);
    EXPECT_EQ(lgI2cOpen(1, -1, 0), LG_BAD_I2C_ADDR);
    EXPECT_EQ(lgI2cOpen(1, 0x7F, 1), LG_BAD_I2C_FLAGS);
    EXPECT_EQ(lgI2cOpen(1, 0x7F, 0), 0);
}

}  // namespace

namespace {

struct LineInfo {
    int result = 0;
    uint32_t flags = 0;
    std::string name;
    std::string user;
};

LineInfo Info(int handle, int gpio) {
    lgLineInfo_t raw;
    std::memset(&raw, 0x55, sizeof raw);
    LineInfo info;
    info.result = lgGpioGetLineInfo(handle, gpio, &raw);
    if (info.result == 0) {
        EXPECT_EQ(raw.offset, static_cast<uint32_t>(gpio));
        info.flags = raw.lFlags;
        info.name = raw.name;
        info.user = raw.user;
    }
    return info;
}

}  // namespace

// Who holds a line and how, as the kernel and the library report it: what the board layer names
// when a claim finds the line busy.
TEST_F(Lgpio, LineInfoTellsWhoHoldsALine) {
    start({{"HAT_FAULTS", "claim:24"}});
    const int chip = lgGpiochipOpen(0);
    const int other = lgGpiochipOpen(0);
    ASSERT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 17), 0);
    ASSERT_EQ(lgGpioClaimOutput(other, 0, 27, 1), 0);
    ASSERT_GE(lgSpiOpen(0, 0, kSpeed, 0), 0);
    struct Case {
        int handle;
        int gpio;
        uint32_t flags;
        const char* user;
    };
    const uint32_t kInputOfMine = 1 << 8;
    for (const Case& c : {
             Case{chip, 22, LG_GPIO_IS_INPUT, ""},  // free
             Case{chip, 17, LG_GPIO_IS_KERNEL | LG_GPIO_IS_INPUT | LG_SET_PULL_UP | kInputOfMine,
                  "lg"},
             Case{other, 17, LG_GPIO_IS_KERNEL | LG_GPIO_IS_INPUT | LG_SET_PULL_UP, "lg"},
             Case{other, 27, LG_GPIO_IS_KERNEL | LG_GPIO_IS_OUTPUT | (2 << 8), "lg"},
             Case{chip, 8, LG_GPIO_IS_KERNEL | LG_GPIO_IS_INPUT, "spi0 CS0"},
             Case{chip, 7, LG_GPIO_IS_KERNEL | LG_GPIO_IS_INPUT, "spi0 CS1"},
             Case{chip, 10, LG_GPIO_IS_INPUT, ""},  // MOSI: muxed to SPI, not requested
             Case{chip, 24, LG_GPIO_IS_KERNEL | LG_GPIO_IS_INPUT, "HAT_FAULTS"},
             // the lines the kernel holds for the board's own devices
             Case{chip, 42, LG_GPIO_IS_KERNEL | LG_GPIO_IS_OUTPUT, "ACT"},
         }) {
        const LineInfo info = Info(c.handle, c.gpio);
        EXPECT_EQ(info.result, 0) << c.gpio;
        EXPECT_EQ(info.flags, c.flags) << c.gpio;
        EXPECT_EQ(info.user, c.user) << c.gpio;
    }
    // The device tree's names.
    EXPECT_EQ(Info(chip, 17).name, "GPIO17");
    EXPECT_EQ(Info(chip, 8).name, "SPI_CE0_N");
    EXPECT_EQ(Info(chip, 42).name, "STATUS_LED_G_CLK");
    const int expander = lgGpiochipOpen(1);
    EXPECT_EQ(Info(expander, 2).name, "PWR_LED_OFF");
    EXPECT_EQ(Info(expander, 2).user, "PWR");
    EXPECT_EQ(Info(chip, 58).result, LG_BAD_GPIO_NUMBER);
    EXPECT_EQ(Info(-1, 17).result, LG_BAD_HANDLE);
    EXPECT_EQ(lgGpioGetLineInfo(chip, 17, nullptr), LG_UNEGPECTED_ERROR);
}
