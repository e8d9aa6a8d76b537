// The GPIO chips of the Raspberry Pi boards the virtual HAT models, as their kernels show them:
// number, label and line count of each, the header chip first, and the /dev/gpiochipN links.
// The lgpio calls and the kernel-device stand-in both read this one table.
//
// - pi4: chip 0 "pinctrl-bcm2711" (58 lines, as the kernel's pinctrl-bcm2711 driver has them;
//   the header's are 0..27), chip 1 "raspberrypi-exp-gpio" (8 lines).
// - pi5, as kernels before 6.6.45 number them: chips 0..3 the SoC's own GPIO
//   ("gpio-brcmstb@107d508500", "...508520", "...517c00", "...517c20"), chip 4 "pinctrl-rp1"
//   (54 lines) the header chip.
// - A header chip moved to another number (HAT_GPIOCHIP) takes the number of any chip that had
//   it. On a pi5 the SoC's chips then sit on 10..13, as later kernels number them, and with the
//   header chip on 0 (Raspberry Pi OS kernels from 6.6.45) /dev/gpiochip4 is a link to it, which
//   Raspberry Pi OS makes for programs that still open chip 4.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vhat {

enum class BoardKind { kPi4, kPi5 };

struct PiChip {
    int number;
    std::string_view label;
    int lines;
    bool header;  // carries the 40-pin header's lines, the board's
};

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
