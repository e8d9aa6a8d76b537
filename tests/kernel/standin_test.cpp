// The kernel-device stand-in as the real liblgpio sees it: single library calls (through
// lgpio_probe) on the devices, the lines and the board behind them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kernel/kernel.h"
#include "tests/support/cannot_run.h"
#include "tests/support/case_name.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/probe.h"

namespace {

const std::string kProbe = HAT_LGPIO_PROBE;

using test::ProbeCase;

class Standin : public testing::TestWithParam<ProbeCase> {};

TEST_P(Standin, AnswersTheLibraryAsTheKernelWould) {
    const ProbeCase& c = GetParam();
    const test::ProbeRun r = test::run_probe(kProbe, kernel::kStandin, c);
    ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
    EXPECT_EQ(r.lines, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , Standin,
    testing::Values(
        // With SPI enabled its controller holds lines 7..11, the chip selects by name.
        // The SPI driver's chip selects are held; its data and clock pins are muxed, free.
        ProbeCase{"SpiChipSelectsAreHeldByTheKernel",
                  {},
                  {"open:0 = 0", "out:0:8:0 = -79 errno EBUSY",
                   "info:0:8 = 0 user=spi0 CS0 used|output|active-low", "in:0:9:0 = 0",
                   "label:0 = 0 pinctrl-bcm2711 58"}},
        ProbeCase{"SpiDisabledLeavesItsLinesFree",
                  {{"HAT_KERNEL_FAULTS", "spidev_missing"}},
                  {"spi:0:0 = -28 errno ENOENT", "open:0 = 0", "out:0:8:0 = 0",
                   "info:0:8 = 0 user=lg used|output"}},
        ProbeCase{"ALineAnOverlayHoldsNamesIt",
                  {{"HAT_KERNEL_FAULTS", "line_busy:24"}},
                  {"open:0 = 0", "out:0:24:0 = -79 errno EBUSY",
                   "info:0:24 = 0 user=overlay used|input"}},
        ProbeCase{
            "ALineAnotherLgpioProgramHoldsNamesIt",
            {{"HAT_KERNEL_FAULTS", "line_busy:25:lg"}},
            {"open:0 = 0", "out:0:25:0 = -79 errno EBUSY", "info:0:25 = 0 user=lg used|input"}},
        // The kernel's checks of a request: a drive (open drain 8, open source 16) needs an
        // output, and an output has one drive at most.
        ProbeCase{"RefusesARequestTheKernelRefuses",
                  {},
                  {"open:0 = 0", "in:0:17:8 = -85 errno EINVAL", "in:0:17:16 = -85 errno EINVAL",
                   "out:0:18:24 = -85 errno EINVAL", "in:0:17:0 = 0", "out:0:18:8 = 0"}},
        // spidev's buffer is 4096 bytes: a transfer of that many goes, one more is refused.
        ProbeCase{"SpiTakes4096BytesAndRefuses4097",
                  {},
                  {"spi:0:0 = 0", "spiw:0:4096 = 4096", "spiw:0:4097 = -48 errno EMSGSIZE",
                   "spiw:0:1 = 1"}},
        // Raspberry Pi OS kernels leave a released output driven; with strict_gpiod on the
        // command line, as upstream, it becomes an input.
        ProbeCase{"AReleasedOutputStaysDriven",
                  {},
                  {"open:0 = 0", "out:0:20:0 = 0", "write:0:20:1 = 0", "free:0:20 = 0",
                   "info:0:20 = 0 user= output"}},
        ProbeCase{"AReleasedOutputIsAnInputWithStrictGpiod",
                  {{"HAT_KERNEL_CMDLINE", "strict_gpiod"}},
                  {"open:0 = 0", "out:0:20:0 = 0", "write:0:20:1 = 0", "free:0:20 = 0",
                   "info:0:20 = 0 user= input"}},
        // lgTxPwm claims a free line itself, as an open-drain output; a claim after it changes
        // nothing.
        ProbeCase{"PwmOnAFreeLineClaimsItOpenDrain",
                  {},
                  {"open:0 = 0", "pwm:0:24 = 9", "info:0:24 = 0 user=lg used|output|open-drain",
                   "out:0:24:0 = 0", "info:0:24 = 0 user=lg used|output|open-drain"}},
        // K1 held: low through its pull-up; K2 free: high; K3 without a pull floats low; K4's
        // line read active low.
        ProbeCase{
            "KeysReadThroughThePullsOfTheirRequests",
            {{"HAT_KEYS", "0:K1+"}},
            {"open:0 = 0", "in:0:17:32 = 0", "read:0:17 = 0", "in:0:18:32 = 0", "read:0:18 = 1",
             "in:0:22:0 = 0", "read:0:22 = 0", "in:0:23:36 = 0", "read:0:23 = 0"}},
        // Edge events: lgpio's alert thread sees K1's press and release at the script's times
        // on the HAT's clock.
        ProbeCase{"AlertsAreTheScriptedKeysEdges",
                  {{"HAT_KEYS", "600:K1~200"}},
                  {"open:0 = 0", "alert:0:17:2000 = 0 0@+0 1@+200000000"}},
        ProbeCase{"AnOpenDrainOutputReleasesTheLineToItsPull",
                  {},
                  {"open:0 = 0", "out:0:18:40 = 0", "write:0:18:1 = 0", "read:0:18 = 1",
                   "write:0:18:0 = 0", "read:0:18 = 0"}},
        // A read claims a free line with no bias; a claim the same way keeps it; freeing it
        // gives it back to the kernel, from which another claim takes it.
        ProbeCase{"AReadClaimsAsIsAndAFreeReleases",
                  {},
                  {"open:0 = 0", "read:0:17 = 0", "info:0:17 = 0 user=lg used|input",
                   "in:0:17:32 = 0", "read:0:17 = 0", "free:0:17 = 0", "info:0:17 = 0 user= input",
                   "out:0:17:0 = 0", "write:0:17:1 = 0", "read:0:17 = 1"}},
        // errno after the failed open says which: missing or not permitted.
        ProbeCase{"MissingDevicesGiveEnoent",
                  {},
                  {"open:3 = -78 errno ENOENT", "spi:0:2 = -28 errno ENOENT", "spi:0:0 = 0"}},
        ProbeCase{"DevicesNotPermittedGiveEacces",
                  {{"HAT_KERNEL_FAULTS", "gpiochip_denied,spidev_denied"}},
                  {"open:0 = -78 errno EACCES", "spi:0:0 = -28 errno EACCES"}},
        ProbeCase{"OneChipNotPermitted",
                  {{"HAT_KERNEL_FAULTS", "gpiochip_denied:1"}},
                  {"open:1 = -78 errno EACCES", "open:0 = 0"}},
        // The first Pi 5 kernels: the SoC's GPIO on 0..3, the header on 4.
        ProbeCase{"Pi5FirstKernels",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                  {"open:0 = 0", "label:0 = 0 gpio-brcmstb@107d508500 32", "open:4 = 1",
                   "label:1 = 0 pinctrl-rp1 54", "open:10 = -78 errno ENOENT"}},
        // Current ones (the default): the header on 0, /dev/gpiochip4 a link to it (one chip: a
        // line claimed through one is busy through the other), the SoC's on 10..13.
        ProbeCase{"Pi5HeaderOnChip0WithALinkFromChip4",
                  {{"HAT_BOARD", "pi5"}},
                  {"open:4 = 0", "label:0 = 0 pinctrl-rp1 54", "open:0 = 1",
                   "label:1 = 0 pinctrl-rp1 54", "out:0:17:0 = 0", "out:1:17:0 = -79 errno EBUSY",
                   "open:10 = 2", "label:2 = 0 gpio-brcmstb@107d508500 32"}}),
    test::Named([](const ProbeCase& c) { return std::string(c.name); }));

}  // namespace

namespace {

// The stand-in's own code under the address and undefined-behaviour sanitizers: the demo through
// its start-up and a held key, a board that cannot be reached, and the probe's refusals.
TEST(StandinSanitized, RunsCleanUnderTheSanitizers) {
    if (kernel::kSanitizedStandin.empty()) {
        TEST_CANNOT_RUN("no stand-in built with the sanitizers (GCC's libasan and libubsan)");
    }
    const std::map<std::string, std::string> sanitized = {
        {"LD_PRELOAD", kernel::kSanitizerRuntimes + " " + kernel::kSanitizedStandin},
        // The shell and cat of the board detection get the runtimes too; their leaks are not
        // this test's matter.
        {"ASAN_OPTIONS", "detect_leaks=0"}};
    const auto clean = [](const test::RunResult& r) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    };
    std::map<std::string, std::string> env = sanitized;
    // K3 held until well after the key test starts (about 5.5 s, later on a busy machine).
    env["HAT_KEYS"] = "0:K3+ 9000:K3-";
    const kernel::RealRun demo = kernel::run_real(10500, kernel::kPi4Cpuinfo, env);
    clean(demo.result);
    EXPECT_EQ(demo.frames.size(), 5u);  // the scenes, the key diagram, K3 pressed and released

