// The lgpio calls of the virtual HAT: the library's handle table and its chips, over the board
// model. Each call's behaviour, where the library and the board leave a choice, is given above
// it; virtual_hat/README.md has what is common to all (the clock, the trace).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <lgpio.h>

#include "virtual_hat/core/run.h"
#include "virtual_hat/model/pi_chips.h"
#include "virtual_hat/shims/call.h"

// The program's look at /proc/cpuinfo (cpuinfo_native.cpp, cpuinfo_web.cpp) is linked with the
// calls: nothing else names it, and a sanitizer's runtime has a popen of its own that the linker
// would take instead.
extern "C" const int vhat_cpuinfo_answered;
[[gnu::used]] static const int* const vhat_cpuinfo_kept = &vhat_cpuinfo_answered;

// Under hat-run every call goes to hat-run's board (core/run.h: on_hat_run_board), made on its
// devices as the real library makes it (shims/lgpio_kernel.h). The browser has no hat-run.
#ifdef __EMSCRIPTEN__
#define ON_HAT_RUN_BOARD(call)
#else
#include "virtual_hat/shims/lgpio_kernel.h"
#define ON_HAT_RUN_BOARD(call)                   \
    if (vhat::on_hat_run_board()) [[unlikely]] { \
        return vhat::kernel_lgpio::call;         \
    }
#endif

