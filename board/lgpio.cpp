// Board I/O over lgpio.
#include "board/lgpio.h"

#include <lgpio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board_report.h"

int Gpio_handle;
int SPI_handle;
int I2C_handle;

namespace {

constexpr const char* kProgram = "hat_demo_lgpio";

// Labels of the GPIO chip that carries the 40-pin header: Raspberry Pi 5, 4, and the older ones.
constexpr const char* kHeaderChipLabels[] = {"pinctrl-rp1", "pinctrl-bcm2711", "pinctrl-bcm2835"};
constexpr const char* kHeaderChipLabelList = "pinctrl-rp1, pinctrl-bcm2711 or pinctrl-bcm2835";

// How many /dev/gpiochipN numbers are tried when looking for the header chip by label.
constexpr int kMaxGpiochips = 64;

// Whether Gpio_handle is the header chip. Until it is, the line operations report nothing of
// their own: the chip's failure has been reported, and every line fails with it.
bool Header_chip_open = false;
// What has been reported once already: a failing read or write of a line, a failing transfer.
uint64_t Read_failure_reported = 0;
uint64_t Write_failure_reported = 0;
bool Spi_failure_reported = false;
// Lines whose claim failed, a bit per line below 64. lgpio would claim such a line again on
// every read (as an input without its pull-up) and write: the program makes no further call on
// it. A read counts as released, a write is dropped.
uint64_t Claim_failed = 0;
// The panel's reset or D/C line could not be had: whoever holds it drives the panel, and nothing
// is sent to it (the SPI device is not opened).
bool Panel_unreachable = false;

bool Is_header_chip_label(const char* label) {
    for (const char* wanted : kHeaderChipLabels) {
        if (std::strcmp(label, wanted) == 0) {
            return true;
        }
    }
    return false;
}

// The label of an open chip, or "" when the library cannot tell it.
std::string Chip_label(int handle) {
    lgChipInfo_t info{};
    if (lgGpioGetChipInfo(handle, &info) < 0) {
        return "";
    }
    info.label[sizeof info.label - 1] = '\0';
    return info.label;
}

// The first report of each line: a bit per line below 64.
bool First_for_line(uint64_t& reported, int pin) {
    if (pin < 0 || pin >= 64) {
        return true;
    }
    const uint64_t bit = uint64_t{1} << pin;
    const bool first = (reported & bit) == 0;
    reported |= bit;
    return first;
}

bool Is_set(uint64_t bits, int pin) {
    return pin >= 0 && pin < 64 && ((bits >> pin) & 1) != 0;
}

// "GPIO busy (-79)": the library's text and its code.
std::string Error_text(int code) {
    return std::string(lguErrorText(code)) + " (" + std::to_string(code) + ")";
}

// Why a line cannot be claimed: for a busy line, who holds it. A PWM whose own claim of the
// line failed reports the line as no output; another user's hold shows there too.
std::string Claim_advice(int pin, int code) {
    if (code != LG_GPIO_BUSY && code != LG_GPIO_NOT_AN_OUTPUT) {
        return "";
    }
    const bool busy = code == LG_GPIO_BUSY;
    lgLineInfo_t info{};
    if (lgGpioGetLineInfo(Gpio_handle, pin, &info) < 0) {
        return busy ? "; held by another user" : "";
    }
    info.user[sizeof info.user - 1] = '\0';
    // "lg" is the library's own name for this program's claims.
    if (info.user[0] == '\0' || (!busy && std::strcmp(info.user, "lg") == 0)) {
        return busy ? "; held by another user" : "";
    }
    return Holder_advice(info.user);
}

// What a line that cannot be had means for the demo.
const char* Claim_consequence(int pin) {
    if (pin == Board_line(LCD_RST) || pin == Board_line(LCD_DC)) {
        return "; nothing is sent to the panel";
    }
    if (pin == Board_line(LCD_BL)) {
        return "; the backlight stays off";
    }
    return "; the key counts as released";
}

// Current Pi 5 kernels renumber the header chip, and the board detection misses boards such as
// the Compute Module 5: when the chip it picked cannot be opened or is not the header's, look for
// the header chip by its label among the chips that open. The chips that are not it are closed
// again. Returns 0 and sets Gpio_handle when one is found.
//
// `missed` is what the first chip's open failed with: said once the search is over, as what it
// means then. A chip missing where the header's is found elsewhere is a kernel that numbers it
// differently, not a board without GPIO chips.
struct Missed_chip {
    int number = -1;  // -1: nothing missed
    int code = 0;     // the library's error
    int error = 0;    // the device's errno
};

int Find_header_chip(const Missed_chip& missed) {
    const std::string path = "/dev/gpiochip" + std::to_string(missed.number);
    for (int chip = 0; chip < kMaxGpiochips; ++chip) {
        const int handle = lgGpiochipOpen(chip);
        if (handle < 0) {
            continue;
        }
        const std::string label = Chip_label(handle);
        if (Is_header_chip_label(label.c_str())) {
            Gpio_handle = handle;
            Header_chip_open = true;
            if (missed.number >= 0 && missed.error == ENOENT) {
                Board_report(kProgram,
                             "cannot open gpiochip%d: %s; %s does not exist: this kernel numbers "
                             "the 40-pin header's chip %d",
                             missed.number, Error_text(missed.code).c_str(), path.c_str(), chip);
            } else if (missed.number >= 0) {
                Board_report(kProgram, "cannot open gpiochip%d: %s; %s; the header's chip is %d",
                             missed.number, Error_text(missed.code).c_str(),
                             Gpiochip_advice(path.c_str(), missed.error).c_str(), chip);
            }
            std::printf("open gpiochip%d (%s)\n", chip, label.c_str());
            return 0;
        }
        lgGpiochipClose(handle);
    }
    if (missed.number >= 0) {
        Board_report(kProgram, "cannot open gpiochip%d: %s; %s", missed.number,
                     Error_text(missed.code).c_str(),
                     Gpiochip_advice(path.c_str(), missed.error).c_str());
    }
    Board_report(kProgram,
                 "no GPIO chip labelled %s opens: the keys, the panel's lines and its "
                 "backlight cannot be reached",
                 kHeaderChipLabelList);
    return -1;
}

}  // namespace

