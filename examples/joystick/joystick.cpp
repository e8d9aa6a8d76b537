// joystick: a square moved by the five-way joystick; CENTER changes its colour. The square moves
// while a direction is held, one step per frame sent; with no key held the program sleeps.
#include <cstdio>

#include "app/key.h"
#include "board/board_io.h"
#include "gui/lcd_gui.h"
#include "lcd/lcd_1inch44.h"

namespace {

constexpr int kSide = 12;         // the square's side, in pixels
constexpr int kStep = 2;          // pixels moved per frame
constexpr unsigned kIdleMs = 33;  // about one frame's transfer time: 32768 bytes at 8 MHz
constexpr uint16_t kColours[] = {RED, BLUE, GREEN, BLACK};

int x = (LCD_WIDTH - kSide) / 2;  // the square's top-left pixel, 0-based
int y = (LCD_HEIGHT - kSide) / 2;
int colour = 0;

int Clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

void Draw() {
    Gui_Clear(WHITE);
    // Shapes take 1-based corners: pixel (x, y) is corner (x + 1, y + 1).
    Gui_draw_rectangle(x + 1, y + 1, x + kSide, y + kSide, kColours[colour], 1, FILL_FULL);
    Display(&Image);  // takes a frame's transfer time: this paces the moving square
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Image_Init(LCD_WIDTH, LCD_HEIGHT, 0, 0);
    Lgpio_export();
    Key_Init();
    Lcd_Init();
    Draw();

    bool center_was_held = false;
    for (;;) {
        const int dx = Key_held(KEY_RIGHT) - Key_held(KEY_LEFT);
        const int dy = Key_held(KEY_DOWN) - Key_held(KEY_UP);
        const bool center = Key_held(KEY_CENTER);
        const bool recolour = center && !center_was_held;  // once per press
        center_was_held = center;
        if (recolour) {
            colour = (colour + 1) % 4;
        }
        const int new_x = Clamp(x + dx * kStep, 0, LCD_WIDTH - kSide);
        const int new_y = Clamp(y + dy * kStep, 0, LCD_HEIGHT - kSide);
        if (new_x != x || new_y != y || recolour) {
            x = new_x;
            y = new_y;
            Draw();
            std::printf("at %d,%d\n", x, y);
        } else {
            delay(kIdleMs);  // nothing to draw: sleep, leaving the core free
        }
    }
}