namespace {

using vhat::Line;
using vhat::run;
using vhat::TraceEvent;

constexpr uint64_t kGpioCost = 1;
constexpr int kMaxSpiCount = 65536;
constexpr int kI2cBus = 1;
constexpr int kMaxI2cAddress = 0x7F;
// Free slots of a line's PWM queue: after the call that starts it, and after each later change
// (the library drops a pending endless entry before queueing the new one, and its thread moves on
// to the newest).
constexpr int kPwmSlotsFirst = 9;
constexpr int kPwmSlotsLater = 8;
constexpr float kMinPwmFrequency = 0.1f;
constexpr float kMaxPwmFrequency = 10000.0f;
constexpr float kMaxPwmDuty = 100.0f;
constexpr double kMaxSleepUs = 1e15;  // about 31 years

// What lgpio knows of a line beyond the pad: who claimed it, how, and its PWM queue.
struct Claim {
    int owner = -1;  // the chip handle that claimed it, -1 for nobody
    int flags = 0;   // the claim's flags
    bool pwm = false;
    int pwm_slots = 0;
};

struct Chip {
    int number;
    std::string_view label;
    bool header;  // wired to the board: its lines below kHeaderLines are the board's
    std::vector<Claim> claims;
    std::vector<Line> lines;  // the pads that do not reach the board
};

struct Handle {
    enum Kind : uint8_t { kClosed, kChip, kSpi, kI2c };
    Kind kind = kClosed;
    int chip = -1;  // index into State::chips
    int channel = 0;
    int baud = 0;
    int spi_mode = 0;  // the low two bits of spiOpen's flags
};

struct State {
    unsigned generation = 0;
    vhat::PiChips board;      // the board's chips and links
    std::vector<Chip> chips;  // in the order of board.chips
    std::vector<Handle> handles;
    // The key test's reads, found at once: header lines that a read found held through
    // quick_handle with no read fault (bit n for line n), and which of them are active low.
    // Forgotten whenever a claim changes.
    int quick_handle = -1;
    uint64_t quick_lines = 0;
    uint64_t quick_active_low = 0;
};

// The library's state, built afresh for every run.
State g_state;

// A fresh run's chips (vhat::pi_chips) and an empty handle table.
void rebuild(State& s) {
    s = State{};
    s.generation = run().generation();
    const vhat::Settings& settings = run().settings();
    s.board = vhat::pi_chips(settings.board, settings.gpiochip);
    for (const vhat::PiChip& m : s.board.chips) {
        const auto lines = static_cast<std::size_t>(m.lines);
        s.chips.push_back(
            {m.number, m.label, m.header, std::vector<Claim>(lines), std::vector<Line>(lines)});
    }
}

// The lookups below are inline: the key test reads a line every microsecond of the HAT's clock.
[[gnu::always_inline]] inline State& state() {
    if (g_state.generation != run().generation()) {
        rebuild(g_state);
    }
    return g_state;
}

[[gnu::always_inline]] inline Handle* find_handle(State& s, int handle, Handle::Kind kind) {
    if (handle < 0 || handle >= static_cast<int>(s.handles.size())) {
        return nullptr;
    }
    Handle& found = s.handles[static_cast<std::size_t>(handle)];
    return found.kind == kind ? &found : nullptr;
}

[[gnu::always_inline]] inline Chip* find_chip(State& s, int handle) {
    Handle* found = find_handle(s, handle, Handle::kChip);
    return found == nullptr ? nullptr : &s.chips[static_cast<std::size_t>(found->chip)];
}

// The lowest number free: a closed handle's number is given out again.
int new_handle(State& s, Handle entry) {
    for (std::size_t i = 0; i < s.handles.size(); ++i) {
        if (s.handles[i].kind == Handle::kClosed) {
            s.handles[i] = entry;
            return static_cast<int>(i);
        }
    }
    s.handles.push_back(entry);
    return static_cast<int>(s.handles.size()) - 1;
}

// A call on one line of a chip: the handle and the line number checked once, for every such
// call. `error` is 0, LG_BAD_HANDLE or LG_BAD_GPIO_NUMBER; chip, claim and line are set only
// when it is 0.
struct LineCall {
    int error = LG_BAD_HANDLE;
    Chip* chip = nullptr;
    Claim* claim = nullptr;
    Line* line = nullptr;
    int gpio = 0;
    bool wired = false;  // a header line that reaches the board
};

[[gnu::always_inline]] inline LineCall line_call(int handle, int gpio) {
    LineCall c;
    c.gpio = gpio;
    Chip* chip = find_chip(state(), handle);
    if (chip == nullptr) {
        return c;
    }
    if (gpio < 0 || gpio >= static_cast<int>(chip->claims.size())) {
        c.error = LG_BAD_GPIO_NUMBER;
        return c;
    }
    const auto i = static_cast<std::size_t>(gpio);
    c.error = 0;
    c.chip = chip;
    c.claim = &chip->claims[i];
    c.wired = chip->header && gpio < vhat::kHeaderLines;
    c.line = c.wired ? &run().board().line(gpio) : &chip->lines[i];
    return c;
}

// Frees a line: the pad keeps its latch, everything else returns to unclaimed.
void release(Claim& claim, Line& line) {
    g_state.quick_handle = -1;
    g_state.quick_lines = 0;
    const int latch = line.latch;
    const Line::Pull pull = line.pull;  // a pad keeps its bias
    line = Line{};
    line.latch = latch;
    line.pull = pull;
    claim = Claim{};
}

// Claims the line through `handle` in `mode`: 0, or LG_GPIO_BUSY.
int claim(const LineCall& c, int handle, Line::Mode mode, int flags, int level) {
    const auto gpio = static_cast<std::size_t>(c.gpio);
    if (c.wired && run().faults().claim.test(gpio)) {
        return LG_GPIO_BUSY;
    }
    if (c.claim->owner >= 0 && c.claim->owner != handle) {
        return LG_GPIO_BUSY;
    }
    if (c.claim->owner == handle && c.line->mode == mode) {
        return 0;  // claimed the same way already: nothing changes
    }
    if (c.wired && run().board().spi_owns(c.gpio)) {
        return LG_GPIO_BUSY;
    }
    release(*c.claim, *c.line);
    c.claim->owner = handle;
    c.claim->flags = flags;
    Line& s = *c.line;
    s.mode = mode;
    // the bias as it is keeps the pad's pull
    s.pull = (flags & LG_SET_PULL_UP)     ? Line::kPullUp
             : (flags & LG_SET_PULL_DOWN) ? Line::kPullDown
             : (flags & LG_SET_PULL_NONE) ? Line::kPullNone
                                          : s.pull;
    s.open_drain = (flags & LG_SET_OPEN_DRAIN) != 0;
    s.open_source = (flags & LG_SET_OPEN_SOURCE) != 0;
    const int active_low = (flags & LG_SET_ACTIVE_LOW) ? 1 : 0;
    if (mode == Line::kOutput) {
        s.latch = (level != 0 ? 1 : 0) ^ active_low;
    }
    return 0;
}

// The logical level of a claimed line, as lgpio reports it.
[[gnu::always_inline]] inline int read_line(const LineCall& c) {
    const int physical = c.wired                         ? run().board().read(c.gpio)
                         : c.line->mode == Line::kOutput ? c.line->latch
                                                         : 0;
    return physical ^ ((c.claim->flags & LG_SET_ACTIVE_LOW) ? 1 : 0);
}

// Both claim calls: the flags are taken as given (active low inverts what is read and written;
// open drain/source release the line at 1/0; pull-up/down bias it). Re-claiming the same
// direction returns 0 and changes nothing (neither flags nor level); the other direction frees
// and re-claims. A line claimed through another handle, one of BCM 7..11 while an SPI device is
// open, or a line under the claim:N fault gives LG_GPIO_BUSY; a line the chip does not have
// LG_NOT_PERMITTED. Each costs 1 us.
int claim_call(TraceEvent event, int handle, int flags, int gpio, Line::Mode mode, int level) {
    vhat::Call call(event, kGpioCost, vhat::Call::kLinesChanged);
    const LineCall c = line_call(handle, gpio);
    // The library refuses a line the chip does not have as "not permitted".
    const int result = c.error == LG_BAD_GPIO_NUMBER ? LG_NOT_PERMITTED
                       : c.error != 0                ? c.error
                                                     : claim(c, handle, mode, flags, level);
    if (mode == Line::kOutput) {
        call.trace({gpio, flags, level, result});
    } else {
        call.trace({gpio, flags, result});
    }
    return result;
}

// lgGpioRead beyond the key test's read: the handle and line checked, a fault, a claim
// (`claimed` set when one was tried).
[[gnu::noinline]] int read_checked(int handle, int gpio, bool& claimed) {
    const LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0 && c.wired && run().faults().read.test(static_cast<std::size_t>(gpio))) {
        result = LG_BAD_READ;
    } else if (result == 0) {
        claimed = c.claim->owner != handle;
        if (claimed && claim(c, handle, Line::kInput, 0, 0) != 0) {
            result = LG_GPIO_NOT_ALLOCATED;
        } else {
            result = read_line(c);
            State& s = g_state;
            if (c.wired && gpio < 64) {
                if (s.quick_handle != handle) {
                    s.quick_handle = handle;
                    s.quick_lines = 0;
                    s.quick_active_low = 0;
                }
                const uint64_t bit = uint64_t{1} << gpio;
                s.quick_lines |= bit;
                s.quick_active_low = (c.claim->flags & LG_SET_ACTIVE_LOW)
                                         ? s.quick_active_low | bit
                                         : s.quick_active_low & ~bit;
            }
        }
    }
    return result;
}

}  // namespace

