// hello: a greeting on the panel; while K1 is held, a line under it and the text in red.
#include <cstdio>

#include "app/key.h"
#include "board/board_io.h"
#include "gui/lcd_gui.h"
#include "lcd/lcd_1inch44.h"

namespace {

// Draws the whole screen for K1 held or not, then sends it to the panel.
void Draw(bool held) {
    const uint16_t ink = held ? RED : BLACK;
    Gui_Clear(WHITE);
    Gui_draw_str(10, 20, "Hello,", &Font24, ink, WHITE);  // text: 0-based, top-left corner
    Gui_draw_str(10, 50, "HAT!", &Font24, ink, WHITE);
    Gui_draw_str(10, 100, held ? "K1 held" : "press K1", &Font16, BLUE, WHITE);
    if (held) {
        Gui_draw_line(10, 80, 118, 80, RED, 2, LINE_SOLID);  // shapes: 1-based
    }
    Display(&Image);  // nothing reaches the panel before this
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The five calls to start: the frame buffer, the GPIO chip, the keys, the panel, and the first
    // picture sent with Display.
    Image_Init(LCD_WIDTH, LCD_HEIGHT, 0, 0);
    Lgpio_export();
    Key_Init();
    Lcd_Init();
    Draw(false);

    bool was_held = false;
    for (;;) {
        const bool held = Key_held(KEY_K1);
        if (held != was_held) {
            Draw(held);
            std::puts(held ? "K1 down" : "K1 up");
            was_held = held;
        }
        delay(20);  // look at the key 50 times a second and sleep in between
    }
}
