// The panel controller: command decoding, the timing rules, the write counter and the glass.
//
// Decisions where the chip's datasheet leaves the behaviour open (each warned where a driver
// meets it):
// - SPI modes 1 and 2: the controller latches on the rising edge, which in these modes is where
//   the Pi changes MOSI. The model takes the line's old level: every bit one clock late, so each
//   byte latched is the previous byte's last bit followed by the top seven bits of the byte sent
//   (the first after a change of mode starts from a low line). D/C is a line of its own, so
//   commands stay commands; they are simply the wrong ones. Warned once per change of mode.
// - A reset pulse shorter than the chip's 10 us minimum is a glitch: nothing is reset (the
//   datasheet rejects pulses under 5 us and leaves 5..10 us to chance; a careful engineer counts
//   only a full pulse). The reset takes effect when the line rises; while it is low the glass
//   keeps showing what it showed and every byte is discarded.
// - The timing rules (kTimingRules) lose the commands sent too early, with their parameters and
//   pixel data; the lost command still ends a memory write, as any command byte does.
// - The window registers (CASET, RASET) and the address mode (MADCTL) take effect at the next
//   memory write; since every command ends a memory write they never change during one.
// - A window whose start is after its end is reported when its command completes; the memory
//   write then treats that axis as the single start address.
// - The default window is columns 0..131 and rows 0..161, whatever MADCTL says later; with MV set
//   it thus covers physical rows 0..131 and physical columns 0..161 (the last 30 dropped).
// - Both resets return every register to its default (Registers); the memory is kept.
// - Partial mode shows the rows outside the partial area white, as this normally-white panel
//   shows an undriven row. PTLAR's rows, like SCRLAR's areas and VSCSAD's start, count physical
//   rows (gate lines) from row 0, whatever MADCTL says.
// - Vertical scrolling is on from VSCSAD until NORON, PTLON or a reset. Areas that do not add up
//   to the memory's 162 rows, or a start outside the scroll area, are reported and shown
//   unscrolled.
// - GAMSET's curve 1 is the glass as modelled; another curve is warned about once. RGBSET's
//   look-up table is not rendered (warned once): pixels widen as if it were linear.
// - The panel's set-up commands (frame rate, power, VCOM, gamma, the maker's extension
//   registers) and any code the chip does not know are accepted and their parameters (up to
//   kMaxRecorded bytes) recorded, with no visible effect and no warning.
// - A COLMOD value whose low three bits are not 3, 5 or 6 is reported and leaves the format.
// - A command that arrives before a command with a fixed number of parameters has them all is
//   reported; the incomplete register keeps its old value.
// - Chip select going high does not end a memory write (the driver sends a frame as many
//   transfers); a byte of a pixel received before it is kept for the next transfer.
// - Memory writes work while the display is off or asleep, and complete windows as usual.
#include "virtual_hat/model/controller.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vhat {
namespace {

// Commands.
constexpr uint8_t kNop = 0x00;
constexpr uint8_t kSoftwareReset = 0x01;
constexpr uint8_t kSleepIn = 0x10;
constexpr uint8_t kSleepOut = 0x11;
constexpr uint8_t kPartialOn = 0x12;
constexpr uint8_t kNormalOn = 0x13;
constexpr uint8_t kInversionOff = 0x20;
constexpr uint8_t kInversionOn = 0x21;
constexpr uint8_t kGammaSet = 0x26;
constexpr uint8_t kDisplayOff = 0x28;
constexpr uint8_t kDisplayOn = 0x29;
constexpr uint8_t kColumnAddressSet = 0x2A;
constexpr uint8_t kRowAddressSet = 0x2B;
constexpr uint8_t kMemoryWrite = 0x2C;
constexpr uint8_t kColourTable = 0x2D;
constexpr uint8_t kPartialArea = 0x30;
constexpr uint8_t kScrollArea = 0x33;
constexpr uint8_t kMemoryAccessControl = 0x36;
constexpr uint8_t kScrollStart = 0x37;
constexpr uint8_t kIdleOff = 0x38;
constexpr uint8_t kIdleOn = 0x39;
constexpr uint8_t kPixelFormat = 0x3A;

// What a command does, for the decoder.
enum class Kind : uint8_t {
    kOther,       // no visible effect (set-up, reads, tearing signal, unknown codes): recorded
    kModelled,    // rendered by the model, with exactly `parameters` parameters
    kUnrendered,  // changes a real glass but the model does not render it: warned once, recorded
};
struct CommandInfo {
    uint8_t code;
    Kind kind;
    uint8_t parameters;
};
constexpr CommandInfo kCommands[] = {
    {kNop, Kind::kModelled, 0},
    {kSoftwareReset, Kind::kModelled, 0},
    {kSleepIn, Kind::kModelled, 0},
    {kSleepOut, Kind::kModelled, 0},
    {kPartialOn, Kind::kModelled, 0},
    {kNormalOn, Kind::kModelled, 0},
    {kInversionOff, Kind::kModelled, 0},
    {kInversionOn, Kind::kModelled, 0},
    {kGammaSet, Kind::kModelled, 1},
    {kDisplayOff, Kind::kModelled, 0},
    {kDisplayOn, Kind::kModelled, 0},
    {kColumnAddressSet, Kind::kModelled, 4},
    {kRowAddressSet, Kind::kModelled, 4},
    {kMemoryWrite, Kind::kModelled, 0},  // its data are pixels
    {kColourTable, Kind::kUnrendered, 0},
    {kPartialArea, Kind::kModelled, 4},
    {kScrollArea, Kind::kModelled, 6},
    {kMemoryAccessControl, Kind::kModelled, 1},
    {kScrollStart, Kind::kModelled, 2},
    {kIdleOff, Kind::kModelled, 0},
    {kIdleOn, Kind::kModelled, 0},
    {kPixelFormat, Kind::kModelled, 1},
};
constexpr std::array<CommandInfo, 256> kCommandTable = [] {
    std::array<CommandInfo, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = {static_cast<uint8_t>(c), Kind::kOther, 0};
    }
    for (const CommandInfo& c : kCommands) {
        t[c.code] = c;
    }
    return t;
}();