extern "C" {

// The chips of vhat::pi_chips (virtual_hat/model/pi_chips.h), /dev/gpiochip4's link included;
// HAT_GPIOCHIP moves the header chip. Only the header chip's lines 0..53 are wired to the board
// (a pi4's lines 54..57 are pads that reach nothing). Handles:
// one table for chips, SPI and I2C devices; an open takes the lowest number free, so a closed
// handle's number is given out again. A chip can be opened more than once. The gpiochip
// fault makes every open fail with LG_CANNOT_OPEN_CHIP.
int lgGpiochipOpen(int gpioDev) {
    ON_HAT_RUN_BOARD(gpiochip_open(gpioDev));
    vhat::Call call(TraceEvent::kGpiochipOpen);
    State& s = state();
    int result = LG_CANNOT_OPEN_CHIP;
    if (gpioDev < 0) {
        result = LG_BAD_GPIOCHIP;
    } else if (!run().faults().gpiochip) {
        if (const int chip = s.board.index(gpioDev); chip >= 0) {
            result = new_handle(s, {Handle::kChip, chip, 0, 0});
        }
    }
    call.trace({gpioDev, result});
    return result;
}

// Frees the lines claimed through the handle.
int lgGpiochipClose(int handle) {
    ON_HAT_RUN_BOARD(gpiochip_close(handle));
    vhat::Call call(TraceEvent::kGpiochipClose, 0, vhat::Call::kLinesChanged);
    State& s = state();
    Chip* chip = find_chip(s, handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr) {
        for (std::size_t i = 0; i < chip->claims.size(); ++i) {
            if (chip->claims[i].owner == handle) {
                const LineCall c = line_call(handle, static_cast<int>(i));
                release(*c.claim, *c.line);
            }
        }
        s.handles[static_cast<std::size_t>(handle)].kind = Handle::kClosed;
        result = 0;
    }
    call.trace({handle, result});
    return result;
}

// LG_UNEGPECTED_ERROR for a null info. Traced with the label, `-` when the call failed.
int lgGpioGetChipInfo(int handle, lgChipInfo_t* info) {
    ON_HAT_RUN_BOARD(chip_info(handle, info));
    vhat::Call call(TraceEvent::kChipInfo);
    const Chip* chip = find_chip(state(), handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr && info == nullptr) {
        result = LG_UNEGPECTED_ERROR;
    } else if (chip != nullptr) {
        std::memset(info, 0, sizeof *info);
        info->lines = static_cast<uint32_t>(chip->claims.size());
        std::snprintf(info->name, sizeof info->name, "gpiochip%d", chip->number);
        std::snprintf(info->label, sizeof info->label, "%.*s", static_cast<int>(chip->label.size()),
                      chip->label.data());
        result = 0;
    }
    if (vhat::Trace* trace = call.trace_line()) {
        trace->begin(call.time(), call.event());
        trace->field(handle);
        trace->field(result);
        trace->field(result == 0 ? chip->label : std::string_view("-"));
        trace->end();
    }
    return result;
}

// The line as the kernel reports it, and how this handle holds it. lFlags: LG_GPIO_IS_KERNEL
// while anybody holds the line (a claim through any handle, the SPI device on BCM 7..11, the
// claim:N fault); LG_GPIO_IS_INPUT or LG_GPIO_IS_OUTPUT; the claim's bias, drive and active-low
// bits; and from bit 8 this handle's own use (1 input, 2 output). user: "lg" for a claim through
// lgpio, "spi0 CS0" and "spi0 CS1" on BCM 8 and 7 while the SPI device holds them (the kernel's
// chip-select users; its data and clock lines show no user), "HAT_FAULTS" under the claim:N
// fault, else empty. name: "GPIO<n>" on the header chip, empty elsewhere. LG_BAD_HANDLE,
// LG_BAD_GPIO_NUMBER; a null info gives LG_UNEGPECTED_ERROR. Traced as `line_info line result`.
int lgGpioGetLineInfo(int handle, int gpio, lgLineInfo_t* lineInfo) {
    ON_HAT_RUN_BOARD(line_info(handle, gpio, lineInfo));
    vhat::Call call(TraceEvent::kLineInfo);
    const LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0 && lineInfo == nullptr) {
        result = LG_UNEGPECTED_ERROR;
    } else if (result == 0) {
        std::memset(lineInfo, 0, sizeof *lineInfo);
        lineInfo->offset = static_cast<uint32_t>(gpio);
        const bool fault = c.wired && run().faults().claim.test(static_cast<std::size_t>(gpio));
        const bool spi = c.wired && run().board().spi_owns(gpio);
        const char* user = c.claim->owner >= 0                        ? "lg"
                           : fault                                    ? "HAT_FAULTS"
                           : spi && gpio == vhat::kChipSelectLine     ? "spi0 CS0"
                           : spi && gpio == vhat::kChipSelectLine - 1 ? "spi0 CS1"
                                                                      : "";
        uint32_t flags = 0;
        if (c.claim->owner >= 0 || fault || spi) {
            flags |= LG_GPIO_IS_KERNEL;
        }
        flags |= c.line->mode == Line::kOutput ? LG_GPIO_IS_OUTPUT : LG_GPIO_IS_INPUT;
        if (c.claim->owner >= 0) {
            const int f = c.claim->flags;
            flags |= static_cast<uint32_t>(f & (LG_SET_ACTIVE_LOW | LG_SET_OPEN_DRAIN |
                                                LG_SET_OPEN_SOURCE | LG_SET_PULL_UP |
                                                LG_SET_PULL_DOWN | LG_SET_PULL_NONE));
        }
        if (c.claim->owner == handle) {
            flags |= (c.line->mode == Line::kOutput ? 2u : 1u) << 8;
        }
        lineInfo->lFlags = flags;
        if (c.chip->header) {
            std::snprintf(lineInfo->name, sizeof lineInfo->name, "GPIO%d", gpio);
        }
        std::snprintf(lineInfo->user, sizeof lineInfo->user, "%s", user);
    }
    call.trace({gpio, result});
    return result;
}

