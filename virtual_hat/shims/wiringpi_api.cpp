// The wiringPi calls of the virtual HAT: the library's set-up, its SPI channels and its software
// PWM, over the board model. Each call's behaviour, where the library and the board leave a
// choice, is given above it; virtual_hat/README.md has what is common to all (the clock, the
// trace).
//
// Pins without a BCM line in the board's table are ignored (digitalRead gives 0, softPwmCreate
// -1); their trace lines show line -1. The set-up as the library has it:
// - before any wiringPiSetup, pinMode and pullUpDnControl end the process (status 1, as the
//   library's own check does), digitalRead and digitalWrite say "invalid mode" on standard error
//   and do nothing (digitalRead gives 0);
// - a failed wiringPiSetup still counts as done (a second one returns 0 at once), but no GPIO
//   memory is mapped: the first GPIO call after it (pinMode, pullUpDnControl, digitalRead,
//   digitalWrite, softPwmCreate) would crash the program on a Pi, and stops the run with status
//   4 and a message saying so.
// The SPI calls work without the set-up (they go through spidev). Where the library ends the
// process on a failure unless WIRINGPI_CODES is set (wiringPiSetup, wiringPiSPISetup), the
// virtual HAT does the same, with status 1. The wiringPi calls do not look at lgpio's claims.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiSPI.h>

#include "virtual_hat/core/run.h"
#include "virtual_hat/shims/call.h"

