// The wiringPi calls of the virtual HAT: the library's set-up, its SPI channels and its software
// PWM, over the board model. Each call's behaviour, where the library and the board leave a
// choice, is given above it; virtual_hat/README.md has what is common to all (the clock, the
// trace).
//
// Pins without a BCM line in the board's table are ignored (digitalRead gives 0, softPwmCreate
// -1); their trace lines show line -1. Until a wiringPiSetup has succeeded the GPIO calls
// (pinMode, pullUpDnControl, digitalRead, digitalWrite, softPwmCreate, softPwmWrite) do nothing:
// digitalRead gives 0 and softPwmCreate -1. The SPI calls work without it (they go through
// spidev). The wiringPi calls do not look at lgpio's claims.
#include <algorithm>
#include <array>

#include "board/wiringpi_api.h"
#include "virtual_hat/run.h"

namespace {

using vhat::Line;
using vhat::run;

constexpr uint64_t kGpioCost = 1;
constexpr int kFirstSpiDescriptor = 3;
constexpr int kSpiChannels = 2;
constexpr int kFailed = -1;
constexpr uint32_t kMisoSeed = 0x2545f491;

// wiringPi pin -> BCM line; -1 where the board has no line.
constexpr std::array<int, 32> kBcmOfPin = {17, 18, 27, 22, 23, 24, 25, -1, -1, -1, 8,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5,
                                           6,  13, 19, 26, -1, -1, 20, 21, -1, -1};

struct SoftPwm {
    bool running = false;
    int value = 0;
    int range = 0;
};

struct State {
    unsigned generation = 0;
    bool ready = false;  // a wiringPiSetup succeeded
    std::array<bool, kSpiChannels> spi{};
    std::array<int, kSpiChannels> speed{};
    uint32_t miso = kMisoSeed;
    std::array<SoftPwm, vhat::kHeaderLines> soft_pwm{};
};

// The library's state, built afresh for every run.
State g_state;

State& state() {
    State& s = g_state;
    if (s.generation != run().generation()) {
        s = State{};
        s.generation = run().generation();
    }
    return s;
}

int bcm_of(int pin) {
    return pin >= 0 && pin < static_cast<int>(kBcmOfPin.size())
               ? kBcmOfPin[static_cast<std::size_t>(pin)]
               : -1;
}

// The header line `bcm` when the library is set up and the pin has one, else nullptr.
Line* gpio_line(int bcm) {
    return state().ready && bcm >= 0 ? &run().board().line(bcm) : nullptr;
}

bool valid_channel(int channel) {
    return channel >= 0 && channel < kSpiChannels;
}

// The next byte "received" on MISO: the line is not connected.
uint8_t next_miso(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<uint8_t>(x >> 24);
}

// The software PWM's duty on the line, in whole percent.
void show_soft_pwm(Line& line, const SoftPwm& pwm) {
    line.pwm_percent = pwm.range > 0 ? 100 * pwm.value / pwm.range : 0;
}

}  // namespace

