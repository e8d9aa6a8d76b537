// The keyboard's map onto the board's keys, the same in the window and the terminal view.
//
//   UP, DOWN, LEFT, RIGHT  the arrow keys
//   CENTER                 Return (Enter) or Space
//   K1, K2, K3, K4         1, 2, 3, 4
//   L, R                   Q, E
#pragma once

#include <string>

namespace vhat {

enum class ArrowKey { kUp, kDown, kLeft, kRight };

// The board key (index into the board's key table: K1, K2, K3, K4, L, R, UP, DOWN, LEFT, RIGHT,
// CENTER) for a printable key or Return (case-insensitive), or -1.
int board_key_for_char(char c);
int board_key_for_arrow(ArrowKey arrow);

// A tap is held at least this long on the board, so that it passes the demo's 10 ms debounce.
inline constexpr int kMinTapMs = 100;

// The key map as printed on standard error when a live view starts (several lines, each ending
// in a newline).
std::string key_map_text();

}  // namespace vhat