namespace {

using vhat::Line;
using vhat::run;
using vhat::TraceEvent;

constexpr uint64_t kGpioCost = 1;
constexpr int kFirstSpiDescriptor = 3;
constexpr int kSpiChannels = 3;  // the library's channels 0..2; the Pi has devices 0.0 and 0.1
constexpr int kSpiDevices = 2;
constexpr int kFailed = -1;

// wiringPi pin -> BCM line; -1 where the board has no line.
constexpr std::array<int, 32> kBcmOfPin = {17, 18, 27, 22, 23, 24, 25, -1, -1, -1, 8,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5,
                                           6,  13, 19, 26, -1, -1, 20, 21, -1, -1};

struct SoftPwm {
    bool running = false;
    int value = 0;
    int range = 0;
};

// Where the library's set-up stands.
enum class Setup : uint8_t { kNone, kReady, kFailed };

struct State {
    unsigned generation = 0;
    Setup setup = Setup::kNone;
    bool codes = false;  // WIRINGPI_CODES was set when the set-up ran
    std::array<bool, kSpiChannels> spi{};
    std::array<int, kSpiChannels> speed{};
    uint32_t miso = vhat::kMisoSeed;
    std::array<SoftPwm, vhat::kHeaderLines> soft_pwm{};
    // The key test's reads, found at once: once the set-up is done, the pins of the keys' lines
    // without a read fault (bit p for pin p).
    uint32_t quick_pins = 0;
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

// State::quick_pins of this run.
uint32_t quick_pins() {
    uint32_t pins = 0;
    for (std::size_t p = 0; p < kBcmOfPin.size(); ++p) {
        const int bcm = kBcmOfPin[p];
        if (vhat::Board::is_key_line(bcm) && !run().faults().read[static_cast<std::size_t>(bcm)]) {
            pins |= uint32_t{1} << p;
        }
    }
    return pins;
}

// The library ends the process, as it does on a Pi.
[[noreturn]] void library_exit(const std::string& message) {
    run().end_process(1, message);
}

// Where a GPIO call of the library stands before it touches the GPIO memory: it stops the run
// where the call would crash on a Pi (after a failed set-up), and where the library's own check
// ends the process (`checked`, before any set-up). Returns whether the call may go on.
bool gpio_call_allowed(const char* call, bool checked) {
    const Setup setup = state().setup;
    if (setup == Setup::kFailed) {
        run().end_process(4, std::string("virtual-hat: ") + call +
                                 " after a failed wiringPiSetup: wiringPi has no GPIO memory "
                                 "mapped, so on a Raspberry Pi this call crashes the program "
                                 "(SIGSEGV); the run stops here");
    }
    if (setup == Setup::kNone && checked) {
        library_exit(std::string(call) +
                     ": wiringPiSetup has not been called: the library ends the program");
    }
    if (setup == Setup::kNone) {
        std::fprintf(stderr, "%s: invalid mode\n", call);
        return false;
    }
    return true;
}

// The header line `bcm` when the pin has one, else nullptr.
Line* gpio_line(int bcm) {
    return bcm >= 0 ? &run().board().line(bcm) : nullptr;
}

// Stops a software PWM running on the line, as pinMode does first: the line is left low.
void stop_soft_pwm(int bcm, Line& line);

bool valid_channel(int channel) {
    return channel >= 0 && channel < kSpiChannels;
}

// The software PWM's duty on the line, in whole percent.
void show_soft_pwm(Line& line, const SoftPwm& pwm) {
    line.pwm_percent = pwm.range > 0 ? 100 * pwm.value / pwm.range : 0;
}

}  // namespace

extern "C" {

// The wiringpi_setup fault makes the set-up fail as where the GPIO memory cannot be opened:
// with WIRINGPI_CODES set it returns -1 with errno EACCES, else the library ends the process
// with its message (status 1). Set up or failed, a second call returns 0 at once.
int wiringPiSetup(void) {
    vhat::Call call(TraceEvent::kWiringpiSetup);
    State& s = state();
    int result = 0;
    if (s.setup == Setup::kNone) {
        if (vhat::on_hat_run_board()) {
            // wiringPi drives the pads through the GPIO registers, which are none of the devices
            // hat-run's board answers: said, rather than drawing where nobody looks.
            std::fprintf(stderr,
                         "virtual-hat: wiringPiSetup: a wiringPi program does not join hat-run's "
                         "board (wiringPi drives the GPIO registers, not the kernel's devices): "
                         "it runs on a board of its own, which hat-run's captures and views do "
                         "not show\n");
        }
        s.codes = run().settings().wiringpi_codes;
        s.setup = run().faults().wiringpi_setup ? Setup::kFailed : Setup::kReady;
        if (s.setup == Setup::kFailed) {
            result = kFailed;
            errno = EACCES;
        } else {
            s.quick_pins = quick_pins();
        }
    }
    call.trace({result});
    if (result < 0 && !s.codes) {
        library_exit("wiringPiSetup: Unable to open /dev/mem or /dev/gpiomem: Permission denied");
    }
    return result;
}

// pinMode(10, INPUT or OUTPUT) takes BCM 8 from the SPI device for the rest of the run: the
// panel's chip select is then that line's level. BCM 8's output latch starts high (the idle
// level of chip select); every other latch starts low. A software PWM on the pin stops first
// (its line left low). OUTPUT keeps the latch; on a pi5 board both modes reset the pad to its
// default bias (pull-up on BCM 0..8, pull-down above), on a pi4 the pull stays. Costs 1 us.
void pinMode(int pin, int mode) {
    vhat::Call call(TraceEvent::kPinMode, kGpioCost, vhat::Call::kLinesChanged);
    const int bcm = bcm_of(pin);
    call.trace({bcm, mode});
    if (!gpio_call_allowed("pinMode", true)) {
        call.refused();
        return;
    }
    if (Line* s = gpio_line(bcm); s != nullptr && (mode == INPUT || mode == OUTPUT)) {
        stop_soft_pwm(bcm, *s);
        s->mode = mode == OUTPUT ? Line::kOutput : Line::kInput;
        s->open_drain = false;
        s->open_source = false;
        if (run().settings().board == vhat::BoardKind::kPi5) {
            s->pull = vhat::reset_line_pull(vhat::BoardKind::kPi5, bcm);
        }
        if (bcm == vhat::kChipSelectLine) {
            run().board().take_chip_select();  // the pad leaves the SPI function for good
        }
        run().board().take_spi_pin(bcm);  // MISO, MOSI, SCLK: a GPIO from now on
    }
}

// Costs nothing on the virtual clock.
void pullUpDnControl(int pin, int pud) {
    vhat::Call call(TraceEvent::kPull, 0, vhat::Call::kLinesChanged);
    const int bcm = bcm_of(pin);
    call.trace({bcm, pud});
    if (!gpio_call_allowed("pullUpDnControl", true)) {
        call.refused();
        return;
    }
    if (Line* s = gpio_line(bcm); s != nullptr) {
        if (pud == PUD_OFF) {
            s->pull = Line::kPullNone;
        } else if (pud == PUD_DOWN) {
            s->pull = Line::kPullDown;
        } else if (pud == PUD_UP) {
            s->pull = Line::kPullUp;
        }
    }
}

}  // extern "C"

namespace {

// digitalRead as a whole Call: the key test's read where it cannot be quick (the trace on, an
// event due), and every other read.
[[gnu::noinline]] int digital_read_call(int pin) {
    vhat::Call call(TraceEvent::kDigitalRead, kGpioCost);
    const int bcm = bcm_of(pin);
    int result = LOW;
    // Set up, a header line, no read fault: read at once; anything else goes through the checks
    // below.
    vhat::Run& r = call.run();
    if (g_state.generation == r.generation() && g_state.setup == Setup::kReady && bcm >= 0 &&
        !r.faults().read[static_cast<std::size_t>(bcm)]) [[likely]] {
        result = r.board().read(bcm);
    } else if (gpio_call_allowed("digitalRead", false) && gpio_line(bcm) != nullptr) {
        result = run().faults().read.test(static_cast<std::size_t>(bcm)) ? kFailed
                                                                         : run().board().read(bcm);
    }
    call.trace({bcm, result});
    return result;
}

}  // namespace

extern "C" {

// The read:N fault gives -1. Costs 1 us.
int digitalRead(int pin) {
    // The key test's read, every microsecond of the HAT's clock: set up, a key's line, no read
    // fault (State::quick_pins), nothing else to do (Run::quick_key_read): answered here without
    // a Call. The set-up is a Call, so the run is made by then; before, the whole way makes it.
    const State& s = g_state;
    const auto p = static_cast<unsigned>(pin);
    if (p < kBcmOfPin.size() && ((s.quick_pins >> p) & 1) != 0) [[likely]] {
        vhat::Run& r = *vhat::g_run;
        if (s.generation == r.quick_generation()) [[likely]] {
            const int level = r.quick_key_read(kBcmOfPin[p], kGpioCost);
            if (level >= 0) [[likely]] {
                return level;
            }
        }
    }
    return digital_read_call(pin);
}

// Any non-zero level written counts as 1. Costs 1 us.
void digitalWrite(int pin, int value) {
    vhat::Call call(TraceEvent::kDigitalWrite, kGpioCost, vhat::Call::kLinesChanged);
    const int bcm = bcm_of(pin);
    call.trace({bcm, value});
    if (!gpio_call_allowed("digitalWrite", false)) {
        call.refused();
        return;
    }
    if (Line* s = gpio_line(bcm); s != nullptr) {
        s->latch = value != 0 ? 1 : 0;
    }
}

// Costs its duration.
void delay(unsigned int howLong) {
    vhat::Call call(TraceEvent::kDelay);
    call.trace({howLong});
    if (howLong > 0) {
        run().sleep(static_cast<uint64_t>(howLong) * 1000);
    }
}

// Channels 0..2 (else -EINVAL, with the library's message on standard error); devices 0.0 and
// 0.1 exist. A missing device (channel 2), a speed below 1 or the spi_open fault fail as the
// library does: with WIRINGPI_CODES set (seen by wiringPiSetup) -1 and errno ENOENT or EINVAL,
// else the library ends the process with its message (status 1). Works without wiringPiSetup.
// Returns the descriptor 3 + channel.
int wiringPiSPISetup(int channel, int speed) {
    vhat::Call call(TraceEvent::kSpiSetup);
    State& s = state();
    int result = kFailed;
    std::string failure;
    if (!valid_channel(channel)) {
        std::fprintf(stderr, "wiringPiSPI: Invalid SPI channel (%d, valid range 0-%d)", channel,
                     kSpiChannels - 1);
        result = -EINVAL;
    } else if (channel >= kSpiDevices || run().faults().spi_open) {
        errno = ENOENT;
        failure = "Unable to open SPI device /dev/spidev0." + std::to_string(channel) +
                  ": No such file or directory";
    } else if (speed < 1) {
        errno = EINVAL;
        failure = "SPI speed change failure: Invalid argument";
    } else {
        const auto c = static_cast<std::size_t>(channel);
        if (!s.spi[c]) {
            s.spi[c] = true;
            run().board().spi_opened();
        }
        s.speed[c] = speed;
        result = kFirstSpiDescriptor + channel;
    }
    call.trace({channel, speed, result});
    if (!failure.empty() && !s.codes) {
        library_exit(failure);
    }
    return result;
}

// Channels 0..2 (else -EINVAL), one not set up gives -EBADF, each with the library's message on
// standard error. len 0 sends nothing and returns 0. len above 4096 or below 0 (EMSGSIZE), a null
// buffer (EFAULT) or the spi_write fault (EIO) give -1 with the buffer untouched; otherwise the
// bytes go to the controller, then the buffer is overwritten by the bytes "received": one
// xorshift32 sequence over the whole run (seed 0x2545f491, the byte the top 8 bits of each
// step), so equal transfers receive different bytes. Costs 2 + ceil(8 n 1e6 / speed) us when the
// bytes go on the wire.
int wiringPiSPIDataRW(int channel, unsigned char* data, int len) {
    vhat::Call call(TraceEvent::kSpiRw);
    State& s = state();
    int result = len;
    if (!valid_channel(channel)) {
        std::fprintf(stderr, "wiringPiSPI: Invalid SPI channel (%d, valid range 0-%d)", channel,
                     kSpiChannels - 1);
        result = -EINVAL;
    } else if (!s.spi[static_cast<std::size_t>(channel)]) {
        std::fprintf(stderr,
                     "wiringPiSPI: Invalid SPI number/channel (need wiringPiSPIxSetupMode before "
                     "read/write)");
        result = -EBADF;
    } else if (len < 0 || len > vhat::kSpiBufferBytes) {
        errno = EMSGSIZE;
        result = kFailed;
    } else if (len > 0 && data == nullptr) {
        errno = EFAULT;
        result = kFailed;
    } else if (len > 0 && run().faults().spi_write) {
        errno = EIO;
        result = kFailed;
    }
    const vhat::Machine::SpiLevels spi_lines =
        run().machine().spi_levels(channel, valid_channel(channel));
    call.trace_transfer(data, len, spi_lines.dc, spi_lines.cs, result);
    if (result > 0) {
        const auto count = static_cast<std::size_t>(len);
        run().transfer(data, count, channel, s.speed[static_cast<std::size_t>(channel)]);
        // What was "received" replaces what was sent.
        vhat::fill_miso_bytes(s.miso, data, count);
    }
    return result;
}

// -1 for a range below 1 and for a pin that already has one running (the library keeps that
// one); otherwise the line is written low and made a push-pull output (pinMode, with its
// set-up check) and the PWM starts at value (shown clamped to 0..range). The backlight shows
// 100 * value / range (whole numbers). Costs nothing.
int softPwmCreate(int pin, int value, int range) {
    vhat::Call call(TraceEvent::kSoftpwmCreate, 0, vhat::Call::kLinesChanged);
    const int bcm = bcm_of(pin);
    int result = kFailed;
    Line* s = gpio_line(bcm);
    SoftPwm* running = s != nullptr ? &state().soft_pwm[static_cast<std::size_t>(bcm)] : nullptr;
    if (s != nullptr && range > 0 && !running->running) {
        gpio_call_allowed("digitalWrite", false);
        gpio_call_allowed("pinMode", true);
    }
    if (s != nullptr && range > 0 && !running->running) {
        SoftPwm& pwm = *running;
        pwm = {true, std::clamp(value, 0, range), range};
        s->mode = Line::kOutput;
        s->open_drain = false;
        s->open_source = false;
        show_soft_pwm(*s, pwm);
        result = 0;
    }
    call.trace({bcm, value, range, result});
    return result;
}

// Ignored on a line without a softPwm (and before a set-up that worked). Costs nothing.
void softPwmWrite(int pin, int value) {
    vhat::Call call(TraceEvent::kSoftpwmWrite, 0, vhat::Call::kLinesChanged);
    const int bcm = bcm_of(pin);
    call.trace({bcm, value});
    if (Line* s = gpio_line(bcm); s != nullptr && state().setup == Setup::kReady) {
        SoftPwm& pwm = state().soft_pwm[static_cast<std::size_t>(bcm)];
        if (pwm.running) {
            pwm.value = std::clamp(value, 0, pwm.range);
            show_soft_pwm(*s, pwm);
        }
    }
}

}  // extern "C"

namespace {

void stop_soft_pwm(int bcm, Line& line) {
    SoftPwm& pwm = state().soft_pwm[static_cast<std::size_t>(bcm)];
    if (pwm.running) {
        pwm = SoftPwm{};
        line.pwm_percent = -1;
        line.latch = 0;
    }
}

}  // namespace

// The lock that keeps two programs off one board (board/board_report.cpp): the virtual HAT's board
// is its run's own, so the run always holds it, and any number of runs go side by side. (Weak: a
// program may link both libraries.)
extern "C" __attribute__((weak, visibility("default"))) int hat_virtual_board_lock(void) {
    return 1;
}