const CommandInfo* command_info(int command) {
    return command >= 0 && command < 256 ? &kCommandTable[static_cast<std::size_t>(command)]
                                         : nullptr;
}

// The parameters a command must have before the next command, 0 when any number will do.
int parameters_needed(int command) {
    const CommandInfo* c = command_info(command);
    return c != nullptr && c->kind == Kind::kModelled ? c->parameters : 0;
}

// MADCTL bits.
constexpr uint8_t kRowMirror = 0x80;     // MY
constexpr uint8_t kColumnMirror = 0x40;  // MX
constexpr uint8_t kExchange = 0x20;      // MV
constexpr uint8_t kBgrOrder = 0x08;      // BGR

// COLMOD, low three bits.
constexpr uint8_t kFormatMask = 0x07;
constexpr uint8_t kFormat12 = 0x03;
constexpr uint8_t kFormat16 = 0x05;
constexpr uint8_t kFormat18 = 0x06;

// The chip's timing rules: after the event, the command (or any, kAnyCommand) is lost until the
// wait has passed. A hardware reset takes 5 ms to load the defaults, 120 ms when it comes in
// sleep out; a software reset 5 ms, and sleep out waits 120 ms after one sent in sleep out;
// sleep in and sleep out each need 5 ms before the next command and 120 ms before the other.
enum Since : uint8_t {
    kSinceReset,
    kSinceResetInSleepOut,
    kSinceSoftwareReset,
    kSinceSoftwareResetInSleepOut,
    kSinceSleepOut,
    kSinceSleepIn,
};
constexpr int kAnyCommand = -1;
struct TimingRule {
    Since since;
    int command;
    uint64_t wait_us;
    const char* after;  // the event, for the warning
    const char* takes;  // what the chip takes after the wait
};
constexpr uint64_t kResetPulseMinUs = 10;
constexpr uint64_t kMaxWriteClockHz = 15000000;  // a 66 ns write cycle
constexpr uint64_t kShortWaitUs = 5000;
constexpr uint64_t kLongWaitUs = 120000;
constexpr TimingRule kTimingRules[] = {
    {kSinceReset, kAnyCommand, kShortWaitUs, "a reset", "commands"},
    {kSinceResetInSleepOut, kAnyCommand, kLongWaitUs, "a reset in sleep out", "commands"},
    {kSinceSoftwareReset, kAnyCommand, kShortWaitUs, "a software reset", "commands"},
    {kSinceSoftwareResetInSleepOut, kSleepOut, kLongWaitUs, "a software reset in sleep out",
     "sleep out"},
    {kSinceSleepOut, kAnyCommand, kShortWaitUs, "sleep out", "commands"},
    {kSinceSleepOut, kSleepIn, kLongWaitUs, "sleep out", "sleep in"},
    {kSinceSleepIn, kAnyCommand, kShortWaitUs, "sleep in", "commands"},
    {kSinceSleepIn, kSleepOut, kLongWaitUs, "sleep in", "sleep out"},
};
static_assert(kSinceSleepIn + 1 == Controller::kSinceCount);

