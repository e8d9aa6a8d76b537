// The board's model: the header's lines with their drivers and pulls, the eleven keys, the SPI
// device's hold on its lines and the panel's chip select, and the backlight. It knows nothing of
// the libraries that drive it: the lgpio and wiringPi calls (and any other stand-in for them)
// set its lines and read their levels.
#pragma once

#include <array>
#include <bitset>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "virtual_hat/model/pi_chips.h"
#include "virtual_hat/model/wiring.h"

namespace vhat {

// The kernel's SPI buffer: the longest transfer the SPI device takes.
inline constexpr int kSpiBufferBytes = 4096;

// MISO is not connected on the board: what the SPI device reads there is a fixed pseudo-random
// byte sequence, the same in every run. `state` starts at kMisoSeed; each call gives the next
// byte.
inline constexpr uint32_t kMisoSeed = 0x2545f491;
uint8_t next_miso_byte(uint32_t& state);
// The next `count` bytes of the sequence into `out`, as `count` calls of next_miso_byte (a
// frame's transfers receive a byte for every byte sent).
void fill_miso_bytes(uint32_t& state, uint8_t* out, std::size_t count);

// One header line as the pad sees it.
struct Line {
    enum Mode : uint8_t { kUnclaimed, kInput, kOutput };
    enum Pull : uint8_t { kPullNone, kPullDown, kPullUp };
    Mode mode = kUnclaimed;
    Pull pull = kPullNone;
    bool open_drain = false;   // an output that releases the line at 1
    bool open_source = false;  // an output that releases the line at 0
    int latch = 0;             // the output latch, 0 or 1
    int pwm_percent = -1;      // while a PWM drives the line its duty 0..100, else -1
};

// The pull `bcm`'s pad has after `kind`'s reset (pi_chips.h's reset_pull).
Line::Pull reset_line_pull(BoardKind kind, int bcm);

// The level a pad drives, 0 or 1, or -1 where it drives none: an output's latch unless the output
// releases the line (open drain at 1, open source at 0).
inline int driven_level(const Line& s) {
    if (s.mode == Line::kOutput &&
        !((s.open_drain && s.latch == 1) || (s.open_source && s.latch == 0))) {
        return s.latch;
    }
    return -1;
}

// The level of a pad that reaches nothing on the board: its driver, else its bias (no pull: 0).
inline int pad_level(const Line& s) {
    const int driven = driven_level(s);
    return driven >= 0 ? driven : s.pull == Line::kPullUp ? 1 : 0;
}

class Board {
  public:
    // Every line unclaimed with the pull its pad has after `kind`'s reset (pi_chips.h: GPIO 0..8
    // pulled up, 9..27 down), every latch low but BCM 8's, no key held.
    explicit Board(BoardKind kind = BoardKind::kPi4);

    // A line to change: the levels word read() answers from is made again at the next read.
    Line& line(int bcm) {
        levels_known_ = false;
        return lines_[static_cast<std::size_t>(bcm)];
    }
    const Line& line(int bcm) const { return lines_[static_cast<std::size_t>(bcm)]; }

    // The level a line carries, 0 or 1: an output's latch unless the output releases the line;
    // else a held key pulls it low; the panel's reset input is high by the board's own pull-up,
    // stronger than the pad's; any other line its pad's pull, and with none it floats and reads 0.
    // Inline, as read(): the key test reads a line every microsecond of the HAT's clock.
    int level(int bcm) const {
        const Line& s = line(bcm);
        if (s.mode == Line::kOutput &&
            !((s.open_drain && s.latch == 1) || (s.open_source && s.latch == 0))) {
            return s.latch;  // as driven_level(), written out for the key test's reads
        }
        if (key_low_.test(static_cast<std::size_t>(bcm))) {
            return 0;
        }
        if (bcm == kResetLine) {
            return 1;  // the board's pull-up outweighs the pad's pull-down
        }
        return s.pull == Line::kPullUp ? 1 : 0;
    }
    // The level a program's read call gets: level(), from a word of every line's level made
    // after each change of a line or a key (the key test reads a line every microsecond of the
    // HAT's clock, and lines change a few times a frame); a read of a key's line is counted, so
    // that a live view can tell whether the program is reading its keys.
    int read(int bcm) {
        if (!levels_known_) [[unlikely]] {
            know_levels();
        }
        return read_known(bcm);
    }
    // Whether read() has its levels word at hand, and read() where it has.
    bool levels_known() const { return levels_known_; }
    int read_known(int bcm) {
        key_reads_ += (kKeyLineMask >> bcm) & 1;
        return static_cast<int>((levels_ >> bcm) & 1);
    }
    // read_known() of a line the caller knows to be a key's (is_key_line()).
    int read_key_known(int bcm) {
        assert(is_key_line(bcm));
        ++key_reads_;
        return static_cast<int>((levels_ >> bcm) & 1);
    }
    static constexpr bool is_key_line(int bcm) {
        return bcm >= 0 && bcm < 64 && ((kKeyLineMask >> bcm) & 1) != 0;
    }
    uint64_t key_reads() const { return key_reads_; }
    // Reads of key lines made past read() (a program's uAPI reads), counted the same way.
    void count_key_reads(uint64_t reads) {
        key_reads_ = reads > ~key_reads_ ? ~uint64_t{0} : key_reads_ + reads;
    }

    // The backlight's brightness in percent: a PWM's duty on a push-pull output, 100 while a
    // push-pull output is high, 0 otherwise (an open-drain output cannot drive it).
    int backlight_percent() const;

    // `key` indexes kKeyLines.
    void set_key(int key, bool down);
    bool key_down(int key) const;

    // The SPI device: while it is in use (opened through lgpio, set up through wiringPi) it owns
    // its chip selects, BCM 7 and 8.
    void spi_opened() { ++spi_users_; }
    void spi_closed() { --spi_users_; }
    bool spi_owns(int bcm) const;
    // BCM 9, 10 or 11 (MISO, MOSI, SCLK) taken from the SPI function by a program's claim or
    // pinMode: the pad is a GPIO from then on, for the rest of the run (nothing gives it back to
    // the SPI controller), and the panel no longer gets that signal.
    void take_spi_pin(int bcm);
    bool spi_pin_taken(int bcm) const {
        return bcm >= 0 && bcm < 64 && ((spi_pins_taken_ >> bcm) & 1) != 0;
    }

    // BCM 8 taken from the SPI device for good: the panel's chip select is then that line's level.
    void take_chip_select() { chip_select_taken_ = true; }
    // The chip-select level the panel sees during a transfer on SPI channel `channel`.
    int panel_cs(int channel) const;

  private:
    // Bit n set where BCM n is a key's line.
    static constexpr uint64_t kKeyLineMask = [] {
        uint64_t mask = 0;
        for (const KeyInfo& k : kKeyLines) {
            mask |= uint64_t{1} << k.bcm;
        }
        return mask;
    }();
    static_assert(kHeaderLines <= 64);

    void know_levels();  // levels_ from level() of every line

    std::array<Line, kHeaderLines> lines_{};
    uint64_t levels_ = 0;  // bit n: level(n), while levels_known_
    bool levels_known_ = false;
    std::bitset<kHeaderLines> key_low_;  // by line: a held key pulls it low
    uint64_t key_reads_ = 0;
    int spi_users_ = 0;
    uint64_t spi_pins_taken_ = 0;  // bit n: BCM n taken from the SPI function
    bool chip_select_taken_ = false;
};

}  // namespace vhat
