// The lgpio calls of the virtual HAT, over the board model of virtual_hat/virtual_hat.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/lgpio_api.h"
#include "virtual_hat/virtual_hat.h"

namespace {

using vhat::Chip;
using vhat::Handle;
using vhat::Hat;
using vhat::hat;
using vhat::LineState;

// Answers lgpio's C calls from the Hat that hat() returns: its chips and their lines, its table of
// handles and its count of open SPI handles. Each call takes its time from begin_call() first,
// finds the handle if it is passed one, works out a result and traces it under that time. Calls
// that claim, free, read or drive a line then run lines_changed(), and claims, reads and writes
// also charge this cost, even when they fail. A line belongs to the handle that claimed it, and
// other handles cannot change it until it is released.
constexpr uint64_t kGpioCost = 1;
constexpr int kMaxSpiCount = 65536;
constexpr int kI2cBus = 1;
constexpr int kMaxI2cAddress = 0x7F;
constexpr int kPwmSlots = 9;  // free slots of a line's queue after its first PWM call
constexpr float kMinPwmFrequency = 0.1f;
constexpr float kMaxPwmFrequency = 10000.0f;
constexpr float kMaxPwmDuty = 100.0f;
constexpr double kMaxSleepUs = 1e15;  // about 31 years

// A handle is an index into h.handles. The kind must match too, which refuses closed handles and,
// for example, an SPI handle passed to a GPIO call. The pointer leads into the vector, so it must
// not be used after new_handle() has added an entry.
Handle* find_handle(Hat& h, int handle, Handle::Kind kind) {
    if (handle < 0 || handle >= static_cast<int>(h.handles.size())) {
        return nullptr;
    }
    Handle& found = h.handles[static_cast<std::size_t>(handle)];
    return found.kind == kind ? &found : nullptr;
}

// The handle holds an index into h.chips, not the chip's number, and several handles may lead to
// the same chip.
Chip* find_chip(Hat& h, int handle) {
    Handle* found = find_handle(h, handle, Handle::kChip);
    return found == nullptr ? nullptr : &h.chips[static_cast<std::size_t>(found->chip)];
}

// Closed entries stay in the table, so a number is not given out again and a stale handle cannot
// reach a newer one.
int new_handle(Hat& h, Handle entry) {
    h.handles.push_back(entry);
    return static_cast<int>(h.handles.size()) - 1;
}

bool valid_line(const Chip& chip, int gpio) {
    return gpio >= 0 && gpio < static_cast<int>(chip.lines.size());
}

// While at least one SPI handle is open, the SPI lines of the header chip cannot be newly claimed.
// Other chips are not affected.
bool spi_owned(const Hat& h, const Chip& chip, int gpio) {
    return chip.header && h.spi_users > 0 &&
           std::find(std::begin(vhat::kSpiLines), std::end(vhat::kSpiLines), gpio) !=
               std::end(vhat::kSpiLines);
}

// Claims `gpio` through `handle` in `mode`: 0, or LG_GPIO_BUSY.
int claim(Hat& h, int handle, Chip& chip, int gpio, LineState::Mode mode, int flags, int level) {
    // Indexed without a check: callers test `gpio` with valid_line() first.
    LineState& s = chip.lines[static_cast<std::size_t>(gpio)];
    // Comes before the owner tests, so a line with this fault is refused even to the handle that
    // holds it. Faults are numbered by header line, hence the chip.header test.
    if (chip.header && h.settings.faults.claim.test(static_cast<std::size_t>(gpio))) {
        return LG_GPIO_BUSY;
    }
    // A negative owner means the line is free.
    if (s.owner >= 0 && s.owner != handle) {
        return LG_GPIO_BUSY;
    }
    // New flags and a new level are ignored in this case. The same owner asking for the other mode
    // goes on and has the line set up afresh.
    if (s.owner == handle && s.mode == mode) {
        return 0;  // claimed the same way already: nothing changes
    }
    // Tested after the owner, so a handle that claimed an SPI line before SPI was opened can still
    // repeat that claim, but cannot change its mode.
    if (spi_owned(h, chip, gpio)) {
        return LG_GPIO_BUSY;
    }
    // Saved before the reset, which also drops the old flags and PWM state. A line claimed as an
    // input keeps this level.
    const int latch = s.level;
    s = LineState{};
    s.mode = mode;
    s.owner = handle;
    s.flags = flags;
    // Pull-up wins when both pull flags are set.
    s.pull = (flags & LG_SET_PULL_UP)     ? LineState::kPullUp
             : (flags & LG_SET_PULL_DOWN) ? LineState::kPullDown
                                          : LineState::kPullNone;
    // s.level holds the physical level: an active-low output claimed at level 1 stores 1 ^ 1 = 0.
    const int active_low = (flags & LG_SET_ACTIVE_LOW) ? 1 : 0;
    s.level = mode == LineState::kOutput ? ((level != 0 ? 1 : 0) ^ active_low) : latch;
    return 0;
}

// The logical level of a claimed line, as lgpio reports it.
int read_line(Hat& h, const Chip& chip, int gpio) {
    const LineState& s = chip.lines[static_cast<std::size_t>(gpio)];
    // Only header lines have a level worked out by the board model. On other chips an output reads
    // back what it drives and an input reads 0, which becomes 1 if it is active-low.
    const int physical = chip.header ? h.level(gpio) : s.mode == LineState::kOutput ? s.level : 0;
    return physical ^ ((s.flags & LG_SET_ACTIVE_LOW) ? 1 : 0);
}

// A claim through the library: the handle and the line number checked first.
int claim_call(Hat& h, int handle, int gpio, LineState::Mode mode, int flags, int level) {
    // The handle is judged first, so a bad handle with a bad line gives LG_BAD_HANDLE.
    Chip* chip = find_chip(h, handle);
    if (chip == nullptr) {
        return LG_BAD_HANDLE;
    }
    return valid_line(*chip, gpio) ? claim(h, handle, *chip, gpio, mode, flags, level)
                                   : LG_BAD_GPIO;
}

}  // namespace

