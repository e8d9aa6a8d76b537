// Running a program nobody here wrote under hat-run, and the test picture its drivers draw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "outside_paths.h"
#include "tests/support/cannot_run.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace outside {

inline const std::string kHatRun = HAT_RUN;
inline const std::string kStandin = HAT_KERNEL_STANDIN;
inline const std::string kDir = HAT_OUTSIDE_DIR;
inline const std::string kPython = "/usr/bin/python3";

// Whether the system's Python has these modules (Debian's packages: docs/contributing.md, group 5).
inline bool python_has(const std::string& modules) {
    return test::run(kPython, {}, "/", 30, {"-c", "import " + modules}).exit_status == 0;
}

struct HatRun {
    test::RunResult result;
    std::vector<test::Frame> frames;
};

// Runs `program` under hat-run with hat-run's `options` and the panel's frames captured.
inline HatRun hat_run(const std::vector<std::string>& program,
                      const std::vector<std::string>& options = {},
                      const std::map<std::string, std::string>& env = {}) {
    const std::string dir = test::make_temp_dir("outside");
    std::vector<std::string> args = options;
    for (const char* more : {"--capture", "shots", "--"}) {
        args.push_back(more);
    }
    args.insert(args.end(), program.begin(), program.end());
    HatRun run;
    run.result = test::run(kHatRun, env, dir, 60, args);
    run.frames = test::read_frames(dir + "/shots");
    return run;
}

// The picture the drivers draw over the whole glass: a pixel's RGB565 red from its column, green
// from its row, blue from their sum; each channel widened to 8 bits by repeating its top bits,
// as the glass shows it.
inline test::RgbImage test_picture() {
    test::RgbImage image{128, 128, {}};
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const int r = x >> 2, g = y >> 1, b = (x + y) >> 3;
            image.rgb.push_back(static_cast<uint8_t>(r << 3 | r >> 2));
            image.rgb.push_back(static_cast<uint8_t>(g << 2 | g >> 4));
            image.rgb.push_back(static_cast<uint8_t>(b << 3 | b >> 2));
        }
    }
    return image;
}

// Ends the test where the system's Python lacks one of `modules` (skipped, or failed in CI).
#define OUTSIDE_NEEDS_PYTHON(modules)                                                        \
    do {                                                                                     \
        if (!::outside::python_has(modules)) {                                               \
            TEST_CANNOT_RUN("no Python module " modules " (docs/contributing.md, group 5)"); \
        }                                                                                    \
    } while (0)

// What a driver leaves on the glass.
enum class Glass {
    kPicture,     // its first frame is the test picture
    kBlank,       // every frame (if any) is white
    kNotPicture,  // no frame is the test picture
};

inline void expect_glass(const std::vector<test::Frame>& frames, Glass glass) {
    const test::RgbImage picture = test_picture();
    switch (glass) {
        case Glass::kPicture:
            ASSERT_FALSE(frames.empty());
            test::expect_same_picture(frames[0].image, picture);
            break;
        case Glass::kBlank:
            for (const test::Frame& f : frames) {
                for (uint8_t c : f.image.rgb) {
                    ASSERT_EQ(c, 255) << "frame " << f.number << " is not white";
                }
            }
            break;
        case Glass::kNotPicture:
            for (const test::Frame& f : frames) {
                EXPECT_NE(f.image.rgb, picture.rgb) << "frame " << f.number;
            }
            break;
    }
}

}  // namespace outside