// See claim_call.
int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level) {
    ON_HAT_RUN_BOARD(claim_output(handle, lFlags, gpio, level));
    return claim_call(TraceEvent::kClaimOutput, handle, lFlags, gpio, Line::kOutput, level);
}

// See claim_call.
int lgGpioClaimInput(int handle, int lFlags, int gpio) {
    ON_HAT_RUN_BOARD(claim_input(handle, lFlags, gpio));
    return claim_call(TraceEvent::kClaimInput, handle, lFlags, gpio, Line::kInput, 0);
}

// LG_GPIO_NOT_ALLOCATED for a line not claimed through that handle. Traced as `gpio_free line
// result`.
int lgGpioFree(int handle, int gpio) {
    ON_HAT_RUN_BOARD(gpio_free(handle, gpio));
    vhat::Call call(TraceEvent::kGpioFree, 0, vhat::Call::kLinesChanged);
    const LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0) {
        result = LG_GPIO_NOT_ALLOCATED;
        if (c.claim->owner == handle) {
            release(*c.claim, *c.line);
            result = 0;
        }
    }
    call.trace({gpio, result});
    return result;
}

// An unclaimed line is claimed as an input with flags 0 first (LG_GPIO_NOT_ALLOCATED when that
// fails); the read:N fault gives LG_BAD_READ. Lines not driven by an output read their bias:
// held key 0, pull-up 1, pull-down 0, no pull 0. Costs 1 us.
}  // extern "C"