extern "C" {

int lgGpiochipOpen(int gpioDev) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    // Stays the result when the fault is set or no chip has the number asked for.
    int result = LG_CANNOT_OPEN_CHIP;
    if (gpioDev < 0) {
        result = LG_BAD_GPIOCHIP;
    } else if (!h.settings.faults.gpiochip) {
        for (std::size_t i = 0; i < h.chips.size(); ++i) {
            if (h.chips[i].number == gpioDev) {
                // Stores the index `i`, which find_chip() uses later. Opening the same chip again
                // gives another handle with its own claims.
                result = new_handle(h, {Handle::kChip, static_cast<int>(i), 0, 0});
            }
        }
    }
    h.trace_line(t, "gpiochip_open", {gpioDev, result});
    return result;
}

// Releases the lines this handle owns, then marks its entry closed. Lines claimed through another
// handle to the same chip are left as they are.
int lgGpiochipClose(int handle) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    Chip* chip = find_chip(h, handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr) {
        for (LineState& s : chip->lines) {
            if (s.owner == handle) {
                // The level outlives the release: the rest of the state returns to its defaults,
                // but an output's last level stays in the line.
                const int latch = s.level;
                s = LineState{};
                s.level = latch;
            }
        }
        h.handles[static_cast<std::size_t>(handle)].kind = Handle::kClosed;
        result = 0;
    }
    h.trace_line(t, "gpiochip_close", {handle, result});
    h.lines_changed();
    return result;
}

int lgGpioGetChipInfo(int handle, lgChipInfo_t* info) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const Chip* chip = find_chip(h, handle);
    int result = LG_BAD_HANDLE;
    // A null `info` is reported only for a good handle; a bad one gives LG_BAD_HANDLE.
    if (chip != nullptr && info == nullptr) {
        result = LG_UNEXPECTED_ERROR;
    } else if (chip != nullptr) {
        // Zeroed first so that no bytes after the texts are left unset; snprintf() cuts a long
        // label to fit and ends it with a NUL.
        std::memset(info, 0, sizeof *info);
        info->lines = static_cast<uint32_t>(chip->lines.size());
        std::snprintf(info->name, sizeof info->name, "gpiochip%d", chip->number);
        std::snprintf(info->label, sizeof info->label, "%s", chip->label.c_str());
        result = 0;
    }
    if (h.trace.on()) {
        h.trace.begin(t, "chip_info");
        h.trace.field(handle);
        h.trace.field(result);
        // `chip` may be null here, but result is 0 only after it was found, so the label is not
        // touched otherwise.
        h.trace.field(std::string_view(result == 0 ? chip->label.c_str() : "-"));
        h.trace.end();
    }
    return result;
}

int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int result = claim_call(h, handle, gpio, LineState::kOutput, lFlags, level);
    h.trace_line(t, "claim_output", {gpio, lFlags, level, result});
    h.lines_changed();
    h.charge(kGpioCost);
    return result;
}