std::string format(const char* pattern, int a, int b = 0, int c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Topics warned about once per run.
enum Topic : int {
    kTopicColourTable,
    kTopicGammaCurve,
    kTopicPartialOutside,
};

constexpr std::size_t kMaxRecorded = 256;
constexpr int kGlassFirstRow = 1;       // memory row of glass column X = 0
constexpr int kGlassFirstColumn = 129;  // memory column of glass row Y = 0

constexpr std::array<uint8_t, 32> kWiden5 = [] {
    std::array<uint8_t, 32> t{};
    for (int v = 0; v < 32; ++v) {
        t[v] = static_cast<uint8_t>((v << 3) | (v >> 2));
    }
    return t;
}();
constexpr std::array<uint8_t, 64> kWiden6 = [] {
    std::array<uint8_t, 64> t{};
    for (int v = 0; v < 64; ++v) {
        t[v] = static_cast<uint8_t>((v << 2) | (v >> 4));
    }
    return t;
}();
// Idle mode's eight colours: each channel full or dark by its top bit.
constexpr std::array<uint8_t, 32> kIdle5 = [] {
    std::array<uint8_t, 32> t{};
    for (int v = 0; v < 32; ++v) {
        t[v] = v & 0x10 ? 255 : 0;
    }
    return t;
}();
constexpr std::array<uint8_t, 64> kIdle6 = [] {
    std::array<uint8_t, 64> t{};
    for (int v = 0; v < 64; ++v) {
        t[v] = v & 0x20 ? 255 : 0;
    }
    return t;
}();

constexpr uint16_t pack565(int r5, int g6, int b5) {
    return static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5);
}

// Three bytes of an 18-bit pixel: the top six bits of each carry the channel; the memory keeps
// RGB565, so red and blue lose their lowest bit.
constexpr uint16_t from18(uint8_t r, uint8_t g, uint8_t b) {
    return pack565(r >> 3, g >> 2, b >> 3);
}

// Four bits per channel, widened by repeating their top bits.
constexpr uint16_t from12(int r4, int g4, int b4) {
    return pack565((r4 << 1) | (r4 >> 3), (g4 << 2) | (g4 >> 2), (b4 << 1) | (b4 >> 3));
}

uint32_t word_at(const uint8_t* bytes) {
    return static_cast<uint32_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

namespace {

using Memory = std::array<uint16_t, kMemoryColumns * kMemoryRows>;

// `n` pixels of a RAMWR stream (each high byte first) into memory cells `step` apart, four at a
// time on a little-endian machine: a frame's rows are long runs of them.
void store_pixels(uint16_t* cell, std::ptrdiff_t step, const uint8_t* bytes, uint32_t n) {
    uint32_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 4 <= n; k += 4) {
            uint64_t word;
            std::memcpy(&word, bytes + 2 * k, sizeof word);
            // Each pixel's two bytes exchanged: pixel j is then bits 16j..16j+15.
            word = ((word & 0x00FF00FF00FF00FFu) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFu);
            cell[0] = static_cast<uint16_t>(word);
            cell[step] = static_cast<uint16_t>(word >> 16);
            cell[2 * step] = static_cast<uint16_t>(word >> 32);
            cell[3 * step] = static_cast<uint16_t>(word >> 48);
            cell += 4 * step;
        }
    }
    for (; k < n; ++k) {
        *cell = static_cast<uint16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1]);
        cell += step;
    }
}

