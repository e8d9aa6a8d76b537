// Shared pieces of the end-to-end tests: the demo binaries run on the virtual clock.
#pragma once

#include <map>
#include <string>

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