int lgGpioClaimInput(int handle, int lFlags, int gpio) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const int result = claim_call(h, handle, gpio, LineState::kInput, lFlags, 0);
    h.trace_line(t, "claim_input", {gpio, lFlags, result});
    h.lines_changed();
    h.charge(kGpioCost);
    return result;
}

int lgGpioFree(int handle, int gpio) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    Chip* chip = find_chip(h, handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr && !valid_line(*chip, gpio)) {
        result = LG_BAD_GPIO;
    } else if (chip != nullptr) {
        LineState& s = chip->lines[static_cast<std::size_t>(gpio)];
        // Holds for a free line and for one owned by another handle; only the owner can release
        // it.
        result = LG_NOT_ALLOCATED;
        if (s.owner == handle) {
            const int latch = s.level;
            s = LineState{};
            s.level = latch;
            result = 0;
        }
    }
    h.trace_line(t, "gpio_free", {gpio, result});
    h.lines_changed();
    return result;
}

int lgGpioRead(int handle, int gpio) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    Chip* chip = find_chip(h, handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr && !valid_line(*chip, gpio)) {
        result = LG_BAD_GPIO;
    } else if (chip != nullptr && chip->header &&
               h.settings.faults.read.test(static_cast<std::size_t>(gpio))) {
        // Returned before any claim, so a failed read does not take the line.
        result = LG_BAD_READ;
    } else if (chip != nullptr) {
        const LineState& s = chip->lines[static_cast<std::size_t>(gpio)];
        // A line this handle does not own is claimed as an input without flags, and stays claimed
        // afterwards. An output it owns is read as it is. Any refusal by claim() is reported as
        // LG_NOT_ALLOCATED, not as LG_GPIO_BUSY.
        if (s.owner != handle && claim(h, handle, *chip, gpio, LineState::kInput, 0, 0) != 0) {
            result = LG_NOT_ALLOCATED;
        } else {
            result = read_line(h, *chip, gpio);
        }
    }
    h.trace_line(t, "gpio_read", {gpio, result});
    h.lines_changed();
    h.charge(kGpioCost);
    return result;
}

int lgGpioWrite(int handle, int gpio, int level) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    Chip* chip = find_chip(h, handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr && !valid_line(*chip, gpio)) {
        result = LG_BAD_GPIO;
    } else if (chip != nullptr) {
        LineState& s = chip->lines[static_cast<std::size_t>(gpio)];
        if (s.owner != handle) {
            // claim() sets the level as part of the claim, so no second write is needed. The line
            // is then owned as an output, and later writes take the last branch.
            result = claim(h, handle, *chip, gpio, LineState::kOutput, 0, level) == 0
                         ? 0
                         : LG_NOT_ALLOCATED;
        } else if (s.mode != LineState::kOutput) {
            result = LG_GPIO_NOT_AN_OUTPUT;
        } else {
            // Turned into the physical level as in claim(): writing 0 to an active-low line stores
            // 1.
            s.level = (level != 0 ? 1 : 0) ^ ((s.flags & LG_SET_ACTIVE_LOW) ? 1 : 0);
            result = 0;
        }
    }
    h.trace_line(t, "gpio_write", {gpio, level, result});
    h.lines_changed();
    h.charge(kGpioCost);
    return result;
}

// Returns the free slots left in the line's queue, not 0, on success. The handle, line, frequency
// and duty are checked in that order before the line is touched.
int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int /*pwmOffset*/,
            int /*pwmCycles*/) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    Chip* chip = find_chip(h, handle);
    int result = LG_BAD_HANDLE;
    if (chip != nullptr && !valid_line(*chip, gpio)) {
        result = LG_BAD_GPIO;
    } else if (chip != nullptr &&
               !(pwmFrequency >= kMinPwmFrequency && pwmFrequency <= kMaxPwmFrequency)) {
        // The range test is negated so that NaN, for which both comparisons are false, is refused
        // as well. The duty test does the same.
        result = LG_BAD_PWM_FREQ;
    } else if (chip != nullptr && !(pwmDutyCycle >= 0.0f && pwmDutyCycle <= kMaxPwmDuty)) {
        result = LG_BAD_PWM_DUTY;
    } else if (chip != nullptr) {
        LineState& s = chip->lines[static_cast<std::size_t>(gpio)];
        if (s.owner != handle) {
            // lgpio claims a free line itself, as an open-drain output.
            result = claim(h, handle, *chip, gpio, LineState::kOutput, LG_SET_OPEN_DRAIN, 0);
        } else {
            result = s.mode == LineState::kOutput ? 0 : LG_GPIO_NOT_AN_OUTPUT;
        }
        // `s` is still the right line after a claim, because claim() resets it in place.
        if (result == 0) {
            // The first call on a line gives 9, the next 8, and so on down to 0, where it stays.
            // Claiming the line afresh starts the count again.
            s.pwm_slots = s.pwm ? std::max(s.pwm_slots - 1, 0) : kPwmSlots;
            s.pwm = true;
            s.pwm_duty = pwmDutyCycle;
            result = s.pwm_slots;
        }
    }
    if (h.trace.on()) {
        h.trace.begin(t, "tx_pwm");
        h.trace.field(gpio);
        h.trace.field_g(pwmFrequency);
        h.trace.field_g(pwmDutyCycle);
        h.trace.field(result);
        h.trace.end();
    }
    h.lines_changed();
    return result;
}

