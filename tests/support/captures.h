// The panel frames a demo run captured (HAT_CAPTURE): frames.tsv and its pictures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/picture_check.h"
#include "tests/support/png_io.h"
#include "tests/support/run.h"

namespace test {

// One captured frame: its line of frames.tsv and its picture.
struct Frame {
    int number = 0;
    uint64_t time_us = 0;
    int backlight = 0;
    RgbImage image;
};

// Reads DIR/frames.tsv and every picture it lists; a picture that cannot be read fails the test.
std::vector<Frame> read_frames(const std::string& dir);

// A run with captures into a fresh directory: the run, its frames and the directory.
struct CapturedRun {
    RunResult result;
    std::vector<Frame> frames;
    std::string dir;
};

// Runs a demo binary on the virtual clock until stop_ms with the key script `keys` (none when
// empty), capturing its frames.
CapturedRun run_captured(const std::string& program, int stop_ms, const std::string& keys,
                         std::map<std::string, std::string> env = {},
                         const std::string& directory = kBuildDir);

// The golden picture tests/golden/<name>.png; one that cannot be read fails the test.
RgbImage golden(const std::string& name);

// Fails the test, where they differ, with what picture_mismatch() says (the first pixels, their
// regions, and the actual and diff pictures kept in BUILD/test-failures).
void expect_same_picture(const RgbImage& shown, const RgbImage& expected,
                         const std::string& what = "frame",
                         const std::vector<Region>& regions = {});

}  // namespace test
