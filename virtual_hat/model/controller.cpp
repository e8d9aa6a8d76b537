// The panel controller: command decoding, the write counter and the glass.
//
// Decisions where the panel's behaviour is not pinned down by what the driver needs:
// - The window registers (CASET, RASET) and the address mode (MADCTL) take effect at the next
//   memory write; since every command ends a memory write they never change during one.
// - A window whose start is after its end is reported when its command completes; the memory
//   write then treats that axis as the single start address.
// - The default window is columns 0..131 and rows 0..161, whatever MADCTL says later; with MV set
//   it thus covers physical rows 0..131 and physical columns 0..161 (the last 30 dropped).
// - Software reset puts the controller to sleep and turns the display off; the other registers
//   keep their values. Only the hardware reset returns every register to its default.
// - Any command other than the modelled ones is accepted and its parameters (up to
//   kMaxRecorded bytes) are recorded, with no visible effect and no warning for its data.
// - A COLMOD value whose low three bits are not 3, 5 or 6 is reported and leaves the format.
// - A command that arrives before a window or format command has all its parameters is
//   reported; the incomplete register keeps its old value.
// - Chip select going high does not end a memory write (the driver sends a frame as many
//   transfers); a byte of a pixel received before it is kept for the next transfer.
// - Memory writes work while the display is off or asleep, and complete windows as usual.
#include "virtual_hat/model/controller.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vhat {
namespace {

// Commands.
constexpr uint8_t kSoftwareReset = 0x01;
constexpr uint8_t kSleepIn = 0x10;
constexpr uint8_t kSleepOut = 0x11;
constexpr uint8_t kInversionOff = 0x20;
constexpr uint8_t kInversionOn = 0x21;
constexpr uint8_t kDisplayOff = 0x28;
constexpr uint8_t kDisplayOn = 0x29;
constexpr uint8_t kColumnAddressSet = 0x2A;
constexpr uint8_t kRowAddressSet = 0x2B;
constexpr uint8_t kMemoryWrite = 0x2C;
constexpr uint8_t kMemoryAccessControl = 0x36;
constexpr uint8_t kPixelFormat = 0x3A;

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

constexpr uint64_t kSoftwareResetQuietUs = 5000;  // a command this soon after it may be lost
constexpr std::size_t kMaxRecorded = 256;
constexpr int kGlassFirstRow = 1;       // memory row of glass column X = 0
constexpr int kGlassFirstColumn = 129;  // memory column of glass row Y = 0

constexpr uint32_t kDefaultColumnEnd = kMemoryColumns - 1;
constexpr uint32_t kDefaultRowEnd = kMemoryRows - 1;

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

constexpr uint16_t pack565(int r5, int g6, int b5) {
    return static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5);
}

// Three bytes of an 18-bit pixel: the top six bits of each carry the channel.
constexpr uint16_t from18(uint8_t r, uint8_t g, uint8_t b) {
    return pack565(r >> 3, g >> 2, b >> 3);
}

// Four bits per channel, widened by repeating their top bits.
constexpr uint16_t from12(int r4, int g4, int b4) {
    return pack565((r4 << 1) | (r4 >> 3), (g4 << 2) | (g4 >> 2), (b4 << 1) | (b4 >> 3));
}

int parameters_needed(int command) {
    switch (command) {
        case kColumnAddressSet:
        case kRowAddressSet:
            return 4;
        case kMemoryAccessControl:
        case kPixelFormat:
            return 1;
        default:
            return 0;
    }
}

bool takes_no_data(int command) {
    switch (command) {
        case kSoftwareReset:
        case kSleepIn:
        case kSleepOut:
        case kInversionOff:
        case kInversionOn:
        case kDisplayOff:
        case kDisplayOn:
            return true;
        default:
            return false;
    }
}

std::string format(const char* pattern, int a, int b = 0, int c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

Controller::Controller() {
    // Power-on content: what the memory cells settle to, the same on every run.
    uint32_t x = 0x2545F491u;
    for (uint16_t& cell : memory_) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        cell = static_cast<uint16_t>(x >> 8);
    }
    reset_registers();
}

