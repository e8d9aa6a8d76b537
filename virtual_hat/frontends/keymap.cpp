#include "virtual_hat/frontends/keymap.h"

#include <cctype>

namespace vhat {

namespace {

// Indexes into the board's key table.
enum : int { kK1, kK2, kK3, kK4, kL, kR, kUp, kDown, kLeft, kRight, kCenter };

}  // namespace

int board_key_for_char(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
        case '1':
            return kK1;
        case '2':
            return kK2;
        case '3':
            return kK3;
        case '4':
            return kK4;
        case 'q':
            return kL;
        case 'e':
            return kR;
        case ' ':
        case '\r':
        case '\n':
            return kCenter;
        default:
            return -1;
    }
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
