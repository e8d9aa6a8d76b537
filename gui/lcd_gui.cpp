// The graphics library: frame buffer, pixels, shapes, text and BMP pictures.
#include "gui/lcd_gui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Image_t Image;

// ============================================================================================
// Frame buffer and pixels
// ============================================================================================

void Image_Init(uint16_t, uint16_t, uint16_t, uint16_t) {}
void Gui_set_pix(uint16_t, uint16_t, uint16_t) {}
void Gui_draw_point(uint16_t, uint16_t, uint16_t, uint16_t) {}
void Gui_Clear(uint16_t) {}

// ============================================================================================
// Lines, rectangles and circles
// ============================================================================================

void Gui_line(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}
void Gui_draw_line(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}
void Gui_draw_rectangle(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}
void Gui_draw_circle(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int32_t) {}

// ============================================================================================
// Text
// ============================================================================================

void Gui_draw_char(uint16_t, uint16_t, uint8_t, const Font*, uint16_t, uint16_t) {}
void Gui_draw_str(uint16_t, uint16_t, const char*, const Font*, uint16_t, uint16_t) {}
void Gui_draw_str_cn(uint16_t, uint16_t, const char*, const Font*, uint16_t, uint16_t) {}

// ============================================================================================
// BMP pictures
// ============================================================================================

int Gui_show_bmp(const char*) { return -1; }
