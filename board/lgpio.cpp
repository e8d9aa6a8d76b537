// Board I/O over lgpio.
#include "board/lgpio.h"

#include <cstdio>
#include <cstring>

#include <lgpio.h>

int Gpio_handle;
int SPI_handle;
int I2C_handle;

namespace {

// Labels of the GPIO chip that carries the 40-pin header: Raspberry Pi 5, 4, and the older ones.
constexpr const char* kHeaderChipLabels[] = {"pinctrl-rp1", "pinctrl-bcm2711", "pinctrl-bcm2835"};

// How many /dev/gpiochipN numbers are tried when looking for the header chip by label.
constexpr int kMaxGpiochips = 64;

bool Is_header_chip_label(const char* label) {
    for (const char* wanted : kHeaderChipLabels) {
        if (std::strcmp(label, wanted) == 0) {
            return true;
        }
    }
    return false;
}

// Current Pi 5 kernels renumber the header chip; when the chip picked by the board detection
// cannot be opened, look for the header chip by its label among the chips that open. The chips
// that are not it are closed again. Returns 0 and sets Gpio_handle when one is found.
int Find_header_chip() {
    for (int chip = 0; chip < kMaxGpiochips; ++chip) {
        const int handle = lgGpiochipOpen(chip);
        if (handle < 0) {
            continue;
        }
        lgChipInfo_t info{};
        if (lgGpioGetChipInfo(handle, &info) >= 0) {
            info.label[sizeof info.label - 1] = '\0';
            if (Is_header_chip_label(info.label)) {
                Gpio_handle = handle;
                std::printf("open gpiochip%d (%s)\n", chip, info.label);
                return 0;
            }
        }
        lgGpiochipClose(handle);
    }
    return -1;
}

}  // namespace

extern "C" void delay(unsigned int ms) {
    lguSleep(ms / 1000.0);
}

int Lgpio_export() {
    FILE* pipeline = popen("cat /proc/cpuinfo | grep 'Pi 5'", "r");
    if (pipeline == nullptr) {
        std::puts("The Raspberry PI model is not determine!");
        return -1;
    }
    // Any output at all means some line of /proc/cpuinfo names a Raspberry Pi 5.
    char chunk[4];
    const bool pi5 = std::fgets(chunk, sizeof chunk, pipeline) != nullptr;
    pclose(pipeline);

    Gpio_handle = lgGpiochipOpen(pi5 ? 4 : 0);
    if (Gpio_handle < 0) {
        std::puts(pi5 ? "gpiochip4 open failed" : "gpiochip0 open failed");
        return Find_header_chip();
    }
    std::puts(pi5 ? "open pi 5 gpiochip" : "open pi gpiochip");
    return 0;
}

int Lgpio_set_pinmode(int pin, int mode) {
    if (mode == PIN_OUTPUT) {
        lgGpioClaimOutput(Gpio_handle, 0, pin, 0);
    }
    if (mode == PIN_INPUT) {
        lgGpioClaimInput(Gpio_handle, LG_SET_PULL_UP, pin);
    }
    return 0;
}

uint8_t Lgpio_read_pin(int pin) {
    return static_cast<uint8_t>(lgGpioRead(Gpio_handle, pin));
}

void Lgpio_write_pin(int pin, int value) {
    lgGpioWrite(Gpio_handle, pin, value);
}

void LG_I2C_Init(uint8_t address) {
    I2C_handle = lgI2cOpen(1, address, 0);
}

void LG_SPI_Init(int device, int channel, int speed) {
    SPI_handle = lgSpiOpen(device, channel, speed, 0);
}

void LG_SPI_writebyte(uint8_t value) {
    const char buffer[1] = {static_cast<char>(value)};
    lgSpiWrite(SPI_handle, buffer, 1);
}

void LG_SPI_write_bytes(uint8_t* buffer, int length) {
    lgSpiWrite(SPI_handle, reinterpret_cast<const char*>(buffer), length);
}

void LG_PWM(int pin, float frequency, float duty) {
    lgTxPwm(Gpio_handle, pin, frequency, duty, 0, 0);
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
