// The kernel-device stand-in as the kernel's interfaces show it, without a library between:
// the uAPI v2 calls and spidev messages of uapi_probe, in every build that has the stand-in (the
// kernel suite asks the same through the real liblgpio where it is built).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "standin_paths.h"
#include "tests/standin/uapi_cases.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/probe.h"
#include "tests/support/run.h"

namespace {

const std::string kStandin = HAT_KERNEL_STANDIN;
const std::string kProbe = HAT_UAPI_PROBE;
const std::string kHatRun = HAT_RUN;

using test::uapi::arg;
using test::uapi::kFalling;
using test::uapi::kInput;
using test::uapi::kOutput;
using test::uapi::kPullUp;
using test::uapi::kRealtime;
using test::uapi::kRising;

using UapiCase = test::ProbeCase;

class StandinUapi : public testing::TestWithParam<UapiCase> {};

TEST_P(StandinUapi, AnswersAsTheKernelWould) {
    const UapiCase& c = GetParam();
    const test::ProbeRun r = test::run_probe(kProbe, kStandin, c);
    ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
    EXPECT_EQ(r.lines, c.expected);
}

// The probe under hat-run: its calls answered by hat-run's board in another process, its line
// reads from the board's page where the page can answer them.
test::ProbeRun run_under_hat_run(const UapiCase& c) {
    std::vector<std::string> args = {"--", kProbe};
    for (const std::string& line : c.expected) {
        args.push_back(line.substr(0, line.find(" = ")));
    }
    test::ProbeRun run{test::run(kHatRun, c.env, "/", 30, args), {}};
    std::istringstream out(run.result.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
    }
    return run;
}

class HatRunUapi : public testing::TestWithParam<UapiCase> {};

TEST_P(HatRunUapi, AnswersAsTheStandinInTheProgramDoes) {
    const UapiCase& c = GetParam();
    const test::ProbeRun r = run_under_hat_run(c);
    ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
    EXPECT_EQ(r.lines, c.expected);
}

using test::uapi::kChip0;

INSTANTIATE_TEST_SUITE_P(Gpio, HatRunUapi, testing::ValuesIn(test::uapi::kGpioCases),
                         test::Named([](const UapiCase& c) { return std::string(c.name); }));

// Line reads, which hat-run's programs answer from the board's page: the same answers in the
// program's own stand-in and under hat-run.
constexpr int kActiveLow = 2, kV1Input = 1, kV1PullUp = 32;
const std::vector<UapiCase> kReadCases = {
    // The request's own lines, by its mask; a mask of none of them EINVAL (bits past them are
    // ignored, as the kernel ignores them), a bad pointer EFAULT.
    UapiCase{
        "AReadGivesTheLinesOfItsMask",
        {{"HAT_KEYS", "0:K4+"}},
        {kChip0, arg("reqs", {}, "D0:17,23") + ":" + std::to_string(kInput | kPullUp) + " = D1",
         "getmask:D1:3 = 1", "getmask:D1:2 = 0", "getmask:D1:5 = 1", "getmask:D1:4 = EINVAL",
         "getbad:D1 = EFAULT"}},
    // Active low inverts, from the request's reconfiguration on; an output reads back its value.
    UapiCase{"AReconfiguredRequestReadsByItsNewFlags",
             {},
             {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 1",
              arg("config", {kInput | kPullUp | kActiveLow}, "D1") + " = 0", "get:D1 = 0",
              arg("config", {kOutput}, "D1") + " = 0", "get:D1 = 0", "set:D1:1 = 0", "get:D1 = 1"}},
    // A released request's descriptor is gone; the line is another request's to read.
    UapiCase{"AReleasedRequestReadsNoMore",
             {},
             {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 1",
              "close:D1 = 0", "get:D1 = EBADF",
              arg("req", {23, kInput | kPullUp | kActiveLow}, "D0") + " = D2", "get:D2 = 0"}},
    // Each uAPI reads its own requests only.
    UapiCase{"EachUapiReadsItsOwnRequests",
             {},
             {kChip0, arg("v1req", {23, kV1Input | kV1PullUp}, "D0") + " = D1", "v1get:D1 = 1",
              "get:D1 = EINVAL", arg("req", {24, kInput | kPullUp}, "D0") + " = D2",
              "v1get:D2 = EINVAL", "get:D2 = 1"}},
    // A forked child reads its parent's request, and so does any thread.
    UapiCase{"AForkedChildAndAThreadRead",
             {{"HAT_KEYS", "0:K4+"}},
             {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 0",
              "fork:D1 = 0", "thread:D1 = 0"}},
    // A child forked while another thread is in a call reads: it does not inherit that
    // thread's hold on the devices.
    UapiCase{
        "AChildForkedWhileAThreadReadsReads",
        {},
        {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "forkbusy:D1 = 100 read"}},
    // A fork handler of the program's own, registered before the stand-in, that writes in the
    // child: the child runs it and reads (the stand-in's lock held across the fork is free).
    UapiCase{"AChildWhoseForkHandlerWritesFirstReads",
             {{"HAT_KEYS", "0:K4+"}},
             {"atforkwrite = 0", kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1",
              "get:D1 = 0", "fork:D1 = 0"}},
    // The key script's press and release read at their time.
    UapiCase{"AScriptedKeyReadsAtItsTime",
             {{"HAT_KEYS", "500:K4~600"}},
             {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 1",
              "sleep:800 = 0", "get:D1 = 0", "sleep:800 = 0", "get:D1 = 1"}},
};

INSTANTIATE_TEST_SUITE_P(Reads, StandinUapi, testing::ValuesIn(kReadCases),
                         test::Named([](const UapiCase& c) { return std::string(c.name); }));
INSTANTIATE_TEST_SUITE_P(Reads, HatRunUapi, testing::ValuesIn(kReadCases),
                         test::Named([](const UapiCase& c) { return std::string(c.name); }));

// What the page itself answers under hat-run, read while the board is stopped ("frozen"): a read
// that needs the board would wait for it.
INSTANTIATE_TEST_SUITE_P(
    Page, HatRunUapi,
    testing::Values(
        // A key of the script is in the page at its time, with no call to apply it.
        UapiCase{"AScriptedKeyIsInThePageAtItsTime",
                 {{"HAT_KEYS", "500:K4~1200"}},
                 {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 1",
                  "sleep:1000 = 0", "frozen:D1 = 0", "sleep:1200 = 0", "frozen:D1 = 1"}},
        // A reconfiguration is in the page by the time its call returns.
        UapiCase{"AReconfigurationIsInThePageWhenItsCallReturns",
                 {},
                 {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 1",
                  "frozen:D1 = 1", arg("config", {kInput | kPullUp | kActiveLow}, "D1") + " = 0",
                  "frozen:D1 = 0"}},
        // A request's edge events are read from its descriptor with no call on the board.
        UapiCase{"AnEdgeIsReadWithNoCallOnTheBoard",
                 {{"HAT_KEYS", "2000:K4~300"}},
                 {kChip0, arg("req", {23, kInput | kPullUp | kFalling}, "D0") + " = D1",
                  "get:D1 = 1", "frozenedge:D1 = falling"}},
        // A child forked while another thread asks for the page still reads (it does not
        // inherit the asking thread's hold on it).
        UapiCase{"AChildForkedWhileThePageIsAskedForReads",
                 {{"HAT_KEYS", "0:K4+"}},
                 {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "forkasking:D1 = 0",
                  "get:D1 = 0"}},
        // The program maps the page to read only; it cannot make it writable.
        UapiCase{"TheProgramCannotWriteThePage",
                 {},
                 {kChip0, arg("req", {23, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 1",
                  "page = r--s EACCES"}}),
    test::Named([](const UapiCase& c) { return std::string(c.name); }));

// With the kernel log on, the board logs each read that changed a line's value: every read is the
// board's then, and the log has them as without the page.
TEST(HatRunLog, WithTheKernelLogEveryReadIsTheBoards) {
    const std::string dir = test::make_temp_dir("hat-run-reads-log");
    const std::string log = dir + "/kernel.log";
    const std::vector<std::string> calls = {
        kChip0,
        arg("req", {23, kInput | kPullUp}, "D0") + " = D1",
        "get:D1 = 1",
        "frozen:D1 = 1 asked the board",
        arg("config", {kInput | kPullUp | kActiveLow}, "D1") + " = 0",
        "get:D1 = 0"};
    const test::ProbeRun r = run_under_hat_run({"", {{"HAT_KERNEL_LOG", log}}, calls});
    ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
    EXPECT_EQ(r.lines, calls);
    const std::string text = test::read_file(log);
    for (const char* read : {" 0 23=1 0\n", " 0 23=0 0\n"}) {
        EXPECT_NE(text.find(read), std::string::npos) << read << " in\n" << text;
    }
}

// The GPIO calls, through the stand-in; line_core_test.cpp runs them in-process against the line
// core.
INSTANTIATE_TEST_SUITE_P(Gpio, StandinUapi, testing::ValuesIn(test::uapi::kGpioCases),
                         test::Named([](const UapiCase& c) { return std::string(c.name); }));

// What only the devices have: spidev's buffer, the clocks of edge events.
INSTANTIATE_TEST_SUITE_P(
    Devices, StandinUapi,
    testing::Values(
        // spidev's buffer: 4096 bytes go in one message, 4097 are refused.
        UapiCase{"SpiTakes4096BytesAndRefuses4097",
                 {},
                 {"open:/dev/spidev0.0 = D0", "xfer:D0:4096 = 4096", "xfer:D0:4097 = EMSGSIZE",
                  "xfer:D0:1 = 1"}},
        // spidev.bufsiz on the kernel's command line raises it.
        UapiCase{"SpiTakesWhatTheModuleParameterAllows",
                 {{"HAT_KERNEL_CMDLINE", "spidev.bufsiz=65536"}},
                 {"open:/dev/spidev0.0 = D0", "xfer:D0:65536 = 65536", "xfer:D0:65537 = EMSGSIZE"}},
        // The pads start with the SoC's reset pulls: a key's line requested with its bias as it
        // is reads 0 (held) above GPIO 8, 1 at GPIO 5 (LEFT).
        UapiCase{"PadsStartWithTheSocsResetPulls",
                 {},
                 {kChip0, arg("req", {17, kInput}, "D0") + " = D1", "get:D1 = 0",
                  arg("req", {5, kInput}, "D0") + " = D2", "get:D2 = 1"}},
        // Edge events on the kernel's clocks: CLOCK_MONOTONIC unless the request asks for
        // CLOCK_REALTIME. The keys of these cases come two seconds after the start, by when a
        // probe started on a busy machine has made its request: an edge before it is none.
        UapiCase{"EdgesOnTheMonotonicClock",
                 {{"HAT_KEYS", "2000:K4~100"}},
                 {kChip0, arg("req", {23, kInput | kPullUp | kRising | kFalling}, "D0") + " = D1",
                  "edge:D1 = falling 23 1/1 monotonic", "edge:D1 = rising 23 2/2 monotonic"}},
        // The kernel's software debounce: a change is an edge once the line has kept it for the
        // period; a 5 ms press of K4 under a 50 ms period is none. The line's info shows it.
        UapiCase{
            "DebouncedEdgesAsTheKernelsSoftwareDebounce",
            {{"HAT_KEYS", "2000:K4~200 2400:K4~5"}},
            {kChip0,
             arg("debounce", {23, kInput | kPullUp | kRising | kFalling, 50000}, "D0") + " = D1",
             "line:D0:23 = user=probe used|input|pull-up debounce=50000",
             "edge:D1 = falling 23 1/1 monotonic", "edge:D1 = rising 23 2/2 monotonic",
             "edge:D1:900 = none"}},
        UapiCase{"EdgesOnTheRealtimeClockWhenAsked",
                 {{"HAT_KEYS", "2000:K4~100"}},
                 {kChip0, arg("req", {23, kInput | kPullUp | kFalling | kRealtime}, "D0") + " = D1",
                  "edge:D1 = falling 23 1/1 realtime"}},
        UapiCase{"SpiMissingAndAChipNotPermitted",
                 {{"HAT_KERNEL_FAULTS", "spidev_missing,gpiochip_denied:1"}},
                 {"open:/dev/spidev0.0 = ENOENT", "open:/dev/gpiochip1 = EACCES", kChip0,
                  "req:D0:8:8 = D1"}}),
    test::Named([](const UapiCase& c) { return std::string(c.name); }));

// The log names a refused call's error as the kernel's headers do, never by its number.
TEST(StandinLog, NamesTheErrorsOfRefusedCalls) {
    const std::string dir = test::make_temp_dir("standin-log");
    const std::string log = dir + "/kernel.log";
    const test::ProbeRun r =
        test::run_probe(kProbe, kStandin,
                        {"",
                         {{"HAT_KERNEL_LOG", log}},
                         {kChip0, "req:D0:8:8 = EBUSY", "req:D0:17:68 = EINVAL", "req:D0:22:4 = D1",
                          "set:D1:1 = EPERM"}});
    ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
    const std::string text = test::read_file(log);
    for (const char* ending :
         {"8 output - probe -EBUSY\n", "17 input|open-drain - probe -EINVAL\n", "22=1 -EPERM\n"}) {
        EXPECT_NE(text.find(ending), std::string::npos) << ending << " in\n" << text;
    }
}

// A capture and a recording asked of the stand-in, whose encoders are loaded (or, where the
// build's are sanitized and it is not, linked in) when they are asked for: it starts with them.
TEST(StandinOutputs, ACaptureAndARecordingStartWithTheDevices) {
    for (const char* recording : {"run.gif", "run.webp"}) {
        const std::string dir = test::make_temp_dir("standin-outputs");
        const test::ProbeRun r = test::run_probe(
            kProbe, kStandin,
            {"",
             {{"HAT_CAPTURE", dir + "/shots"}, {"HAT_RECORD", dir + "/" + recording}},
             {kChip0}});
        ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
        EXPECT_EQ(r.lines, std::vector<std::string>{kChip0}) << recording << ": " << r.result.err;
        EXPECT_NE(r.result.err.find("panel frames go to " + dir + "/shots/"), std::string::npos)
            << r.result.err;
    }
}

}  // namespace
