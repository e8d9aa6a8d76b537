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

using test::uapi::arg;
using test::uapi::kFalling;
using test::uapi::kInput;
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

using test::uapi::kChip0;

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
        // CLOCK_REALTIME.
        UapiCase{"EdgesOnTheMonotonicClock",
                 {{"HAT_KEYS", "100:K4~100"}},
                 {kChip0, arg("req", {23, kInput | kPullUp | kRising | kFalling}, "D0") + " = D1",
                  "edge:D1 = falling 23 1/1 monotonic", "edge:D1 = rising 23 2/2 monotonic"}},
        // The kernel's software debounce: a change is an edge once the line has kept it for the
        // period; a 5 ms press of K4 under a 50 ms period is none. The line's info shows it.
        UapiCase{
            "DebouncedEdgesAsTheKernelsSoftwareDebounce",
            {{"HAT_KEYS", "100:K4~200 500:K4~5"}},
            {kChip0,
             arg("debounce", {23, kInput | kPullUp | kRising | kFalling, 50000}, "D0") + " = D1",
             "line:D0:23 = user=probe used|input|pull-up debounce=50000",
             "edge:D1 = falling 23 1/1 monotonic", "edge:D1 = rising 23 2/2 monotonic",
             "edge:D1:900 = none"}},
        UapiCase{"EdgesOnTheRealtimeClockWhenAsked",
                 {{"HAT_KEYS", "100:K4~100"}},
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
