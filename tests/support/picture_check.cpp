/*
 * Compares two pictures and turns the differences into a message for a test to print.
 * picture_mismatch() checks the sizes, collects the differing pixels, describes the first few by
 * region and colour, and then writes the actual picture and a marked copy of the wanted one as PNG
 * files. Failing to write them changes the message but not the verdict. The file names come from
 * the running test, so the same comparison repeated in one test overwrites its earlier pictures.
 */
#include "tests/support/picture_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "gui/lcd_gui.h"

namespace test {

namespace {

struct Named {
    uint16_t rgb565;
    const char* name;
};
// The demo's own colours (gui/lcd_gui.h).
const Named kPalette[] = {{WHITE, "WHITE"}, {BLACK, "BLACK"}, {RED, "RED"},
                          {GREEN, "GREEN"}, {BLUE, "BLUE"},   {YELLOW, "YELLOW"}};

uint16_t to_rgb565(const Rgb& c) {
    // Drops the low bits of each channel: (132, 130, 132) becomes 16, 32, 16, packed as 0x8000 |
    // 0x0400 | 0x0010 = 0x8410.
    return static_cast<uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

// Keeps the name a single path component: the names of parameterized tests contain slashes, which
// would otherwise point into directories that do not exist.
std::string safe_name(std::string s) {
    for (char& c : s) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    return s;
}

}  // namespace

std::string describe_colour(const Rgb& c) {
    const uint16_t v = to_rgb565(c);
    uint8_t back[3];
    rgb565_to_rgb(v, back);
    char text[80];
    const char* name = "";
    // A palette name is given when the colour survives the round trip exactly. (0, 253, 0) also
    // packs to 0x07E0 but widens back to (0, 255, 0), so it is printed without GREEN.
    if (back[0] == c[0] && back[1] == c[1] && back[2] == c[2]) {
        for (const Named& n : kPalette) {
            if (n.rgb565 == v) {
                name = n.name;
            }
        }
    }
    std::snprintf(text, sizeof text, "0x%04X%s%s (%d, %d, %d)", v, *name ? " " : "", name, c[0],
                  c[1], c[2]);
    return text;
}

std::string failure_dir() {
    const std::string dir = std::string(HAT_BINARY_DIR) + "/test-failures";
    std::error_code ec;
    // An error here is not reported; it shows later, when write_png() cannot create its file.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string picture_mismatch(const RgbImage& actual, const RgbImage& wanted,
                             const std::string& what, const std::vector<Region>& regions,
                             int shown) {
    // This must come before differences(), which uses the size of the first picture to index both.
    if (actual.width != wanted.width || actual.height != wanted.height) {
        return what + ": the picture is " + std::to_string(actual.width) + " x " +
               std::to_string(actual.height) + ", not " + std::to_string(wanted.width) + " x " +
               std::to_string(wanted.height);
    }
    const auto wrong = differences(actual, wanted);
    if (wrong.empty()) {
        return "";
    }
    std::string message = what + ": " + std::to_string(wrong.size()) + " pixels differ";
    for (std::size_t i = 0; i < wrong.size() && static_cast<int>(i) < shown; ++i) {
        const auto [x, y] = wrong[i];
        std::string where = "the rest";
        // The first region that holds the pixel wins, so where regions overlap the more specific
        // one belongs earlier in the list. The right and bottom edges are exclusive.
        for (const Region& r : regions) {
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) {
                where = r.name;
                break;
            }
        }
        message += "\n  (" + std::to_string(x) + ", " + std::to_string(y) + ") in " + where +
                   ": wanted " + describe_colour(pixel(wanted, x, y)) + ", actual " +
                   describe_colour(pixel(actual, x, y));
    }
    // The pictures, named after the test and the comparison.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string base = failure_dir() + "/" +
                       safe_name(info != nullptr ? std::string(info->test_suite_name()) + "." +
                                                       info->name() + "-" + what
                                                 : what);
    RgbImage diff = wanted;
    for (std::size_t i = 0; i < diff.rgb.size(); i += 3) {
        const int grey = (diff.rgb[i] * 30 + diff.rgb[i + 1] * 59 + diff.rgb[i + 2] * 11) / 100;
        // Squeezes the grey range 0..255 into 64..191: black becomes 64 and white 64 + 127 = 191.
        const auto g = static_cast<uint8_t>(64 + grey / 2);  // a light copy, so red stands out
        diff.rgb[i] = diff.rgb[i + 1] = diff.rgb[i + 2] = g;
    }
    for (const auto& [x, y] : wrong) {
        const std::size_t i = (static_cast<std::size_t>(y) * diff.width + x) * 3;
        diff.rgb[i] = 255;
        diff.rgb[i + 1] = 0;
        diff.rgb[i + 2] = 0;
    }
    std::string error;
    // The second write is skipped when the first fails, so `error` tells of the write that failed.
    if (write_png(base + "-actual.png", actual, error) &&
        write_png(base + "-diff.png", diff, error)) {
        message += "\n  the actual picture: " + base +
                   "-actual.png\n  the differences in red: " + base + "-diff.png";
    } else {
        message += "\n  (the pictures could not be written: " + error + ")";
    }
    return message;
}

}  // namespace test
