/*
 * Dims a copy of the glass channel by channel; the glass passed in keeps its own colours.
 */
#include "virtual_hat/frontends/frontend.h"

#include <algorithm>

namespace vhat {

GlassRgb lit(const GlassRgb& glass, int backlight_percent) {
    const int duty = std::clamp(backlight_percent, 0, 100);
    GlassRgb out;
    for (std::size_t i = 0; i < glass.size(); ++i) {
        // Adding 50 before the division rounds to nearest: 255 at duty 50 gives 12800 / 100 = 128.
        out[i] = static_cast<uint8_t>((glass[i] * duty + 50) / 100);
    }
    return out;
}

}  // namespace vhat
