// Placeholder; the lgpio calls of the virtual HAT land here.
#include "board/lgpio_api.h"
extern "C" {
int lgGpiochipOpen(int) { return 0; }
int lgGpiochipClose(int) { return 0; }
int lgGpioGetChipInfo(int, lgChipInfo_t*) { return 0; }
int lgGpioClaimOutput(int, int, int, int) { return 0; }
int lgGpioClaimInput(int, int, int) { return 0; }
int lgGpioFree(int, int) { return 0; }
int lgGpioRead(int, int) { return 1; }
int lgGpioWrite(int, int, int) { return 0; }
int lgSpiOpen(int, int, int, int) { return 1; }
int lgSpiClose(int) { return 0; }
int lgSpiWrite(int, const char*, int count) { return count; }
int lgTxPwm(int, int, float, float, int, int) { return 9; }
void lguSleep(double) {}
int lgI2cOpen(int, int, int) { return 2; }
}
