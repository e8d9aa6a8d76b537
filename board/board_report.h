// Lines on standard error that say why the board cannot be reached: what failed, the library's
// reason and the usual remedy. Standard output stays as the demo prints it; these lines come in
// addition, one for each failure.
#pragma once

#include <string>

// Prints "<program>: <text>" and a newline on standard error, printf-style.
void Board_report(const char* program, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Why the device node `path` cannot be opened for reading and writing: 0 when it can, else the
// errno of the attempt (ENOENT when it does not exist, EACCES when the user may not use it).
int Device_open_error(const char* path);

// "<path> does not exist" / "<path>: permission denied" ... with the usual remedy, for a GPIO chip
// and for the SPI device; `error` is what Device_open_error gave.
std::string Gpiochip_advice(const char* path, int error);
std::string Spi_device_advice(const char* path, int error);
