// Placeholder; the wiringPi calls of the virtual HAT land here.
#include "board/wiringpi_api.h"
extern "C" {
int wiringPiSetup(void) { return 0; }
void pinMode(int, int) {}
void pullUpDnControl(int, int) {}
int digitalRead(int) { return 1; }
void digitalWrite(int, int) {}
void delay(unsigned int) {}
int wiringPiSPISetup(int, int) { return 3; }
int wiringPiSPIDataRW(int, unsigned char*, int len) { return len; }
int softPwmCreate(int, int, int) { return 0; }
void softPwmWrite(int, int) {}
}
