// The virtual HAT's declarations of the part of wiringPi (libwiringPi 3.x) that the demo calls:
// the same names, values and signatures as the library's own wiringPi.h, which the hardware build
// includes instead. Only the virtual build puts this directory on the include path.
#pragma once

// Pin modes.
#define INPUT 0
#define OUTPUT 1

// Levels.
#define LOW 0
#define HIGH 1

// Pull-up and pull-down control.
#define PUD_OFF 0
#define PUD_DOWN 1
#define PUD_UP 2

#ifdef __cplusplus
extern "C" {
#endif

extern int wiringPiSetup(void);
extern void pinMode(int pin, int mode);
extern void pullUpDnControl(int pin, int pud);
extern int digitalRead(int pin);
extern void digitalWrite(int pin, int value);
extern void delay(unsigned int howLong);

#ifdef __cplusplus
}
#endif
