// The HAT's clock (virtual costs, real sleeps, the stop time), key events over time, the trace
// format and frame events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <lgpio.h>

#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"
#include "virtual_hat/model/clock.h"

namespace {

using testing::ElementsAre;

// At 8,000,000 bits a second a byte takes exactly 1 us, which keeps the expected times below easy
// to add up.
constexpr int kSpeed = 8000000;

// An ASSERT leaves only the function it stands in: after a failed restart the calling test is
// marked failed but runs on.
void start(std::map<std::string, std::string> settings) {
    ASSERT_EQ(test::restart_traced(std::move(settings)), "");
}

// Each of the six claims, reads and writes costs 1 us, the refused one included; opening devices,
// setting PWM and sleeps of zero or less cost nothing. The last sleep adds its 10500 us to those
// 6.
TEST(VirtualClock, AdvancesOnlyByTheDocumentedCosts) {
    start({});
    const int chip = lgGpiochipOpen(0);
    const int spi = lgSpiOpen(0, 0, kSpeed, 0);
    lgI2cOpen(1, 0x3C, 0);
    EXPECT_EQ(vhat::now_us(), 0u);
    lgGpioClaimInput(chip, LG_SET_PULL_UP, 17);
    lgGpioRead(chip, 17);
    lgGpioRead(chip, 18);  // with its auto-claim
    lgGpioClaimOutput(chip, 0, 25, 0);
    lgGpioWrite(chip, 25, 1);
    lgGpioClaimOutput(chip, 0, 58, 0);  // refused, still a call on a line
    EXPECT_EQ(vhat::now_us(), 6u);
    lgTxPwm(chip, 24, 1000, 90, 0, 0);
    lgSpiWrite(spi, "x", 0);  // refused: nothing on the wire
    EXPECT_EQ(vhat::now_us(), 6u);
    lguSleep(0);
    lguSleep(-2.5);
    EXPECT_EQ(vhat::now_us(), 6u);
    lguSleep(0.0105);
    EXPECT_EQ(vhat::now_us(), 10506u);
}

struct TransferCase {
    int count;
    int baud;
    uint64_t cost_us;
};

class TransferCosts : public testing::TestWithParam<TransferCase> {};

// The cost in microseconds is 2 + ceil(bytes * 8 * 1000000 / baud). 256 bytes at 8 MHz take 256 +
// 2 = 258; 3 bytes at 7 MHz take 24 / 7 = 3.43, rounded up to 4, so 6.
TEST_P(TransferCosts, AreTwoPlusTheBitsOnTheWireRoundedUp) {
    start({});
    const int spi = lgSpiOpen(0, 1, GetParam().baud, 0);
    const std::vector<char> bytes(static_cast<std::size_t>(GetParam().count));
    ASSERT_EQ(lgSpiWrite(spi, bytes.data(), GetParam().count), GetParam().count);
    EXPECT_EQ(vhat::now_us(), GetParam().cost_us);
}

INSTANTIATE_TEST_SUITE_P(Values, TransferCosts,
                         testing::Values(TransferCase{256, kSpeed, 258}, TransferCase{1, kSpeed, 3},
                                         TransferCase{3, 7000000, 6},  // 3.43 us of bits
                                         TransferCase{4096, 1000000, 32770},
                                         TransferCase{1, 1, 8000002}),
                         test::Named([](const TransferCase& c) {
                             return std::to_string(c.count) + " bytes at " +
                                    std::to_string(c.baud) + " baud";
                         }));

// K1~3 presses for 3 ms and up+ presses without a release. The claim costs 1 us, so the first
// sleep runs from 1 to 6001, and the read after it moves the clock to 6002, where the second sleep
// starts. The key events fall inside the sleeps yet carry their own times, and the trace stays in
// time order.
TEST(VirtualClock, KeyEventsHappenAtTheirTimeInsideASleep) {
    start({{"HAT_KEYS", "5:K1~3 9:up+"}});
    const int chip = lgGpiochipOpen(0);
    lgGpioClaimInput(chip, LG_SET_PULL_UP, 17);
    lguSleep(0.006);
    EXPECT_EQ(lgGpioRead(chip, 17), 0);  // held from 5 ms to 8 ms
    lguSleep(0.010);
    EXPECT_EQ(lgGpioRead(chip, 17), 1);
    EXPECT_THAT(vhat::trace_lines(),
                ElementsAre("0 gpiochip_open 0 0", "0 claim_input 17 32 0", "1 sleep 6000",
                            "5000 key K1 down", "6001 gpio_read 17 0", "6002 sleep 10000",
                            "8000 key K1 up", "9000 key UP down", "16002 gpio_read 17 1"));
    EXPECT_TRUE(vhat::key_held("UP"));
}

// On the real clock a sleep is taken in chunks, between which the run looks around; the last
// chunk is only what is left, so the sleep ends when asked, never a chunk later. A wait of a chunk
// and a fifth shows it: the best of a few tries ends within a few milliseconds of its time (a last
// whole chunk would end 8 ms late every time), whatever a busy machine adds to some of them.
TEST(RealClock, ASleepInChunksEndsWhenAskedNotAChunkLater) {
    vhat::Clock clock;
    clock.start(false);
    uint64_t best_late_us = UINT64_MAX;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint64_t until = clock.now() + vhat::Clock::kChunkUs * 6 / 5;
        // The body is empty because each call sleeps at most one chunk and returns true once the
        // target time is reached.
        while (!clock.sleep_toward(until)) {
        }
        // Both times are unsigned, so an early end would wrap to a huge number and not count as a
        // good try.
        best_late_us = std::min(best_late_us, clock.now() - until);
    }
    EXPECT_LT(best_late_us, 5000u)
        << "the sleeps ended at best " << best_late_us << " us after their time";
}

