// The wiringPi calls of the virtual HAT: set-up, pin numbering, pulls, the full-duplex SPI
// transfer, chip select taken over by pinMode(10), software PWM and the faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiSPI.h>

#include "tests/support/st7735_commands.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"
#include "virtual_hat/model/board.h"

namespace {

using testing::ElementsAre;

constexpr int kSpeed = 8000000;
constexpr int kDcPin = 6;   // BCM 25
constexpr int kCsPin = 10;  // BCM 8
constexpr int kBacklightPin = 5;

class WiringPi : public test::TracedHatTest {
  protected:
    // Sends a command and its parameters as the driver does.
    void command(std::vector<unsigned char> bytes) {
        digitalWrite(kDcPin, 0);
        wiringPiSPIDataRW(0, bytes.data(), 1);
        digitalWrite(kDcPin, 1);
        if (bytes.size() > 1) {
            wiringPiSPIDataRW(0, bytes.data() + 1, static_cast<int>(bytes.size()) - 1);
        }
    }

    // A one-pixel window and its pixel at 16 bits a pixel: one frame.
    void one_pixel_frame() {
        command({st7735::kColmod, st7735::kColmod16});
        command({st7735::kCaset, 0x00, 0x05, 0x00, 0x05});
        command({st7735::kRaset, 0x00, 0x07, 0x00, 0x07});
        command({st7735::kRamwr, 0xf8, 0x00});
    }
};

using WiringPiDeathTest = WiringPi;

TEST_F(WiringPi, ASetUpCountsOnceAndAFailedOneStillCountsAsDone) {
    EXPECT_EQ(wiringPiSetup(), 0);
    EXPECT_EQ(wiringPiSetup(), 0);
    // With WIRINGPI_CODES the failure is returned, with the reason in errno; the library marks
    // itself set up all the same, so the next set-up returns 0 at once.
    start({{"HAT_FAULTS", "wiringpi_setup"}, {"WIRINGPI_CODES", "1"}});
    errno = 0;
    EXPECT_EQ(wiringPiSetup(), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(wiringPiSetup(), 0);
    EXPECT_THAT(events("wiringpi_setup"), ElementsAre("wiringpi_setup -1", "wiringpi_setup 0"));
    // The SPI calls do not need the GPIO memory.
    EXPECT_EQ(wiringPiSPISetup(0, kSpeed), 3);
}

TEST_F(WiringPiDeathTest, AFailedSetUpWithoutWiringpiCodesEndsTheProcess) {
    start({{"HAT_FAULTS", "wiringpi_setup"}});
    EXPECT_EXIT(wiringPiSetup(), testing::ExitedWithCode(1),
                "wiringPiSetup: Unable to open /dev/mem or /dev/gpiomem");
}

// Each GPIO call after a failed set-up would dereference the library's missing GPIO mapping on
// a Pi: the run stops with status 4 instead of reading phantom levels.
TEST_F(WiringPiDeathTest, AGpioCallAfterAFailedSetUpStopsTheRun) {
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"pinMode", [] { pinMode(0, INPUT); }},
        {"pullUpDnControl", [] { pullUpDnControl(0, PUD_UP); }},
        {"digitalRead", [] { digitalRead(0); }},
        {"digitalWrite", [] { digitalWrite(kDcPin, 1); }},
        {"digitalWrite", [] { softPwmCreate(kBacklightPin, 0, 100); }}};  // its first step
    for (const auto& [name, call] : calls) {
        start({{"HAT_FAULTS", "wiringpi_setup"}, {"WIRINGPI_CODES", "1"}});
        ASSERT_EQ(wiringPiSetup(), -1);
        EXPECT_EXIT(call(), testing::ExitedWithCode(4),
                    name + " after a failed wiringPiSetup: .* crashes the program")
            << name;
    }
}

TEST_F(WiringPiDeathTest, BeforeAnySetUpTheLibrarysOwnCheckEndsTheProcess) {
    EXPECT_EXIT(pinMode(0, INPUT), testing::ExitedWithCode(1),
                "pinMode: wiringPiSetup has not been called");
    EXPECT_EXIT(pullUpDnControl(0, PUD_UP), testing::ExitedWithCode(1),
                "pullUpDnControl: wiringPiSetup has not been called");
    // Reads and writes only complain.
    testing::internal::CaptureStderr();
    EXPECT_EQ(digitalRead(0), 0);
    digitalWrite(kDcPin, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "digitalRead: invalid mode\ndigitalWrite: invalid mode\n");
    EXPECT_EQ(vhat::line_level(25), 0);
}

