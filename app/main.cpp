// The demo: start-up, the drawing scene, the picture scene (./fruits24.bmp, see app/picture.h),
// then the key test for ever.
#include <cstdio>

#include "app/key.h"
#include "app/picture.h"
#include "board/board_io.h"
#include "gui/lcd_gui.h"
#include "lcd/lcd_1inch44.h"

namespace {

constexpr const char* kFirstLine = "abc3210!";
constexpr const char* kSecondLine = "VORLANDIX!";
// The banner, four characters in GB2312 (not UTF-8): two bytes each, then the terminating NUL.
constexpr char kBanner[] = "\xCA\xBE\xC0\xFD\xCE\xC4\xD7\xD6";
constexpr unsigned kDrawingSceneMs = 3000;
constexpr unsigned kPictureSceneMs = 2000;

void Drawing_scene() {
    Gui_Clear(WHITE);
    Gui_draw_point(30, 18, RED, 6);
    Gui_draw_line(10, 15, 95, 15, BLUE, 1, LINE_SOLID);
    Gui_draw_line(5, 10, 5, 118, RED, 2, LINE_SOLID);
    Gui_draw_rectangle(105, 40, 125, 50, BLUE, 1, FILL_EMPTY);
    Gui_draw_circle(110, 20, 10, RED, 1, FILL_EMPTY);
    Gui_draw_circle(110, 20, 5, YELLOW, 1, FILL_FULL);
    Gui_draw_str(10, 30, kFirstLine, &Font16, BLACK, WHITE);
    Gui_draw_str(10, 60, kSecondLine, &Font16, GREEN, WHITE);
    Gui_draw_str_cn(10, 80, kBanner, &CN_Font24, GREEN, WHITE);
    Display(&Image);
    delay(kDrawingSceneMs);
}

void Picture_scene() {
    Gui_Clear(WHITE);
    Gui_show_bmp(Picture_path());
    Display(&Image);
    delay(kPictureSceneMs);
}

}  // namespace

int main() {
    // Line-buffered even into a pipe: the process only ever ends by a signal, which would
    // discard a full buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Image_Init(LCD_WIDTH, LCD_HEIGHT, 0, 0);
    Lgpio_export();
    Key_Init();
    Lcd_Init();
    Drawing_scene();
    Picture_scene();
    Key_Task();
}
