// The virtual HAT's declarations of wiringPi's SPI calls that the demo makes, as the library's
// own wiringPiSPI.h declares them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSPISetup(int channel, int speed);
int wiringPiSPIDataRW(int channel, unsigned char* data, int len);

#ifdef __cplusplus
}
#endif