extern "C" void delay(unsigned int ms) {
    lguSleep(ms / 1000.0);
}

int Lgpio_export() {
    // A second demo program on the board would drive the panel's lines and send its frames to
    // the same panel as this one: it stops here, having sent nothing.
    if (!Board_lock(kProgram)) {
        std::fflush(stdout);
        std::exit(kBoardInUseStatus);
    }
    FILE* pipeline = popen("cat /proc/cpuinfo | grep 'Pi 5'", "r");
    if (pipeline == nullptr) {
        Board_report(kProgram,
                     "cannot start the shell to read /proc/cpuinfo (%s): no GPIO chip is opened, "
                     "the keys, the panel's lines and its backlight cannot be reached",
                     std::strerror(errno));
        std::puts("The Raspberry PI model is not determine!");
        return -1;
    }
    // Any output at all means some line of /proc/cpuinfo names a Raspberry Pi 5.
    char chunk[4];
    const bool pi5 = std::fgets(chunk, sizeof chunk, pipeline) != nullptr;
    pclose(pipeline);

    const int number = pi5 ? 4 : 0;
    const std::string path = "/dev/gpiochip" + std::to_string(number);
    Gpio_handle = lgGpiochipOpen(number);
    if (Gpio_handle < 0) {
        const Missed_chip missed{number, Gpio_handle, Device_open_error(path.c_str())};
        std::puts(pi5 ? "gpiochip4 open failed" : "gpiochip0 open failed");
        return Find_header_chip(missed);
    }
    // Never claim the header's lines on another chip.
    const std::string label = Chip_label(Gpio_handle);
    if (!Is_header_chip_label(label.c_str())) {
        Board_report(kProgram,
                     "gpiochip%d is \"%s\", not the 40-pin header's chip (%s): looking for that "
                     "one by its label",
                     number, label.c_str(), kHeaderChipLabelList);
        lgGpiochipClose(Gpio_handle);
        Gpio_handle = LG_BAD_GPIOCHIP;
        std::puts(pi5 ? "gpiochip4 open failed" : "gpiochip0 open failed");
        return Find_header_chip(Missed_chip{});
    }
    Header_chip_open = true;
    std::puts(pi5 ? "open pi 5 gpiochip" : "open pi gpiochip");
    return 0;
}

int Lgpio_set_pinmode(int pin, int mode) {
    int result = 0;
    if (mode == PIN_OUTPUT) {
        result = lgGpioClaimOutput(Gpio_handle, 0, pin, 0);
    }
    if (mode == PIN_INPUT) {
        result = lgGpioClaimInput(Gpio_handle, LG_SET_PULL_UP, pin);
    }
    if (result < 0 && pin >= 0 && pin < 64) {
        Claim_failed |= uint64_t{1} << pin;
        if (pin == Board_line(LCD_RST) || pin == Board_line(LCD_DC)) {
            Panel_unreachable = true;
        }
    }
    if (result < 0 && Header_chip_open) {
        Board_report(kProgram, "cannot claim GPIO %d as %s: %s%s%s", pin,
                     mode == PIN_OUTPUT ? "an output" : "an input with its pull-up",
                     Error_text(result).c_str(), Claim_advice(pin, result).c_str(),
                     Claim_consequence(pin));
    }
    return 0;
}

