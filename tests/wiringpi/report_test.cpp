// hat_demo_wiringpi's board layer after a failed set-up: no further GPIO, SPI or PWM call, the
// keys read as released, and standard error says why the board cannot be reached; the SPI
// device's failures reported once each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/key.h"
#include "board/board_io.h"
#include "lcd/lcd_1inch44.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

using testing::HasSubstr;

struct Output {
    std::string out;
    std::string err;
};

constexpr int kK1Pin = 0;

// The start-up as the entry makes it (keys, panel), a few key reads and one frame.
Output Start_up(std::map<std::string, std::string> settings, std::vector<int>* reads = nullptr) {
    EXPECT_EQ(test::restart_traced(std::move(settings)), "");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Key_Init();
    Lcd_Init();
    for (int pass = 0; pass < 3; ++pass) {
        const int level = Lgpio_read_pin(kK1Pin);
        if (reads != nullptr) {
            reads->push_back(level);
        }
    }
    Lcd_Clear(0xF800);
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// With WIRINGPI_CODES the library returns its failure. It then counts itself set up without any
// GPIO memory; the virtual HAT would stop the run at the first GPIO call (on a Pi it crashes).
TEST(FailedSetUp, MakesNoFurtherBoardCallAndReadsTheKeysAsReleased) {
    std::vector<int> reads;
    const Output o = Start_up(
        {{"HAT_FAULTS", "wiringpi_setup"}, {"WIRINGPI_CODES", "1"}, {"HAT_KEYS", "0:K1+"}}, &reads);
    EXPECT_EQ(o.out.substr(0, o.out.find("Init gpio for wiringpi\r\n")),
              "wiringPi lib init failed! \r\nKey Init\r\n");
    EXPECT_THAT(o.out, HasSubstr("Init gpio for wiringpi\r\nwiringPi lib init failed! \r\n"));
    EXPECT_EQ(reads, (std::vector<int>{1, 1, 1}));  // K1 is held, but nothing reads it
    // One line: the set-up's failure, its reason and the remedy.
    EXPECT_EQ(o.err,
              "hat_demo_wiringpi: wiringPiSetup failed (-1): Permission denied: the keys, the "
              "panel and its backlight cannot be reached. wiringPi maps the GPIO memory through "
              "/dev/gpiomem: the user needs the gpio group (`sudo usermod -aG gpio,spi $USER`, "
              "then log in again), and the board must be a Raspberry Pi\n");
    // Both set-ups are made; otherwise only waits.
    for (const std::string& e : test::trace_events()) {
        const std::string event = e.substr(0, e.find(' '));
        EXPECT_TRUE(event == "wiringpi_setup" || event == "delay" || event == "key") << e;
    }
    EXPECT_EQ(test::trace_events("wiringpi_setup").size(), 2u);
}

TEST(FailedSetUpDeathTest, WithoutWiringpiCodesTheLibraryEndsTheProcess) {
    ASSERT_EQ(test::restart_traced({{"HAT_FAULTS", "wiringpi_setup"}}), "");
    EXPECT_EXIT(Key_Init(), testing::ExitedWithCode(1),
                "wiringPiSetup: Unable to open /dev/mem or /dev/gpiomem");
}

TEST(SpiFailures, AMissingDeviceIsReportedOnceAndNoTransferIsMade) {
    const Output o = Start_up({{"HAT_FAULTS", "spi_open"}, {"WIRINGPI_CODES", "1"}});
    EXPECT_THAT(o.err, testing::StartsWith("hat_demo_wiringpi: cannot open SPI device 0.0, nothing "
                                           "reaches the panel (-1): No such file or directory; "
                                           "/dev/spidev0.0"));
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
    EXPECT_TRUE(test::trace_events("spi_rw").empty());
    // The lines and the backlight are set up as usual.
    EXPECT_EQ(test::trace_events("softpwm_create"),
              std::vector<std::string>{"softpwm_create 24 0 100 0"});
}

TEST(SpiFailures, AFailingTransferIsReportedOnce) {
    const Output o = Start_up({{"HAT_FAULTS", "spi_write"}});
    EXPECT_EQ(o.err,
              "hat_demo_wiringpi: cannot send 1 bytes to the panel (-1): Input/output error; "
              "later failures are not reported\n");
    EXPECT_GT(test::trace_events("spi_rw").size(), 100u);  // the transfers are still made
}

TEST(Reports, NoneWhenTheBoardWorks) {
    EXPECT_EQ(Start_up({}).err, "");
}

}  // namespace
