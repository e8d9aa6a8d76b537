// Shared pieces of the end-to-end tests: the demo binaries run on the virtual clock.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tests/support/run.h"

namespace e2e {

inline const std::string kLgpio = HAT_DEMO_LGPIO;
inline const std::string kWiringpi = HAT_DEMO_WIRINGPI;
inline const std::string kBuildDir = HAT_BINARY_DIR;  // holds fruits24.bmp

// The lines every run of hat_demo_lgpio prints up to the key test, on a board whose header
// chip opens as chip 0.
inline const std::string kBanner = "\xCA\xBE\xC0\xFD\xCE\xC4\xD7\xD6";
inline const std::string kPictureLines =
    "open file ./fruits24.bmp sucess\r\n"
    "bmp w*h: 128 x 128 bit_coun:24\r\n";
inline const std::string kLgpioStartup =
    "img w*h-128*128 \r\n"
    "open pi gpiochip\n"
    "Key Init\r\n"
    "Init gpio for lgpio\r\n";
inline const std::string kWiringpiStartup =
    "img w*h-128*128 \r\n"
    "Key Init\r\n"
    "Init gpio for wiringpi\r\n";
inline const std::string kScenes = "draw chinese:" + kBanner + "\r\n" + kPictureLines;
inline const std::string kKeyTask = "Key Task\r\n";

// Runs a demo binary on the virtual clock until stop_ms, in `directory` (the build directory,
// where fruits24.bmp is, unless given).
inline test::RunResult run_virtual(const std::string& program, int stop_ms,
                                   std::map<std::string, std::string> env = {},
                                   const std::string& directory = kBuildDir) {
    env["HAT_CLOCK"] = "virtual";
    env["HAT_STOP_AT"] = std::to_string(stop_ms);
    return test::run(program, env, directory);
}

}  // namespace e2e

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/png_io.h"

namespace e2e {

// One captured frame: its line of frames.tsv and its picture.
struct Frame {
    int number = 0;
    uint64_t time_us = 0;
    int backlight = 0;
    test::RgbImage image;
};

// Reads DIR/frames.tsv and every picture it lists.
inline std::vector<Frame> read_frames(const std::string& dir) {
    std::vector<Frame> frames;
    std::ifstream index(dir + "/frames.tsv");
    std::string line;
    std::getline(index, line);  // header
    while (std::getline(index, line)) {
        std::istringstream fields(line);
        Frame f;
        std::string file;
        fields >> f.number >> f.time_us >> f.backlight >> file;
        std::string error;
        if (!test::read_png(dir + "/" + file, f.image, error)) {
            ADD_FAILURE() << error;
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

using Rgb = std::array<uint8_t, 3>;
inline constexpr Rgb kWhite = {255, 255, 255};
inline constexpr Rgb kBlack = {0, 0, 0};
inline constexpr Rgb kGreen = {0, 255, 0};

inline Rgb pixel(const test::RgbImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
    return {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
}

// The pixels where two pictures differ, as (x, y).
inline std::vector<std::pair<int, int>> differences(const test::RgbImage& a,
                                                    const test::RgbImage& b) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (pixel(a, x, y) != pixel(b, x, y)) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

// A run with captures into a fresh directory; returns the run and the frames.
struct CapturedRun {
    test::RunResult result;
    std::vector<Frame> frames;
    std::string dir;
};

inline CapturedRun run_captured(const std::string& program, int stop_ms, const std::string& keys,
                                std::map<std::string, std::string> env = {},
                                const std::string& directory = kBuildDir) {
    CapturedRun run;
    run.dir = test::make_temp_dir("capture");
    env["HAT_CAPTURE"] = run.dir;
    if (!keys.empty()) {
        env["HAT_KEYS"] = keys;
    }
    run.result = run_virtual(program, stop_ms, env, directory);
    run.frames = read_frames(run.dir);
    return run;
}

}  // namespace e2e
