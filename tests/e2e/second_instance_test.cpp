// A second demo program started while one runs on the board sends nothing to the panel: it finds
// the lock the first one holds, says who holds it and what to do, and exits with status 75.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

struct PairCase {
    const char* name;
    const std::string* first;
    const std::string* second;
    const char* holder;  // the first one's name as the system gives it (15 characters at most)
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class SecondInstance : public testing::TestWithParam<PairCase> {};

// The first runs on the real clock; the second starts once the first has printed "Key Init" (it
// holds the lock by then) and runs on the virtual clock. The first is then stopped as a user
// stops it, with SIGTERM, once its trace shows its first frame: alive after the second, and
// drawing.
const char* const kScript = R"(dir=$1 first=$2 second=$3
HAT_TRACE=$dir/first.trace HAT_STOP_AT=60000 "$first" >"$dir/first.out" 2>"$dir/first.err" &
pid=$!
waited=0
until grep -q "Key Init" "$dir/first.out" 2>/dev/null; do
  sleep 0.05
  waited=$((waited + 1))
  if [ "$waited" -gt 200 ]; then echo "the first program never printed Key Init" >&2; exit 9; fi
done
HAT_TRACE=$dir/second.trace HAT_CLOCK=virtual HAT_STOP_AT=2000 "$second" \
  >"$dir/second.out" 2>"$dir/second.err"
echo $? >"$dir/second.status"
waited=0
until grep -q " frame 1$" "$dir/first.trace" 2>/dev/null; do
  sleep 0.05
  waited=$((waited + 1))
  if [ "$waited" -gt 400 ]; then echo "the first program's trace never showed a frame" >&2; break; fi
done
kill -TERM "$pid"
wait "$pid"
echo $? >"$dir/first.status"
)";

TEST_P(SecondInstance, SendsNothingSaysWhoHoldsTheBoardAndExits) {
    const PairCase& c = GetParam();
    const std::string dir = test::make_temp_dir("second");
    const test::RunResult r = test::run("/bin/sh", {}, test::kBuildDir, 60,
                                        {"-c", kScript, "sh", dir, *c.first, *c.second});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir + "/second.status"), "75\n");
    EXPECT_EQ(test::read_file(dir + "/second.out"), "img w*h-128*128 \r\n");
    const std::string err = test::read_file(dir + "/second.err");
    EXPECT_NE(err.find(": the board is in use: " + std::string(c.holder) + " (pid "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Stop it (Ctrl-C where it runs), then start this program again"),
              std::string::npos)
        << err;
    // Not a byte to the panel, not a line claimed or set.
    const std::string trace = test::read_file(dir + "/second.trace");
    for (const char* event : {" spi_", " claim_", " gpio_", " pin_mode ", " digital_",
                              " wiringpi_setup ", " softpwm_"}) {
        EXPECT_EQ(trace.find(event), std::string::npos) << event << "\n" << trace;
    }
    // The first one runs on undisturbed, and ends as a stopped run does.
    EXPECT_EQ(test::read_file(dir + "/first.status"), std::to_string(128 + SIGTERM) + "\n");
    EXPECT_NE(test::read_file(dir + "/first.trace").find(" frame 1\n"), std::string::npos);
    EXPECT_NE(test::read_file(dir + "/first.err").find("virtual-hat: SIGTERM: stopped at "),
              std::string::npos)
        << test::read_file(dir + "/first.err");
}

INSTANTIATE_TEST_SUITE_P(, SecondInstance,
                         testing::Values(PairCase{"TwoLgpio", &test::kDemoLgpio, &test::kDemoLgpio,
                                                  "hat_demo_lgpio"},
                                         PairCase{"TwoWiringpi", &test::kDemoWiringpi,
                                                  &test::kDemoWiringpi, "hat_demo_wiring"},
                                         PairCase{"WiringpiWhileLgpioRuns", &test::kDemoLgpio,
                                                  &test::kDemoWiringpi, "hat_demo_lgpio"},
                                         PairCase{"LgpioWhileWiringpiRuns", &test::kDemoWiringpi,
                                                  &test::kDemoLgpio, "hat_demo_wiring"}),
                         test::Named([](const PairCase& c) { return std::string(c.name); }));

}  // namespace
