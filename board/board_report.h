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

// Why a line is held, from the consumer name the kernel gives for it: "lg" is every lgpio
// program's name (another one is driving the board: stop it), anything else a driver or overlay
// from the boot config, or another program.
std::string Holder_advice(const char* consumer);

// Takes the lock that keeps two demo programs off one board: an advisory lock on
// $XDG_RUNTIME_DIR/hat_demo.lock (the user's runtime directory), or /run/lock/hat_demo.lock
// where there is none. Both programs take the same one. Returns true when this process holds it,
// or when no lock can be made there (the program then goes on unguarded, after a line); false,
// after a line naming the holder, when another process holds it.
bool Board_lock(const char* program);

// Exit status of a program that finds the board in use by another one (EX_TEMPFAIL: try again
// once the other has stopped).
inline constexpr int kBoardInUseStatus = 75;
