// Model of the panel's ST7735S-class controller and its 128 x 128 glass.
//
// The controller sees the bus byte by byte: each byte with the D/C level (0 command, 1 data) and
// the chip-select level (0 selected) at that moment. It keeps a 132 x 162 memory of RGB565
// pixels, the registers that change what the glass shows, and a write counter running over the
// current window. Protocol faults are reported through the warning handler, never by crashing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vhat {

inline constexpr int kMemoryColumns = 132;  // physical columns
inline constexpr int kMemoryRows = 162;     // physical rows
inline constexpr int kGlassSide = 128;

using GlassRgb = std::array<uint8_t, kGlassSide * kGlassSide * 3>;  // RGB888, top row first

class Controller {
  public:
    using WarnHandler = std::function<void(std::string_view text)>;
    using FrameHandler = std::function<void()>;

    Controller();  // power-on: memory holds a fixed pseudo-random pattern, registers at defaults

    void set_warn_handler(WarnHandler handler);
    // Called each time the write counter completes its window (every pixel of the window
    // written once since the memory-write command or since the last completion).
    void set_frame_handler(FrameHandler handler);

    // The reset line (active low). While it is low bytes are discarded (with a warning) and every
    // register returns to its default; memory is kept.
    void set_reset_line(int level, uint64_t now_us);

    // Bytes of one transfer, all with the same D/C and chip-select levels.
    void on_bytes(const uint8_t* bytes, std::size_t count, int dc, int cs, uint64_t now_us);
    void on_byte(uint8_t byte, int dc, int cs, uint64_t now_us) {
        on_bytes(&byte, 1, dc, cs, now_us);
    }

    // What a person sees on the glass: white while the display is off or asleep; otherwise
    // memory row 1 + X, column 129 - Y at glass pixel (X, Y), through the BGR filter and the
    // inversion, each RGB565 channel widened by repeating its top bits.
    GlassRgb glass_rgb() const;

    // For tests and tools.
    uint16_t memory_at(int row, int column) const;  // physical memory, RGB565 as stored
    uint8_t madctl() const;
    int bits_per_pixel() const;  // 12, 16 or 18
    bool sleeping() const;
    bool display_on() const;
    bool inverted() const;
    // The parameters last written for a command that has no visible effect (0 when never).
    const std::vector<uint8_t>& recorded(uint8_t command) const;

  private:
    // A window register: first and last address along one axis, both inclusive.
    struct Range {
        uint32_t start = 0;
        uint32_t end = 0;
    };
    static constexpr int kNoCommand = -1;

    void reset_registers();
    void command(uint8_t code, uint64_t now_us);
    void data(const uint8_t* bytes, std::size_t count);
    void parameter(uint8_t byte, bool& warned);
    void start_memory_write();
    void end_memory_write();
    void memory_data(const uint8_t* bytes, std::size_t count);
    std::size_t write_run16(const uint8_t* bytes, std::size_t count);
    void put_pixel(uint16_t rgb565);
    void advance(uint64_t pixels);
    void warn(const std::string& text) const;

    std::array<uint16_t, kMemoryColumns * kMemoryRows> memory_{};  // row by row
    WarnHandler warn_handler_;
    FrameHandler frame_handler_;

    // Registers.
    bool sleeping_ = true;
    bool display_on_ = false;
    bool inverted_ = false;
    uint8_t madctl_ = 0;
    int bits_per_pixel_ = 18;
    Range columns_;  // CASET
    Range rows_;     // RASET
    std::array<std::vector<uint8_t>, 256> recorded_;

    // Bus state.
    int reset_level_ = 1;
    int command_ = kNoCommand;  // the command whose parameters arrive, or kNoCommand
    int parameters_ = 0;        // parameters received for it
    std::array<uint8_t, 4> address_bytes_{};
    bool software_reset_seen_ = false;
    uint64_t software_reset_us_ = 0;

    // The memory write, fixed at the memory-write command.
    bool writing_ = false;
    Range write_columns_;
    Range write_rows_;
    uint32_t column_ = 0;  // the write counter: column and row address
    uint32_t row_ = 0;
    uint64_t window_pixels_ = 0;
    uint64_t pixels_to_completion_ = 0;
    uint8_t pending_[2] = {};  // bytes of a pixel not yet complete
    int pending_count_ = 0;
};

}  // namespace vhat
