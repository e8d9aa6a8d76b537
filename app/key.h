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

// Claims the eleven key lines as inputs with pull-ups.
void Key_Init();

// Draws the key diagram and polls the keys for ever: a held key's box is green, and every
// accepted press prints the key's line. Never returns.
[[noreturn]] void Key_Task();
