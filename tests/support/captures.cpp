/*
 * Runs a program with frame capture on and loads what it wrote, for comparison with golden
 * pictures. run_captured() points the program at a fresh directory, then read_frames() follows the
 * index there once the run has returned. Trouble with a picture is reported as a test failure that
 * does not stop the caller.
 */
#include "tests/support/captures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/files.h"

namespace test {

std::vector<Frame> read_frames(const std::string& dir) {
    std::vector<Frame> frames;
    std::ifstream index(dir + "/frames.tsv");
    std::string line;
    std::getline(index, line);  // header
    while (std::getline(index, line)) {
        std::istringstream fields(line);
        Frame f;
        std::string file;
        // Fields are split at white space, so a file name holding a space would be cut short.
        fields >> f.number >> f.time_us >> f.backlight >> file;
        std::string error;
        if (!read_png(dir + "/" + file, f.image, error)) {
            ADD_FAILURE() << error;
        }
        // A frame whose picture failed to load is still kept, so positions match the index's
        // lines.
        frames.push_back(std::move(f));
    }
    return frames;
}

CapturedRun run_captured(const std::string& program, int stop_ms, const std::string& keys,
                         std::map<std::string, std::string> env, const std::string& directory) {
    CapturedRun run;
    run.dir = make_temp_dir("capture");
    // env is a copy, and this replaces any HAT_CAPTURE the caller set.
    env["HAT_CAPTURE"] = run.dir;
    if (!keys.empty()) {
        env["HAT_KEYS"] = keys;
    }
    run.result = run_virtual(program, stop_ms, env, directory);
    run.frames = read_frames(run.dir);
    return run;
}

RgbImage golden(const std::string& name) {
    RgbImage image;
    std::string error;
    EXPECT_TRUE(
        read_png(std::string(HAT_SOURCE_DIR) + "/tests/golden/" + name + ".png", image, error))
        << error;
    return image;
}

void expect_same_picture(const RgbImage& shown, const RgbImage& expected, const std::string& what,
                         const std::vector<Region>& regions) {
    const std::string mismatch = picture_mismatch(shown, expected, what, regions);
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

}  // namespace test