TEST_F(WiringPi, KeysReadThroughThePullUpAndTheTraceNamesBcmLines) {
    start({{"HAT_KEYS", "0:LEFT+"}});
    ASSERT_EQ(wiringPiSetup(), 0);
    pinMode(0, INPUT);
    EXPECT_EQ(digitalRead(0), 0);  // no pull: floats low
    pullUpDnControl(0, PUD_UP);
    EXPECT_EQ(digitalRead(0), 1);
    pinMode(21, INPUT);
    pullUpDnControl(21, PUD_UP);
    EXPECT_EQ(digitalRead(21), 0);  // LEFT is held
    EXPECT_EQ(digitalRead(7), 0);   // no line on the board
    EXPECT_THAT(events("digital_read"), ElementsAre("digital_read 17 0", "digital_read 17 1",
                                                    "digital_read 5 0", "digital_read -1 0"));
    EXPECT_THAT(events("pull"), ElementsAre("pull 17 2", "pull 5 2"));
}

TEST_F(WiringPi, EveryPinOfTheBoardMapsToItsBcmLine) {
    ASSERT_EQ(wiringPiSetup(), 0);
    const std::map<int, int> bcm_of = {{0, 17},  {1, 18},  {2, 27},  {3, 22},  {4, 23},
                                       {5, 24},  {6, 25},  {10, 8},  {21, 5},  {22, 6},
                                       {23, 13}, {24, 19}, {25, 26}, {28, 20}, {29, 21}};
    for (const auto& [pin, bcm] : bcm_of) {
        pinMode(pin, OUTPUT);
        digitalWrite(pin, 1);
        EXPECT_EQ(vhat::line_level(bcm), 1) << "pin " << pin;
        digitalWrite(pin, 0);
        EXPECT_EQ(vhat::line_level(bcm), 0) << "pin " << pin;
    }
}

// On a Pi 5 pinMode resets the pad to its default bias: pull-up on BCM 0..8, pull-down above;
// on a Pi 4 the pull set before stays.
TEST_F(WiringPi, PinModeInputResetsThePullToThePadsDefaultOnAPi5Only) {
    struct Case {
        const char* board;
        int pin;
        int pud;  // set before pinMode
        int level;
    };
    for (const Case& c : {Case{"pi4", 1, PUD_UP, 1}, Case{"pi5", 1, PUD_UP, 0},
                          Case{"pi5", 21, PUD_DOWN, 1}, Case{"pi4", 21, PUD_DOWN, 0}}) {
        start({{"HAT_BOARD", c.board}});
        ASSERT_EQ(wiringPiSetup(), 0);
        pullUpDnControl(c.pin, c.pud);
        pinMode(c.pin, INPUT);
        EXPECT_EQ(digitalRead(c.pin), c.level) << c.board << " pin " << c.pin;
    }
}

// Without pullUpDnControl a key's line reads its pad's reset pull: K1 (BCM 17) pressed, LEFT
// (BCM 5) released.
TEST_F(WiringPi, APinWithItsPullForgottenReadsThePadsResetPull) {
    ASSERT_EQ(wiringPiSetup(), 0);
    pinMode(0, INPUT);   // wiringPi pin 0 is BCM 17
    pinMode(21, INPUT);  // BCM 5
    EXPECT_EQ(digitalRead(0), 0);
    EXPECT_EQ(digitalRead(21), 1);
}

TEST_F(WiringPi, AReadFaultGivesMinusOne) {
    start({{"HAT_FAULTS", "read:23"}});
    ASSERT_EQ(wiringPiSetup(), 0);
    pinMode(4, INPUT);
    pullUpDnControl(4, PUD_UP);
    EXPECT_EQ(digitalRead(4), -1);
}

