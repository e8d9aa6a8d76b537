// Lossless animated WebP through libwebp's animation encoder. The encoder keeps each frame
// compressed as it comes (a few kilobytes for the demo's frames) and the file is written whole
// when the run ends.
#pragma once

#include <memory>
#include <string>

#include "virtual_hat/frontends/record/recorder.h"

namespace vhat {

// Creates `path` at once; null with `error` set when it cannot.
std::unique_ptr<AnimationWriter> open_webp_writer(const std::string& path, std::string& error);

}  // namespace vhat
