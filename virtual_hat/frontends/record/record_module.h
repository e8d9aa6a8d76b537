// The recordings' encoders as a module of their own (libvhat_record.so, module_loader.h): the run
// loads it, and with it libwebp and giflib, only when a recording is asked for. The WebAssembly
// build links it into the page's program, and the sanitizers' build into its stand-in
// (HAT_LINKED_MODULE_RECORD).
#pragma once

#include <string>

#include "virtual_hat/frontends/record/recorder.h"

// A new writer of `format` ("webp" or "gif") that the caller owns, creating `path` at once; null
// with `error` set (and null for a format this build has no encoder for).
extern "C" __attribute__((visibility("default"))) vhat::AnimationWriter* vhat_open_animation(
    const char* format, const std::string* path, std::string* error);
