// Lossless animated WebP, streamed: one frame is held back until its duration is known, then the
// part that differs from what the animation shows (its corner on even coordinates) is compressed
// by libwebp's lossless encoder and written as an ANMF chunk (no blending, no disposal), so that a
// long run needs no more memory than a short one. A frame shown longer than an ANMF chunk's
// 4.66 hours gets one-pixel continuation chunks that change nothing; the RIFF size is written at
// the end. A recording of one frame is a still picture.
#pragma once

#include <memory>
#include <string>

#include "virtual_hat/frontends/record/recorder.h"

namespace vhat {

// Creates `path` at once; null with `error` set when it cannot.
std::unique_ptr<AnimationWriter> open_webp_writer(const std::string& path, std::string& error);

}  // namespace vhat
