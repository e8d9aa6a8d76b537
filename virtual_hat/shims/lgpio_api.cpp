// The lgpio calls of the virtual HAT: the library's handle table, and its claims as line requests
// of the line core (model/line_core.h), as the real library requests lines of the kernel. Each
// call's behaviour, where the library and the board leave a choice, is given above it;
// virtual_hat/README.md has what is common to all (the clock, the trace).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <lgpio.h>

#include "virtual_hat/core/run.h"
#include "virtual_hat/model/line_core.h"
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

// The line core's flags for an lgpio claim's, as the library makes its requests of the kernel.
uint64_t core_flags(int lg_flags, Line::Mode mode) {
    namespace f = vhat::line_flag;
    return (mode == Line::kOutput ? f::kOutput : f::kInput) |
           ((lg_flags & LG_SET_ACTIVE_LOW) ? f::kActiveLow : 0) |
           ((lg_flags & LG_SET_OPEN_DRAIN) ? f::kOpenDrain : 0) |
           ((lg_flags & LG_SET_OPEN_SOURCE) ? f::kOpenSource : 0) |
           ((lg_flags & LG_SET_PULL_UP) ? f::kPullUp : 0) |
           ((lg_flags & LG_SET_PULL_DOWN) ? f::kPullDown : 0) |
           ((lg_flags & LG_SET_PULL_NONE) ? f::kBiasDisabled : 0);
}

// And back: the claim's flags as lgpio reports them.
int lg_flags(uint64_t flags) {
    namespace f = vhat::line_flag;
    return ((flags & f::kActiveLow) ? LG_SET_ACTIVE_LOW : 0) |
           ((flags & f::kOpenDrain) ? LG_SET_OPEN_DRAIN : 0) |
           ((flags & f::kOpenSource) ? LG_SET_OPEN_SOURCE : 0) |
           ((flags & f::kPullUp) ? LG_SET_PULL_UP : 0) |
           ((flags & f::kPullDown) ? LG_SET_PULL_DOWN : 0) |
           ((flags & f::kBiasDisabled) ? LG_SET_PULL_NONE : 0);
}

// The consumer name lgpio gives its requests.
constexpr std::string_view kConsumer = "lg";
// The consumers of the SPI device's lines while it holds them (its data and clock lines show
// none), in the order of vhat::kSpiLines: CE1, CE0, MISO, MOSI, SCLK.
constexpr const char* kSpiConsumers[] = {"spi0 CS1", "spi0 CS0"};  // kSpiChipSelects'"'"'s
constexpr int kHeaderChip = 0;  // pi_chips puts the header chip first

struct Handle {
    enum Kind : uint8_t { kClosed, kChip, kSpi, kI2c };
    Kind kind = kClosed;
    int chip = -1;  // the line core's chip index
    int channel = 0;
    int baud = 0;
    int spi_mode = 0;  // the low two bits of spiOpen's flags
};

struct State {
    unsigned generation = 0;
    // The key test's reads, found at once: keys' lines that a read found held through
    // quick_handle, not active low, with no read fault (bit n for line n). Forgotten whenever a
    // claim changes. Beside the generation, in the read's one cache line.
    int quick_handle = -1;
    uint64_t quick_lines = 0;
    vhat::PiChips board;   // the board's chips and links
    vhat::LineCore lines;  // the chips' lines, requested as the real lgpio requests them
    // The chip handle that made each of the line core's requests still held, by its id.
    std::unordered_map<int, int> owner;
    // lgpio's own PWM on a line (its thread's queue), by chip and line.
    struct Pwm {
        bool on = false;
    };
    std::vector<std::vector<Pwm>> pwm;
    uint64_t spi_holds = 0;  // the SPI device's lines the line core holds for it (bit n: BCM n)
    std::vector<Handle> handles;
};

// The library's state, built afresh for every run.
State g_state;

