/*
 * Finds the board key for a character or an arrow, or -1 for none, and supplies the legend's text.
 */
#include "virtual_hat/frontends/keymap.h"

#include <cctype>

namespace vhat {

int board_key_for_char(char c) {
    // The cast is needed because tolower() is undefined for negative values other than EOF.
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == '\n') {
        lower = '\r';
    }
    for (const KeyMapEntry& e : kKeyMap) {
        // Unused characters are 0 in the table, so without the first test a NUL would match K1.
        if (lower != 0 && (e.character == lower || e.other == lower)) {
            return e.key;
        }
    }
    return -1;
}

int board_key_for_arrow(ArrowKey arrow) {
    switch (arrow) {
        case ArrowKey::kUp:
            return kUp;
        case ArrowKey::kDown:
            return kDown;
        case ArrowKey::kLeft:
            return kLeft;
        case ArrowKey::kRight:
            return kRight;
    }
    return -1;
}

std::string key_map_text() {
    return "virtual-hat: keys: arrows = joystick UP/DOWN/LEFT/RIGHT, Return or Space = CENTER,\n"
           "virtual-hat: keys: 1 2 3 4 = K1 K2 K3 K4, Q = L, E = R\n";
}

}  // namespace vhat
