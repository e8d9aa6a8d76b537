// Reading recordings back with an independent decoder (Pillow, through decode_animation.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cannot_run.h"
#include "tests/support/files.h"
#include "tests/support/picture_check.h"

namespace rec {

struct Decoded {
    int duration_ms = 0;
    std::vector<uint8_t> rgb;  // 128 x 128 x 3
};

using test::in_ci;

// A Python 3 with Pillow, or "" (Debian's python3 first: another one on PATH may lack Pillow).
inline std::string pillow_python() {
    static const std::string found = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            const std::string command =
                std::string(candidate) + " -c 'import PIL.Image, PIL.WebPImagePlugin' 2>/dev/null";
            if (std::system(command.c_str()) == 0) {
                return std::string(candidate);
            }
        }
        return std::string();
    }();
    return found;
}

// Skips the test (fails it in CI) when no Pillow is installed.
#define REC_NEED_PILLOW()                                                                     \
    do {                                                                                      \
        if (rec::pillow_python().empty()) {                                                   \
            TEST_CANNOT_RUN("Pillow (python3-pil) is not installed: recordings not decoded"); \
        }                                                                                     \
    } while (0)

// Every frame of `path` as a viewer shows it, with its duration.
inline std::vector<Decoded> decode(const std::string& path) {
    const std::string dir = test::make_temp_dir("decoded");
    const std::string command = pillow_python() +
                                " " HAT_SOURCE_DIR "/tests/record/decode_animation.py '" + path +
                                "' '" + dir + "' >/dev/null";
    std::vector<Decoded> frames;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "Pillow could not decode " << path;
        return frames;
    }
    std::ifstream index(dir + "/index.tsv");
    int number = 0;
    Decoded d;
    while (index >> number >> d.duration_ms) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.rgb", number);
        const std::string bytes = test::read_file(dir + name);
        d.rgb.assign(bytes.begin(), bytes.end());
        EXPECT_EQ(d.rgb.size(), 128u * 128u * 3u) << path << " frame " << number;
        frames.push_back(d);
    }
    return frames;
}

// The largest difference of any channel between two pictures, and their mean difference.
struct Difference {
    int max = 0;
    double mean = 0;
};
inline Difference difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        d.max = 256;
        return d;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int{a[i]} - int{b[i]});
        d.max = std::max(d.max, e);
        sum += e;
    }
    d.mean = sum / static_cast<double>(a.size());
    return d;
}

// Fails the test unless the decoded frame `shown` is `wanted` (128 x 128 RGB), saying which pixels
// differ and keeping both pictures (test::picture_mismatch).
#define REC_EXPECT_PICTURE(shown, wanted, what)                                               \
    do {                                                                                      \
        const std::vector<uint8_t>& rec_shown = (shown);                                      \
        const std::vector<uint8_t>& rec_wanted = (wanted);                                    \
        EXPECT_TRUE(rec_shown == rec_wanted)                                                  \
            << test::picture_mismatch({128, 128, rec_shown}, {128, 128, rec_wanted}, (what)); \
    } while (0)

}  // namespace rec