// Power-on content: what the memory cells settle to, the same on every run. Made by the
// compiler: a program builds a controller twice before its first call, and the generator's
// 21384 steps each time were a fifth of its start-up.
constexpr Memory power_on_memory() {
    Memory memory{};
    uint32_t x = 0x2545F491u;
    for (uint16_t& cell : memory) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        cell = static_cast<uint16_t>(x >> 8);
    }
    return memory;
}
constexpr Memory kPowerOnMemory = power_on_memory();

}  // namespace

Controller::Controller() : memory_(kPowerOnMemory) {
    reset_registers();
}

void Controller::set_warn_handler(WarnHandler handler) {
    warn_handler_ = std::move(handler);
}

void Controller::set_frame_handler(FrameHandler handler) {
    frame_handler_ = std::move(handler);
}

void Controller::set_glass_handler(FrameHandler handler) {
    glass_handler_ = std::move(handler);
}

void Controller::warn(const std::string& text) const {
    if (warn_handler_) {
        warn_handler_(text);
    }
}

void Controller::warn_once(int topic, const std::string& text) {
    const uint32_t bit = 1u << topic;
    if ((warned_once_ & bit) == 0) {
        warned_once_ |= bit;
        warn(text);
    }
}

// After registers changed from `before`: the glass handler hears of it when the glass differs.
void Controller::tell_glass(const Registers& before) const {
    if (glass_handler_ && !(before == r_) &&
        render(memory_.data(), before) != render(memory_.data(), r_)) {
        glass_handler_();
    }
}

void Controller::reset_registers() {
    r_ = Registers{};
    for (std::vector<uint8_t>& r : recorded_) {
        r.clear();
    }
    command_ = kNoCommand;
    parameters_ = 0;
    writing_ = false;
    pending_count_ = 0;
    since_seen_.fill(false);
}

void Controller::started(int event, uint64_t now_us) {
    since_seen_[static_cast<std::size_t>(event)] = true;
    since_us_[static_cast<std::size_t>(event)] = now_us;
}

// Whether a timing rule loses `code` at `now_us` (warned).
bool Controller::held_back(uint8_t code, uint64_t now_us) {
    for (const TimingRule& rule : kTimingRules) {
        if (!since_seen_[rule.since] || (rule.command != kAnyCommand && rule.command != code)) {
            continue;
        }
        const uint64_t since = since_us_[rule.since];
        if (now_us >= since && now_us - since < rule.wait_us) {
            warn(format("command 0x%02x ignored %d us after ", code,
                        static_cast<int>(now_us - since)) +
                 rule.after + " (the chip takes " + rule.takes +
                 format(" %d ms after it)", static_cast<int>(rule.wait_us / 1000)));
            return true;
        }
    }
    return false;
}

void Controller::set_reset_line(int level, uint64_t now_us) {
    ++generation_;
    const int was = reset_level_;
    reset_level_ = level != 0 ? 1 : 0;
    if (reset_level_ == was) {
        return;
    }
    if (reset_level_ == 0) {
        reset_fell_us_ = now_us;
        return;
    }
    const uint64_t pulse = now_us >= reset_fell_us_ ? now_us - reset_fell_us_ : 0;
    if (pulse < kResetPulseMinUs) {
        warn(format("reset pulse of %d us ignored (the chip resets on %d us or more)",
                    static_cast<int>(pulse), static_cast<int>(kResetPulseMinUs)));
        return;
    }
    const Registers before = r_;
    end_memory_write();
    reset_registers();
    started(before.sleeping ? kSinceReset : kSinceResetInSleepOut, now_us);
    tell_glass(before);
}

void Controller::set_spi_mode(int mode) {
    mode &= 3;
    if (mode != spi_mode_) {
        spi_mode_ = mode;
        spi_mode_warned_ = false;
        mosi_carry_ = 0;
    }
}

void Controller::set_spi_clock(uint64_t hz) {
    spi_clock_hz_ = hz;
}

