// The part of the wiringPi library (libwiringPi 3.x) that this program calls, declared here so
// that the same declarations serve the real library on a Raspberry Pi and the virtual HAT on a PC.
#pragma once

extern "C" {

int wiringPiSetup(void);
void pinMode(int pin, int mode);
void pullUpDnControl(int pin, int pud);
int digitalRead(int pin);
void digitalWrite(int pin, int value);
void delay(unsigned int howLong);
int wiringPiSPISetup(int channel, int speed);
int wiringPiSPIDataRW(int channel, unsigned char* data, int len);
int softPwmCreate(int pin, int value, int range);
void softPwmWrite(int pin, int value);

}  // extern "C"

inline constexpr int WPI_INPUT = 0;
inline constexpr int WPI_OUTPUT = 1;
inline constexpr int WPI_PUD_OFF = 0;
inline constexpr int WPI_PUD_DOWN = 1;
inline constexpr int WPI_PUD_UP = 2;
inline constexpr int WPI_LOW = 0;
inline constexpr int WPI_HIGH = 1;
