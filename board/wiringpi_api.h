// The wiringPi declarations for the virtual HAT's own sources and tests: the library's headers
// (the virtual HAT's in the virtual build, the library's own in the check build), and the older
// prefixed names of the constants that those sources still use.
#pragma once

#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiSPI.h>

inline constexpr int WPI_INPUT = INPUT;
inline constexpr int WPI_OUTPUT = OUTPUT;
inline constexpr int WPI_PUD_OFF = PUD_OFF;
inline constexpr int WPI_PUD_DOWN = PUD_DOWN;
inline constexpr int WPI_PUD_UP = PUD_UP;
inline constexpr int WPI_LOW = LOW;
inline constexpr int WPI_HIGH = HIGH;
