// The examples on the virtual clock beyond their golden tests (hat_add_test() in each example's
// CMakeLists.txt, its goldens in its tests/ folder): the joystick example sleeps while nothing is
// held.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/trace_file.h"

namespace {

const std::string kJoystick = HAT_EXAMPLE_JOYSTICK;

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
