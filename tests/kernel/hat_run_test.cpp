// hat-run with the demo on the real liblgpio: found on a Pi 5, its claims seen by the gpiod tools
// beside it on one board, a wrong program's warnings as the virtual HAT sums them up (hat-run's
// other behaviours, with programs that need no real liblgpio: tests/outside/hat_run_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kernel/kernel.h"

namespace {

const std::string kHatRun = HAT_RUN;

test::RunResult hat_run(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {},
                        const std::string& dir = test::kBuildDir) {
    return test::run(kHatRun, env, dir, 60, args);
}

// --board pi5 is a Pi 5 to the program: its board detection's `cat /proc/cpuinfo` finds the
// Pi 5's Model line, and the header chip is where current kernels have it, with the link from
// gpiochip4 that the demo opens.
TEST(HatRun, ThePi5IsFoundAsOnOne) {
    const test::RunResult r =
        hat_run({"--board", "pi5", "--stop-at", "1500", "--", kernel::kRealDemo});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\nopen pi 5 gpiochip\n"), std::string::npos) << r.out;
}

// The demo and the gpiod tools in one run: gpioinfo sees the demo's claims (its key lines with
// their pull-ups, the panel's outputs) and the SPI controller's, gpioget finds a key the demo
// holds busy, as on a Pi.
TEST(HatRun, GpioinfoListsTheDemosClaimsWhileItRuns) {
    const std::string script = "'" + kernel::kRealDemo +
                               "' > /dev/null & sleep 2.5; gpioinfo gpiochip0; " +
                               "gpioget gpiochip0 17 || echo busy; wait";
    const test::RunResult r = hat_run({"--stop-at", "4000", "--", "/bin/sh", "-c", script});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::istringstream out(r.out);
    std::map<int, std::string> lines;
    for (std::string line; std::getline(out, line);) {
        int offset = -1;
        if (std::sscanf(line.c_str(), "\tline %d:", &offset) == 1) {
            lines[offset] = line.substr(line.find(':') + 1);
        }
    }
    EXPECT_EQ(lines[17], "     \"GPIO17\"         \"lg\"   input  active-high [used pull-up]");
    EXPECT_EQ(lines[25], "     \"GPIO25\"         \"lg\"  output  active-high [used]");
    EXPECT_EQ(lines[8], "  \"SPI_CE0_N\"   \"spi0 CS0\"  output   active-low [used]");
    EXPECT_EQ(lines[12], "     \"GPIO12\"       unused   input  active-high ");
    EXPECT_NE(r.out.find("busy\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("gpioget: error reading GPIO values: Device or resource busy"),
              std::string::npos)
        << r.err;
}

// The same wrong program (K1's line as an output, mode 1, D/C undriven) on the real library under
// hat-run, and linked with the virtual HAT: the same warnings, summed up alike at the end.
TEST(HatRun, WarnsOfAProgramOfOnesOwnAsTheVirtualHatDoes) {
    const std::string summary =
        "3 warnings: GPIO17 is K1's line, claimed as an output (the key needs an input with its "
        "pull-up), SPI bytes with D/C (GPIO25) not driven (the panel takes each as a command), SPI "
        "mode 1: the controller latches on the rising edge, so it takes every bit a clock late "
        "(modes 0 and 3 work)\n";
    const test::RunResult real = hat_run({"--", HAT_WIRING_MISTAKES_REAL});
    ASSERT_EQ(real.exit_status, 0) << real.err;
    EXPECT_NE(real.err.find("hat-run: " + summary), std::string::npos) << real.err;
    const test::RunResult own = test::run(HAT_WIRING_MISTAKES_VIRTUAL, {}, test::kBuildDir, 60, {});
    ASSERT_EQ(own.exit_status, 0) << own.err;
    EXPECT_EQ(own.err, "virtual-hat: " + summary);
}

}  // namespace
