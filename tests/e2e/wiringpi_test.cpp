// hat_demo_wiringpi end to end, and the two programs side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/demo_output.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/trace_file.h"

namespace {

using test::CapturedRun;
using test::kDemoLgpio;
using test::kDemoWiringpi;

// With WIRINGPI_CODES set the library returns its failure instead of ending the process; it
// counts itself set up all the same, and a GPIO call would then crash on a Pi (the virtual HAT
// stops the run with status 4). The program makes none: it prints the failure line for both
// set-ups, says why on standard error, and runs the demo with every key released.
TEST(Wiringpi, AFailingSetUpIsReportedTwiceAndTheDemoGoesOn) {
    const CapturedRun run =
        test::run_captured(kDemoWiringpi, 6000, "5700:K2+",
                           {{"HAT_FAULTS", "wiringpi_setup"}, {"WIRINGPI_CODES", "1"}});
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_THAT(run.result.err,
                testing::HasSubstr("hat_demo_wiringpi: wiringPiSetup failed (-1): Permission "
                                   "denied: the keys, the panel and its backlight cannot be "
                                   "reached"));
    const std::string expected =
        "img w*h-128*128 \r\n"
        "wiringPi lib init failed! \r\n"
        "Key Init\r\n"
        "Init gpio for wiringpi\r\n"
        "wiringPi lib init failed! \r\n" +
        e2e::kScenes + e2e::kKeyTask;
    // The held key reads as released: no press.
    EXPECT_EQ(run.result.out, expected);
}

// On a Pi 5, pinMode(INPUT) resets the pad's pull: a pull-up set before it is lost and every key
// line floats low, so the key test would see all eleven keys held.
TEST(Wiringpi, OnAPi5NoKeyHeldPrintsNoPress) {
    const test::RunResult run = test::run_virtual(kDemoWiringpi, 6000, {{"HAT_BOARD", "pi5"}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, e2e::kWiringpiStartup + e2e::kScenes + e2e::kKeyTask);
}

// The input claims of a program's start-up as the trace names them (BCM numbers in both), with
// the wiringPi program's pull-ups.
std::vector<std::string> Key_claims(const std::string& program) {
    const std::string trace = test::make_temp_dir("claims") + "/trace";
    const test::RunResult run = test::run_virtual(program, 100, {{"HAT_TRACE", trace}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> claims;
    for (const std::string& event : test::read_trace_events(trace)) {
        const bool input_mode = event.rfind("pin_mode ", 0) == 0 && event.ends_with(" 0");
        if (input_mode || event.rfind("claim_input ", 0) == 0 || event.rfind("pull ", 0) == 0) {
            claims.push_back(event);
        }
    }
    return claims;
}

TEST(BothPrograms, ClaimTheKeyLinesInTableOrderWithDownBeforeRight) {
    const int order[] = {17, 18, 22, 23, 21, 20, 13, 5, 26, 19, 6};  // DOWN 26, then RIGHT 19
    std::vector<std::string> lgpio, wiringpi;
    for (const int line : order) {
        lgpio.push_back("claim_input " + std::to_string(line) + " 32 0");
        // The pull-up after the mode: on a Pi 5 the mode would reset it.
        wiringpi.push_back("pin_mode " + std::to_string(line) + " 0");
        wiringpi.push_back("pull " + std::to_string(line) + " 2");
    }
    EXPECT_EQ(Key_claims(kDemoLgpio), lgpio);
    EXPECT_EQ(Key_claims(kDemoWiringpi), wiringpi);
}

// The same key script through both programs.
// The changes are far enough apart that the programs' different call costs cannot reorder them.
const char* const kScript =
    "0:K3+ 5600:K3- 5700:UP~100 5900:K4+ 6000:LEFT~300 6400:K4- 6500:RIGHT~5 6600:CENTER~80";

TEST(BothPrograms, ShowTheSameFramesAndPrintTheSameLinesAfterStartUp) {
    const CapturedRun lgpio = test::run_captured(kDemoLgpio, 7000, kScript);
    const CapturedRun wiringpi = test::run_captured(kDemoWiringpi, 7000, kScript);
    ASSERT_EQ(lgpio.frames.size(), wiringpi.frames.size());
    ASSERT_GE(lgpio.frames.size(), 10u);
    for (std::size_t i = 0; i < lgpio.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        test::expect_same_picture(wiringpi.frames[i].image, lgpio.frames[i].image,
                                  "frame " + std::to_string(i + 1));
    }
    // They differ only in the start-up lines each program has.
    ASSERT_EQ(lgpio.result.out.rfind(e2e::kLgpioStartup, 0), 0u);
    ASSERT_EQ(wiringpi.result.out.rfind(e2e::kWiringpiStartup, 0), 0u);
    const std::string rest = lgpio.result.out.substr(e2e::kLgpioStartup.size());
    EXPECT_EQ(wiringpi.result.out.substr(e2e::kWiringpiStartup.size()), rest);
    EXPECT_EQ(rest, e2e::kScenes + e2e::kKeyTask +
                        "K3 Press\r\nUP Press\r\nK4 Press\r\nLEFT Press\r\nCenter Press\r\n");
    // The backlights differ: 90 % of 1000 Hz PWM against 80 of 100 software PWM.
    EXPECT_EQ(lgpio.frames[0].backlight, 90);
    EXPECT_EQ(wiringpi.frames[0].backlight, 80);
}

}  // namespace