void Controller::on_bytes(const uint8_t* bytes, std::size_t count, int dc, int cs,
                          uint64_t now_us) {
    if (cs != 0 || count == 0 || bytes == nullptr) {
        return;  // not selected: the controller does not listen
    }
    ++generation_;
    if (spi_clock_hz_ > kMaxWriteClockHz && spi_clock_hz_ != spi_clock_warned_hz_) {
        spi_clock_warned_hz_ = spi_clock_hz_;
        warn("SPI at " + std::to_string(spi_clock_hz_) + " Hz (the panel takes at most " +
             std::to_string(kMaxWriteClockHz) + " Hz)");
    }
    if (spi_mode_ == 1 || spi_mode_ == 2) {
        if (!spi_mode_warned_) {
            spi_mode_warned_ = true;
            warn(
                format("SPI mode %d: the controller latches on the rising edge, so it takes "
                       "every bit a clock late (modes 0 and 3 work)",
                       spi_mode_));
        }
        latched_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            latched_[i] = static_cast<uint8_t>((mosi_carry_ << 7) | (bytes[i] >> 1));
            mosi_carry_ = bytes[i] & 1;
        }
        bytes = latched_.data();
    }
    if (reset_level_ == 0) {
        warn("bytes while reset is low");
        return;
    }
    if (dc == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            command(bytes[i], now_us);
        }
    } else {
        data(bytes, count);
    }
}

void Controller::command(uint8_t code, uint64_t now_us) {
    end_memory_write();
    const int needed = parameters_needed(command_);
    if (parameters_ < needed) {
        warn(format("command 0x%02x ended after %d of its %d parameters", command_, parameters_,
                    needed));
    }
    parameters_ = 0;
    if (held_back(code, now_us)) {
        command_ = kIgnoredCommand;
        return;
    }
    command_ = code;
    const Registers before = r_;
    switch (code) {
        case kSoftwareReset: {
            reset_registers();
            started(kSinceSoftwareReset, now_us);
            if (!before.sleeping) {
                started(kSinceSoftwareResetInSleepOut, now_us);
            }
            command_ = kSoftwareReset;
            break;
        }
        case kSleepIn:  // no effect, and no wait, when already asleep
            if (!r_.sleeping) {
                r_.sleeping = true;
                started(kSinceSleepIn, now_us);
            }
            break;
        case kSleepOut:  // no effect, and no wait, when already awake
            if (r_.sleeping) {
                r_.sleeping = false;
                started(kSinceSleepOut, now_us);
            }
            break;
        case kPartialOn:
            r_.partial = true;
            r_.scrolling = false;
            warn_once(kTopicPartialOutside,
                      "partial mode: the rows outside the partial area are shown white");
            break;
        case kNormalOn:
            r_.partial = false;
            r_.scrolling = false;
            break;
        case kInversionOff:
            r_.inverted = false;
            break;
        case kInversionOn:
            r_.inverted = true;
            break;
        case kDisplayOff:
            r_.display_on = false;
            break;
        case kDisplayOn:
            r_.display_on = true;
            break;
        case kIdleOff:
            r_.idle = false;
            break;
        case kIdleOn:
            r_.idle = true;
            break;
        case kMemoryWrite:
            start_memory_write();
            return;
        default: {
            const CommandInfo* c = command_info(code);
            if (c->kind == Kind::kUnrendered) {
                warn_once(kTopicColourTable,
                          format("command 0x%02x (the colour look-up table) is not rendered: "
                                 "pixels widen as with a linear table",
                                 code));
            }
            if (c->kind != Kind::kModelled) {
                recorded_[code].clear();
            }
            return;  // its parameters complete it
        }
    }
    tell_glass(before);
}

