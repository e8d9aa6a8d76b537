// The GPIO chips of the Raspberry Pi boards the virtual HAT models, as their kernels show them:
// number, label and line count of each, the header chip first, and the /dev/gpiochipN links.
// The lgpio calls and the kernel-device stand-in both read this one table.
//
// - pi4: chip 0 "pinctrl-bcm2711" (58 lines, as the kernel's pinctrl-bcm2711 driver has them;
//   the header's are 0..27), chip 1 "raspberrypi-exp-gpio" (8 lines).
// - pi5, as current Raspberry Pi OS kernels (from 6.6.45) number them: chip 0 "pinctrl-rp1"
//   (54 lines) the header chip, chips 10..13 the SoC's own GPIO ("gpio-brcmstb@107d508500",
//   "...508520", "...517c00", "...517c20"), and /dev/gpiochip4 a link to chip 0, which Raspberry
//   Pi OS makes for programs that still open chip 4. The first Pi 5 kernels' numbering is the
//   header chip on 4 (HAT_GPIOCHIP=4): the SoC's chips then on 0..3, no link.
// - A header chip on another number (HAT_GPIOCHIP) takes the number of any chip that had it.
// - Each chip's sysfs base (the number of its line 0 in /sys/class/gpio): the kernel gives them
//   from 512 in the order the chips probe, whatever their device numbers.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vhat {

enum class BoardKind { kPi4, kPi5 };

// A line the kernel holds on a real Pi of that board, for a device its device tree names (a
// status LED, a regulator, the Wi-Fi's power): busy to every request, shown with its consumer.
struct KernelHold {
    int offset;
    std::string_view consumer;
    bool output;
    bool active_low;
};

struct PiChip {
    int number;
    std::string_view label;
    int lines;
    bool header;  // carries the 40-pin header's lines, the board's
    int base;     // its line 0's number in the sysfs GPIO interface
    // The lines' names as the device tree gives them, from line 0 ("" or past the end: unnamed).
    std::span<const std::string_view> names;
    std::span<const KernelHold> holds;
};

// Line `offset`'s name on `chip`, "" where the device tree names none.
std::string_view line_name(const PiChip& chip, int offset);

// The pull a pad has after the SoC's reset (BCM2711's datasheet; RP1's for a Pi 5): on both,
// the header's GPIO 0..8 pulled up and 9..27 down. The board's own lines past the header follow
// the same datasheets.
enum class ResetPull { kNone, kDown, kUp };
ResetPull reset_pull(BoardKind board, int line);

struct PiChips {
    std::vector<PiChip> chips;  // the header chip first
    // /dev/gpiochip<from> is a link to /dev/gpiochip<to>.
    struct Link {
        int from;
        int to;
    };
    std::vector<Link> links;

    // The chip /dev/gpiochip<number> opens (through a link where there is one), or nullptr.
    const PiChip* find(int number) const;
    // The index in `chips` of what /dev/gpiochip<number> opens, or -1.
    int index(int number) const;
};

// The chips of `board`, the header chip on `header_number` when given.
PiChips pi_chips(BoardKind board, std::optional<int> header_number);

}  // namespace vhat
