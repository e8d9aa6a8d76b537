// The glass as a PNG picture, through libpng, as a module of its own (libvhat_png.so,
// module_loader.h): the run loads it, and with it libpng and zlib, only when a capture or a
// screenshot is asked for. The WebAssembly build links it into the page's program, and the
// sanitizers' build into its stand-in (HAT_LINKED_MODULE_PNG).
#pragma once

#include <cstdint>
#include <string>

#include "virtual_hat/model/controller.h"

// `glass` as a 128 x 128 8-bit RGB PNG in `out`; false with `error` set (libpng's message) when
// libpng gives up.
extern "C" __attribute__((visibility("default"))) bool vhat_encode_glass_png(
    const vhat::GlassRgb* glass, std::string* out, std::string* error);
// The same for a `width` x `height` 8-bit RGB picture, top row first (a view's whole board).
extern "C" __attribute__((visibility("default"))) bool vhat_encode_rgb_png(const uint8_t* rgb,
                                                                           int width, int height,
                                                                           std::string* out,
                                                                           std::string* error);