namespace {

// lgGpioRead as a whole Call: the key test's read where it cannot be quick (the trace on, an
// event due), and every other read.
[[gnu::noinline]] int gpio_read_call(int handle, int gpio) {
    ON_HAT_RUN_BOARD(gpio_read(handle, gpio));
    // A read of a line this handle holds changes no line: only a claim does.
    vhat::Call call(TraceEvent::kGpioRead, kGpioCost);
    // A header line that an earlier read found held through this handle with no read fault
    // (State::quick_lines) is read at once; anything else is checked step by step.
    int result;
    const State& s = g_state;
    vhat::Run& r = call.run();
    const auto line = static_cast<unsigned>(gpio);
    if (s.generation == r.generation() && handle == s.quick_handle && line < 64 &&
        ((s.quick_lines >> line) & 1) != 0) [[likely]] {
        result = r.board().read(gpio) ^ static_cast<int>((s.quick_active_low >> line) & 1);
    } else {
        bool claimed = false;
        result = read_checked(handle, gpio, claimed);
        if (claimed) {
            call.changed_lines();
        }
    }
    call.trace({gpio, result});
    return result;
}

}  // namespace

extern "C" {

int lgGpioRead(int handle, int gpio) {
    // The key test's read, every microsecond of the HAT's clock: a line that an earlier read
    // found held through this handle (State::quick_lines), read with nothing else to do
    // (Run::quick_read), is answered here without a Call.
    // (Before the run is made, no line is held: the whole way makes it.)
    const State& s = g_state;
    vhat::Run* const r = vhat::g_run;
    const auto line = static_cast<unsigned>(gpio);
    if (r != nullptr && s.generation == r->generation() && handle == s.quick_handle && line < 64 &&
        ((s.quick_lines >> line) & 1) != 0) [[likely]] {
        const int level = r->quick_read(gpio, kGpioCost);
        if (level >= 0) [[likely]] {
            return level ^ static_cast<int>((s.quick_active_low >> line) & 1);
        }
    }
    return gpio_read_call(handle, gpio);
}

// An output held through this handle takes the level. Any other line is claimed as an output at
// that level (no flags) first, as the library does: an unclaimed line, and one held as an input
// (freed first); a failed claim gives its error (LG_GPIO_BUSY). Any non-zero level counts as 1.
// Costs 1 us.
int lgGpioWrite(int handle, int gpio, int level) {
    ON_HAT_RUN_BOARD(gpio_write(handle, gpio, level));
    vhat::Call call(TraceEvent::kGpioWrite, kGpioCost, vhat::Call::kLinesChanged);
    const LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0) {
        if (c.claim->owner == handle && c.line->mode == Line::kOutput) {
            c.line->latch = (level != 0 ? 1 : 0) ^ ((c.claim->flags & LG_SET_ACTIVE_LOW) ? 1 : 0);
        } else {
            result = claim(c, handle, Line::kOutput, 0, level);
        }
    }
    call.trace({gpio, level, result});
    return result;
}