// A command with a fixed number of parameters has them all.
void Controller::parameters_complete() {
    const uint8_t* p = parameter_bytes_.data();
    const Registers before = r_;
    switch (command_) {
        case kColumnAddressSet:
        case kRowAddressSet: {
            const Range range{word_at(p), word_at(p + 2)};
            const bool columns = command_ == kColumnAddressSet;
            if (range.start > range.end) {
                warn(std::string(columns ? "column" : "row") +
                     format(" window starts at %d after its end %d", static_cast<int>(range.start),
                            static_cast<int>(range.end)));
            }
            (columns ? r_.columns : r_.rows) = range;
            return;
        }
        case kPartialArea:
            r_.partial_rows = {word_at(p), word_at(p + 2)};
            if (r_.partial_rows.start >= kMemoryRows || r_.partial_rows.end >= kMemoryRows) {
                warn(format("partial area rows %d..%d beyond the memory's %d rows",
                            static_cast<int>(r_.partial_rows.start),
                            static_cast<int>(r_.partial_rows.end), kMemoryRows));
            }
            break;
        case kScrollArea:
            r_.top_fixed = word_at(p);
            r_.scroll_rows = word_at(p + 2);
            r_.bottom_fixed = word_at(p + 4);
            if (r_.top_fixed + r_.scroll_rows + r_.bottom_fixed != kMemoryRows) {
                warn(format("scroll areas of %d + %d + %d rows", static_cast<int>(r_.top_fixed),
                            static_cast<int>(r_.scroll_rows), static_cast<int>(r_.bottom_fixed)) +
                     format(" do not make the memory's %d rows: shown unscrolled", kMemoryRows));
            }
            break;
        case kScrollStart:
            r_.scroll_start = word_at(p);
            r_.scrolling = true;
            if (r_.scroll_start < r_.top_fixed ||
                r_.scroll_start >= r_.top_fixed + r_.scroll_rows) {
                warn(format("scroll start %d outside the scroll area %d..%d: shown unscrolled",
                            static_cast<int>(r_.scroll_start), static_cast<int>(r_.top_fixed),
                            static_cast<int>(r_.top_fixed + r_.scroll_rows) - 1));
            }
            break;
        case kMemoryAccessControl:
            r_.madctl = p[0];
            break;
        case kGammaSet:
            r_.gamma_curve = p[0];
            if (p[0] != 1) {
                warn_once(kTopicGammaCurve,
                          format("gamma curve 0x%02x is not rendered: shown as curve 1", p[0]));
            }
            return;
        case kPixelFormat:
            switch (p[0] & kFormatMask) {
                case kFormat12:
                    r_.bits_per_pixel = 12;
                    break;
                case kFormat16:
                    r_.bits_per_pixel = 16;
                    break;
                case kFormat18:
                    r_.bits_per_pixel = 18;
                    break;
                default:
                    warn(format("pixel format 0x%02x not supported", p[0]));
                    break;
            }
            return;
        default:
            return;
    }
    tell_glass(before);
}

void Controller::data(const uint8_t* bytes, std::size_t count) {
    if (writing_) {
        memory_data(bytes, count);
        return;
    }
    bool warned = false;
    for (std::size_t i = 0; i < count; ++i) {
        parameter(bytes[i], warned);
    }
}

void Controller::parameter(uint8_t byte, bool& warned) {
    if (command_ == kIgnoredCommand) {
        return;  // the command was lost, and its parameters with it
    }
    if (command_ == kNoCommand) {
        if (!warned) {
            warn("data byte with no command");
            warned = true;
        }
        return;
    }
    const CommandInfo* c = command_info(command_);
    if (c->kind != Kind::kModelled) {
        if (recorded_[command_].size() < kMaxRecorded) {
            recorded_[command_].push_back(byte);
        }
        ++parameters_;
        return;
    }
    if (parameters_ >= c->parameters) {
        if (!warned) {
            warn(format("data byte after command 0x%02x has all its parameters", command_));
            warned = true;
        }
        return;
    }
    parameter_bytes_[static_cast<std::size_t>(parameters_++)] = byte;
    if (parameters_ == c->parameters) {
        parameters_complete();
    }
}

void Controller::start_memory_write() {
    // A reversed axis is the single start address.
    write_columns_ = {r_.columns.start, std::max(r_.columns.start, r_.columns.end)};
    write_rows_ = {r_.rows.start, std::max(r_.rows.start, r_.rows.end)};
    column_ = write_columns_.start;
    row_ = write_rows_.start;
    window_pixels_ = uint64_t{write_columns_.end - write_columns_.start + 1} *
                     uint64_t{write_rows_.end - write_rows_.start + 1};
    pixels_to_completion_ = window_pixels_;
    pending_count_ = 0;
    writing_ = true;
}