TEST_F(WiringPi, TheTransferIsFullDuplexAndOverwritesWhatItSent) {
    ASSERT_EQ(wiringPiSPISetup(0, kSpeed), 3);
    std::array<unsigned char, 8> first{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<unsigned char, 8> second = first;
    ASSERT_EQ(wiringPiSPIDataRW(0, first.data(), 8), 8);
    ASSERT_EQ(wiringPiSPIDataRW(0, second.data(), 8), 8);
    const std::array<unsigned char, 8> sent{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_NE(first, sent);
    EXPECT_NE(second, first);  // the received bytes run on; equal sends get different bytes
    // The trace shows what was sent.
    EXPECT_THAT(events("spi_rw"),
                ElementsAre("spi_rw 8 0 0 0102030405060708 8", "spi_rw 8 0 0 0102030405060708 8"));
    // The pattern is fixed: a fresh run receives the same bytes.
    const auto received = first;
    start({});
    ASSERT_EQ(wiringPiSPISetup(0, kSpeed), 3);
    std::array<unsigned char, 8> again{1, 2, 3, 4, 5, 6, 7, 8};
    wiringPiSPIDataRW(0, again.data(), 8);
    EXPECT_EQ(again, received);
}

// Transfers of every length the sequence is made in pieces for (short ones, whole blocks of
// 256 bytes and what is left over) receive, one after another, the sequence's bytes in order.
TEST_F(WiringPi, TransfersReceiveTheSequenceInOrder) {
    ASSERT_EQ(wiringPiSPISetup(0, kSpeed), 3);
    uint32_t state = vhat::kMisoSeed;
    for (int length : {1, 255, 256, 257, 4096, 700, 3}) {
        std::vector<unsigned char> data(static_cast<std::size_t>(length), 0);
        ASSERT_EQ(wiringPiSPIDataRW(0, data.data(), length), length);
        std::vector<unsigned char> want;
        for (int i = 0; i < length; ++i) {
            want.push_back(vhat::next_miso_byte(state));
        }
        EXPECT_EQ(data, want) << length << " bytes";
    }
}

TEST_F(WiringPi, TransferLimitsAndFaults) {
    // WIRINGPI_CODES, seen by the set-up, makes a device that does not open return -1.
    start({{"WIRINGPI_CODES", "1"}});
    ASSERT_EQ(wiringPiSetup(), 0);
    std::vector<unsigned char> buffer(5000, 0x5a);
    testing::internal::CaptureStderr();
    EXPECT_EQ(wiringPiSPIDataRW(0, buffer.data(), 1), -EBADF);  // channel not set up
    EXPECT_EQ(wiringPiSPISetup(3, kSpeed), -EINVAL);            // the library has 0..2
    EXPECT_EQ(wiringPiSPIDataRW(3, buffer.data(), 1), -EINVAL);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("need wiringPiSPIxSetupMode before read/write"));
    EXPECT_EQ(wiringPiSPISetup(2, kSpeed), -1);  // no /dev/spidev0.2
    EXPECT_EQ(wiringPiSPISetup(1, kSpeed), 4);
    ASSERT_EQ(wiringPiSPISetup(0, kSpeed), 3);
    EXPECT_EQ(wiringPiSPIDataRW(0, buffer.data(), 4097), -1);
    EXPECT_EQ(wiringPiSPIDataRW(0, buffer.data(), 0), 0);             // an empty transfer
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5a), 5000);  // untouched
    EXPECT_EQ(wiringPiSPIDataRW(0, buffer.data(), 4096), 4096);
    start({{"HAT_FAULTS", "spi_open"}, {"WIRINGPI_CODES", "1"}});
    ASSERT_EQ(wiringPiSetup(), 0);
    errno = 0;
    EXPECT_EQ(wiringPiSPISetup(0, kSpeed), -1);
    EXPECT_EQ(errno, ENOENT);
    start({{"HAT_FAULTS", "spi_write"}});
    ASSERT_EQ(wiringPiSPISetup(0, kSpeed), 3);
    buffer[0] = 0x5a;
    EXPECT_EQ(wiringPiSPIDataRW(0, buffer.data(), 1), -1);
    EXPECT_EQ(buffer[0], 0x5a);
}