// Frequency and duty are checked before the handle, as the library does. Frequency 0 stops the
// line's PWM: 0, or LG_BAD_PWM_MICROS when none runs. Otherwise frequency 0.1..10000
// (LG_BAD_PWM_FREQ), duty 0..100 (LG_BAD_PWM_DUTY). A line not held as an output through this
// handle is claimed as an open-drain output first, an unclaimed line and one held as an input
// alike (a busy line: LG_GPIO_NOT_AN_OUTPUT, as the library finds it still unclaimed); an output
// keeps its claim and its flags. Returns the free
// slots of the line's queue: 9 after the call that starts the PWM, 8 after each later one.
// Offset and cycles are ignored (the PWM runs until changed). A claim in the other direction or
// a free stops it; a write changes the line's latch but the PWM keeps the backlight at its duty
// (rounded). Traced with frequency and duty printed with %g.
int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int /*pwmOffset*/,
            int /*pwmCycles*/) {
    ON_HAT_RUN_BOARD(tx_pwm(handle, gpio, pwmFrequency, pwmDutyCycle));
    vhat::Call call(TraceEvent::kTxPwm, 0, vhat::Call::kLinesChanged);
    const bool stop = pwmFrequency == 0.0f;
    int result = 0;
    if (!stop && !(pwmFrequency >= kMinPwmFrequency && pwmFrequency <= kMaxPwmFrequency)) {
        result = LG_BAD_PWM_FREQ;
    } else if (!stop && !(pwmDutyCycle >= 0.0f && pwmDutyCycle <= kMaxPwmDuty)) {
        result = LG_BAD_PWM_DUTY;
    }
    const LineCall c = line_call(handle, gpio);
    if (result == 0) {
        result = c.error;
    }
    if (result == 0 && !(c.claim->owner == handle && c.line->mode == Line::kOutput)) {
        // The library claims such a line itself, as an open-drain output; when that fails it
        // finds the line still no output of its own.
        if (claim(c, handle, Line::kOutput, LG_SET_OPEN_DRAIN, 0) != 0) {
            result = LG_GPIO_NOT_AN_OUTPUT;
        }
    }
    if (result == 0) {
        Claim& q = *c.claim;
        if (stop) {
            result = q.pwm ? 0 : LG_BAD_PWM_MICROS;
            q.pwm = false;
            c.line->pwm_percent = -1;
        } else {
            result = q.pwm ? kPwmSlotsLater : kPwmSlotsFirst;
            q.pwm = true;
            c.line->pwm_percent = static_cast<int>(std::lround(pwmDutyCycle));
        }
    }
    if (vhat::Trace* trace = call.trace_line()) {
        trace->begin(call.time(), call.event());
        trace->field(gpio);
        trace->field_g(pwmFrequency);
        trace->field_g(pwmDutyCycle);
        trace->field(result);
        trace->end();
    }
    return result;
}

