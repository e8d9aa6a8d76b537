// The GPIO calls of the stand-in's suite, as uapi_probe's arguments with the lines it prints:
// run through the stand-in (uapi_test.cpp) and in-process against the line core
// (line_core_test.cpp), the same cases on both paths.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace test::uapi {

// uAPI v2 line flags, as the probe takes them.
inline constexpr int kInput = 4, kOutput = 8, kRising = 16, kFalling = 32, kOpenDrain = 64,
                     kOpenSource = 128, kPullUp = 256, kRealtime = 2048;

inline std::string arg(const char* op, std::initializer_list<long long> numbers,
                       const char* first = "") {
    std::string out = std::string(op) + ":" + first;
    for (long long n : numbers) {
        out += (out.back() == ':' ? "" : ":") + std::to_string(n);
    }
    return out;
}

inline const std::string kChip0 = "open:/dev/gpiochip0 = D0";

inline const std::vector<ProbeCase> kGpioCases = {
    ProbeCase{"ThePi4sChips",
              {},
              {kChip0, "chip:D0 = gpiochip0 pinctrl-bcm2711 58", "open:/dev/gpiochip1 = D1",
               "chip:D1 = gpiochip1 raspberrypi-exp-gpio 8", "open:/dev/gpiochip2 = ENOENT"}},
    ProbeCase{"ThePi5sHeaderChipAndItsLink",
              {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "0"}},
              {"open:/dev/gpiochip4 = D0", "chip:D0 = gpiochip0 pinctrl-rp1 54"}},
    // A drive needs an output, one drive at most, and a direction for a bias.
    ProbeCase{"RefusesWhatTheKernelRefuses",
              {},
              {kChip0, arg("req", {17, kInput | kOpenDrain}, "D0") + " = EINVAL",
               arg("req", {17, kInput | kOpenSource}, "D0") + " = EINVAL",
               arg("req", {18, kOutput | kOpenDrain | kOpenSource}, "D0") + " = EINVAL",
               arg("req", {17, kInput | kOutput}, "D0") + " = EINVAL",
               arg("req", {17, kPullUp}, "D0") + " = EINVAL",
               arg("req", {17, kInput | kPullUp}, "D0") + " = D1",
               arg("req", {18, kOutput | kOpenDrain}, "D0") + " = D2"}},
    // The SPI controller holds its lines; an overlay, or another lgpio program, others.
    ProbeCase{"BusyLinesNameTheirHolder",
              {{"HAT_KERNEL_FAULTS", "line_busy:25:lg,line_busy:24"}},
              {kChip0, arg("req", {8, kOutput}, "D0") + " = EBUSY",
               "line:D0:8 = user=spi0 CS0 used|active-low|output",
               arg("req", {25, kOutput}, "D0") + " = EBUSY", "line:D0:25 = user=lg used|input",
               "line:D0:24 = user=overlay used|input"}},
    // The device tree gives line 42 to the kernel's status LED driver.
    ProbeCase{"TheStatusLedsLineIsTheKernels",
              {},
              {kChip0, "line:D0:42 = user=ACT used|output",
               arg("req", {42, kOutput}, "D0") + " = EBUSY"}},
    // A line held by a request of this program is busy to the next until released.
    ProbeCase{"AHeldLineIsBusyUntilReleased",
              {},
              {kChip0, arg("req", {16, kOutput}, "D0") + " = D1",
               arg("req", {16, kInput}, "D0") + " = EBUSY", "line:D0:16 = user=probe used|output",
               "close:D1 = 0", arg("req", {16, kInput}, "D0") + " = D2"}},
    // A held key reads 0 through its pull-up, a free one 1; an input without a pull floats low.
    ProbeCase{"KeysReadThroughTheirPulls",
              {{"HAT_KEYS", "0:K1+"}},
              {kChip0, arg("req", {17, kInput | kPullUp}, "D0") + " = D1", "get:D1 = 0",
               arg("req", {18, kInput | kPullUp}, "D0") + " = D2", "get:D2 = 1",
               arg("req", {22, kInput}, "D0") + " = D3", "get:D3 = 0", "set:D3:1 = EPERM"}},
    // Raspberry Pi OS leaves a released output driven; strict_gpiod makes it an input.
    ProbeCase{"AReleasedOutputStaysDriven",
              {},
              {kChip0, arg("req", {20, kOutput}, "D0") + " = D1", "set:D1:1 = 0", "close:D1 = 0",
               "line:D0:20 = user= output"}},
    ProbeCase{"AReleasedOutputIsAnInputWithStrictGpiod",
              {{"HAT_KERNEL_CMDLINE", "strict_gpiod"}},
              {kChip0, arg("req", {20, kOutput}, "D0") + " = D1", "set:D1:1 = 0", "close:D1 = 0",
               "line:D0:20 = user= input"}},
    // The pad keeps its bias after a release; an open-drain output at 1 releases the line to it.
    ProbeCase{"APadKeepsItsBiasAndOpenDrainReleasesToIt",
              {},
              {kChip0, arg("req", {16, kInput | kPullUp}, "D0") + " = D1", "close:D1 = 0",
               arg("req", {16, kInput}, "D0") + " = D2", "get:D2 = 1", "close:D2 = 0",
               arg("req", {16, kOutput | kOpenDrain, 0}, "D0") + " = D3", "get:D3 = 0",
               "set:D3:1 = 0", "get:D3 = 1"}},
    // A request's events count per request (seqno) and per line (line_seqno).
    ProbeCase{"EdgesCountPerRequestAndPerLine",
              {{"HAT_KEYS", "600:K1~50 800:K2~50"}},
              {kChip0, arg("reqs", {kInput | kPullUp | kRising | kFalling}, "D0:17,18") + " = D1",
               "events:D1:4 = 17 falling seqno 1 line 1; 17 rising seqno 2 "
               "line 2; 18 falling seqno 3 line 1; 18 rising seqno 4 line 2"}},
    // Falling edges only for the request, and by a flags attribute for line 18 alone (mask 2)
    // rising edges only: each line gets the edges its own flags ask for, and no others.
    ProbeCase{
        "EachLineGetsTheEdgesItsFlagsAskFor",
        {{"HAT_KEYS", "600:K1~50 800:K2~50"}},
        {kChip0,
         arg("reqs", {kInput | kPullUp | kFalling, kInput | kPullUp | kRising, 2}, "D0:17,18") +
             " = D1",
         "events:D1:2 = 17 falling seqno 1 line 1; 18 rising seqno 2 "
         "line 1"}},
    ProbeCase{"ChipsMissingOrNotPermitted",
              {{"HAT_KERNEL_FAULTS", "gpiochip_missing:1,gpiochip_denied:0"}},
              {"open:/dev/gpiochip1 = ENOENT", "open:/dev/gpiochip0 = EACCES"}},
    // The SPI driver requests its chip selects; MISO, MOSI and SCLK are muxed, free to
    // request. The lines the kernel holds for the board's devices are busy, with their
    // consumers.
    ProbeCase{"SpiDataPinsAreFreeAndTheKernelsLinesHeld",
              {},
              {kChip0, "line:D0:10 = user= input", arg("req", {10, kOutput}, "D0") + " = D1",
               arg("req", {8, kOutput}, "D0") + " = EBUSY", "line:D0:42 = user=ACT used|output",
               arg("req", {42, kOutput}, "D0") + " = EBUSY"}},
};

}  // namespace test::uapi