int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    int result = LG_SPI_OPEN_FAILED;
    if (!h.settings.faults.spi_open && spiDev == 0 && (spiChan == 0 || spiChan == 1) &&
        spiBaud >= 1) {
        // The channel and speed are kept for lgSpiWrite(). There is no chip behind this handle,
        // hence the -1.
        result = new_handle(h, {Handle::kSpi, -1, spiChan, spiBaud});
        // Each successful open counts once and lgSpiClose() takes it back; spi_owned() relies on
        // the two staying paired.
        ++h.spi_users;
    }
    h.trace_line(t, "spi_open", {spiDev, spiChan, spiBaud, spiFlags, result});
    return result;
}

int lgSpiClose(int handle) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    Handle* spi = find_handle(h, handle, Handle::kSpi);
    int result = LG_BAD_HANDLE;
    if (spi != nullptr) {
        // Marking the entry closed makes a second close fail in find_handle(), so spi_users is not
        // lowered twice.
        spi->kind = Handle::kClosed;
        --h.spi_users;
        result = 0;
    }
    h.trace_line(t, "spi_close", {handle, result});
    return result;
}

int lgSpiWrite(int handle, const char* txBuf, int count) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    const Handle* spi = find_handle(h, handle, Handle::kSpi);
    // A successful write returns the number of bytes, so a result above 0 means success.
    int result = count;
    if (spi == nullptr) {
        result = LG_BAD_HANDLE;
    } else if (count < 1 || count > kMaxSpiCount) {
        result = LG_BAD_SPI_COUNT;
    } else if (count > vhat::kSpiBufferBytes || h.settings.faults.spi_write || txBuf == nullptr) {
        result = LG_SPI_XFER_FAILED;
    }
    // D/C and chip select are read once, so the trace and the transfer see the same levels.
    const int dc = h.level(vhat::kDcLine);
    // Without a valid handle there is no channel to ask about, and the trace gets 1.
    const int cs = spi != nullptr ? h.panel_cs(spi->channel) : 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(txBuf);
    h.trace_transfer(t, "spi_write", bytes, count, dc, cs, result);
    // A positive result also proves that `spi` and `txBuf` are not null and that the count is
    // within the limits.
    if (result > 0) {
        h.transfer(bytes, static_cast<std::size_t>(count), dc, cs, spi->baud);
    }
    return result;
}

void lguSleep(double sleepSecs) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    // Seconds become whole microseconds: 0.0015 gives 1500. The cap is applied before rounding, so
    // a huge or infinite value still fits the integer. Zero, negative values and NaN fail the test
    // and give 0.
    const uint64_t us =
        sleepSecs > 0 ? static_cast<uint64_t>(std::llround(std::min(sleepSecs * 1e6, kMaxSleepUs)))
                      : 0;
    if (h.trace.on()) {
        h.trace.begin(t, "sleep");
        h.trace.field(static_cast<long long>(us));
        h.trace.end();
    }
    // A request that rounds to 0, such as 0.0000001 s, is traced but does not sleep.
    if (us > 0) {
        h.sleep(us);
    }
}

// Bus, address and flags are checked in that order, and the first bad one decides the error. The
// kind kI2c makes the GPIO and SPI calls refuse this handle.
int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags) {
    Hat& h = hat();
    const uint64_t t = h.begin_call();
    int result = 0;
    if (i2cDev != kI2cBus) {
        result = LG_BAD_I2C_BUS;
    } else if (i2cAddr < 0 || i2cAddr > kMaxI2cAddress) {
        result = LG_BAD_I2C_ADDR;
    } else if (i2cFlags != 0) {
        result = LG_BAD_I2C_FLAGS;
    } else {
        result = new_handle(h, {Handle::kI2c, -1, 0, 0});
    }
    h.trace_line(t, "i2c_open", {i2cDev, i2cAddr, i2cFlags, result});
    return result;
}

}  // extern "C"
