// The lines the demo binaries print on the way to the key test, on a board whose header chip
// opens as chip 0.
#pragma once

#include <string>

namespace e2e {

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

}  // namespace e2e
