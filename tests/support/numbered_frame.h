// A whole panel frame for transfer tests: 128 x 128 RGB565 pixels, each a different colour, in
// the panel's byte order (high byte first), so that a row sent twice, skipped or overwritten shows.
#pragma once

#include <cstdint>
#include <vector>

namespace test {

inline constexpr int kFrameSide = 128;
inline constexpr int kFrameRowBytes = 2 * kFrameSide;

// Pixel i has colour i * 40503 + 0x001F (mod 2^16): an odd step, so no colour repeats; the first
// pixel's bytes are 00 1F.
inline std::vector<uint8_t> numbered_frame() {
    std::vector<uint8_t> frame(kFrameSide * kFrameRowBytes);
    for (int i = 0; i < kFrameSide * kFrameSide; ++i) {
        const uint16_t c = static_cast<uint16_t>(i * 40503u + 0x001F);
        frame[2 * i] = static_cast<uint8_t>(c >> 8);
        frame[2 * i + 1] = static_cast<uint8_t>(c);
    }
    return frame;
}

}  // namespace test