void Controller::end_memory_write() {
    if (writing_ && pending_count_ != 0) {
        warn("memory write ends on half a pixel");
    }
    writing_ = false;
    pending_count_ = 0;
}

void Controller::memory_data(const uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    // A frame handler could end the write; the rest of the bytes then go nowhere.
    while (i < count && writing_) {
        switch (r_.bits_per_pixel) {
            case 16:
                if (pending_count_ == 0 && count - i >= 2) {
                    i += write_run16(bytes + i, count - i);
                } else if (pending_count_ == 0) {
                    pending_[0] = bytes[i++];
                    pending_count_ = 1;
                } else {
                    pending_count_ = 0;
                    put_pixel(static_cast<uint16_t>((pending_[0] << 8) | bytes[i++]));
                }
                break;
            case 18:
                if (pending_count_ < 2) {
                    pending_[pending_count_++] = bytes[i++];
                } else {
                    pending_count_ = 0;
                    put_pixel(from18(pending_[0], pending_[1], bytes[i++]));
                }
                break;
            default: {  // 12: R1G1 B1R2 G2B2
                const uint8_t byte = bytes[i++];
                if (pending_count_ == 0) {
                    pending_[0] = byte;
                    pending_count_ = 1;
                } else if (pending_count_ == 1) {
                    pending_[1] = byte;
                    pending_count_ = 2;
                    put_pixel(from12(pending_[0] >> 4, pending_[0] & 0x0F, byte >> 4));
                } else {
                    pending_count_ = 0;
                    put_pixel(from12(pending_[1] & 0x0F, byte >> 4, byte & 0x0F));
                }
                break;
            }
        }
    }
}

// Whole 16-bit pixels along the current row of the window, up to its end or the completion.
std::size_t Controller::write_run16(const uint8_t* bytes, std::size_t count) {
    const uint64_t run =
        std::min<uint64_t>({count / 2, write_columns_.end - column_ + 1, pixels_to_completion_});
    const bool exchange = (r_.madctl & kExchange) != 0;
    const uint32_t column_limit = exchange ? kMemoryRows : kMemoryColumns;
    const uint32_t row_limit = exchange ? kMemoryColumns : kMemoryRows;
    if (row_ < row_limit && column_ < column_limit) {
        const uint32_t stored =
            static_cast<uint32_t>(std::min<uint64_t>(run, column_limit - column_));
        int physical_row = static_cast<int>(exchange ? column_ : row_);
        int physical_column = static_cast<int>(exchange ? row_ : column_);
        int step = exchange ? kMemoryColumns : 1;
        if (r_.madctl & kColumnMirror) {
            physical_column = kMemoryColumns - 1 - physical_column;
            if (!exchange) {
                step = -step;
            }
        }
        if (r_.madctl & kRowMirror) {
            physical_row = kMemoryRows - 1 - physical_row;
            if (exchange) {
                step = -step;
            }
        }
        uint16_t* cell = memory_.data() + physical_row * kMemoryColumns + physical_column;
        store_pixels(cell, step, bytes, stored);
    }
    advance(run);
    return static_cast<std::size_t>(run * 2);
}

void Controller::put_pixel(uint16_t rgb565) {
    const bool exchange = (r_.madctl & kExchange) != 0;
    uint32_t physical_row = exchange ? column_ : row_;
    uint32_t physical_column = exchange ? row_ : column_;
    if (physical_row < kMemoryRows && physical_column < kMemoryColumns) {
        if (r_.madctl & kColumnMirror) {
            physical_column = kMemoryColumns - 1 - physical_column;
        }
        if (r_.madctl & kRowMirror) {
            physical_row = kMemoryRows - 1 - physical_row;
        }
        memory_[physical_row * kMemoryColumns + physical_column] = rgb565;
    }
    advance(1);
}

