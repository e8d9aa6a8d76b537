// Start-up of hat_demo_lgpio end to end: the lines it prints, board detection, faults, settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/demo_output.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

using e2e::kKeyTask;
using e2e::kLgpioStartup;
using e2e::kScenes;
using test::kBuildDir;
using test::kDemoLgpio;
using test::run_virtual;

// Time enough on the virtual clock to reach the key test.
constexpr int kPastKeyTaskMs = 6000;

TEST(Startup, PrintsItsLinesInOrderThroughTheScenesToTheKeyTest) {
    const test::RunResult r = run_virtual(kDemoLgpio, kPastKeyTaskMs);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, kLgpioStartup + kScenes + kKeyTask);
}

TEST(Startup, ArgumentsChangeNothing) {
    const test::RunResult plain = run_virtual(kDemoLgpio, kPastKeyTaskMs, {{"HAT_TRACE", "t"}});
    const std::string dir = test::make_temp_dir("args");
    const test::RunResult with_args =
        test::run(kDemoLgpio,
                  {{"HAT_CLOCK", "virtual"},
                   {"HAT_STOP_AT", std::to_string(kPastKeyTaskMs)},
                   {"HAT_TRACE", dir + "/t"}},
                  kBuildDir, 120, {"--help", "-x", "fruits24.bmp", "K1"});
    EXPECT_EQ(with_args.exit_status, 0);
    EXPECT_EQ(with_args.out, plain.out);
    EXPECT_EQ(test::read_file(dir + "/t"), test::read_file(kBuildDir + "/t"));
    std::remove((kBuildDir + "/t").c_str());
}

// A stand-in for `cat` first on PATH that prints `cpuinfo` in place of /proc/cpuinfo: a board
// HAT_BOARD does not name (a Compute Module 5, whose model line does not say "Pi 5").
std::string fake_cpuinfo_path(const char* cpuinfo) {
    const std::string dir = test::make_temp_dir("cpuinfo");
    test::write_file(dir + "/cat", std::string("#!/bin/sh\nprintf '%s' '") + cpuinfo + "'\n");
    chmod((dir + "/cat").c_str(), 0755);
    return dir + ":/usr/bin:/bin";
}

constexpr const char* kCm5Cpuinfo =
    "processor\t: 0\nModel\t\t: Raspberry Pi Compute Module 5 Rev 1.0\n";

struct BoardCase {
    const char* name;
    std::map<std::string, std::string> env;
    const char* cpuinfo;     // what `cat` prints in place of /proc/cpuinfo; nullptr: the board's
    std::string chip_lines;  // what the board detection prints
};

void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardDetection : public testing::TestWithParam<BoardCase> {};

// HAT_BOARD answers the program's look at /proc/cpuinfo, so a pi5 is found as on a Pi 5.
TEST_P(BoardDetection, OpensTheHeaderChipOrSaysWhy) {
    BoardCase c = GetParam();
    if (c.cpuinfo != nullptr) {
        c.env["PATH"] = fake_cpuinfo_path(c.cpuinfo);
    }
    const test::RunResult r = run_virtual(kDemoLgpio, kPastKeyTaskMs, c.env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The run goes on to the key test whatever the detection found.
    EXPECT_EQ(r.out, "img w*h-128*128 \r\n" + c.chip_lines + "Key Init\r\nInit gpio for lgpio\r\n" +
                         kScenes + kKeyTask);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardDetection,
    testing::Values(
        BoardCase{"Pi4", {}, nullptr, "open pi gpiochip\n"},
        // Current kernels: the header chip 0, and Raspberry Pi OS's link from chip 4.
        BoardCase{"Pi5", {{"HAT_BOARD", "pi5"}}, nullptr, "open pi 5 gpiochip\n"},
        // The first Pi 5 kernels: the header chip is 4 itself.
        BoardCase{"Pi5FirstKernels",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                  nullptr,
                  "open pi 5 gpiochip\n"},
        // A Pi 5 whose header chip has another number and no link: chip 4 is missing, the
        // header chip found by label.
        BoardCase{"Pi5HeaderElsewhere",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "15"}},
                  nullptr,
                  "gpiochip4 open failed\nopen gpiochip15 (pinctrl-rp1)\n"},
        // A Compute Module 5 is not detected; the header chip is still found by label, past
        // the chips that are not it.
        BoardCase{"Cm5HeaderElsewhere",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "20"}},
                  kCm5Cpuinfo,
                  "gpiochip0 open failed\nopen gpiochip20 (pinctrl-rp1)\n"},
        // On the first kernels its chip 0 is the SoC's own GPIO, which the label shows: closed
        // again, the header chip found by its label.
        BoardCase{"Cm5OnTheFirstKernels",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                  kCm5Cpuinfo,
                  "gpiochip0 open failed\nopen gpiochip4 (pinctrl-rp1)\n"},
        BoardCase{"NoChipOpens", {{"HAT_FAULTS", "gpiochip"}}, nullptr, "gpiochip0 open failed\n"},
        BoardCase{"NoChipOpensOnPi5",
                  {{"HAT_FAULTS", "gpiochip"}, {"HAT_BOARD", "pi5"}},
                  nullptr,
                  "gpiochip4 open failed\n"}),
    [](const testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

TEST(Startup, ABadSettingStopsBeforeTheFirstLineWithItsName) {
    struct Bad {
        const char* name;
        const char* value;
    };
    for (const Bad& bad :
         {Bad{"HAT_CLOCK", "fast"}, Bad{"HAT_STOP_AT", "soon"}, Bad{"HAT_KEYS", "100:K9+"},
          Bad{"HAT_BOARD", "pi3"}, Bad{"HAT_FAULTS", "claim:x"}, Bad{"HAT_GPIOCHIP", "-1"}}) {
        const test::RunResult r =
            test::run(kDemoLgpio, {{bad.name, bad.value}, {"HAT_STOP_AT", "100"}}, kBuildDir);
        EXPECT_EQ(r.exit_status, 2) << bad.name;
        EXPECT_EQ(r.out, "") << bad.name;
        EXPECT_NE(r.err.find(bad.name), std::string::npos) << bad.name << ": " << r.err;
    }
}

}  // namespace
