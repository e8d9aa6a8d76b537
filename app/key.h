// The key pad: the eleven keys and the endless key test.
#pragma once

#include <cstdint>

#include "board/board_io.h"

struct Key {
    const char* name;     // as on the board
    BoardLine line;       // BCM line and wiringPi pin
    uint16_t box[4];      // x1, y1, x2, y2 of the key's box in the diagram (shape coordinates)
    const char* message;  // printed when a press is accepted
};

inline constexpr int kKeyCount = 11;

// In the order in which the key test draws and polls them.
extern const Key kKeys[kKeyCount];

// Indices into kKeys, for a program that reads one key (Key_held(KEY_K1)).
enum KeyIndex {
    KEY_K1,
    KEY_K2,
    KEY_K3,
    KEY_K4,
    KEY_L,
    KEY_R,
    KEY_UP,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_DOWN,
    KEY_CENTER,
};

// Claims the eleven key lines as inputs with pull-ups.
void Key_Init();

// 1 while the key kKeys[index] is held (its line reads low), else 0; one read of the line, no
// debouncing; 0 for an index outside kKeys. After Key_Init.
int Key_held(int index);

// Draws the key diagram and polls the keys for ever: a held key's box is green, and every
// accepted press prints the key's line. Never returns.
[[noreturn]] void Key_Task();