void Controller::set_warn_handler(WarnHandler handler) {
    warn_handler_ = std::move(handler);
}

void Controller::set_frame_handler(FrameHandler handler) {
    frame_handler_ = std::move(handler);
}

void Controller::warn(const std::string& text) const {
    if (warn_handler_) {
        warn_handler_(text);
    }
}

void Controller::reset_registers() {
    sleeping_ = true;
    display_on_ = false;
    inverted_ = false;
    madctl_ = 0;
    bits_per_pixel_ = 18;
    columns_ = {0, kDefaultColumnEnd};
    rows_ = {0, kDefaultRowEnd};
    for (std::vector<uint8_t>& r : recorded_) {
        r.clear();
    }
    command_ = kNoCommand;
    parameters_ = 0;
    software_reset_seen_ = false;
    writing_ = false;
    pending_count_ = 0;
}

void Controller::set_reset_line(int level, uint64_t /*now_us*/) {
    reset_level_ = level != 0 ? 1 : 0;
    if (reset_level_ == 0) {
        reset_registers();
    }
}

void Controller::on_bytes(const uint8_t* bytes, std::size_t count, int dc, int cs,
                          uint64_t now_us) {
    if (cs != 0 || count == 0 || bytes == nullptr) {
        return;  // not selected: the controller does not listen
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
    if (software_reset_seen_ && now_us >= software_reset_us_ &&
        now_us - software_reset_us_ < kSoftwareResetQuietUs) {
        warn(format("command 0x%02x %d us after a software reset", code,
                    static_cast<int>(now_us - software_reset_us_)));
    }
    end_memory_write();
    const int needed = parameters_needed(command_);
    if (parameters_ < needed) {
        warn(format("command 0x%02x ended after %d of its %d parameters", command_, parameters_,
                    needed));
    }
    command_ = code;
    parameters_ = 0;
    switch (code) {
        case kSoftwareReset:
            sleeping_ = true;
            display_on_ = false;
            software_reset_seen_ = true;
            software_reset_us_ = now_us;
            break;
        case kSleepIn:
            sleeping_ = true;
            break;
        case kSleepOut:
            sleeping_ = false;
            break;
        case kInversionOff:
            inverted_ = false;
            break;
        case kInversionOn:
            inverted_ = true;
            break;
        case kDisplayOff:
            display_on_ = false;
            break;
        case kDisplayOn:
            display_on_ = true;
            break;
        case kMemoryWrite:
            start_memory_write();
            break;
        case kColumnAddressSet:
        case kRowAddressSet:
        case kMemoryAccessControl:
        case kPixelFormat:
            break;
        default:
            recorded_[code].clear();
            break;
    }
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
    if (command_ == kNoCommand) {
        if (!warned) {
            warn("data byte with no command");
            warned = true;
        }
        return;
    }
    const int needed = parameters_needed(command_);
    if (takes_no_data(command_) || (needed > 0 && parameters_ >= needed)) {
        if (!warned) {
            warn(format("data byte after command 0x%02x has all its parameters", command_));
            warned = true;
        }
        return;
    }
    switch (command_) {
        case kColumnAddressSet:
        case kRowAddressSet: {
            address_bytes_[parameters_++] = byte;
            if (parameters_ == 4) {
                const Range range{
                    static_cast<uint32_t>((address_bytes_[0] << 8) | address_bytes_[1]),
                    static_cast<uint32_t>((address_bytes_[2] << 8) | address_bytes_[3])};
                const bool columns = command_ == kColumnAddressSet;
                if (range.start > range.end) {
                    warn(std::string(columns ? "column" : "row") +
                         format(" window starts at %d after its end %d",
                                static_cast<int>(range.start), static_cast<int>(range.end)));
                }
                (columns ? columns_ : rows_) = range;
            }
            break;
        }
        case kMemoryAccessControl:
            madctl_ = byte;
            ++parameters_;
            break;
        case kPixelFormat:
            ++parameters_;
            switch (byte & kFormatMask) {
                case kFormat12:
                    bits_per_pixel_ = 12;
                    break;
                case kFormat16:
                    bits_per_pixel_ = 16;
                    break;
                case kFormat18:
                    bits_per_pixel_ = 18;
                    break;
                default:
                    warn(format("pixel format 0x%02x not supported", byte));
                    break;
            }
            break;
        default:
            if (recorded_[command_].size() < kMaxRecorded) {
                recorded_[command_].push_back(byte);
            }
            ++parameters_;
            break;
    }
}

void Controller::start_memory_write() {
    // A reversed axis is the single start address.
    write_columns_ = {columns_.start, std::max(columns_.start, columns_.end)};
    write_rows_ = {rows_.start, std::max(rows_.start, rows_.end)};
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
        switch (bits_per_pixel_) {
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
    const bool exchange = (madctl_ & kExchange) != 0;
    const uint32_t column_limit = exchange ? kMemoryRows : kMemoryColumns;
    const uint32_t row_limit = exchange ? kMemoryColumns : kMemoryRows;
    if (row_ < row_limit && column_ < column_limit) {
        const uint32_t stored =
            static_cast<uint32_t>(std::min<uint64_t>(run, column_limit - column_));
        int physical_row = static_cast<int>(exchange ? column_ : row_);
        int physical_column = static_cast<int>(exchange ? row_ : column_);
        int step = exchange ? kMemoryColumns : 1;
        if (madctl_ & kColumnMirror) {
            physical_column = kMemoryColumns - 1 - physical_column;
            if (!exchange) {
                step = -step;
            }
        }
        if (madctl_ & kRowMirror) {
            physical_row = kMemoryRows - 1 - physical_row;
            if (exchange) {
                step = -step;
            }
        }
        uint16_t* cell = memory_.data() + physical_row * kMemoryColumns + physical_column;
        for (uint32_t k = 0; k < stored; ++k) {
            *cell = static_cast<uint16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1]);
            cell += step;
        }
    }
    advance(run);
    return static_cast<std::size_t>(run * 2);
}

