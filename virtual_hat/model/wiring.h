// How the board is wired to the header: the line (BCM number) of each key and of each panel
// input. Only the header chip's lines reach the board.
#pragma once

#include <array>

namespace vhat {

inline constexpr int kHeaderLines = 54;

struct KeyInfo {
    const char* name;
    int bcm;
};

// The board's keys; a key's index into this table is how the rest of the virtual HAT names it.
inline constexpr std::array<KeyInfo, 11> kKeyLines = {{{"K1", 17},
                                                       {"K2", 18},
                                                       {"K3", 22},
                                                       {"K4", 23},
                                                       {"L", 21},
                                                       {"R", 20},
                                                       {"UP", 13},
                                                       {"DOWN", 26},
                                                       {"LEFT", 5},
                                                       {"RIGHT", 19},
                                                       {"CENTER", 6}}};

inline constexpr int kResetLine = 27;
inline constexpr int kDcLine = 25;
inline constexpr int kBacklightLine = 24;
inline constexpr int kChipSelectLine = 8;              // CE0
inline constexpr int kSpiLines[] = {7, 8, 9, 10, 11};  // CE1, CE0, MISO, MOSI, SCLK

}  // namespace vhat
