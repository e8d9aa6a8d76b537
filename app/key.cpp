// The key pad and the key test.
#include "app/key.h"

#include <cstdio>

#include "gui/lcd_gui.h"
#include "lcd/lcd_1inch44.h"

const Key kKeys[kKeyCount] = {
    {"K1", {17, 0}, {90, 43, 110, 53}, "K1 Press\r"},
    {"K2", {18, 1}, {80, 58, 90, 78}, "K2 Press\r"},
    {"K3", {22, 3}, {110, 58, 120, 78}, "K3 Press\r"},
    {"K4", {23, 4}, {90, 83, 110, 93}, "K4 Press\r"},  // the bottom action key
    {"L", {21, 29}, {25, 5, 45, 15}, "L Press\r"},
    {"R", {20, 28}, {83, 5, 103, 15}, "R Press\r"},
    {"UP", {13, 23}, {20, 43, 40, 53}, "UP Press\r"},
    {"LEFT", {5, 21}, {5, 58, 15, 78}, "LEFT Press\r"},
    {"RIGHT", {19, 24}, {45, 58, 55, 78}, "RIGHT Press\r"},
    {"DOWN", {26, 25}, {20, 83, 40, 93}, "DOWN Press\r"},
    {"CENTER", {6, 22}, {20, 58, 40, 78}, "Center Press\r"},
};

namespace {

// The key lines are claimed in table order, except that DOWN comes before RIGHT.
constexpr int kClaimOrder[kKeyCount] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10};

constexpr unsigned kDebounceMs = 10;

void Fill_box(const Key& key, uint16_t color) {
    Gui_draw_rectangle(key.box[0], key.box[1], key.box[2], key.box[3], color, 1, FILL_FULL);
}

}  // namespace

void Key_Init() {
    Board_key_setup();
    std::puts("Key Init\r");
    for (int index : kClaimOrder) {
        Lgpio_set_pinmode(Board_line(kKeys[index].line), PIN_INPUT);
    }
}

static_assert(KEY_CENTER + 1 == kKeyCount, "one KeyIndex for each key of kKeys, in its order");

int Key_held(int index) {
    if (index < 0 || index >= kKeyCount) {
        return 0;
    }
    return Lgpio_read_pin(Board_line(kKeys[index].line)) == 0 ? 1 : 0;
}

void Key_Task() {
    Gui_Clear(WHITE);
    for (const Key& key : kKeys) {
        Fill_box(key, BLACK);
    }
    Display(&Image);
    int latched[kKeyCount] = {};
    // Each key's line number, looked up once: the loop below does little but read lines.
    int lines[kKeyCount];
    for (int i = 0; i < kKeyCount; ++i) {
        lines[i] = Board_line(kKeys[i].line);
    }
    std::puts("Key Task\r");

    // Keys are active low. A press must read 0 twice, 10 ms apart; a release counts on the first
    // read of 1. Every key is read exactly twice a pass.
    for (;;) {
        for (int i = 0; i < kKeyCount; ++i) {
            const Key& key = kKeys[i];
            const int line = lines[i];
            if (Lgpio_read_pin(line) == 0 && latched[i] == 0) {
                delay(kDebounceMs);
                if (Lgpio_read_pin(line) == 0) {
                    latched[i] = 1;
                    Fill_box(key, GREEN);
                    Display(&Image);
                    std::puts(key.message);
                }
            } else if (Lgpio_read_pin(line) == 1 && latched[i] == 1) {
                latched[i] = 0;
                Fill_box(key, BLACK);
                Display(&Image);
            }
        }
    }
}