namespace {

// Lgpio_read_pin of a line whose claim failed, or whose read did (`level` < 0). Out of line:
// the key test reads a line every microsecond, and these are rare.
[[gnu::noinline]] uint8_t Read_pin_otherwise(int pin, int level) {
    if (Is_set(Claim_failed, pin)) {
        // Released. The wait keeps the key test from spinning a processor on lines it cannot
        // read (and lets the virtual HAT's clock run).
        delay(1);
        return 1;
    }
    if (Header_chip_open && First_for_line(Read_failure_reported, pin)) {
        Board_report(kProgram,
                     "cannot read GPIO %d: %s; later failures of this line are not "
                     "reported",
                     pin, Error_text(level).c_str());
    }
    return static_cast<uint8_t>(level);
}

}  // namespace

uint8_t Lgpio_read_pin(int pin) {
    // Looked at line by line only where some claim failed: the usual read goes straight on.
    if (Claim_failed != 0) [[unlikely]] {
        if (Is_set(Claim_failed, pin)) {
            return Read_pin_otherwise(pin, 0);
        }
    }
    const int level = lgGpioRead(Gpio_handle, pin);
    if (level < 0) [[unlikely]] {
        return Read_pin_otherwise(pin, level);
    }
    return static_cast<uint8_t>(level);
}

void Lgpio_write_pin(int pin, int value) {
    if (Is_set(Claim_failed, pin)) {
        return;
    }
    const int result = lgGpioWrite(Gpio_handle, pin, value);
    if (result < 0 && Header_chip_open && First_for_line(Write_failure_reported, pin)) {
        Board_report(kProgram,
                     "cannot set GPIO %d: %s%s; later failures of this line are not "
                     "reported",
                     pin, Error_text(result).c_str(), Claim_advice(pin, result).c_str());
    }
}

void LG_I2C_Init(uint8_t address) {
    I2C_handle = lgI2cOpen(1, address, 0);
}

void LG_SPI_Init(int device, int channel, int speed) {
    if (Panel_unreachable) {
        SPI_handle = LG_BAD_HANDLE;
        return;
    }
    SPI_handle = lgSpiOpen(device, channel, speed, 0);
    if (SPI_handle < 0) {
        const std::string path =
            "/dev/spidev" + std::to_string(device) + "." + std::to_string(channel);
        Board_report(kProgram, "cannot open SPI device %d.%d, nothing reaches the panel: %s; %s",
                     device, channel, Error_text(SPI_handle).c_str(),
                     Spi_device_advice(path.c_str(), Device_open_error(path.c_str())).c_str());
        Spi_failure_reported = true;  // its writes fail with it
    }
}

namespace {

void Spi_write(const char* buffer, int length) {
    if (Panel_unreachable) {
        return;
    }
    const int result = lgSpiWrite(SPI_handle, buffer, length);
    if (result < 0 && !Spi_failure_reported) {
        Spi_failure_reported = true;
        Board_report(kProgram,
                     "cannot send %d bytes to the panel: %s; later failures are not "
                     "reported",
                     length, Error_text(result).c_str());
    }
}

}  // namespace

void LG_SPI_writebyte(uint8_t value) {
    const char buffer[1] = {static_cast<char>(value)};
    Spi_write(buffer, 1);
}

void LG_SPI_write_bytes(uint8_t* buffer, int length) {
    Spi_write(reinterpret_cast<const char*>(buffer), length);
}

void LG_PWM(int pin, float frequency, float duty) {
    if (Is_set(Claim_failed, pin)) {
        return;
    }
    // On success the library gives the free slots of the line's queue, not 0.
    const int result = lgTxPwm(Gpio_handle, pin, frequency, duty, 0, 0);
    if (result < 0 && Header_chip_open) {
        Board_report(kProgram, "cannot start the PWM on GPIO %d, the backlight stays off: %s%s",
                     pin, Error_text(result).c_str(), Claim_advice(pin, result).c_str());
    }
}

int Board_line(BoardLine line) {
    return line.bcm;
}

void Board_key_setup() {}

void Board_panel_setup() {
    std::puts("Init gpio for lgpio\r");
    Lgpio_set_pinmode(Board_line(LCD_RST), PIN_OUTPUT);
    Lgpio_set_pinmode(Board_line(LCD_DC), PIN_OUTPUT);
    // lgTxPwm claims a free line itself, but as an open-drain output, which cannot drive the
    // backlight high: claim it as an ordinary output first.
    Lgpio_set_pinmode(Board_line(LCD_BL), PIN_OUTPUT);
    LG_PWM(Board_line(LCD_BL), 1000.0f, 90.0f);
    LG_SPI_Init(LCD_SPI_DEVICE, LCD_SPI_CHANNEL, LCD_SPI_SPEED);
}

// The SPI device drives chip select for the length of every transfer.
void Board_cs_select() {}
void Board_cs_release() {}