// A fresh run's chips (vhat::pi_chips) over the board and an empty handle table. A line under
// the claim:N fault is held by another user, named HAT_FAULTS.
void rebuild(State& s) {
    s = State{};
    s.generation = run().generation();
    const vhat::Settings& settings = run().settings();
    s.board = vhat::pi_chips(settings.board, settings.gpiochip);
    s.lines.reset(s.board, run().board(), false);
    // The board's warnings of a claim (a key's line as an output, ...), as on every path.
    s.lines.on_warning([](std::string text) { run().machine().board_warned(std::move(text)); });
    for (const vhat::PiChip& m : s.board.chips) {
        s.pwm.emplace_back(static_cast<std::size_t>(m.lines));
    }
    for (int n = 0; n < vhat::kHeaderLines; ++n) {
        if (run().faults().claim.test(static_cast<std::size_t>(n))) {
            s.lines.hold(kHeaderChip, static_cast<uint32_t>(n), "HAT_FAULTS", 0);
        }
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
// call. `error` is 0, LG_BAD_HANDLE or LG_BAD_GPIO_NUMBER; the rest is set only when it is 0.
struct LineCall {
    int error = LG_BAD_HANDLE;
    int chip = -1;  // the line core's chip index
    int gpio = 0;
    uint32_t offset = 0;
    bool wired = false;  // a header line that reaches the board
    int request = 0;     // the line core's request holding the line: its id, kKernelHolder, 0
    bool own = false;    // held through this handle
};

[[gnu::always_inline]] inline LineCall line_call(int handle, int gpio) {
    LineCall c;
    c.gpio = gpio;
    State& s = state();
    const Handle* h = find_handle(s, handle, Handle::kChip);
    if (h == nullptr) {
        return c;
    }
    if (gpio < 0 || gpio >= s.lines.lines(h->chip)) {
        c.error = LG_BAD_GPIO_NUMBER;
        return c;
    }
    c.error = 0;
    c.chip = h->chip;
    c.offset = static_cast<uint32_t>(gpio);
    c.wired = s.lines.chip(h->chip).header && gpio < vhat::kHeaderLines;
    c.request = s.lines.holder(c.chip, c.offset);
    if (c.request > 0) {
        const auto found = s.owner.find(c.request);
        c.own = found != s.owner.end() && found->second == handle;
    }
    return c;
}

// Whether the line is an output (as its pad shows it, wiringPi's pinMode included).
bool is_output(const LineCall& c) {
    return c.wired ? std::as_const(run().board()).line(c.gpio).mode == Line::kOutput
                   : g_state.lines.is_output(c.chip, c.offset);
}

// Frees the line's request (lgpio's one-line request), its PWM stopped.
void release(const LineCall& c) {
    State& s = g_state;
    s.quick_handle = -1;
    s.quick_lines = 0;
    if (c.request > 0) {
        s.lines.release(c.request);
        s.owner.erase(c.request);
    }
    s.pwm[static_cast<std::size_t>(c.chip)][c.offset] = {};
    if (c.wired) {
        run().board().line(c.gpio).pwm_percent = -1;
    }
}

// Claims the line through `handle` in `mode`: 0, or LG_GPIO_BUSY.
int claim(LineCall& c, int handle, Line::Mode mode, int flags, int level) {
    if (c.request != 0 && !c.own) {
        return LG_GPIO_BUSY;  // another handle's, the SPI device's, or the claim:N fault's
    }
    if (c.own && (is_output(c) ? Line::kOutput : Line::kInput) == mode) {
        return 0;  // claimed the same way already: nothing changes
    }
    if (c.wired && run().board().spi_owns(c.gpio)) {
        return LG_GPIO_BUSY;  // wiringPi's SPI device
    }
    release(c);
    State& s = g_state;
    const int id = s.lines.request(c.chip, {c.offset}, {core_flags(flags, mode)},
                                   {level != 0 ? 1 : 0}, kConsumer);
    s.owner[id] = handle;
    c.request = id;
    c.own = true;
    return 0;
}

bool active_low(const LineCall& c) {
    return (g_state.lines.flags(c.chip, c.offset) & vhat::line_flag::kActiveLow) != 0;
}

// The logical level of a claimed line, as lgpio reports it.
[[gnu::always_inline]] inline int read_line(const LineCall& c) {
    const int physical =
        c.wired ? run().board().read(c.gpio) : g_state.lines.level(c.chip, c.offset);
    return physical ^ (active_low(c) ? 1 : 0);
}

// Both claim calls: the flags are taken as given (active low inverts what is read and written;
// open drain/source release the line at 1/0; pull-up/down bias it). Re-claiming the same
// direction returns 0 and changes nothing (neither flags nor level); the other direction frees
// and re-claims. A line claimed through another handle, one of BCM 7..11 while an SPI device is
// open, or a line under the claim:N fault gives LG_GPIO_BUSY; a line the chip does not have
// LG_NOT_PERMITTED. Each costs 1 us.
int claim_call(TraceEvent event, int handle, int flags, int gpio, Line::Mode mode, int level) {
    vhat::Call call(event, kGpioCost, vhat::Call::kLinesChanged);
    LineCall c = line_call(handle, gpio);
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
    LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0 && c.wired && run().faults().read.test(static_cast<std::size_t>(gpio))) {
        result = LG_BAD_READ;
    } else if (result == 0) {
        claimed = !c.own;
        if (claimed && claim(c, handle, Line::kInput, 0, 0) != 0) {
            result = LG_GPIO_NOT_ALLOCATED;
        } else {
            result = read_line(c);
            State& s = g_state;
            if (c.wired && vhat::Board::is_key_line(gpio) && !active_low(c)) {
                if (s.quick_handle != handle) {
                    s.quick_handle = handle;
                    s.quick_lines = 0;
                }
                s.quick_lines |= uint64_t{1} << gpio;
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
    const Handle* chip = find_handle(s, handle, Handle::kChip);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr) {
        for (int i = 0; i < s.lines.lines(chip->chip); ++i) {
            if (const LineCall c = line_call(handle, i); c.own) {
                release(c);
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
    State& s = state();
    const Handle* h = find_handle(s, handle, Handle::kChip);
    const vhat::PiChip* chip = h != nullptr ? &s.lines.chip(h->chip) : nullptr;
    int result = LG_BAD_HANDLE;
    if (chip != nullptr && info == nullptr) {
        result = LG_UNEGPECTED_ERROR;
    } else if (chip != nullptr) {
        std::memset(info, 0, sizeof *info);
        info->lines = static_cast<uint32_t>(chip->lines);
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
// fault, else empty. name: the line's name in the board's device tree (model/pi_chips), as the
// kernel reports it. LG_BAD_HANDLE, LG_BAD_GPIO_NUMBER; a null info gives LG_UNEGPECTED_ERROR.
// Traced as `line_info line result`.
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
        const vhat::LineCore::Info held = g_state.lines.info(c.chip, c.offset);
        const bool output = is_output(c);
        uint32_t flags = 0;
        if (held.used) {
            flags |= LG_GPIO_IS_KERNEL;
        }
        flags |= output ? LG_GPIO_IS_OUTPUT : LG_GPIO_IS_INPUT;
        if (c.request > 0) {
            flags |= static_cast<uint32_t>(lg_flags(held.flags));
        }
        if (c.own) {
            flags |= (output ? 2u : 1u) << 8;
        }
        lineInfo->lFlags = flags;
        // the device tree's name, as the kernel reports it
        const std::string_view name = vhat::line_name(g_state.lines.chip(c.chip), gpio);
        std::snprintf(lineInfo->name, sizeof lineInfo->name, "%.*s", static_cast<int>(name.size()),
                      name.data());
        std::snprintf(lineInfo->user, sizeof lineInfo->user, "%.*s",
                      static_cast<int>(held.consumer.size()), held.consumer.data());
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

// LG_GPIO_NOT_ALLOCATED for a line not claimed through that handle. The line keeps its pad's
// bias, and an output stays driven at its level, as Raspberry Pi OS kernels leave a released
// line. Traced as `gpio_free line result`.
int lgGpioFree(int handle, int gpio) {
    ON_HAT_RUN_BOARD(gpio_free(handle, gpio));
    vhat::Call call(TraceEvent::kGpioFree, 0, vhat::Call::kLinesChanged);
    const LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0) {
        result = LG_GPIO_NOT_ALLOCATED;
        if (c.own) {
            release(c);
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
    // A key's line that an earlier read found held through this handle with no read fault
    // (State::quick_lines) is read at once; anything else is checked step by step.
    int result;
    const State& s = g_state;
    vhat::Run& r = call.run();
    const auto line = static_cast<unsigned>(gpio);
    if (s.generation == r.generation() && handle == s.quick_handle && line < 64 &&
        ((s.quick_lines >> line) & 1) != 0) [[likely]] {
        result = r.board().read(gpio);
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

// On a cache line of its own: where the linker happens to put the quick path must not split
// it (a 20% swing in the key read's benchmark from a neighbour's change of size).
[[gnu::aligned(64)]] int lgGpioRead(int handle, int gpio) {
    // The key test's read, every microsecond of the HAT's clock: a key's line that an earlier
    // read found held through this handle (State::quick_lines), read with nothing else to do
    // (Run::quick_key_read), is answered here without a Call. A line becomes quick in a Call,
    // so the run is made by then; before, the whole way makes it.
    // Each way out to the whole call is its own unlikely branch: the quick way falls straight
    // through, with no jump taken.
    const State& s = g_state;
    const auto line = static_cast<unsigned>(gpio);
    if (handle != s.quick_handle || line >= 64 || ((s.quick_lines >> line) & 1) == 0) [[unlikely]] {
        return gpio_read_call(handle, gpio);
    }
    vhat::Run& r = *vhat::g_run;
    if (s.generation != r.quick_generation()) [[unlikely]] {
        return gpio_read_call(handle, gpio);
    }
    const int level = r.quick_key_read(gpio, kGpioCost);
    if (level < 0) [[unlikely]] {
        return gpio_read_call(handle, gpio);
    }
    return level;
}

// An output held through this handle takes the level. Any other line is claimed as an output at
// that level (no flags) first, as the library does: an unclaimed line, and one held as an input
// (freed first); a failed claim gives its error (LG_GPIO_BUSY). Any non-zero level counts as 1.
// Costs 1 us.
int lgGpioWrite(int handle, int gpio, int level) {
    ON_HAT_RUN_BOARD(gpio_write(handle, gpio, level));
    vhat::Call call(TraceEvent::kGpioWrite, kGpioCost, vhat::Call::kLinesChanged);
    LineCall c = line_call(handle, gpio);
    int result = c.error;
    if (result == 0) {
        if (c.own && is_output(c)) {
            g_state.lines.set_line(c.request, 0, level != 0 ? 1 : 0);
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
    LineCall c = line_call(handle, gpio);
    if (result == 0) {
        result = c.error;
    }
    if (result == 0 && !(c.own && is_output(c))) {
        // The library claims such a line itself, as an open-drain output; when that fails it
        // finds the line still no output of its own.
        if (claim(c, handle, Line::kOutput, LG_SET_OPEN_DRAIN, 0) != 0) {
            result = LG_GPIO_NOT_AN_OUTPUT;
        }
    }
    if (result == 0) {
        State::Pwm& q = g_state.pwm[static_cast<std::size_t>(c.chip)][c.offset];
        const int percent = stop ? -1 : static_cast<int>(std::lround(pwmDutyCycle));
        if (stop) {
            result = q.on ? 0 : LG_BAD_PWM_MICROS;
        } else {
            result = q.on ? kPwmSlotsLater : kPwmSlotsFirst;
        }
        q.on = !stop;
        if (c.wired) {
            run().board().line(gpio).pwm_percent = percent;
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
        State& s = state();
        result = new_handle(s, {Handle::kSpi, -1, spiChan, spiBaud, spiFlags & 3});
        run().board().spi_opened();
        // The kernel's SPI driver requests its chip selects while the device is open, those
        // free; its data and clock pins are muxed, not requested.
        for (std::size_t i = 0; i < std::size(vhat::kSpiChipSelects); ++i) {
            const auto line = static_cast<uint32_t>(vhat::kSpiChipSelects[i]);
            if (s.lines.holder(kHeaderChip, line) == 0) {
                s.lines.hold(kHeaderChip, line, kSpiConsumers[i], 0);
                s.spi_holds |= uint64_t{1} << line;
            }
        }
    }
    call.trace({spiDev, spiChan, spiBaud, spiFlags, result});
    return result;
}

// Traced as `spi_close handle result`.
int lgSpiClose(int handle) {
    ON_HAT_RUN_BOARD(spi_close(handle));
    vhat::Call call(TraceEvent::kSpiClose);
    State& s = state();
    Handle* spi = find_handle(s, handle, Handle::kSpi);
    int result = LG_BAD_HANDLE;
    if (spi != nullptr) {
        spi->kind = Handle::kClosed;
        run().board().spi_closed();
        if (!run().board().spi_owns(vhat::kSpiChipSelects[0])) {
            for (int line : vhat::kSpiChipSelects) {
                if ((s.spi_holds >> line) & 1) {
                    s.lines.unhold(kHeaderChip, static_cast<uint32_t>(line));
                }
            }
            s.spi_holds = 0;
        }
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
