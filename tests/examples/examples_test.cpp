// The examples on the virtual clock beyond their golden tests (hat_add_test() in each example's
// CMakeLists.txt, its goldens in its tests/ folder): the joystick example sleeps while nothing is
// held.
#include <gtest/gtest.h>

#include <cstdio>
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

// Each direction held long past the panel's edge: the square stops with its side on the edge,
// never a pixel past it (its top-left pixel 0 or 128 - 12), however long the key is held.
TEST(Joystick, NeverMovesItsSquarePastThePanelsEdge) {
    struct Case {
        const char* key;
        int x, y;  // where it stops
    };
    for (const Case& c :
         {Case{"RIGHT", 116, 58}, Case{"LEFT", 0, 58}, Case{"UP", 58, 0}, Case{"DOWN", 58, 116}}) {
        SCOPED_TRACE(c.key);
        // 58 pixels to go at 2 a frame: about 30 frames, a second; held for four.
        const test::RunResult result = test::run_virtual(
            kJoystick, 5000, {{"HAT_KEYS", std::string("500:") + c.key + "+ 4500:" + c.key + "-"}});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        std::string last;
        for (std::size_t at = 0; (at = result.out.find("at ", at)) != std::string::npos;) {
            const std::size_t end = result.out.find('\n', at);
            last = result.out.substr(at + 3, end - at - 3);
            int x = -1, y = -1;
            ASSERT_EQ(std::sscanf(last.c_str(), "%d,%d", &x, &y), 2) << last;
            EXPECT_TRUE(x >= 0 && x <= 116 && y >= 0 && y <= 116) << last;
            at = end;
        }
        EXPECT_EQ(last, std::to_string(c.x) + "," + std::to_string(c.y));
    }
}

}  // namespace
