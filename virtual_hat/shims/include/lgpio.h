// The virtual HAT's declarations of the part of lgpio (liblgpio 0.2.x) that the demo and its tests
// call: the same names, types, values and signatures as the library's own lgpio.h, which the
// hardware build includes instead. Only the virtual build puts this directory on the include
// path; a check build compiles the virtual HAT's definitions against the real header.
#pragma once

#include <stdint.h>

#define LG_GPIO_LABEL_LEN 32
#define LG_GPIO_NAME_LEN 32
#define LG_GPIO_USER_LEN 32

// Line flags of the claim calls.
#define LG_SET_ACTIVE_LOW 4
#define LG_SET_OPEN_DRAIN 8
#define LG_SET_OPEN_SOURCE 16
#define LG_SET_PULL_UP 32
#define LG_SET_PULL_DOWN 64
#define LG_SET_PULL_NONE 128

// The state bits that lgGpioGetLineInfo reports in lFlags.
#define LG_GPIO_IS_KERNEL 1
#define LG_GPIO_IS_OUTPUT 2
#define LG_GPIO_IS_ACTIVE_LOW 4
#define LG_GPIO_IS_OPEN_DRAIN 8
#define LG_GPIO_IS_OPEN_SOURCE 16
#define LG_GPIO_IS_PULL_UP 32
#define LG_GPIO_IS_PULL_DOWN 64
#define LG_GPIO_IS_PULL_NONE 128
#define LG_GPIO_IS_INPUT 65536

// Results.
#define LG_OKAY 0
#define LG_BAD_HANDLE -5
#define LG_NOT_PERMITTED -7
#define LG_SPI_OPEN_FAILED -28
#define LG_BAD_I2C_BUS -29
#define LG_BAD_I2C_ADDR -30
#define LG_BAD_I2C_FLAGS -32
#define LG_BAD_SPI_COUNT -43
#define LG_SPI_XFER_FAILED -48
#define LG_BAD_GPIO_NUMBER -73
#define LG_BAD_LINEINFO_IOCTL -75
#define LG_BAD_READ -76
#define LG_BAD_WRITE -77
#define LG_CANNOT_OPEN_CHIP -78
#define LG_GPIO_BUSY -79
#define LG_GPIO_NOT_ALLOCATED -80
#define LG_NOT_A_GPIOCHIP -81
#define LG_UNEGPECTED_ERROR -85  // the library's own spelling
#define LG_BAD_PWM_MICROS -86
#define LG_BAD_GPIOCHIP -89
#define LG_BAD_CHIPINFO_IOCTL -90
#define LG_BAD_PWM_FREQ -102
#define LG_BAD_PWM_DUTY -103
#define LG_GPIO_NOT_AN_OUTPUT -104

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lgChipInfo_s {
    uint32_t lines;
    char name[LG_GPIO_NAME_LEN];    // the kernel's name, gpiochipN
    char label[LG_GPIO_LABEL_LEN];  // what the chip is, e.g. pinctrl-rp1
} lgChipInfo_t, *lgChipInfo_p;

typedef struct lgLineInfo_s {
    uint32_t offset;  // the line's number on its chip
    uint32_t lFlags;  // LG_GPIO_IS_* bits, and the library's own use of the line from bit 8
    char name[LG_GPIO_NAME_LEN];
    char user[LG_GPIO_USER_LEN];  // the consumer that holds the line, empty when free
} lgLineInfo_t, *lgLineInfo_p;

int lgGpiochipOpen(int gpioDev);
int lgGpiochipClose(int handle);
int lgGpioGetChipInfo(int handle, lgChipInfo_p chipInfo);
int lgGpioGetLineInfo(int handle, int gpio, lgLineInfo_p lineInfo);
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
int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags);
void lguSleep(double sleepSecs);
const char* lguErrorText(int error);

#ifdef __cplusplus
}
#endif
