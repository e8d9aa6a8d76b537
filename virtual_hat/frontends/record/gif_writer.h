// Animated GIF through giflib, written frame by frame as the run goes (one frame is held back
// until its duration is known), so a long run needs no more memory than a short one.
//
// - Each frame after the first is the rectangle that differs from what the GIF shows so far,
//   with its own colour table, drawn over the earlier frames (no disposal).
// - A rectangle of at most 256 colours is exact; one with more gets a palette of its own
//   (palette.h: median cut refined by k-means, no dithering).
// - Delays are centiseconds, carried as recorder.h says; a frame shown longer than the format's
//   655.35 s gets one-pixel continuation frames that change nothing.
// - Loops for ever (the NETSCAPE2.0 extension).
#pragma once

#include <memory>
#include <string>

#include "virtual_hat/frontends/record/recorder.h"

namespace vhat {

// Creates `path` at once; null with `error` set when it cannot.
std::unique_ptr<AnimationWriter> open_gif_writer(const std::string& path, std::string& error);

}  // namespace vhat