    env = sanitized;
    env["HAT_KERNEL_FAULTS"] = "spidev_denied,line_busy:25,gpiochip_denied:1";
    clean(kernel::run_real(1000, kernel::kPi4Cpuinfo, env).result);

    env = sanitized;
    env["HAT_BOARD"] = "pi5";
    env["HAT_GPIOCHIP"] = "0";
    const test::RunResult probe =
        test::run(kProbe, env, "/", 30,
                  {"open:4", "label:0", "out:0:8:0", "info:0:8", "pwm:0:24", "in:0:24:0",
                   "read:0:17", "write:0:17:1", "free:0:17", "spi:0:0", "spi:0:3", "open:7"});
    clean(probe);
    EXPECT_NE(probe.out.find("spi:0:3 = -28 errno ENOENT"), std::string::npos) << probe.out;
}

// What the stand-in brings into the program it is preloaded into: no library of the outputs
// unless one is asked for; a capture brings the PNG module and libpng, and nothing else.
TEST(StandinLibraries, AreThoseOfTheOutputsAskedFor) {
    for (const bool capture : {false, true}) {
        std::map<std::string, std::string> env;
        const std::string log = test::report_libraries(env);
        if (capture) {
            env["HAT_CAPTURE"] = test::make_temp_dir("standin-libraries") + "/shots";
        }
        const test::ProbeRun r =
            test::run_probe(kProbe, kernel::kStandin, {"", env, {"open:0 = 0"}});
        ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
        EXPECT_EQ(r.lines, std::vector<std::string>{"open:0 = 0"});
        const std::set<std::string> libraries = test::reported_libraries(log);
        for (const char* stem : {"libvhat_png.so", "libpng", "libz."}) {
            EXPECT_EQ(test::has_library(libraries, stem), capture)
                << stem << " capture " << capture;
        }
        for (const char* stem :
             {"libvhat_record", "libvhat_window", "libwebp", "libgif", "libSDL2"}) {
            EXPECT_FALSE(test::has_library(libraries, stem)) << stem;
        }
    }
}

}  // namespace
