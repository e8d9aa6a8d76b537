// Driver of the 1.44-inch 128 x 128 panel (an ST7735S-class controller on SPI).
//
// Panel coordinates: column x left to right and row y top to bottom, 0 to 127. The controller's
// address of a pixel is column x + 1, row y + 2. Pixels go on the wire as RGB565, high byte first.
#pragma once

#include <cstdint>

inline constexpr int LCD_WIDTH = 128;
inline constexpr int LCD_HEIGHT = 128;
inline constexpr int LCD_FRAME_BYTES = LCD_WIDTH * LCD_HEIGHT * 2;  // what Display sends
inline constexpr uint16_t LCD_X_OFFSET = 1;
inline constexpr uint16_t LCD_Y_OFFSET = 2;

// Brings the panel up: line set-up, reset, register set-up, display on. Call once, first.
void Lcd_Init();

// The panel's line set-up (lines, backlight, SPI device).
void Lcd_Gpio_Init();

// Sends one 16-bit data word, high byte first.
void Spi_write_word(uint16_t word);

// Selects the window from (x_start, y_start) to (x_end, y_end), both inclusive, and opens it for
// pixel data. The coordinates are sent as given (plus the offsets), without any test.
void Set_Window(uint16_t x_start, uint16_t y_start, uint16_t x_end, uint16_t y_end);

// Selects the one-pixel window at (x, y) and opens it for pixel data.
void Set_Cursor(uint16_t x, uint16_t y);

// Fills the whole panel with one RGB565 colour, without touching any frame buffer.
void Lcd_Clear(uint16_t color);

// Sends a whole frame: the first 32768 bytes at `frame`, 128 rows of 128 pixels, top row first,
// each pixel high byte first. The caller's bytes are never written.
void Display(const void* frame);

// Writes one pixel straight to the panel.
void Draw_Point(uint16_t x, uint16_t y, uint16_t color);
