// The wiringPi calls of the virtual HAT, over the board model of virtual_hat/virtual_hat.h.
#include <algorithm>
#include <array>

#include "board/wiringpi_api.h"
#include "virtual_hat/virtual_hat.h"

namespace {

using vhat::Hat;
using vhat::hat;
using vhat::LineState;

constexpr uint64_t kGpioCost = 1;
constexpr int kFirstSpiDescriptor = 3;
constexpr int kSpiChannels = 2;
constexpr int kFailed = -1;

// wiringPi pin -> BCM line; -1 where the board has no line.
constexpr std::array<int, 32> kBcmOfPin = {17, 18, 27, 22, 23, 24, 25, -1, -1, -1, 8,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5,
                                           6,  13, 19, 26, -1, -1, 20, 21, -1, -1};

int bcm_of(int pin) {
    return pin >= 0 && pin < static_cast<int>(kBcmOfPin.size())
               ? kBcmOfPin[static_cast<std::size_t>(pin)]
               : -1;
}

// The header line of `pin` when the library is set up and the pin has one, else nullptr.
LineState* gpio_line(Hat& h, int bcm) {
    return h.wpi_ready && bcm >= 0 ? &h.line(bcm) : nullptr;
}

bool valid_channel(int channel) {
    return channel >= 0 && channel < kSpiChannels;
}

// The next byte "received" on MISO: the line is not connected.
uint8_t next_miso(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state >> 24);
}

}  // namespace

extern "C" {

int wiringPiSetup(void) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int result = h.settings.faults.wiringpi_setup ? kFailed : 0;
    if (result == 0) {
        h.wpi_ready = true;
    }
    h.trace_line(t, "wiringpi_setup", {result});
    return result;
}

void pinMode(int pin, int mode) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int bcm = bcm_of(pin);
    h.trace_line(t, "pin_mode", {bcm, mode});
    if (LineState* s = gpio_line(h, bcm);
        s != nullptr && (mode == WPI_INPUT || mode == WPI_OUTPUT)) {
        s->mode = mode == WPI_OUTPUT ? LineState::kOutput : LineState::kInput;
        s->flags = 0;
        if (mode == WPI_INPUT && h.settings.board == vhat::BoardKind::kPi5) {
            s->pull = LineState::kPullNone;  // a Pi 5 resets the pad's pull
        }
        if (bcm == vhat::kChipSelectLine) {
            h.cs_taken = true;  // the pad leaves the SPI function for good
        }
        h.lines_changed();
    }
    h.charge(kGpioCost);
}

void pullUpDnControl(int pin, int pud) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int bcm = bcm_of(pin);
    h.trace_line(t, "pull", {bcm, pud});
    if (LineState* s = gpio_line(h, bcm); s != nullptr) {
        if (pud == WPI_PUD_OFF) {
            s->pull = LineState::kPullNone;
        } else if (pud == WPI_PUD_DOWN) {
            s->pull = LineState::kPullDown;
        } else if (pud == WPI_PUD_UP) {
            s->pull = LineState::kPullUp;
        }
        h.lines_changed();
    }
}

int digitalRead(int pin) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int bcm = bcm_of(pin);
    int result = WPI_LOW;
    if (gpio_line(h, bcm) != nullptr) {
        result =
            h.settings.faults.read.test(static_cast<std::size_t>(bcm)) ? kFailed : h.level(bcm);
    }
    h.trace_line(t, "digital_read", {bcm, result});
    h.charge(kGpioCost);
    return result;
}

void digitalWrite(int pin, int value) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int bcm = bcm_of(pin);
    h.trace_line(t, "digital_write", {bcm, value});
    if (LineState* s = gpio_line(h, bcm); s != nullptr) {
        s->level = value != 0 ? 1 : 0;
        h.lines_changed();
    }
    h.charge(kGpioCost);
}

void delay(unsigned int howLong) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    h.trace_line(t, "delay", {howLong});
    if (howLong > 0) {
        h.sleep(static_cast<uint64_t>(howLong) * 1000);
    }
}

int wiringPiSPISetup(int channel, int speed) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    int result = kFailed;
    if (valid_channel(channel) && speed >= 1 && !h.settings.faults.spi_open) {
        const auto c = static_cast<std::size_t>(channel);
        if (!h.wpi_spi[c]) {
            h.wpi_spi[c] = true;
            ++h.spi_users;
        }
        h.wpi_speed[c] = speed;
        result = kFirstSpiDescriptor + channel;
    }
    h.trace_line(t, "spi_setup", {channel, speed, result});
    return result;
}

int wiringPiSPIDataRW(int channel, unsigned char* data, int len) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const bool open = valid_channel(channel) && h.wpi_spi[static_cast<std::size_t>(channel)];
    const int result = open && len >= 1 && len <= vhat::kSpiBufferBytes && data != nullptr &&
                               !h.settings.faults.spi_write
                           ? len
                           : kFailed;
    const int dc = h.level(vhat::kDcLine);
    const int cs = valid_channel(channel) ? h.panel_cs(channel) : 1;
    h.trace_transfer(t, "spi_rw", data, len, dc, cs, result);
    if (result > 0) {
        const auto count = static_cast<std::size_t>(len);
        h.transfer(data, count, dc, cs, h.wpi_speed[static_cast<std::size_t>(channel)]);
        // What was "received" replaces what was sent.
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = next_miso(h.miso);
        }
    }
    return result;
}

int softPwmCreate(int pin, int value, int range) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int bcm = bcm_of(pin);
    int result = kFailed;
    if (LineState* s = gpio_line(h, bcm); s != nullptr && range > 0) {
        s->mode = LineState::kOutput;
        s->flags = 0;
        s->pwm = false;
        s->softpwm = true;
        s->soft_range = range;
        s->soft_value = std::clamp(value, 0, range);
        result = 0;
        h.lines_changed();
    }
    h.trace_line(t, "softpwm_create", {bcm, value, range, result});
    return result;
}

void softPwmWrite(int pin, int value) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int bcm = bcm_of(pin);
    h.trace_line(t, "softpwm_write", {bcm, value});
    if (LineState* s = gpio_line(h, bcm); s != nullptr && s->softpwm) {
        s->soft_value = std::clamp(value, 0, s->soft_range);
    }
}

}  // extern "C"