TEST_F(WiringPiDeathTest, ASpiDeviceThatDoesNotOpenEndsTheProcessWithoutWiringpiCodes) {
    start({{"HAT_FAULTS", "spi_open"}});
    ASSERT_EQ(wiringPiSetup(), 0);
    EXPECT_EXIT(wiringPiSPISetup(0, kSpeed), testing::ExitedWithCode(1),
                "Unable to open SPI device /dev/spidev0.0: No such file or directory");
}

TEST_F(WiringPi, PinModeTenTakesChipSelectFromTheSpiDevice) {
    ASSERT_EQ(wiringPiSetup(), 0);
    ASSERT_EQ(wiringPiSPISetup(0, kSpeed), 3);
    pinMode(kDcPin, OUTPUT);
    // The SPI device selects the panel for each transfer.
    one_pixel_frame();
    EXPECT_EQ(vhat::frames(), 1);
    // Taken over, chip select is the line's level: high until written low.
    pinMode(kCsPin, OUTPUT);
    one_pixel_frame();
    EXPECT_EQ(vhat::frames(), 1);
    digitalWrite(kCsPin, 0);
    one_pixel_frame();
    EXPECT_EQ(vhat::frames(), 2);
    digitalWrite(kCsPin, 1);
    unsigned char nop = 0;
    wiringPiSPIDataRW(0, &nop, 1);
    const std::vector<std::string> rw = events("spi_rw");
    EXPECT_EQ(rw.front(), "spi_rw 1 0 0 3a 1");
    EXPECT_EQ(rw.back(), "spi_rw 1 1 1 00 1");
}

TEST_F(WiringPi, SoftPwmSetsTheBacklightAsAShareOfItsRange) {
    ASSERT_EQ(wiringPiSetup(), 0);
    EXPECT_EQ(softPwmCreate(7, 0, 100), -1);  // no line
    EXPECT_EQ(softPwmCreate(kBacklightPin, 0, 0), -1);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    ASSERT_EQ(softPwmCreate(kBacklightPin, 0, 100), 0);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    softPwmWrite(kBacklightPin, 80);
    EXPECT_EQ(vhat::backlight_percent(), 80);
    softPwmWrite(kBacklightPin, 250);
    EXPECT_EQ(vhat::backlight_percent(), 100);
    softPwmWrite(kBacklightPin, -3);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    // One already runs on the pin: refused, the running one kept.
    EXPECT_EQ(softPwmCreate(kBacklightPin, 2, 3), -1);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    // pinMode stops it (the line left low); then a new one starts.
    softPwmWrite(kBacklightPin, 80);
    pinMode(kBacklightPin, OUTPUT);
    EXPECT_EQ(vhat::backlight_percent(), 0);
    ASSERT_EQ(softPwmCreate(kBacklightPin, 2, 3), 0);
    EXPECT_EQ(vhat::backlight_percent(), 66);
    softPwmWrite(1, 50);  // no softPwm there: ignored
    EXPECT_THAT(events("softpwm_write"),
                ElementsAre("softpwm_write 24 80", "softpwm_write 24 250", "softpwm_write 24 -3",
                            "softpwm_write 24 80", "softpwm_write 18 50"));
    EXPECT_THAT(events("softpwm_create"),
                ElementsAre("softpwm_create -1 0 100 -1", "softpwm_create 24 0 0 -1",
                            "softpwm_create 24 0 100 0", "softpwm_create 24 2 3 -1",
                            "softpwm_create 24 2 3 0"));
}

TEST_F(WiringPi, DelayAndGpioCallsCostTheirTimeOnTheVirtualClock) {
    ASSERT_EQ(wiringPiSetup(), 0);
    pinMode(0, INPUT);
    pullUpDnControl(0, PUD_UP);
    digitalRead(0);
    digitalWrite(1, 1);
    EXPECT_EQ(vhat::now_us(), 3u);
    delay(10);
    EXPECT_EQ(vhat::now_us(), 10003u);
    wiringPiSPISetup(0, kSpeed);
    std::array<unsigned char, 256> row{};
    wiringPiSPIDataRW(0, row.data(), 256);
    EXPECT_EQ(vhat::now_us(), 10261u);
    EXPECT_THAT(events("delay"), ElementsAre("delay 10"));
}

}  // namespace
