// Board I/O over lgpio: board detection, the GPIO chip, lines, SPI, PWM, I2C and sleeping.
// The operations shared with the wiringPi deliverable are declared in board/board_io.h.
#pragma once

#include <cstdint>

#include "board/board_io.h"

// The library's handles, each exactly what its open call returned (a handle, or a negative
// error code that later calls pass on unchanged).
extern int Gpio_handle;
extern int SPI_handle;
extern int I2C_handle;

void LG_I2C_Init(uint8_t address);
