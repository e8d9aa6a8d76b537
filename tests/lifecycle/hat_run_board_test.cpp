// A program linked with the virtual HAT, started under hat-run, joins hat-run's board instead of
// running one of its own: its frames are in hat-run's captures, it stops at hat-run's stop time,
// a program beside it sees its claims as on a Pi, and none of it outlives hat-run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lifecycle_paths.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

using testing::HasSubstr;
using testing::Not;

TEST(HatRunBoard, ADemoOnTheVirtualHatDrawsOnHatRunsBoardAndStopsWithIt) {
    const std::string dir = test::make_temp_dir("joined-demo");
    const test::RunResult r =
        test::run(HAT_RUN, {}, test::kBuildDir, 60,
                  {"--capture", dir + "/shots", "--stop-at", "4500", "--", HAT_VIRTUAL_DEMO});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::vector<test::Frame> frames = test::read_frames(dir + "/shots");
    ASSERT_GE(frames.size(), 2u) << r.err;  // the drawing scene and the picture
    EXPECT_THAT(
        r.err, HasSubstr("hat-run: stopped at 4.500 s on the HAT clock: " +
                         std::to_string(frames.size()) + " frames, frames in " + dir + "/shots\n"));
    // No board of its own: nothing of the in-process virtual HAT's.
    EXPECT_THAT(r.err, Not(HasSubstr("virtual-hat: ")));
    // The same scenes as on a board of its own, lit by lgpio's PWM.
    const test::RunResult alone =
        test::run_virtual(HAT_VIRTUAL_DEMO, 4500, {{"HAT_CAPTURE", dir + "/alone"}});
    const std::vector<test::Frame> own = test::read_frames(dir + "/alone");
    ASSERT_GE(own.size(), 2u) << alone.err;
    for (std::size_t i = 0; i < 2; ++i) {
        test::expect_same_picture(frames[i].image, own[i].image, "frame " + std::to_string(i + 1));
        EXPECT_GT(frames[i].backlight, 50) << "frame " << i + 1;
    }
}

// Two programs of the virtual HAT on one board: the second finds the line the first holds busy
// and held by "lg", as two lgpio programs on a Pi do.
TEST(HatRunBoard, TwoProgramsOnOneBoardSeeEachOthersClaims) {
    const std::string dir = test::make_temp_dir("joined-claims");
    const std::string probe = HAT_RUN_PROBE_VIRTUAL;
    const test::RunResult r =
        test::run(HAT_RUN, {{"PROBE", probe}}, dir, 60,
                  {"--", "/bin/sh", "-c",
                   "\"$PROBE\" claim 17 3000 > first.txt & sleep 1; \"$PROBE\" claim 17 0; wait"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir + "/first.txt"), "claim 17: No error user=lg flags=0x203\n");
    EXPECT_EQ(r.out, "claim 17: GPIO busy user=lg flags=0x3\n") << r.err;
}

// The board's settings are hat-run's: the program's own are said not to be used, not dropped in
// silence, and write nothing.
TEST(HatRunBoard, TheProgramsOwnSettingsAreSaidToBeHatRuns) {
    const std::string dir = test::make_temp_dir("joined-settings");
    const test::RunResult r =
        test::run(HAT_RUN, {}, dir, 60,
                  {"--", "/usr/bin/env", "HAT_TRACE=" + dir + "/own.trace", "HAT_CLOCK=virtual",
                   HAT_RUN_PROBE_VIRTUAL, "claim", "17", "0"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("virtual-hat: on hat-run's board, whose settings are hat-run's: "
                                 "HAT_CLOCK, HAT_TRACE not used (give them to hat-run)\n"));
    EXPECT_EQ(r.out, "claim 17: No error user=lg flags=0x203\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/own.trace"));
}

bool process_gone(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // gone, or a zombie nobody has reaped yet
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

// A program's background child on the board ends when hat-run does, as it did not while it ran
// a board of its own.
TEST(HatRunBoard, ABackgroundProgramDoesNotOutliveHatRun) {
    const std::string dir = test::make_temp_dir("joined-background");
    const std::string ready = dir + "/ready";
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult r = test::run(
        HAT_RUN, {{"PROBE", HAT_RUN_PROBE_VIRTUAL}, {"PROBE_READY", ready}}, dir, 60,
        {"--", "/bin/sh", "-c",
         "\"$PROBE\" >/dev/null 2>&1 & while [ ! -e \"$PROBE_READY\" ]; do sleep 0.05; done"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string text = test::read_file(ready);
    ASSERT_FALSE(text.empty()) << r.err;
    const pid_t pid = std::stoi(text);
    bool gone = false;
    for (int i = 0; i < 100 && !(gone = process_gone(pid)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the background program " << pid << " outlived hat-run";
    // Left alone it runs 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (!gone) {
        kill(pid, SIGKILL);
    }
}

}  // namespace
