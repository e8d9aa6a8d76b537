// The board's lines, keys, SPI lines and backlight.
#include "virtual_hat/model/board.h"

#include <algorithm>
#include <iterator>

namespace vhat {

uint8_t next_miso_byte(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state >> 24);
}

Line::Pull reset_line_pull(BoardKind kind, int bcm) {
    const ResetPull pull = reset_pull(kind, bcm);
    return pull == ResetPull::kUp     ? Line::kPullUp
           : pull == ResetPull::kDown ? Line::kPullDown
                                      : Line::kPullNone;
}

Board::Board(BoardKind kind) {
    for (int bcm = 0; bcm < kHeaderLines; ++bcm) {
        line(bcm).pull = reset_line_pull(kind, bcm);
    }
    line(kChipSelectLine).latch = 1;  // chip select idles high
}

int Board::backlight_percent() const {
    const Line& s = line(kBacklightLine);
    if (s.mode != Line::kOutput || s.open_drain || s.open_source) {
        return 0;
    }
    if (s.pwm_percent >= 0) {
        return s.pwm_percent;
    }
    return s.latch == 1 ? 100 : 0;
}

void Board::know_levels() {
    uint64_t levels = 0;
    for (int bcm = 0; bcm < kHeaderLines; ++bcm) {
        levels |= static_cast<uint64_t>(level(bcm)) << bcm;
    }
    levels_ = levels;
    levels_known_ = true;
}

void Board::set_key(int key, bool down) {
    levels_known_ = false;
    key_low_.set(static_cast<std::size_t>(kKeyLines[static_cast<std::size_t>(key)].bcm), down);
}

bool Board::key_down(int key) const {
    return key_low_.test(static_cast<std::size_t>(kKeyLines[static_cast<std::size_t>(key)].bcm));
}

bool Board::spi_owns(int bcm) const {
    return spi_users_ > 0 && std::find(std::begin(kSpiChipSelects), std::end(kSpiChipSelects),
                                       bcm) != std::end(kSpiChipSelects);
}

void Board::take_spi_pin(int bcm) {
    if (bcm == kSpiMisoLine || bcm == kSpiMosiLine || bcm == kSpiClockLine) {
        spi_pins_taken_ |= uint64_t{1} << bcm;
    }
}

int Board::panel_cs(int channel) const {
    if (chip_select_taken_) {
        return level(kChipSelectLine);
    }
    return channel == 0 ? 0 : 1;
}

}  // namespace vhat
