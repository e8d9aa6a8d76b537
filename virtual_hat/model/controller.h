// Model of the panel's ST7735S-class controller and its 128 x 128 glass.
//
// The controller sees the bus byte by byte: each byte with the D/C level (0 command, 1 data) and
// the chip-select level (0 selected) at that moment, in the SPI mode of the transfer. It keeps a
// 132 x 162 memory of RGB565 pixels, the registers that change what the glass shows, and a write
// counter running over the current window. It keeps the chip's timing rules: a command the chip
// would not take yet (soon after a reset, a sleep in or a sleep out) is lost. Protocol faults are
// reported through the warning handler, never by crashing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vhat {

inline constexpr int kMemoryColumns = 132;  // physical columns
inline constexpr int kMemoryRows = 162;     // physical rows (the gate lines)
inline constexpr int kGlassSide = 128;

using GlassRgb = std::array<uint8_t, kGlassSide * kGlassSide * 3>;  // RGB888, top row first

class Controller {
  public:
    static constexpr int kSinceCount = 6;  // the events a timing rule waits after
    using WarnHandler = std::function<void(std::string_view text)>;
    using FrameHandler = std::function<void()>;

    Controller();  // power-on: memory holds a fixed pseudo-random pattern, registers at defaults

    void set_warn_handler(WarnHandler handler);
    // Called each time the write counter completes its window (every pixel of the window
    // written once since the memory-write command or since the last completion).
    void set_frame_handler(FrameHandler handler);
    // Called after a command or a reset has changed what the glass shows other than through the
    // memory (sleep, display on/off, inversion, idle, partial, scroll, the BGR bit).
    void set_glass_handler(FrameHandler handler);

    // The reset line (active low). While it is low bytes are discarded (with a warning). When it
    // rises after a low pulse of at least the chip's minimum every register returns to its
    // default (memory is kept); a shorter pulse is a glitch and resets nothing.
    void set_reset_line(int level, uint64_t now_us);

    // The SPI mode (0..3) of the transfers from now on. The controller latches on the clock's
    // rising edge: modes 0 and 3 deliver the bytes sent; in modes 1 and 2 the rising edge is
    // where the data changes, and the controller latches each bit one clock late.
    void set_spi_mode(int mode);
    // The serial clock of the transfers from now on (0: not known). Above the chip's 15 MHz write
    // clock the bytes are taken as sent, with a warning once per speed.
    void set_spi_clock(uint64_t hz);

    // Bytes of one transfer, all with the same D/C and chip-select levels.
    void on_bytes(const uint8_t* bytes, std::size_t count, int dc, int cs, uint64_t now_us);
    void on_byte(uint8_t byte, int dc, int cs, uint64_t now_us) {
        on_bytes(&byte, 1, dc, cs, now_us);
    }

    // What a person sees on the glass: white while the display is off or asleep; otherwise
    // memory row 1 + X, column 129 - Y at glass pixel (X, Y) (through the vertical scroll and,
    // in partial mode, white outside the partial area), through the BGR filter, idle mode's
    // eight colours and the inversion, each RGB565 channel widened by repeating its top bits.
    GlassRgb glass_rgb() const;
    // Changes whenever what the glass shows may have changed (bytes taken, a reset): a view that
    // saw this number last needs neither glass_rgb() nor a comparison.
    uint64_t glass_generation() const { return generation_; }

    // For tests and tools.
    uint16_t memory_at(int row, int column) const;  // physical memory, RGB565 as stored
    uint8_t madctl() const;
    int bits_per_pixel() const;  // 12, 16 or 18
    bool sleeping() const;
    bool display_on() const;
    bool inverted() const;
    bool idle() const;
    bool partial() const;
    // The parameters last written for a command that has no visible effect (0 when never).
    const std::vector<uint8_t>& recorded(uint8_t command) const;

  private:
    // A window register: first and last address along one axis, both inclusive.
    struct Range {
        uint32_t start = 0;
        uint32_t end = 0;
        bool operator==(const Range&) const = default;
    };
    // Every register a reset sets, at its reset value.
    struct Registers {
        bool sleeping = true;
        bool display_on = false;
        bool inverted = false;
        bool idle = false;
        bool partial = false;    // PTLON (else normal mode)
        bool scrolling = false;  // VSCSAD since the last NORON, PTLON or reset
        uint8_t madctl = 0;
        int bits_per_pixel = 18;
        Range columns{0, kMemoryColumns - 1};    // CASET
        Range rows{0, kMemoryRows - 1};          // RASET
        Range partial_rows{0, kMemoryRows - 1};  // PTLAR
        uint32_t top_fixed = 0;                  // SCRLAR
        uint32_t scroll_rows = kMemoryRows;
        uint32_t bottom_fixed = 0;
        uint32_t scroll_start = 0;  // VSCSAD
        uint8_t gamma_curve = 1;    // GAMSET
        bool operator==(const Registers&) const = default;
    };

  public:
    // The glass as it is, kept cheaply (the memory and the registers, not rendered): a frame's
    // glass, to tell later whether the glass still shows it.
    class GlassState {
        friend class Controller;
        std::array<uint16_t, kMemoryColumns * kMemoryRows> memory_{};
        Registers r_;
    };
    void save_glass(GlassState& into) const;
    bool glass_differs(const GlassState& from) const;

  private:
    static constexpr int kNoCommand = -1;
    static constexpr int kIgnoredCommand = -2;  // lost by a timing rule: its data goes nowhere

    void reset_registers();
    void started(int event, uint64_t now_us);
    bool held_back(uint8_t code, uint64_t now_us);
    void command(uint8_t code, uint64_t now_us);
    void parameters_complete();
    void data(const uint8_t* bytes, std::size_t count);
    void parameter(uint8_t byte, bool& warned);
    void start_memory_write();
    void end_memory_write();
    void memory_data(const uint8_t* bytes, std::size_t count);
    std::size_t write_run16(const uint8_t* bytes, std::size_t count);
    void put_pixel(uint16_t rgb565);
    void advance(uint64_t pixels);
    // The memory row gate line `line` shows with registers `r`, -1 for none.
    static int display_row(const Registers& r, int line);
    void warn(const std::string& text) const;
    void warn_once(int topic, const std::string& text);
    GlassRgb render(const uint16_t* memory, const Registers& r) const;
    void tell_glass(const Registers& before) const;

    std::array<uint16_t, kMemoryColumns * kMemoryRows> memory_{};  // row by row
    WarnHandler warn_handler_;
    FrameHandler frame_handler_;
    FrameHandler glass_handler_;

    Registers r_;
    std::array<std::vector<uint8_t>, 256> recorded_;
    uint32_t warned_once_ = 0;      // bit n: topic n warned this run
    std::vector<uint8_t> latched_;  // a transfer's bytes as latched in modes 1 and 2

    uint64_t generation_ = 0;

    // Bus state.
    int reset_level_ = 1;
    uint64_t reset_fell_us_ = 0;
    int spi_mode_ = 0;
    bool spi_mode_warned_ = false;
    uint64_t spi_clock_hz_ = 0;
    uint64_t spi_clock_warned_hz_ = 0;  // the last speed warned about
    uint8_t mosi_carry_ = 0;            // the last bit sent, latched late in modes 1 and 2
    int command_ = kNoCommand;          // the command whose parameters arrive, or kNoCommand
    int parameters_ = 0;                // parameters received for it
    std::array<uint8_t, 6> parameter_bytes_{};
    std::array<bool, kSinceCount> since_seen_{};
    std::array<uint64_t, kSinceCount> since_us_{};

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
