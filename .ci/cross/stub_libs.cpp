// Link-time stand-ins for liblgpio and libwiringPi, built only to check that the hardware build
// compiles and links for the Raspberry Pi's ARM targets. Each function has the signature the
// program declares; none is ever run.
#include "board/lgpio_api.h"
#include "board/wiringpi_api.h"

#ifdef HAT_STUB_LGPIO
extern "C" {
int lgGpiochipOpen(int) {
    return 0;
}
int lgGpiochipClose(int) {
    return 0;
}
int lgGpioGetChipInfo(int, lgChipInfo_t*) {
    return 0;
}
int lgGpioClaimOutput(int, int, int, int) {
    return 0;
}
int lgGpioClaimInput(int, int, int) {
    return 0;
}
int lgGpioFree(int, int) {
    return 0;
}
int lgGpioRead(int, int) {
    return 0;
}
int lgGpioWrite(int, int, int) {
    return 0;
}
int lgSpiOpen(int, int, int, int) {
    return 0;
}
int lgSpiClose(int) {
    return 0;
}
int lgSpiWrite(int, const char*, int) {
    return 0;
}
int lgTxPwm(int, int, float, float, int, int) {
    return 0;
}
void lguSleep(double) {}
int lgI2cOpen(int, int, int) {
    return 0;
}
}
#endif

#ifdef HAT_STUB_WIRINGPI
extern "C" {
int wiringPiSetup(void) {
    return 0;
}
void pinMode(int, int) {}
void pullUpDnControl(int, int) {}
int digitalRead(int) {
    return 0;
}
void digitalWrite(int, int) {}
void delay(unsigned int) {}
int wiringPiSPISetup(int, int) {
    return 0;
}
int wiringPiSPIDataRW(int, unsigned char*, int) {
    return 0;
}
int softPwmCreate(int, int, int) {
    return 0;
}
void softPwmWrite(int, int) {}
}
#endif
