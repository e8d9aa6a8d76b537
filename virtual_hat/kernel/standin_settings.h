// Settings of the kernel-device stand-in, read from the environment as the virtual HAT's are.
//
// The stand-in takes the virtual HAT's settings that apply to a run on the real library
// (HAT_BOARD, HAT_GPIOCHIP, HAT_KEYS, HAT_CAPTURE, HAT_STOP_AT, HAT_CLOCK=real, and the machine's
// outputs HAT_TRACE, HAT_TRACE_EVENTS, HAT_DISPLAY, HAT_ZOOM, HAT_RECORD) with the same syntax and
// messages, plus three of its own:
//
// - HAT_KERNEL_FAULTS: comma-separated items, spaces around an item allowed:
//     spidev_missing       SPI is not enabled: no /dev/spidevB.C (open gives ENOENT), and the
//                          SPI lines 7..11 are free GPIO lines
//     spidev_denied        /dev/spidevB.C exist but the user may not open them (EACCES)
//     gpiochip_missing     no /dev/gpiochipN at all (ENOENT); gpiochip_missing:N only chip N
//     gpiochip_denied      every /dev/gpiochipN gives EACCES; gpiochip_denied:N only chip N
//     line_busy:N          header line N (0..53) is held by another consumer, "overlay";
//                          line_busy:N:CONSUMER by one of that name (line_busy:25:lg: another
//                          lgpio program)
// - HAT_KERNEL_LOG: a file that gets a line for each open, close and ioctl on the devices
//   (see standin_log.h). Checked as the virtual HAT checks its outputs (a FIFO, a device, a link,
//   standard output or error, the program, the demo's picture or a capture's file is refused,
//   status 2); a write that fails ends the run with status 3 and the line.
// - HAT_KERNEL_CMDLINE: words of the kernel's command line that change what it does, separated
//   by commas:
//     strict_gpiod         a released output stops being driven (it becomes an input), as
//                          upstream kernels do. Without it the Raspberry Pi OS kernel's rule
//                          holds: a released output stays driven at its level.
//     spidev.bufsiz=N      the spidev module's buffer, N bytes (1..16777216; default 4096): the
//                          longest transfer (a message's bytes in all), and what
//                          /sys/module/spidev/parameters/bufsiz reads
//
// Every other HAT_ variable is refused: the virtual HAT's faults do not exist here (the kernel's
// are the ones above), and a setting that silently did nothing would run a different scenario.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "virtual_hat/core/settings.h"
#include "virtual_hat/model/wiring.h"

namespace vhat::kernel {

// Chips a fault applies to: all of them, or the numbers listed.
struct ChipSet {
    bool all = false;
    std::set<int> numbers;
    bool contains(int number) const { return all || numbers.count(number) != 0; }
    bool empty() const { return !all && numbers.empty(); }
};

struct KernelFaults {
    bool spidev_missing = false;
    bool spidev_denied = false;
    ChipSet gpiochip_missing;
    ChipSet gpiochip_denied;
    std::bitset<kHeaderLines> line_busy;
    std::map<int, std::string> busy_consumer;  // who holds each line_busy line
};

inline constexpr uint32_t kDefaultSpidevBufsiz = 4096;
inline constexpr uint32_t kMaxSpidevBufsiz = 16u << 20;

struct StandinSettings {
    BoardKind board = BoardKind::kPi4;
    std::optional<int> gpiochip;
    std::optional<uint64_t> stop_at_us;
    // What the machine starts from: the key script and the outputs (HAT_KEYS, HAT_CAPTURE,
    // HAT_TRACE, HAT_TRACE_EVENTS, HAT_DISPLAY, HAT_ZOOM, HAT_RECORD; the rest stay unset).
    Settings machine;
    std::string log_path;
    KernelFaults faults;
    bool strict_gpiod = false;
    uint32_t spidev_bufsiz = kDefaultSpidevBufsiz;
};

// Parses the settings (names as the environment variables). Returns "" or the message, which
// starts with the variable's name.
std::string parse_standin_settings(const std::map<std::string, std::string>& values,
                                   StandinSettings& out);

}  // namespace vhat::kernel