void Controller::put_pixel(uint16_t rgb565) {
    const bool exchange = (madctl_ & kExchange) != 0;
    uint32_t physical_row = exchange ? column_ : row_;
    uint32_t physical_column = exchange ? row_ : column_;
    if (physical_row < kMemoryRows && physical_column < kMemoryColumns) {
        if (madctl_ & kColumnMirror) {
            physical_column = kMemoryColumns - 1 - physical_column;
        }
        if (madctl_ & kRowMirror) {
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

GlassRgb Controller::glass_rgb() const {
    GlassRgb glass;
    if (!display_on_ || sleeping_) {
        glass.fill(255);  // a normally-white panel
        return glass;
    }
    const uint8_t flip = inverted_ ? 0xFF : 0x00;
    // The filter is BGR: the RGB565 "red" field lights the red dots only with the BGR bit set.
    const bool bgr = (madctl_ & kBgrOrder) != 0;
    // Memory row 1 + X holds glass column X, bottom to top along rising memory columns.
    for (int x = 0; x < kGlassSide; ++x) {
        const uint16_t* row = memory_.data() + (kGlassFirstRow + x) * kMemoryColumns;
        uint8_t* out = glass.data() + x * 3;
        for (int y = 0; y < kGlassSide; ++y) {
            const uint16_t v = row[kGlassFirstColumn - y];
            const uint8_t high = kWiden5[v >> 11];
            const uint8_t low = kWiden5[v & 0x1F];
            out[0] = (bgr ? high : low) ^ flip;
            out[1] = kWiden6[(v >> 5) & 0x3F] ^ flip;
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
    return madctl_;
}
int Controller::bits_per_pixel() const {
    return bits_per_pixel_;
}
bool Controller::sleeping() const {
    return sleeping_;
}
bool Controller::display_on() const {
    return display_on_;
}
bool Controller::inverted() const {
    return inverted_;
}

const std::vector<uint8_t>& Controller::recorded(uint8_t command) const {
    return recorded_[command];
}

}  // namespace vhat
