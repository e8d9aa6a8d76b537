// HAT_RECORD=FILE.webp|FILE.gif: an animation of every completed frame, lit by the frame's
// backlight, each frame shown for the HAT-clock time until the next one and the last until the
// run ends.
//
// - Times start at the first frame: the animation's clock is the HAT's clock minus the first
//   frame's time. A run that ends before any frame records one black frame for the whole run.
//   (libwebp writes an animation of one frame as a still picture, which has no duration.)
// - A frame that looks the same as the one before it (same lit colours) only lengthens the
//   earlier one's showing; both formats would merge them anyway, and a viewer cannot tell.
// - Durations: each format counts in whole units (WebP milliseconds, GIF centiseconds). A
//   frame's start is its time rounded to the unit, so the rounding error is carried forward and
//   the total matches the run; a frame never gets 0 units (a later one gives the unit back).
// - The encoders live in webp_writer.cpp and gif_writer.cpp; each is built only where its library
//   was found, and a recording in a format this build lacks is refused when the run starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "virtual_hat/frontends/frontend.h"

namespace vhat {

// One animation file being written. Times are microseconds since the animation's first frame;
// add() calls come in time order, then finish() once.
class AnimationWriter {
  public:
    virtual ~AnimationWriter() = default;
    // "" or what failed.
    virtual std::string add(const GlassRgb& picture, uint64_t time_us) = 0;
    virtual std::string finish(uint64_t end_us) = 0;
};

// Whether this build can record `path` (by its ending, .webp or .gif, case-insensitive); ""
// or why not.
std::string recording_supported(const std::string& path);

// The HAT_RECORD front-end for `path`: the file is created at once, so a path that cannot be
// written fails here. Null with `error` set ("cannot create x.gif: Permission denied").
std::unique_ptr<Frontend> make_recorder(const std::string& path, std::string& error);

// Whole units of `unit_us` for `time_us`, rounded, never fewer than one past `previous` (the
// units already given out); the carried rounding of both formats' durations.
inline uint64_t rounded_units(uint64_t time_us, uint64_t unit_us, uint64_t previous, bool first) {
    const uint64_t units = (time_us + unit_us / 2) / unit_us;
    if (first) {
        return units;
    }
    return units > previous ? units : previous + 1;
}

}  // namespace vhat
