// A GIF frame's colour table for a picture with more colours than the table holds: a median-cut
// palette refined by a few rounds of k-means, each pixel then given its nearest colour, with no
// dithering (a recording's frames are pictures to compare, and dithering changes every frame's
// noise). On the demo's fruit picture the mean error is about half a step per channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vhat {

struct Quantised {
    std::vector<std::array<uint8_t, 3>> palette;  // at most the colours asked for
    std::vector<uint8_t> indices;                 // one a pixel, into the palette
};

// `rgb`: `pixels` pixels, three bytes each; `max_colours` 1..256. A picture with no more
// colours than that gets them exactly.
Quantised quantise(const uint8_t* rgb, std::size_t pixels, int max_colours);

}  // namespace vhat