// Moves the write counter by `pixels`, which never passes the end of the current row of the
// window: along the column address, then back to the window's start column and one row on.
void Controller::advance(uint64_t pixels) {
    column_ += static_cast<uint32_t>(pixels);
    if (column_ > write_columns_.end) {
        column_ = write_columns_.start;
        if (++row_ > write_rows_.end) {
            row_ = write_rows_.start;
        }
    }
    pixels_to_completion_ -= pixels;
    if (pixels_to_completion_ == 0) {
        pixels_to_completion_ = window_pixels_;
        if (frame_handler_) {
            frame_handler_();
        }
    }
}

// The memory row gate line `line` shows: through the vertical scroll, and -1 outside the partial
// area in partial mode.
int Controller::display_row(const Registers& r, int line) {
    const auto n = static_cast<uint32_t>(line);
    if (r.partial) {
        const Range& a = r.partial_rows;
        const bool inside = a.start <= a.end ? n >= a.start && n <= a.end  // or wrapping round
                                             : n >= a.start || n <= a.end;
        if (!inside) {
            return -1;
        }
    }
    const uint32_t top = r.top_fixed;
    const uint32_t rows = r.scroll_rows;
    if (r.scrolling && top + rows + r.bottom_fixed == kMemoryRows && r.scroll_start >= top &&
        r.scroll_start < top + rows && n >= top && n < top + rows) {
        return static_cast<int>(top + (n - top + r.scroll_start - top) % rows);
    }
    return line;
}

GlassRgb Controller::glass_rgb() const {
    return render(memory_.data(), r_);
}

void Controller::save_glass(GlassState& into) const {
    into.memory_ = memory_;
    into.r_ = r_;
}

bool Controller::glass_differs(const GlassState& from) const {
    if (from.r_ == r_ && from.memory_ == memory_) {
        return false;
    }
    return render(from.memory_.data(), from.r_) != glass_rgb();
}

GlassRgb Controller::render(const uint16_t* memory, const Registers& r) const {
    GlassRgb glass;
    if (!r.display_on || r.sleeping) {
        glass.fill(255);  // a normally-white panel
        return glass;
    }
    const uint8_t flip = r.inverted ? 0xFF : 0x00;
    const uint8_t* widen5 = r.idle ? kIdle5.data() : kWiden5.data();
    const uint8_t* widen6 = r.idle ? kIdle6.data() : kWiden6.data();
    // The filter is BGR: the RGB565 "red" field lights the red dots only with the BGR bit set.
    const bool bgr = (r.madctl & kBgrOrder) != 0;
    // Memory row 1 + X (through the scroll) holds glass column X, bottom to top along rising
    // memory columns.
    for (int x = 0; x < kGlassSide; ++x) {
        uint8_t* out = glass.data() + x * 3;
        const int shown = display_row(r, kGlassFirstRow + x);
        if (shown < 0) {
            for (int y = 0; y < kGlassSide; ++y) {
                out[0] = out[1] = out[2] = 255;
                out += kGlassSide * 3;
            }
            continue;
        }
        const uint16_t* row = memory + shown * kMemoryColumns;
        for (int y = 0; y < kGlassSide; ++y) {
            const uint16_t v = row[kGlassFirstColumn - y];
            const uint8_t high = widen5[v >> 11];
            const uint8_t low = widen5[v & 0x1F];
            out[0] = (bgr ? high : low) ^ flip;
            out[1] = widen6[(v >> 5) & 0x3F] ^ flip;
            out[2] = (bgr ? low : high) ^ flip;
            out += kGlassSide * 3;
        }
    }
    return glass;
}

uint16_t Controller::memory_at(int row, int column) const {
    if (row < 0 || row >= kMemoryRows || column < 0 || column >= kMemoryColumns) {
        return 0;
    }
    return memory_[row * kMemoryColumns + column];
}

uint8_t Controller::madctl() const {
    return r_.madctl;
}
int Controller::bits_per_pixel() const {
    return r_.bits_per_pixel;
}
bool Controller::sleeping() const {
    return r_.sleeping;
}
bool Controller::display_on() const {
    return r_.display_on;
}
bool Controller::inverted() const {
    return r_.inverted;
}
bool Controller::idle() const {
    return r_.idle;
}
bool Controller::partial() const {
    return r_.partial;
}

const std::vector<uint8_t>& Controller::recorded(uint8_t command) const {
    return recorded_[command];
}

}  // namespace vhat