// Devices /dev/spidev0.0 and 0.1 exist (device 0, channel 0 or 1); any other, a baud below 1 or
// the spi_open fault give LG_SPI_OPEN_FAILED. Flags other than the two mode bits are ignored;
// the mode is the transfers' (the controller takes modes 0 and 3, garbles 1 and 2). While an
// SPI device is open BCM 7..11 belong to it.
int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags) {
    ON_HAT_RUN_BOARD(spi_open(spiDev, spiChan, spiBaud, spiFlags));
    vhat::Call call(TraceEvent::kSpiOpen);
    int result = LG_SPI_OPEN_FAILED;
    if (!run().faults().spi_open && spiDev == 0 && (spiChan == 0 || spiChan == 1) && spiBaud >= 1) {
        result = new_handle(state(), {Handle::kSpi, -1, spiChan, spiBaud, spiFlags & 3});
        run().board().spi_opened();
    }
    call.trace({spiDev, spiChan, spiBaud, spiFlags, result});
    return result;
}

// Traced as `spi_close handle result`.
int lgSpiClose(int handle) {
    ON_HAT_RUN_BOARD(spi_close(handle));
    vhat::Call call(TraceEvent::kSpiClose);
    Handle* spi = find_handle(state(), handle, Handle::kSpi);
    int result = LG_BAD_HANDLE;
    if (spi != nullptr) {
        spi->kind = Handle::kClosed;
        run().board().spi_closed();
        result = 0;
    }
    call.trace({handle, result});
    return result;
}

// A count of 1..65536, else LG_BAD_SPI_COUNT (checked before the handle, as the library does);
// then LG_BAD_HANDLE for a handle that is not an SPI device's; more than the kernel's 4096-byte
// buffer, a null buffer or the spi_write fault give LG_SPI_XFER_FAILED. Channel 0 selects the panel
// (cs 0) for the transfer; channel 1 selects BCM 7, so the panel sees cs 1. Costs 2 + ceil(8 n 1e6
// / baud) us when the bytes go on the wire, nothing when refused.
int lgSpiWrite(int handle, const char* txBuf, int count) {
    ON_HAT_RUN_BOARD(spi_write(handle, txBuf, count));
    vhat::Call call(TraceEvent::kSpiWrite);
    const Handle* spi = find_handle(state(), handle, Handle::kSpi);
    int result = count;
    if (count < 1 || count > kMaxSpiCount) {
        result = LG_BAD_SPI_COUNT;
    } else if (spi == nullptr) {
        result = LG_BAD_HANDLE;
    } else if (count > vhat::kSpiBufferBytes || run().faults().spi_write || txBuf == nullptr) {
        result = LG_SPI_XFER_FAILED;
    }
    const vhat::Machine::SpiLevels spi_lines = spi != nullptr
                                                   ? run().machine().spi_levels(spi->channel)
                                                   : run().machine().spi_levels(0, false);
    const auto* bytes = reinterpret_cast<const uint8_t*>(txBuf);
    call.trace_transfer(bytes, count, spi_lines.dc, spi_lines.cs, result);
    if (result > 0) {
        run().transfer(bytes, static_cast<std::size_t>(count), spi->channel, spi->baud,
                       spi->spi_mode);
    }
    return result;
}

