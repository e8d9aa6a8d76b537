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

// Takes the lock that keeps two programs off one board: an exclusive flock on the board's SPI
// device, /dev/spidev0.0, which only the board's users may open (the spi group; the service under
// its sandbox), so that nobody without the board's permissions can take, hold or plant it, and
// every user of the board takes the same one. The kernel releases it when the holder ends. On
// the virtual HAT each run's board is its own (the run always holds it); programs sharing one
// board under hat-run take its SPI device's lock as on a Pi. Returns true when this process holds
// it, or when the device cannot be opened or locked (nothing is sent then, or the program goes on
// after a line); false, after a line naming the program refused and the holder, when another
// process holds it. `program` is unused: the line names the running program.
bool Board_lock(const char* program);

// Exit status of a program that finds the board in use by another one (EX_TEMPFAIL: try again
// once the other has stopped).
inline constexpr int kBoardInUseStatus = 75;
