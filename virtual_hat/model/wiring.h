// How the board is wired to the header: the line (BCM number) of each key and of each panel
// input. Only the header chip's lines reach the board.
#pragma once

#include <array>
#include <cstddef>

namespace vhat {

inline constexpr int kHeaderLines = 54;

// The board's eleven keys. A key's number is how the whole virtual HAT names it: the key script,
// the trace, the front-ends' set_key() and key_down(), the pictures and the key map.
enum BoardKey : int { kK1, kK2, kK3, kK4, kL, kR, kUp, kDown, kLeft, kRight, kCenter };
inline constexpr int kBoardKeys = 11;

struct KeyInfo {
    BoardKey key;
    const char* name;  // as in the key script and the trace
    int bcm;
};

// The keys in the order of BoardKey, with their names and header lines.
inline constexpr std::array<KeyInfo, kBoardKeys> kKeyLines = {{{kK1, "K1", 17},
                                                               {kK2, "K2", 18},
                                                               {kK3, "K3", 22},
                                                               {kK4, "K4", 23},
                                                               {kL, "L", 21},
                                                               {kR, "R", 20},
                                                               {kUp, "UP", 13},
                                                               {kDown, "DOWN", 26},
                                                               {kLeft, "LEFT", 5},
                                                               {kRight, "RIGHT", 19},
                                                               {kCenter, "CENTER", 6}}};
static_assert([] {
    for (int i = 0; i < kBoardKeys; ++i) {
        if (kKeyLines[static_cast<std::size_t>(i)].key != i) {
            return false;
        }
    }
    return true;
}());

inline constexpr int kResetLine = 27;
inline constexpr int kDcLine = 25;
inline constexpr int kBacklightLine = 24;
inline constexpr int kChipSelectLine = 8;              // CE0
inline constexpr int kSpiLines[] = {7, 8, 9, 10, 11};  // CE1, CE0, MISO, MOSI, SCLK
// The SPI driver requests its chip selects as GPIO lines; its data and clock pins are muxed to
// the SPI function, not requested, so a program can take them (and the panel loses them).
inline constexpr int kSpiChipSelects[] = {7, 8};
inline constexpr int kSpiMisoLine = 9;
inline constexpr int kSpiMosiLine = 10;
inline constexpr int kSpiClockLine = 11;

}  // namespace vhat
