// The board's lines, keys, SPI lines and backlight.
#include "virtual_hat/model/board.h"

#include <algorithm>
#include <iterator>

namespace vhat {

namespace {

constexpr uint32_t Next_state(uint32_t state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// fill_miso_bytes() works in blocks of four runs of kLane bytes, one state for each run, so that
// the four states' steps can go side by side (each step waits on the one before it).
constexpr std::size_t kLane = 64;

// The state kLane steps on, from a table: a step is linear over the bits of the state, so kLane
// steps are too, and the state's four bytes each pick their share of the result.
struct LaneJump {
    uint32_t part[4][256];
};

constexpr LaneJump Make_lane_jump() {
    uint32_t bit_jump[32] = {};
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t state = uint32_t{1} << bit;
        for (std::size_t step = 0; step < kLane; ++step) {
            state = Next_state(state);
        }
        bit_jump[bit] = state;
    }
    LaneJump jump{};
    for (int byte = 0; byte < 4; ++byte) {
        for (int value = 0; value < 256; ++value) {
            uint32_t sum = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if ((value >> bit) & 1) {
                    sum ^= bit_jump[8 * byte + bit];
                }
            }
            jump.part[byte][value] = sum;
        }
    }
    return jump;
}

constexpr LaneJump kLaneJump = Make_lane_jump();

uint32_t Lane_jump(uint32_t state) {
    return kLaneJump.part[0][state & 0xFF] ^ kLaneJump.part[1][(state >> 8) & 0xFF] ^
           kLaneJump.part[2][(state >> 16) & 0xFF] ^ kLaneJump.part[3][state >> 24];
}

}  // namespace

uint8_t next_miso_byte(uint32_t& state) {
    state = Next_state(state);
    return static_cast<uint8_t>(state >> 24);
}

void fill_miso_bytes(uint32_t& state, uint8_t* out, std::size_t count) {
    for (; count >= 4 * kLane; count -= 4 * kLane, out += 4 * kLane) {
        uint32_t s0 = state;
        uint32_t s1 = Lane_jump(s0);
        uint32_t s2 = Lane_jump(s1);
        uint32_t s3 = Lane_jump(s2);
        for (std::size_t i = 0; i < kLane; ++i) {
            s0 = Next_state(s0);
            s1 = Next_state(s1);
            s2 = Next_state(s2);
            s3 = Next_state(s3);
            out[i] = static_cast<uint8_t>(s0 >> 24);
            out[kLane + i] = static_cast<uint8_t>(s1 >> 24);
            out[2 * kLane + i] = static_cast<uint8_t>(s2 >> 24);
            out[3 * kLane + i] = static_cast<uint8_t>(s3 >> 24);
        }
        state = s3;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = next_miso_byte(state);
    }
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
    // A duty of 0 still counts as PWM and gives 0 even with the latch at 1.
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
    // Controller::on_bytes() ignores a transfer whose level is 1.
    return channel == 0 ? 0 : 1;
}

}  // namespace vhat
