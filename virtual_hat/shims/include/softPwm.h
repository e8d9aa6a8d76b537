// The virtual HAT's declarations of wiringPi's software PWM that the demo uses, as the library's
// own softPwm.h declares them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int softPwmCreate(int pin, int value, int range);
extern void softPwmWrite(int pin, int value);

#ifdef __cplusplus
}
#endif
