// The examples end to end on the virtual clock: their frames against golden ones, what they print,
// and that the joystick example sleeps while nothing is held.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/trace_file.h"

namespace {

using test::CapturedRun;
using test::expect_same_picture;
using test::golden;

const std::string kHello = HAT_EXAMPLE_HELLO;
const std::string kJoystick = HAT_EXAMPLE_JOYSTICK;
const std::string kStartup =
    "img w*h-128*128 \r\nopen pi gpiochip\nKey Init\r\nInit gpio for lgpio\r\n";

// A frame on the wire (window, D/C write, 128 transfers of 256 bytes at 8 MHz), in microseconds.
constexpr uint64_t kFrameUs = 11 * (1 + 3) + 1 + 128 * (2 + 256);

// The runs the golden pictures come from (tests/golden/update.cmake makes the same runs).
CapturedRun hello_run() {
    return test::run_captured(kHello, 2000, "600:K1~500");
}
const char* const kJoystickKeys =
    "600:RIGHT~300 1000:DOWN~200 1300:CENTER~100 1500:UP~100 1500:LEFT~100";
CapturedRun joystick_run() {
    return test::run_captured(kJoystick, 2000, kJoystickKeys);
}

TEST(Hello, GreetsThenDrawsTheLineWhileK1IsHeld) {
    const CapturedRun run = hello_run();
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, kStartup + "K1 down\nK1 up\n");
    ASSERT_EQ(run.frames.size(), 3u);
    expect_same_picture(run.frames[0].image, golden("hello"));
    expect_same_picture(run.frames[1].image, golden("hello-k1"));
    expect_same_picture(run.frames[2].image, golden("hello"));
    // The press is seen within one look at the key (every 20 ms), the release likewise.
    EXPECT_GE(run.frames[1].time_us, 600000u);
    EXPECT_LE(run.frames[1].time_us, 600000u + 20000 + kFrameUs + 1000);
    EXPECT_GE(run.frames[2].time_us, 1100000u);
    EXPECT_LE(run.frames[2].time_us, 1100000u + 20000 + kFrameUs + 1000);
}

TEST(Joystick, MovesOneStepAFrameWhileHeldAndRecoloursOncePerPress) {
    const CapturedRun run = joystick_run();
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    ASSERT_GE(run.frames.size(), 2u);
    expect_same_picture(run.frames.front().image, golden("joystick"));
    expect_same_picture(run.frames.back().image, golden("joystick-moved"));
    // Where the square went: right for 300 ms, down for 200, a new colour (one frame, it does not
    // move), then up and left at once.
    const std::string out = run.result.out;
    ASSERT_EQ(out.rfind(kStartup, 0), 0u) << out;
    std::vector<std::string> moves;
    for (size_t at = kStartup.size(); at < out.size();) {
        const size_t end = out.find('\n', at);
        moves.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(moves.size() + 1, run.frames.size()) << out;
    EXPECT_EQ(moves.front(), "at 60,58");
    EXPECT_EQ(moves.back(), "at 70,64") << out;
    // While a direction is held the frames follow each other at the panel's pace: one frame's
    // transfer time apart, and the pass's five key reads (1 us each).
    EXPECT_EQ(run.frames[2].time_us - run.frames[1].time_us, kFrameUs + 5);
}

TEST(Joystick, SleepsWhileNoKeyIsHeld) {
    // A second with nothing held: the keys are read about once a frame time (five reads a pass),
    // not in a loop that keeps a core busy.
    const std::string dir = test::make_temp_dir("joystick-idle");
    const test::RunResult result = test::run_virtual(
        kJoystick, 1600, {{"HAT_TRACE", dir + "/trace"}, {"HAT_TRACE_EVENTS", "gpio_read"}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    size_t reads = 0;
    for (const std::string& event : test::read_trace_events(dir + "/trace")) {
        reads += event.rfind("gpio_read ", 0) == 0 ? 1 : 0;
    }
    // From the end of start-up (about 0.45 s) to 1.6 s: about 35 passes of 5 reads.
    EXPECT_GT(reads, 100u);
    EXPECT_LT(reads, 250u);
}

}  // namespace
