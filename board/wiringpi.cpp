// Board I/O over wiringPi: the operations of board/board_io.h done with wiringPi calls, with
// wiringPi pin numbers. The library is started twice, by the key set-up and by the panel set-up.
#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <cstdio>

#include "board/board_io.h"

namespace {

void Start_library() {
    if (wiringPiSetup() < 0) {
        std::puts("wiringPi lib init failed! \r");
    }
}

}  // namespace

// delay() is the library's own.

// wiringPi has no chip to open: the library is started by the key and panel set-ups instead.
int Lgpio_export() {
    return 0;
}

int Lgpio_set_pinmode(int pin, int mode) {
    if (mode == PIN_OUTPUT) {
        pinMode(pin, OUTPUT);
    }
    if (mode == PIN_INPUT) {
        // On a Pi 5 pinMode(INPUT) resets the pad's pull, so the pull-up must come after it.
        pinMode(pin, INPUT);
        pullUpDnControl(pin, PUD_UP);
    }
    return 0;
}

uint8_t Lgpio_read_pin(int pin) {
    return static_cast<uint8_t>(digitalRead(pin));
}

void Lgpio_write_pin(int pin, int value) {
    digitalWrite(pin, value);
}

void LG_SPI_Init(int, int channel, int speed) {
    wiringPiSPISetup(channel, speed);
}

// wiringPiSPIDataRW is full duplex: the bytes received replace the bytes sent in the buffer.
void LG_SPI_writebyte(uint8_t value) {
    unsigned char buffer[1] = {value};
    wiringPiSPIDataRW(LCD_SPI_CHANNEL, buffer, 1);
}

void LG_SPI_write_bytes(uint8_t* buffer, int length) {
    wiringPiSPIDataRW(LCD_SPI_CHANNEL, buffer, length);
}

// The library's software PWM has a fixed step of 100 us: with a range of 100 its period is 10 ms
// (100 Hz), whatever frequency is asked for, and the duty cycle is the value out of 100.
void LG_PWM(int pin, float, float duty) {
    softPwmCreate(pin, 0, 100);
    softPwmWrite(pin, static_cast<int>(duty));
}

int Board_line(BoardLine line) {
    return line.wpin;
}

void Board_key_setup() {
    Start_library();
}

void Board_panel_setup() {
    std::puts("Init gpio for wiringpi\r");
    Start_library();
    Lgpio_set_pinmode(Board_line(LCD_CS), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_RST), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_DC), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_BL), PIN_OUTPUT);
    LG_SPI_Init(LCD_SPI_DEVICE, LCD_SPI_CHANNEL, LCD_SPI_SPEED);
    LG_PWM(Board_line(LCD_BL), 100.0f, 80.0f);
}

// The driver drives chip select itself, as an ordinary output.
void Board_cs_select() {
    digitalWrite(Board_line(LCD_CS), 0);
}
void Board_cs_release() {
    digitalWrite(Board_line(LCD_CS), 1);
}
