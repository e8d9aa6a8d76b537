// A panel driver and key readers on python-periphery (Debian's python3-periphery), nobody
// here wrote the library, under hat-run: what they meet is what they would meet on a Pi 4 with
// the board.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/outside/outside.h"
#include "tests/support/case_name.h"

namespace {

using outside::kPython;

struct DriverCase {
    const char* name;
    std::vector<std::string> args;  // the driver's
    outside::Glass glass;
    int status;
    const char* said;  // on standard error; nullptr: no warning at all
};

void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << c.name;
}

class PeripheryDriver : public testing::TestWithParam<DriverCase> {};

// The driver's reset pulse, software reset, sleep out, pixel format, orientation, window and
// memory write, as the datasheet gives them; or with one of a driver's usual faults.
TEST_P(PeripheryDriver, MeetsTheGlassAPiWouldShow) {
    OUTSIDE_NEEDS_PYTHON("periphery");
    const DriverCase& c = GetParam();
    std::vector<std::string> program = {kPython, outside::kDir + "/st7735_periphery.py"};
    program.insert(program.end(), c.args.begin(), c.args.end());
    const outside::HatRun run = outside::hat_run(program);
    EXPECT_EQ(run.result.exit_status, c.status) << run.result.err;
    outside::expect_glass(run.frames, c.glass);
    if (c.said == nullptr) {
        EXPECT_EQ(run.result.err.find("warning"), std::string::npos) << run.result.err;
    } else {
        EXPECT_NE(run.result.err.find(c.said), std::string::npos) << run.result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PeripheryDriver,
    testing::Values(
        DriverCase{"InMode0", {}, outside::Glass::kPicture, 0, nullptr},
        // The controller latches on the rising edge, as in mode 0.
        DriverCase{"InMode3", {"--mode", "3"}, outside::Glass::kPicture, 0, nullptr},
        // The sleep out comes at the same moment as the software reset: lost 5 ms after the
        // reset, or after the software reset where the driver was slow enough for the chip to
        // take that one. Either way the chip stays asleep, dark.
        DriverCase{"WithNoWaitAfterTheReset",
                   {"--reset-wait", "0"},
                   outside::Glass::kBlank,
                   0,
                   " reset (the chip takes commands 5 ms after it)"},
        DriverCase{"InMode1",
                   {"--mode", "1"},
                   outside::Glass::kNotPicture,
                   0,
                   "SPI mode 1: the controller latches on the rising edge, so it takes every bit "
                   "a clock late"},
        DriverCase{"InMode2", {"--mode", "2"}, outside::Glass::kNotPicture, 0, "SPI mode 2: "},
        // spidev's buffer is 4096 bytes: the whole picture in one transfer is refused.
        DriverCase{"SendingThePictureInOneTransfer",
                   {"--one-transfer"},
                   outside::Glass::kNotPicture,
                   1,
                   "drawing: [Errno 90] SPI transfer: Message too long"},
        // SPI0's pins are muxed to SPI, not held: a program may take one as a GPIO, and the
        // pin leaves the SPI function. The panel needs no MISO; without MOSI or SCLK it
        // gets no picture.
        DriverCase{"WithMisoClaimedAsAGpio",
                   {"--claim", "9"},
                   outside::Glass::kPicture,
                   0,
                   "GPIO9 is SPI0 MISO: the SPI device no longer reads it"},
        DriverCase{"WithMosiClaimedAsAGpio",
                   {"--claim", "10"},
                   outside::Glass::kNotPicture,
                   0,
                   "GPIO10 is SPI0 MOSI: the panel no longer gets the SPI data"},
        DriverCase{"WithSclkClaimedAsAGpio",
                   {"--claim", "11"},
                   outside::Glass::kNotPicture,
                   0,
                   "GPIO11 is SPI0 SCLK: the panel no longer gets the SPI clock"}),
    test::Named([](const DriverCase& c) { return std::string(c.name); }));

struct LineCase {
    const char* name;
    std::vector<std::string> options;  // hat-run's
    const char* code;                  // prints what the case checks
    const char* out;
    const char* said;  // on standard error, or nullptr
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class PeripheryLines : public testing::TestWithParam<LineCase> {};

TEST_P(PeripheryLines, AreAsTheSocAndTheKernelLeaveThem) {
    OUTSIDE_NEEDS_PYTHON("periphery");
    const LineCase& c = GetParam();
    const std::string code = std::string(
                                 "from periphery import GPIO, GPIOError\n"
                                 "import time\n"
                                 "C = '/dev/gpiochip0'\n") +
                             c.code;
    const outside::HatRun run = outside::hat_run({kPython, "-c", code}, c.options);
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, c.out) << run.result.err;
    if (c.said != nullptr) {
        EXPECT_NE(run.result.err.find(c.said), std::string::npos) << run.result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PeripheryLines,
    testing::Values(
        // GPIO 0-8 are pulled up at reset, 9-27 down: K1 (17) without its pull-up reads pressed,
        // LEFT (5) released.
        LineCase{"AKeyReadWithoutItsPullUp",
                 {},
                 "for line, bias in ((17, 'default'), (17, 'pull_up'), (5, 'default')):\n"
                 "    with GPIO(C, line, 'in', bias=bias) as g:\n"
                 "        print(line, bias, g.read())\n",
                 "17 default False\n17 pull_up True\n5 default True\n",
                 "GPIO17 is K1's line, claimed without its pull-up"},
        // The chip selects are spidev's: busy for a program, as periphery reports it.
        LineCase{"AChipSelectClaimed",
                 {},
                 "for line in (8, 7):\n"
                 "    try:\n"
                 "        GPIO(C, line, 'out')\n"
                 "    except GPIOError as e:\n"
                 "        print(line, e.errno, e)\n",
                 "8 16 [Errno 16] Opening output line handle: Device or resource busy\n"
                 "7 16 [Errno 16] Opening output line handle: Device or resource busy\n",
                 nullptr},
        // K2 pressed at 1 s for 100 ms: poll() times out before, then a falling and a rising
        // edge exactly 100 ms apart, stamped on CLOCK_MONOTONIC as the program's own clock.
        LineCase{"EdgesReadFromAKey",
                 {"--keys", "1000:K2~100"},
                 "t0 = time.monotonic_ns()\n"
                 "k = GPIO(C, 18, 'in', bias='pull_up', edge='both')\n"
                 "print(k.poll(0.05))\n"
                 "ts = []\n"
                 "for i in range(2):\n"
                 "    print(k.poll(10))\n"
                 "    e = k.read_event()\n"
                 "    ts.append(e.timestamp)\n"
                 "    print(e.edge)\n"
                 "print(ts[1] - ts[0], t0 < ts[0] <= time.monotonic_ns())\n",
                 "False\nTrue\nfalling\nTrue\nrising\n100000000 True\n",
                 nullptr}),
    test::Named([](const LineCase& c) { return std::string(c.name); }));

}  // namespace
