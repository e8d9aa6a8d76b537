// Board I/O over wiringPi: the operations of board/board_io.h done with wiringPi calls, with
// wiringPi pin numbers. The library is started twice, by the key set-up and by the panel set-up.
#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board_io.h"
#include "board/board_report.h"

namespace {

constexpr const char* kProgram = "hat_demo_wiringpi";
constexpr const char* kSpiDevice = "/dev/spidev0.0";

// After a failed wiringPiSetup the library has no GPIO memory mapped, yet it counts itself set up:
// a later GPIO call would dereference its null mapping. From then on the program makes no GPIO,
// SPI or PWM call: outputs are not driven, the keys read as released (high).
bool Library_failed = false;
// The SPI device could not be opened: the transfers are not made.
bool Spi_failed = false;
bool Spi_write_failure_reported = false;

// The errno of the call just made, as text.
const char* Reason(int error) {
    return error != 0 ? std::strerror(error) : "no reason given";
}

void Start_library() {
    errno = 0;
    const int result = wiringPiSetup();
    const int error = errno;
    // A repeated set-up after a failure returns 0 at once without mapping anything: it still
    // counts as failed.
    if (result < 0 || Library_failed) {
        std::puts("wiringPi lib init failed! \r");
    }
    if (result < 0 && !Library_failed) {
        Library_failed = true;
        Board_report(kProgram,
                     "wiringPiSetup failed (%d): %s: the keys, the panel and its backlight cannot "
                     "be reached. wiringPi maps the GPIO memory through /dev/gpiomem: the user "
                     "needs the gpio group (`sudo usermod -aG gpio,spi $USER`, then log in "
                     "again), and the board must be a Raspberry Pi",
                     result, Reason(error));
    }
}

void Spi_transfer(unsigned char* buffer, int length) {
    if (Library_failed || Spi_failed) {
        return;
    }
    errno = 0;
    const int result = wiringPiSPIDataRW(LCD_SPI_CHANNEL, buffer, length);
    const int error = errno;
    if (result < 0 && !Spi_write_failure_reported) {
        Spi_write_failure_reported = true;
        Board_report(kProgram,
                     "cannot send %d bytes to the panel (%d): %s; later failures are "
                     "not reported",
                     length, result, Reason(error));
    }
}

}  // namespace

// delay() is the library's own.

// wiringPi has no chip to open: the library is started by the key and panel set-ups instead.
int Lgpio_export() {
    return 0;
}

int Lgpio_set_pinmode(int pin, int mode) {
    if (Library_failed) {
        return 0;
    }
    if (mode == PIN_OUTPUT) {
        pinMode(pin, OUTPUT);
    }
    if (mode == PIN_INPUT) {
        // On a Pi 5 pinMode(INPUT) resets the pad's pull, so the pull-up must come after it.
        pinMode(pin, INPUT);
        pullUpDnControl(pin, PUD_UP);
    }
    return 0;
}

uint8_t Lgpio_read_pin(int pin) {
    if (Library_failed) {
        // Released. The wait keeps the key test from spinning the CPU on a board it cannot
        // reach (and lets the virtual HAT's clock run).
        delay(1);
        return HIGH;
    }
    return static_cast<uint8_t>(digitalRead(pin));
}

void Lgpio_write_pin(int pin, int value) {
    if (!Library_failed) {
        digitalWrite(pin, value);
    }
}

void LG_SPI_Init(int, int channel, int speed) {
    if (Library_failed) {
        return;
    }
    // Unless WIRINGPI_CODES is set, the library ends the process itself when the device cannot
    // be opened, with its own message.
    errno = 0;
    const int result = wiringPiSPISetup(channel, speed);
    const int error = errno;
    if (result < 0) {
        Spi_failed = true;
        Board_report(kProgram,
                     "cannot open SPI device 0.%d, nothing reaches the panel (%d): %s; %s", channel,
                     result, Reason(error),
                     Spi_device_advice(kSpiDevice, Device_open_error(kSpiDevice)).c_str());
    }
}

// wiringPiSPIDataRW is full duplex: the bytes received replace the bytes sent in the buffer.
void LG_SPI_writebyte(uint8_t value) {
    unsigned char buffer[1] = {value};
    Spi_transfer(buffer, 1);
}

void LG_SPI_write_bytes(uint8_t* buffer, int length) {
    Spi_transfer(buffer, length);
}

// The library's software PWM has a fixed step of 100 us: with a range of 100 its period is 10 ms
// (100 Hz), whatever frequency is asked for, and the duty cycle is the value out of 100.
void LG_PWM(int pin, float, float duty) {
    if (Library_failed) {
        return;
    }
    const int result = softPwmCreate(pin, 0, 100);
    if (result != 0) {
        Board_report(kProgram,
                     "cannot start the software PWM on wiringPi pin %d (%d): the backlight stays "
                     "off",
                     pin, result);
    }
    softPwmWrite(pin, static_cast<int>(duty));
}

int Board_line(BoardLine line) {
    return line.wpin;
}

void Board_key_setup() {
    // wiringPi has no ownership of lines: a second demo program would reset and drive the panel
    // beside this one. Before the library starts, the lock both programs take keeps it off.
    if (!Board_lock(kProgram)) {
        std::fflush(stdout);
        std::exit(kBoardInUseStatus);
    }
    Start_library();
}

void Board_panel_setup() {
    std::puts("Init gpio for wiringpi\r");
    Start_library();
    Lgpio_set_pinmode(Board_line(LCD_CS), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_RST), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_DC), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_BL), PIN_OUTPUT);
    LG_SPI_Init(LCD_SPI_DEVICE, LCD_SPI_CHANNEL, LCD_SPI_SPEED);
    LG_PWM(Board_line(LCD_BL), 100.0f, 80.0f);
}

// The driver drives chip select itself, as an ordinary output.
void Board_cs_select() {
    Lgpio_write_pin(Board_line(LCD_CS), 0);
}
void Board_cs_release() {
    Lgpio_write_pin(Board_line(LCD_CS), 1);
}
