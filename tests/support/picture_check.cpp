/*
 * Compares two pictures pixel by pixel and turns the outcome into text for a test's failure
 * message, where an empty string means they match. Sizes are compared first, then the differing
 * pixels are collected, and the first few are described with the region each lies in. On a pixel
 * mismatch the actual picture and a diff are also written to the failure directory, under a name
 * built from the running test.
 */
#include "tests/support/picture_check.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test {

namespace {

std::string safe_name(std::string s) {
    for (char& c : s) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        // The '/' in a parameterised suite or test name becomes '_' too, so "Reads/Lines.Case"
        // gives "Reads_Lines.Case", one file name and not a subdirectory.
        if (!plain) {
            c = '_';
        }
    }
    return s;
}

}  // namespace

std::string failure_dir() {
    const std::string dir = std::string(HAT_BINARY_DIR) + "/test-failures";
    std::error_code ec;
    // With `ec` a directory that cannot be made does not throw, and the path is returned all the
    // same.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string picture_mismatch(const RgbImage& actual, const RgbImage& wanted,
                             const std::string& what, const std::vector<Region>& regions,
                             int shown) {
    // Must come first: the code below reads both pictures at the same coordinates. No pictures are
    // written for a size mismatch.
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
    // `shown` limits only the pixels listed; the count above and the diff picture take in all of
    // them.
    for (std::size_t i = 0; i < wrong.size() && static_cast<int>(i) < shown; ++i) {
        const auto [x, y] = wrong[i];
        std::string where = "the rest";
        for (const Region& r : regions) {
            // Right and bottom edges are exclusive: x = 10, w = 5 covers 10 to 14. Where regions
            // overlap, the first in the list names the pixel.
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
    // Outside a running test there is no test info, and `what` alone names the files. Two
    // comparisons in one test need different `what` texts, or they share file names.
    std::string base = failure_dir() + "/" +
                       safe_name(info != nullptr ? std::string(info->test_suite_name()) + "." +
                                                       info->name() + "-" + what
                                                 : what);
    const RgbImage diff = vhat::golden::diff_picture(wanted, wrong);
    std::string error;
    // If the first write fails, the second is not tried, so `error` tells of the one that failed.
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
