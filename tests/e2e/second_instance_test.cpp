// Each virtual run's board is its own: a second demo program started on the same PC while one
// runs goes on beside it, on a board of its own, whatever the user's runtime directory. (Two
// programs on one board, under one hat-run, are kept apart as on a Pi: tests/kernel.)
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
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class SecondRun : public testing::TestWithParam<PairCase> {};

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
XDG_RUNTIME_DIR= HAT_TRACE=$dir/second.trace HAT_CLOCK=virtual HAT_STOP_AT=2000 "$second" \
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

TEST_P(SecondRun, GoesOnBesideTheFirstOnABoardOfItsOwn) {
    const PairCase& c = GetParam();
    const std::string dir = test::make_temp_dir("second");
    const test::RunResult r = test::run("/bin/sh", {}, test::kBuildDir, 60,
                                        {"-c", kScript, "sh", dir, *c.first, *c.second});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The second ran to its stop time, drawing its frames, with no word of the first.
    EXPECT_EQ(test::read_file(dir + "/second.status"), "0\n");
    const std::string err = test::read_file(dir + "/second.err");
    EXPECT_EQ(err.find("in use"), std::string::npos) << err;
    EXPECT_NE(test::read_file(dir + "/second.trace").find(" frame 1\n"), std::string::npos);
    // The first one runs on undisturbed, and ends as a stopped run does.
    EXPECT_EQ(test::read_file(dir + "/first.status"), std::to_string(128 + SIGTERM) + "\n");
    EXPECT_NE(test::read_file(dir + "/first.trace").find(" frame 1\n"), std::string::npos);
    EXPECT_NE(test::read_file(dir + "/first.err").find("virtual-hat: SIGTERM: stopped at "),
              std::string::npos)
        << test::read_file(dir + "/first.err");
}

INSTANTIATE_TEST_SUITE_P(
    , SecondRun,
    testing::Values(PairCase{"TwoLgpio", &test::kDemoLgpio, &test::kDemoLgpio},
                    PairCase{"TwoWiringpi", &test::kDemoWiringpi, &test::kDemoWiringpi},
                    PairCase{"WiringpiWhileLgpioRuns", &test::kDemoLgpio, &test::kDemoWiringpi},
                    PairCase{"LgpioWhileWiringpiRuns", &test::kDemoWiringpi, &test::kDemoLgpio}),
    test::Named([](const PairCase& c) { return std::string(c.name); }));

}  // namespace
