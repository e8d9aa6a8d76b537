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

// A stand-in for `cat` first on PATH, so that /proc/cpuinfo reads as a Raspberry Pi 5's.
std::string fake_pi5_path() {
    const std::string dir = test::make_temp_dir("pi5");
    test::write_file(dir + "/cat",
                     "#!/bin/sh\n"
                     "echo 'processor\t: 0'\n"
                     "echo 'Model\t\t: Raspberry Pi 5 Model B Rev 1.0'\n");
    chmod((dir + "/cat").c_str(), 0755);
    return dir + ":/usr/bin:/bin";
}

struct BoardCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool pi5_cpuinfo;
    std::string chip_lines;  // what the board detection prints
};

void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardDetection : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardDetection, OpensTheHeaderChipOrSaysWhy) {
    BoardCase c = GetParam();
    if (c.pi5_cpuinfo) {
        c.env["PATH"] = fake_pi5_path();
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
        BoardCase{"OlderPi", {}, false, "open pi gpiochip\n"},
        BoardCase{"Pi5", {{"HAT_BOARD", "pi5"}}, true, "open pi 5 gpiochip\n"},
        // A Pi 5 whose kernel numbers the header chip 0: Raspberry Pi OS links chip 4 to it.
        BoardCase{"Pi5HeaderRenumbered",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "0"}},
                  true,
                  "open pi 5 gpiochip\n"},
        // A Pi 5 whose header chip has another number and no link: chip 4 is missing, the
        // header chip found by label.
        BoardCase{"Pi5HeaderElsewhere",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "15"}},
                  true,
                  "gpiochip4 open failed\nopen gpiochip15 (pinctrl-rp1)\n"},
        // The board detection misses the Pi 5; the header chip is still found by label, past
        // the chips that are not it.
        BoardCase{"Pi5NotDetected",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "20"}},
                  false,
                  "gpiochip0 open failed\nopen gpiochip20 (pinctrl-rp1)\n"},
        // A Compute Module 5 is not detected; with the header chip at 4 its chip 0 is the SoC's
        // own GPIO, which the label shows: closed again, the header chip found by its label.
        BoardCase{"Cm5OnAnOlderKernel",
                  {{"HAT_BOARD", "pi5"}},
                  false,
                  "gpiochip0 open failed\nopen gpiochip4 (pinctrl-rp1)\n"},
        BoardCase{"NoChipOpens", {{"HAT_FAULTS", "gpiochip"}}, false, "gpiochip0 open failed\n"},
        BoardCase{"NoChipOpensOnPi5",
                  {{"HAT_FAULTS", "gpiochip"}, {"HAT_BOARD", "pi5"}},
                  true,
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
