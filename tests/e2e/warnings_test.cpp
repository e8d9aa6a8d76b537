// The board's warnings for a program of one's own linked with the virtual HAT: the same words as
// under hat-run (the kernel suite runs the same program there), each kind once with its count, in
// one line at the end of the run, whether the program ends by itself or at the stop time.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"

namespace {

const std::string kProgram = HAT_WIRING_MISTAKES;
const std::string kSummary =
    "virtual-hat: 3 warnings: GPIO17 is K1's line, claimed as an output (the key needs an input "
    "with its pull-up), SPI bytes with D/C (GPIO25) not driven (the panel takes each as a "
    "command), SPI mode 1: the controller latches on the rising edge, so it takes every bit a "
    "clock late (modes 0 and 3 work)\n";

TEST(Warnings, AProgramThatClaimsK1AsAnOutputIsToldAtItsEnd) {
    const test::RunResult r = test::run(kProgram, {}, test::kBuildDir, 60, {});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, kSummary);
}

TEST(Warnings, AtTheStopTimeTheSummaryFollowsTheStopLineOnce) {
    const test::RunResult r = test::run(kProgram, {{"HAT_CLOCK", "virtual"}, {"HAT_STOP_AT", "5"}},
                                        test::kBuildDir, 60, {"10"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "virtual-hat: stopped at 0.005 s on the HAT clock: 0 frames, no captures\n" +
                         kSummary);
}

}  // namespace
