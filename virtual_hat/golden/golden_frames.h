// Frames against golden frames: a directory of frames as a capture writes it (frames.tsv and
// frame-NNNN.png), read and checked, compared with another, and written over it on purpose.
//
// - By time (the virtual clock, where a run is the same every time): frame N of the run against
//   golden frame N, its HAT-clock time, backlight and every pixel; a frame more or less fails.
// - In order (the real clock, where a frame's time and a picture shown twice vary from run to
//   run): the run's pictures, a picture repeated at once counted once, against the golden ones
//   in the same order, pixel for pixel.
// A frame that differs is named (number, HAT time, how many pixels, the first with the wanted
// and the actual colour), and its pictures are kept: the actual frame, the differences in red
// over a grey copy of the golden one, and golden | actual | diff side by side.
// Writing goldens: golden_update.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_hat/golden/picture.h"

namespace vhat::golden {

inline constexpr int kPanelSide = 128;

struct GoldenFrame {
    int number = 0;
    uint64_t time_us = 0;
    int backlight = 0;
    std::string path;  // the picture's file
    Picture picture;
};

struct FrameSet {
    std::string dir;
    std::vector<GoldenFrame> frames;
};

enum class ReadStatus { kRead, kMissing, kBad };

// Reads DIR/frames.tsv and every picture it lists. kMissing: no DIR/frames.tsv; kBad: a file
// that cannot be read, a malformed line, a picture that is not the panel's 128 x 128 (`error`
// names the file and says why).
ReadStatus read_frame_set(const std::string& dir, FrameSet& out, std::string& error);

enum class Match { kByTime, kInOrder };

struct Comparison {
    bool same = true;
    std::vector<std::string> lines;  // the report, a line each
};

// `actual` against `golden`; the pictures of each frame that differs go to `keep_dir` (created),
// frame-NNNN-actual.png, -diff.png and -side-by-side.png, and the report says so.
Comparison compare_frames(const FrameSet& actual, const FrameSet& golden, Match match,
                          const std::string& keep_dir);

// A HAT-clock time as the reports write it: "0.620473 s".
std::string seconds(uint64_t time_us);

}  // namespace vhat::golden
