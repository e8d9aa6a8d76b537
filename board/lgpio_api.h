// The part of the lgpio library (liblgpio 0.2.x) that this program calls, declared here so that
// the same declarations serve the real library on a Raspberry Pi and the virtual HAT on a PC.
#pragma once

#include <cstdint>

extern "C" {

typedef struct {
    uint32_t lines;
    char name[32];
    char label[32];
} lgChipInfo_t;

int lgGpiochipOpen(int gpioDev);
int lgGpiochipClose(int handle);
int lgGpioGetChipInfo(int handle, lgChipInfo_t* info);
int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level);
int lgGpioClaimInput(int handle, int lFlags, int gpio);
int lgGpioFree(int handle, int gpio);
int lgGpioRead(int handle, int gpio);
int lgGpioWrite(int handle, int gpio, int level);
int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags);
int lgSpiClose(int handle);
int lgSpiWrite(int handle, const char* txBuf, int count);
int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset,
            int pwmCycles);
void lguSleep(double sleepSecs);
int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags);

}  // extern "C"

// Line flags.
inline constexpr int LG_SET_ACTIVE_LOW = 4;
inline constexpr int LG_SET_OPEN_DRAIN = 8;
inline constexpr int LG_SET_OPEN_SOURCE = 16;
inline constexpr int LG_SET_PULL_UP = 32;
inline constexpr int LG_SET_PULL_DOWN = 64;
inline constexpr int LG_SET_PULL_NONE = 128;

// Error codes.
inline constexpr int LG_BAD_HANDLE = -5;
inline constexpr int LG_NOT_PERMITTED = -7;
inline constexpr int LG_SPI_OPEN_FAILED = -28;
inline constexpr int LG_BAD_I2C_BUS = -29;
inline constexpr int LG_BAD_I2C_ADDR = -30;
inline constexpr int LG_BAD_I2C_FLAGS = -32;
inline constexpr int LG_BAD_SPI_COUNT = -43;
inline constexpr int LG_SPI_XFER_FAILED = -48;
inline constexpr int LG_BAD_GPIO = -73;
inline constexpr int LG_BAD_READ = -76;
inline constexpr int LG_BAD_WRITE = -77;
inline constexpr int LG_CANNOT_OPEN_CHIP = -78;
inline constexpr int LG_GPIO_BUSY = -79;
inline constexpr int LG_NOT_ALLOCATED = -80;
inline constexpr int LG_NOT_A_GPIOCHIP = -81;
inline constexpr int LG_UNEXPECTED_ERROR = -85;
inline constexpr int LG_BAD_PWM_MICROS = -86;
inline constexpr int LG_BAD_GPIOCHIP = -89;
inline constexpr int LG_BAD_PWM_FREQ = -102;
inline constexpr int LG_BAD_PWM_DUTY = -103;
inline constexpr int LG_GPIO_NOT_AN_OUTPUT = -104;
