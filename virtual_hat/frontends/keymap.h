// The keyboard's map onto the board's keys, the same in every live view: one table, from which
// the views read the keys, the window draws its key caps and the legend is written.
//
//   UP, DOWN, LEFT, RIGHT  the arrow keys
//   CENTER                 Return (Enter) or Space
//   K1, K2, K3, K4         1, 2, 3, 4
//   L, R                   Q, E
#pragma once

#include <array>
#include <string>

#include "virtual_hat/model/wiring.h"

namespace vhat {

enum class ArrowKey { kUp, kDown, kLeft, kRight };

// One board key's keyboard keys.
struct KeyMapEntry {
    BoardKey key;
    const char* keyboard;  // its keyboard key as a person reads it: "1", "Q", "Up", "Enter"
    char character;        // what a terminal sends for it (lower case), or 0 for an arrow
    char other;            // a second character for it (Space for CENTER), or 0
};

// In the order of BoardKey.
inline constexpr std::array<KeyMapEntry, kBoardKeys> kKeyMap = {{
    {kK1, "1", '1', 0},
    {kK2, "2", '2', 0},
    {kK3, "3", '3', 0},
    {kK4, "4", '4', 0},
    {kL, "Q", 'q', 0},
    {kR, "E", 'e', 0},
    {kUp, "Up", 0, 0},
    {kDown, "Down", 0, 0},
    {kLeft, "Left", 0, 0},
    {kRight, "Right", 0, 0},
    {kCenter, "Enter", '\r', ' '},
}};
static_assert([] {
    for (int i = 0; i < kBoardKeys; ++i) {
        if (kKeyMap[static_cast<std::size_t>(i)].key != i) {
            return false;
        }
    }
    return true;
}());

// The board key for a printable key or Return (case-insensitive; "\n" counts as Return), or -1.
int board_key_for_char(char c);
int board_key_for_arrow(ArrowKey arrow);

// The key map as printed on standard error when a live view starts (several lines, each ending
// in a newline).
std::string key_map_text();

}  // namespace vhat