extern "C" {

// The wiringpi_setup fault makes it return -1.
int wiringPiSetup(void) {
    const uint64_t t = run().begin_call();
    const int result = run().faults().wiringpi_setup ? kFailed : 0;
    if (result == 0) {
        state().ready = true;
    }
    run().trace().line(t, "wiringpi_setup", {result});
    return result;
}

// pinMode(10, INPUT or OUTPUT) takes BCM 8 from the SPI device for the rest of the run: the
// panel's chip select is then that line's level. BCM 8's output latch starts high (the idle
// level of chip select); every other latch starts low. OUTPUT keeps the latch; INPUT on a pi5
// board clears the pull, on a pi4 keeps it. Costs 1 us.
void pinMode(int pin, int mode) {
    const uint64_t t = run().begin_call();
    const int bcm = bcm_of(pin);
    run().trace().line(t, "pin_mode", {bcm, mode});
    if (Line* s = gpio_line(bcm); s != nullptr && (mode == WPI_INPUT || mode == WPI_OUTPUT)) {
        s->mode = mode == WPI_OUTPUT ? Line::kOutput : Line::kInput;
        s->open_drain = false;
        s->open_source = false;
        if (mode == WPI_INPUT && run().settings().board == vhat::BoardKind::kPi5) {
            s->pull = Line::kPullNone;  // a Pi 5 resets the pad's pull
        }
        if (bcm == vhat::kChipSelectLine) {
            run().board().take_chip_select();  // the pad leaves the SPI function for good
        }
        run().board_changed();
    }
    run().charge(kGpioCost);
}

// Costs nothing on the virtual clock.
void pullUpDnControl(int pin, int pud) {
    const uint64_t t = run().begin_call();
    const int bcm = bcm_of(pin);
    run().trace().line(t, "pull", {bcm, pud});
    if (Line* s = gpio_line(bcm); s != nullptr) {
        if (pud == WPI_PUD_OFF) {
            s->pull = Line::kPullNone;
        } else if (pud == WPI_PUD_DOWN) {
            s->pull = Line::kPullDown;
        } else if (pud == WPI_PUD_UP) {
            s->pull = Line::kPullUp;
        }
        run().board_changed();
    }
}

// The read:N fault gives -1. Costs 1 us.
int digitalRead(int pin) {
    const uint64_t t = run().begin_call();
    const int bcm = bcm_of(pin);
    int result = WPI_LOW;
    if (gpio_line(bcm) != nullptr) {
        result = run().faults().read.test(static_cast<std::size_t>(bcm)) ? kFailed
                                                                         : run().board().level(bcm);
    }
    run().trace().line(t, "digital_read", {bcm, result});
    run().charge(kGpioCost);
    return result;
}

// Any non-zero level written counts as 1. Costs 1 us.
void digitalWrite(int pin, int value) {
    const uint64_t t = run().begin_call();
    const int bcm = bcm_of(pin);
    run().trace().line(t, "digital_write", {bcm, value});
    if (Line* s = gpio_line(bcm); s != nullptr) {
        s->latch = value != 0 ? 1 : 0;
        run().board_changed();
    }
    run().charge(kGpioCost);
}

// Costs its duration.
void delay(unsigned int howLong) {
    const uint64_t t = run().begin_call();
    run().trace().line(t, "delay", {howLong});
    if (howLong > 0) {
        run().sleep(static_cast<uint64_t>(howLong) * 1000);
    }
}

// Channel 0 or 1 and a speed of at least 1, else -1; the spi_open fault gives -1. Returns the
// descriptor 3 + channel.
int wiringPiSPISetup(int channel, int speed) {
    const uint64_t t = run().begin_call();
    int result = kFailed;
    if (valid_channel(channel) && speed >= 1 && !run().faults().spi_open) {
        State& s = state();
        const auto c = static_cast<std::size_t>(channel);
        if (!s.spi[c]) {
            s.spi[c] = true;
            run().board().spi_opened();
        }
        s.speed[c] = speed;
        result = kFirstSpiDescriptor + channel;
    }
    run().trace().line(t, "spi_setup", {channel, speed, result});
    return result;
}

// A channel not set up, len below 1 or above 4096, a null buffer or the spi_write fault give -1
// with the buffer untouched; otherwise the bytes go to the controller, then the buffer is
// overwritten by the bytes "received": one xorshift32 sequence over the whole run (seed
// 0x2545f491, the byte the top 8 bits of each step), so equal transfers receive different
// bytes. Costs 2 + ceil(8 n 1e6 / speed) us when the bytes go on the wire.
int wiringPiSPIDataRW(int channel, unsigned char* data, int len) {
    const uint64_t t = run().begin_call();
    State& s = state();
    const bool open = valid_channel(channel) && s.spi[static_cast<std::size_t>(channel)];
    const int result = open && len >= 1 && len <= vhat::kSpiBufferBytes && data != nullptr &&
                               !run().faults().spi_write
                           ? len
                           : kFailed;
    const vhat::Board& board = run().board();
    const int dc = board.level(vhat::kDcLine);
    const int cs = valid_channel(channel) ? board.panel_cs(channel) : 1;
    run().trace().transfer(t, "spi_rw", data, len, dc, cs, result);
    if (result > 0) {
        const auto count = static_cast<std::size_t>(len);
        run().transfer(data, count, dc, cs, s.speed[static_cast<std::size_t>(channel)]);
        // What was "received" replaces what was sent.
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = next_miso(s.miso);
        }
    }
    return result;
}

// Makes the line a push-pull output, clamps value to 0..range and replaces a softPwm already
// running on it. The backlight shows 100 * value / range (whole numbers). Costs nothing.
int softPwmCreate(int pin, int value, int range) {
    const uint64_t t = run().begin_call();
    const int bcm = bcm_of(pin);
    int result = kFailed;
    if (Line* s = gpio_line(bcm); s != nullptr && range > 0) {
        SoftPwm& pwm = state().soft_pwm[static_cast<std::size_t>(bcm)];
        pwm = {true, std::clamp(value, 0, range), range};
        s->mode = Line::kOutput;
        s->open_drain = false;
        s->open_source = false;
        show_soft_pwm(*s, pwm);
        result = 0;
        run().board_changed();
    }
    run().trace().line(t, "softpwm_create", {bcm, value, range, result});
    return result;
}

// Ignored on a line without a softPwm. Costs nothing.
void softPwmWrite(int pin, int value) {
    const uint64_t t = run().begin_call();
    const int bcm = bcm_of(pin);
    run().trace().line(t, "softpwm_write", {bcm, value});
    if (Line* s = gpio_line(bcm); s != nullptr) {
        SoftPwm& pwm = state().soft_pwm[static_cast<std::size_t>(bcm)];
        if (pwm.running) {
            pwm.value = std::clamp(value, 0, pwm.range);
            show_soft_pwm(*s, pwm);
            run().board_changed();
        }
    }
}

}  // extern "C"