// A front-end's time source (the web page's clock, which stands still while the page is hidden)
// is what a real clock started after it reads; a clock started before keeps its own, and the
// default comes back when the source is taken away.
TEST(RealClock, ReadsTheTimeSourceAFrontEndGaveIt) {
    static uint64_t source_ns = 0;
    vhat::Clock before;
    before.start(false);
    vhat::Clock::set_time_source([] { return source_ns; });
    source_ns = 5'000'000'000;
    vhat::Clock clock;
    clock.start(false);
    source_ns += 1'500'000;  // 1.5 ms on the source, however long the machine took
    EXPECT_EQ(clock.now(), 1500u);
    source_ns += 40'000'000;  // a sleep of 10 ms at most, by the source's time
    EXPECT_FALSE(clock.sleep_toward(100'000));
    EXPECT_TRUE(clock.sleep_toward(41'500));
    vhat::Clock::set_time_source(nullptr);
    EXPECT_LT(before.now(), 60'000'000u) << "a clock started earlier kept its own source";
    clock.start(false);
    EXPECT_LT(clock.now(), 1'000'000u);
}
TEST(Trace, LinesHaveTheDocumentedFields) {
    start({});
    const int chip = lgGpiochipOpen(0);
    lgChipInfo_t info;
    lgGpioGetChipInfo(chip, &info);
    lgGpioGetChipInfo(chip + 1, &info);
    lgGpioClaimOutput(chip, 0, 24, 1);
    lgTxPwm(chip, 24, 1000.0f, 90.0f, 0, 0);
    lgTxPwm(chip, 24, 0.5f, 12.5f, 0, 0);
    lgGpioClaimInput(chip, LG_SET_PULL_UP, 23);
    lgGpioWrite(chip, 25, 0);
    lgGpioRead(chip, 23);
    const int spi = lgSpiOpen(0, 0, kSpeed, 0);
    lgSpiWrite(spi, "\x00\xAB\x13", 3);
    lgI2cOpen(1, 0x3C, 0);
    lguSleep(0.01);
    lgGpiochipClose(chip);
    lgGpiochipOpen(-3);
    EXPECT_THAT(
        vhat::trace_lines(),
        ElementsAre("0 gpiochip_open 0 0", "0 chip_info 0 0 pinctrl-bcm2711", "0 chip_info 1 -5 -",
                    "0 claim_output 24 0 1 0", "1 tx_pwm 24 1000 90 9", "1 tx_pwm 24 0.5 12.5 8",
                    "1 claim_input 23 32 0", "2 gpio_write 25 0 0", "3 gpio_read 23 1",
                    "4 spi_open 0 0 8000000 0 1", "4 spi_write 3 0 0 00ab13 3",
                    "9 i2c_open 1 60 0 2", "9 sleep 10000", "10009 gpiochip_close 0 0",
                    "10009 gpiochip_open -3 -89"));
}

TEST(Trace, TheFileStartsWithItsHeaderAndEndsWithTheLastLine) {
    const std::string path = test::make_temp_dir("vhat-trace") + "/t.trace";
    ASSERT_EQ(vhat::restart({{"HAT_CLOCK", "virtual"}, {"HAT_TRACE", path}}), "");
    EXPECT_EQ(vhat::trace_lines().size(), 0u);  // not kept in memory
    lgGpiochipOpen(0);
    lguSleep(0.5);
    ASSERT_EQ(vhat::restart({}), "");  // closes the file
    EXPECT_EQ(test::read_file(path),
              "# virtual-hat trace 1\n0 gpiochip_open 0 0\n0 sleep 500000\n");
}

// Sends a one-pixel window and the pixel: one completed frame.
void send_one_pixel_frame(int chip, int spi) {
    auto command = [&](const char* bytes, int count) {
        lgGpioWrite(chip, 25, 0);
        lgSpiWrite(spi, bytes, 1);
        lgGpioWrite(chip, 25, 1);
        if (count > 1) {
            lgSpiWrite(spi, bytes + 1, count - 1);
        }
    };
    command("\x2a\x00\x05\x00\x05", 5);
    command("\x2b\x00\x07\x00\x07", 5);
    command("\x2c\xf8\x00", 3);
}

TEST(Trace, AFrameIsTracedAndCapturedWithTheBacklightOfItsTime) {
    const std::string dir = test::make_temp_dir("vhat-frames");
    start({{"HAT_CAPTURE", dir}});
    const int chip = lgGpiochipOpen(0);
    const int spi = lgSpiOpen(0, 0, kSpeed, 0);
    lgGpioClaimOutput(chip, 0, 24, 0);
    lgTxPwm(chip, 24, 1000.0f, 90.0f, 0, 0);
    lgGpioWrite(chip, 25, 0);
    lgSpiWrite(spi, "\x3a", 1);
    lgGpioWrite(chip, 25, 1);
    lgSpiWrite(spi, "\x05", 1);  // 16 bits a pixel
    send_one_pixel_frame(chip, spi);
    lgTxPwm(chip, 24, 1000.0f, 40.0f, 0, 0);
    send_one_pixel_frame(chip, spi);
    EXPECT_EQ(vhat::frames(), 3);  // the second a change of the backlight
    std::vector<std::string> frame_lines;
    for (const std::string& line : vhat::trace_lines()) {
        if (line.find(" frame ") != std::string::npos) {
            frame_lines.push_back(line);
        }
    }
    // The trace gives the time of the call that completed each frame, the index the time its
    // transfer ended.
    EXPECT_THAT(frame_lines, ElementsAre("36 frame 1", "40 frame 2", "67 frame 3"));
    ASSERT_EQ(vhat::restart({}), "");
    EXPECT_EQ(test::read_file(dir + "/frames.tsv"),
              "frame\ttime_us\tbacklight_percent\tfile\n"
              "1\t40\t90\tframe-0001.png\n"
              "2\t40\t40\tframe-0002.png\n"
              "3\t71\t40\tframe-0003.png\n");
}

// EXPECT_EXIT runs the block in a child process, so the trace file is how its last lines reach the
// test. Exit status 3 would show that the sleep returned. The key at 5 ms still happens before the
// stop at 5 ms; the one at 6 ms does not.
TEST(StopDeathTest, ASleepThatCrossesTheStopTimeEndsThereAndTheProcessExitsWithZero) {
    const std::string path = test::make_temp_dir("vhat-stop") + "/t.trace";
    EXPECT_EXIT(
        {
            vhat::restart({{"HAT_CLOCK", "virtual"},
                           {"HAT_STOP_AT", "5"},
                           {"HAT_TRACE", path},
                           {"HAT_KEYS", "4:K1+ 5:K2+ 6:K3+"}});
            lgGpiochipOpen(0);
            lguSleep(3600);
            std::fprintf(stderr, "still running\n");
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::read_file(path),
              "# virtual-hat trace 1\n0 gpiochip_open 0 0\n0 sleep 3600000000\n"
              "4000 key K1 down\n5000 key K2 down\n5000 stop\n");
}

// The transfer is traced whole, with 2 bytes accepted, before the run ends. The stop line carries
// the stop time of 1000 us, not the later moment at which the transfer would end.
TEST(StopDeathTest, ATransferThatCrossesTheStopTimeIsDeliveredFirst) {
    const std::string path = test::make_temp_dir("vhat-stop") + "/t.trace";
    EXPECT_EXIT(
        {
            vhat::restart({{"HAT_CLOCK", "virtual"}, {"HAT_STOP_AT", "1"}, {"HAT_TRACE", path}});
            const int spi = lgSpiOpen(0, 0, 1000, 0);
            lgSpiWrite(spi, "\x00\x00", 2);  // 18 ms
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::read_file(path),
              "# virtual-hat trace 1\n0 spi_open 0 0 1000 0 0\n0 spi_write 2 0 0 0000 2\n"
              "1000 stop\n");
}

TEST(StopDeathTest, ARealClockSleepsOnlyUntilTheStopTime) {
    EXPECT_EXIT(
        {
            vhat::restart({{"HAT_STOP_AT", "30"}});
            lguSleep(60);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// The sleep is measured with steady_clock, apart from the HAT's own clock. The HAT's clock started
// before that measurement, so it too must show at least 20000 us; the 2 s limit leaves room for a
// busy machine.
TEST(RealClock, SleepsReallySleepAndTheClockIsWallTime) {
    ASSERT_EQ(vhat::restart({{"HAT_CLOCK", "real"}}, true), "");
    const auto before = std::chrono::steady_clock::now();
    lguSleep(0.02);
    const auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, std::chrono::milliseconds(20));
    EXPECT_GE(vhat::now_us(), 20000u);
    EXPECT_LT(vhat::now_us(), 2000000u);
}

}  // namespace
