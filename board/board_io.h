// The board I/O operations that the shared code (panel driver, key pad, scenes) calls. Each
// deliverable links one implementation: board/lgpio.cpp (lgpio, BCM line numbers) or
// board/wiringpi.cpp (wiringPi, wiringPi pin numbers).
#pragma once

#include <cstdint>

// A line of the board by both of its names: BCM number and wiringPi pin number.
struct BoardLine {
    int bcm;
    int wpin;
};

// The panel's lines.
inline constexpr BoardLine LCD_RST = {27, 2};  // reset, active low
inline constexpr BoardLine LCD_DC = {25, 6};   // data/command select: low command, high data
inline constexpr BoardLine LCD_BL = {24, 5};   // backlight
inline constexpr BoardLine LCD_CS = {8, 10};   // chip select 0 of SPI bus 0

// The panel's SPI link: device 0, chip select 0, mode 0.
inline constexpr int LCD_SPI_DEVICE = 0;
inline constexpr int LCD_SPI_CHANNEL = 0;
inline constexpr int LCD_SPI_SPEED = 8000000;

// Line modes for Lgpio_set_pinmode.
inline constexpr int PIN_INPUT = 0;   // input with the pull-up on
inline constexpr int PIN_OUTPUT = 1;  // output

// Sleeps ms milliseconds. The wiringPi deliverable uses the library's own delay, so this is
// declared with the library's linkage and signature.
extern "C" void delay(unsigned int ms);

int Lgpio_export();
int Lgpio_set_pinmode(int pin, int mode);
uint8_t Lgpio_read_pin(int pin);
void Lgpio_write_pin(int pin, int value);
void LG_SPI_Init(int device, int channel, int speed);
void LG_SPI_writebyte(uint8_t value);
void LG_SPI_write_bytes(uint8_t* buffer, int length);
void LG_PWM(int pin, float frequency, float duty);

// What differs between the two deliverables beyond the calls above.

// The number by which this deliverable's library names a line: the BCM number for lgpio, the
// wiringPi pin number for wiringPi.
int Board_line(BoardLine line);

// Runs before the key lines are claimed (wiringPi starts its library here).
void Board_key_setup();

// The panel's line set-up: prints its line, claims reset, data/command (and, on wiringPi, chip
// select), starts the backlight and opens the SPI device.
void Board_panel_setup();

// Chip select around the panel's command, data and word units. With lgpio the SPI device drives
// chip select for every transfer and these do nothing; with wiringPi the driver drives it.
void Board_cs_select();
void Board_cs_release();