// Durations are rounded to whole microseconds; s <= 0 (or NaN) returns at once and is traced as
// `sleep 0`. Costs its duration.
void lguSleep(double sleepSecs) {
    ON_HAT_RUN_BOARD(sleep(sleepSecs));
    vhat::Call call(TraceEvent::kSleep);
    const uint64_t us =
        sleepSecs > 0 ? static_cast<uint64_t>(std::llround(std::min(sleepSecs * 1e6, kMaxSleepUs)))
                      : 0;
    call.trace({static_cast<long long>(us)});
    if (us > 0) {
        run().sleep(us);
    }
}

// Bus 1 only (LG_BAD_I2C_BUS), address 0..0x7F (LG_BAD_I2C_ADDR), flags 0 (LG_BAD_I2C_FLAGS);
// nothing is behind it.
int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags) {
    ON_HAT_RUN_BOARD(i2c_open(i2cDev, i2cAddr, i2cFlags));
    vhat::Call call(TraceEvent::kI2cOpen);
    int result = 0;
    if (i2cDev != kI2cBus) {
        result = LG_BAD_I2C_BUS;
    } else if (i2cAddr < 0 || i2cAddr > kMaxI2cAddress) {
        result = LG_BAD_I2C_ADDR;
    } else if (i2cFlags != 0) {
        result = LG_BAD_I2C_FLAGS;
    } else {
        result = new_handle(state(), {Handle::kI2c, -1, 0, 0});
    }
    call.trace({i2cDev, i2cAddr, i2cFlags, result});
    return result;
}

// The library's text for each code it returns; "unknown error" for any other number.
const char* lguErrorText(int error) {
    struct Text {
        int error;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {LG_OKAY, "No error"},
        {LG_BAD_HANDLE, "unknown handle"},
        {LG_NOT_PERMITTED, "GPIO operation not permitted"},
        {LG_SPI_OPEN_FAILED, "can not open SPI device"},
        {LG_BAD_I2C_BUS, "bad I2C bus"},
        {LG_BAD_I2C_ADDR, "bad I2C address"},
        {LG_BAD_I2C_FLAGS, "bad I2C open flags"},
        {LG_BAD_SPI_COUNT, "bad SPI count"},
        {LG_SPI_XFER_FAILED, "spi xfer/read/write failed"},
        {LG_BAD_GPIO_NUMBER, "bad GPIO number"},
        {LG_BAD_LINEINFO_IOCTL, "bad lineinfo IOCTL"},
        {LG_BAD_READ, "bad GPIO read"},
        {LG_BAD_WRITE, "bad GPIO write"},
        {LG_CANNOT_OPEN_CHIP, "can not open gpiochip"},
        {LG_GPIO_BUSY, "GPIO busy"},
        {LG_GPIO_NOT_ALLOCATED, "GPIO not allocated"},
        {LG_NOT_A_GPIOCHIP, "not a gpiochip"},
        {LG_UNEGPECTED_ERROR, "unexpected error"},
        {LG_BAD_PWM_MICROS, "bad PWM micros"},
        {LG_BAD_GPIOCHIP, "bad gpiochip"},
        {LG_BAD_CHIPINFO_IOCTL, "bad chipinfo IOCTL"},
        {LG_BAD_PWM_FREQ, "bad PWM frequency"},
        {LG_BAD_PWM_DUTY, "bad PWM dutycycle"},
        {LG_GPIO_NOT_AN_OUTPUT, "GPIO not set as an output"},
    };
    for (const Text& t : kTexts) {
        if (t.error == error) {
            return t.text;
        }
    }
    return "unknown error";
}

}  // extern "C"

// The lock that keeps two programs off one board (board/board_report.cpp): the virtual HAT's board
// is its run's own, so the run always holds it, and any number of runs go side by side (1). On
// hat-run's board, shared with the programs beside it, the lock is that board's SPI device's, as
// on a Pi (0: take it there). (Weak: a program may link both libraries.)
extern "C" __attribute__((weak, visibility("default"))) int hat_virtual_board_lock(void) {
#ifdef __EMSCRIPTEN__
    return 1;  // the browser has no hat-run
#else
    return vhat::on_hat_run_board() ? 0 : 1;
#endif
}
