// The panel controller's command codes and register values, named after their datasheet
// mnemonics, for the tests and benchmarks of the virtual HAT's controller model. The panel driver
// in lcd/ keeps its own numbers and the model its own names, so that each stays an independent
// check on the other.
#pragma once

#include <cstdint>

namespace st7735 {

// Commands.
inline constexpr uint8_t kSwreset = 0x01;  // software reset
inline constexpr uint8_t kSlpin = 0x10;    // sleep in
inline constexpr uint8_t kSlpout = 0x11;   // sleep out
inline constexpr uint8_t kPtlon = 0x12;    // partial mode on
inline constexpr uint8_t kNoron = 0x13;    // normal display mode
inline constexpr uint8_t kInvoff = 0x20;   // inversion off
inline constexpr uint8_t kInvon = 0x21;    // inversion on
inline constexpr uint8_t kDispoff = 0x28;  // display off
inline constexpr uint8_t kDispon = 0x29;   // display on
inline constexpr uint8_t kCaset = 0x2A;    // column address set
inline constexpr uint8_t kRaset = 0x2B;    // row address set
inline constexpr uint8_t kRamwr = 0x2C;    // memory write
inline constexpr uint8_t kPtlar = 0x30;    // partial area
inline constexpr uint8_t kScrlar = 0x33;   // vertical scrolling definition
inline constexpr uint8_t kMadctl = 0x36;   // memory data access control
inline constexpr uint8_t kVscsad = 0x37;   // vertical scroll start address
inline constexpr uint8_t kIdmoff = 0x38;   // idle mode off
inline constexpr uint8_t kIdmon = 0x39;    // idle mode on
inline constexpr uint8_t kColmod = 0x3A;   // interface pixel format
inline constexpr uint8_t kFrmctr1 = 0xB1;  // frame rate control, normal mode

// MADCTL bits.
inline constexpr uint8_t kMadctlMy = 0x80;   // row address order
inline constexpr uint8_t kMadctlMx = 0x40;   // column address order
inline constexpr uint8_t kMadctlMv = 0x20;   // row / column exchange
inline constexpr uint8_t kMadctlBgr = 0x08;  // blue-green-red order

// COLMOD values: bits per pixel.
inline constexpr uint8_t kColmod12 = 0x03;
inline constexpr uint8_t kColmod16 = 0x05;
inline constexpr uint8_t kColmod18 = 0x06;

}  // namespace st7735
