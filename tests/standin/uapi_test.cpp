// The kernel-device stand-in as the kernel's interfaces show it, without a library between:
// the uAPI v2 calls and spidev messages of uapi_probe, in every build that has the stand-in (the
// kernel suite asks the same through the real liblgpio where it is built).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "standin_paths.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/probe.h"
#include "tests/support/run.h"

namespace {

const std::string kStandin = HAT_KERNEL_STANDIN;
const std::string kProbe = HAT_UAPI_PROBE;

// uAPI v2 line flags, as the probe takes them.
constexpr int kInput = 4, kOutput = 8, kRising = 16, kFalling = 32, kOpenDrain = 64,
              kOpenSource = 128, kPullUp = 256, kRealtime = 2048;

std::string arg(const char* op, std::initializer_list<long long> numbers, const char* first = "") {
    std::string out = std::string(op) + ":" + first;
    for (long long n : numbers) {
        out += (out.back() == ':' ? "" : ":") + std::to_string(n);
    }
    return out;
}

using UapiCase = test::ProbeCase;

class StandinUapi : public testing::TestWithParam<UapiCase> {};

TEST_P(StandinUapi, AnswersAsTheKernelWould) {
    const UapiCase& c = GetParam();
    const test::ProbeRun r = test::run_probe(kProbe, kStandin, c);
    ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
    EXPECT_EQ(r.lines, c.expected);
}

const std::string kChip0 = "open:/dev/gpiochip0 = D0";

INSTANTIATE_TEST_SUITE_P(
    , StandinUapi,
    testing::Values(
        UapiCase{"ThePi4sChips",
                 {},
                 {kChip0, "chip:D0 = gpiochip0 pinctrl-bcm2711 58", "open:/dev/gpiochip1 = D1",
                  "chip:D1 = gpiochip1 raspberrypi-exp-gpio 8", "open:/dev/gpiochip2 = ENOENT"}},
        UapiCase{"ThePi5sHeaderChipAndItsLink",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "0"}},
                 {"open:/dev/gpiochip4 = D0", "chip:D0 = gpiochip0 pinctrl-rp1 54"}},
        // A drive needs an output, one drive at most, and a direction for a bias.
        UapiCase{"RefusesWhatTheKernelRefuses",
                 {},
                 {kChip0, arg("req", {17, kInput | kOpenDrain}, "D0") + " = EINVAL",
                  arg("req", {17, kInput | kOpenSource}, "D0") + " = EINVAL",
                  arg("req", {18, kOutput | kOpenDrain | kOpenSource}, "D0") + " = EINVAL",
                  arg("req", {17, kInput | kOutput}, "D0") + " = EINVAL",
                  arg("req", {17, kPullUp}, "D0") + " = EINVAL",
                  arg("req", {17, kInput | kPullUp}, "D0") + " = D1",
                  arg("req", {18, kOutput | kOpenDrain}, "D0") + " = D2"}},
        // The SPI controller holds its lines; an overlay, or another lgpio program, others.
        UapiCase{"BusyLinesNameTheirHolder",
                 {{"HAT_KERNEL_FAULTS", "line_busy:25:lg,line_busy:24"}},
                 {kChip0, arg("req", {8, kOutput}, "D0") + " = EBUSY",
                  "line:D0:8 = user=spi0 CS0 used|active-low|output",
                  arg("req", {25, kOutput}, "D0") + " = EBUSY", "line:D0:25 = user=lg used|input",
                  "line:D0:24 = user=overlay used|input"}},
        // A held key reads 0 through its pull-up, a free one 1; an input without a pull floats
        // low.
        UapiCase{"KeysReadThroughTheirPulls",
                 {{"HAT_KEYS", "0:K1+"}},
                 {kChip0, arg("req", {17, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 0",
                  arg("req", {18, kInput | kPullUp}, "D0") + " = D2", "get:D2 = 1",
                  arg("req", {22, kInput}, "D0") + " = D3", "get:D3 = 0", "set:D3:1 = EPERM"}},
        // Raspberry Pi OS leaves a released output driven; strict_gpiod makes it an input.
        UapiCase{"AReleasedOutputStaysDriven",
                 {},
                 {kChip0, arg("req", {20, kOutput}, "D0") + " = D1", "set:D1:1 = 0", "close:D1 = 0",
                  "line:D0:20 = user= output"}},
        UapiCase{"AReleasedOutputIsAnInputWithStrictGpiod",
                 {{"HAT_KERNEL_CMDLINE", "strict_gpiod"}},
                 {kChip0, arg("req", {20, kOutput}, "D0") + " = D1", "set:D1:1 = 0", "close:D1 = 0",
                  "line:D0:20 = user= input"}},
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
        UapiCase{"EdgesOnTheRealtimeClockWhenAsked",
                 {{"HAT_KEYS", "100:K4~100"}},
                 {kChip0, arg("req", {23, kInput | kPullUp | kFalling | kRealtime}, "D0") + " = D1",
                  "edge:D1 = falling 23 1/1 realtime"}},
        UapiCase{"DevicesMissingOrNotPermitted",
                 {{"HAT_KERNEL_FAULTS", "spidev_missing,gpiochip_denied:1"}},
                 {"open:/dev/spidev0.0 = ENOENT", "open:/dev/gpiochip1 = EACCES", kChip0,
                  arg("req", {8, kOutput}, "D0") + " = D1"}}),
    test::Named([](const UapiCase& c) { return std::string(c.name); }));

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
