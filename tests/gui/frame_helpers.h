// Whole-frame checks for the graphics library: an expected pixel store built pixel by pixel, a
// diff against Image that names every stray, missing or miscoloured pixel, and stdout capture.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/lcd_gui.h"
#include "tests/support/picture_check.h"
#include "tests/support/printed.h"

namespace frame {

// The colour a test fills the store with before drawing: no test draws in it, so any word still
// holding it was not written. Its two bytes differ, so a byte-order fault shows.
inline constexpr uint16_t kUntouched = 0xA55A;

// The pixel store as bytes, in memory order.
using Bytes = std::array<uint8_t, sizeof(Image.buffer)>;

inline Bytes Store_bytes() {
    Bytes bytes;
    std::memcpy(bytes.data(), Image.buffer, bytes.size());
    return bytes;
}

// The colour of panel pixel (x, y) in the store, read high byte first.
inline uint16_t Store_at(int x, int y) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&Image.buffer[y * kPanelSide + x]);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// An expected pixel store: every word starts as `background`, pixels are set by panel position.
// Colours are plain RGB565 and are laid down high byte first, the panel's order.
class Frame {
  public:
    explicit Frame(uint16_t background = kUntouched) {
        uint8_t* byte = bytes_.data();
        for (int word = 0; word < kImageWords; ++word, byte += 2) {
            byte[0] = static_cast<uint8_t>(background >> 8);
            byte[1] = static_cast<uint8_t>(background & 0xFF);
        }
    }

    // Panel column x and row y, 0-based; rows of 128 words.
    Frame& Set(int x, int y, uint16_t color) { return Set_word(y * kPanelSide + x, color); }

    Frame& Set_word(int word, uint16_t color) {
        bytes_[2 * word] = static_cast<uint8_t>(color >> 8);
        bytes_[2 * word + 1] = static_cast<uint8_t>(color & 0xFF);
        return *this;
    }

    // Every pixel with x in [x0, x1] and y in [y0, y1], both ends included.
    Frame& Fill(int x0, int y0, int x1, int y1, uint16_t color) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                Set(x, y, color);
            }
        }
        return *this;
    }

    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_{};
};

// Compares two whole stores word by word and lists the words that differ by panel position
// (x, y): "stray" where `expected` holds the background, "missing" where `actual` does, "wrong"
// otherwise. At most `limit` positions are listed per kind; the counts are always complete.
inline testing::AssertionResult Same_store(const Bytes& expected, const Bytes& actual,
                                           uint16_t background = kUntouched, int limit = 24) {
    struct Kind {
        const char* name;
        int count = 0;
        std::ostringstream where = {};
    };
    if (std::memcmp(expected.data(), actual.data(), expected.size()) == 0) {
        return testing::AssertionSuccess();
    }
    Kind kinds[3] = {{"stray"}, {"missing"}, {"wrong"}};
    const auto word_at = [](const Bytes& bytes, int word) {
        return static_cast<uint16_t>(bytes[2 * word] << 8 | bytes[2 * word + 1]);
    };
    for (int word = 0; word < kImageWords; ++word) {
        const uint16_t want = word_at(expected, word);
        const uint16_t got = word_at(actual, word);
        if (want == got) {
            continue;
        }
        Kind& kind = want == background ? kinds[0] : got == background ? kinds[1] : kinds[2];
        if (kind.count++ < limit) {
            char text[64];
            std::snprintf(text, sizeof text, " (%d, %d)=%02X%02X", word % kPanelSide,
                          word / kPanelSide, actual[2 * word], actual[2 * word + 1]);
            kind.where << text;
        }
    }
    if (kinds[0].count + kinds[1].count + kinds[2].count == 0) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure();
    failure << "the store differs (actual bytes shown at each position):";
    for (const Kind& kind : kinds) {
        if (kind.count > 0) {
            failure << "\n  " << kind.count << " " << kind.name << ":" << kind.where.str()
                    << (kind.count > limit ? " ..." : "");
        }
    }
    // The two stores as pictures: the first pixels by colour, and the actual and diff pictures.
    const auto picture = [&](const Bytes& bytes) {
        test::RgbImage image{kPanelSide, kImageWords / kPanelSide, {}};
        image.rgb.resize(static_cast<std::size_t>(kImageWords) * 3);
        for (int word = 0; word < kImageWords; ++word) {
            test::rgb565_to_rgb(word_at(bytes, word),
                                &image.rgb[static_cast<std::size_t>(word) * 3]);
        }
        return image;
    };
    failure << "\n" << test::picture_mismatch(picture(actual), picture(expected), "store");
    return failure;
}

// Diffs Image's whole store against `expected`.
inline testing::AssertionResult Store_is(const Frame& expected, uint16_t background = kUntouched) {
    return Same_store(expected.bytes(), Store_bytes(), background);
}

// Everything `body` prints on standard output.
inline std::string Printed(const std::function<void()>& body) {
    return test::printed(body);
}

// `line` (without its "\r\n") repeated `times` times, as the library prints it.
inline std::string Lines(const std::string& line, int times = 1) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line + "\r\n";
    }
    return text;
}

// Fills every word of the store with `color`, laid down high byte first.
inline void Fill_store(uint16_t color) {
    std::memcpy(Image.buffer, Frame(color).bytes().data(), sizeof(Image.buffer));
}

// Fills every word of the store with `background` and sets the geometry without its message.
inline void Reset_image(uint16_t width = 128, uint16_t height = 128, uint16_t rotate = 0,
                        uint16_t background = kUntouched) {
    Fill_store(background);
    Printed([&] { Image_Init(width, height, rotate, 0); });
}

// The store's top-left w x h corner against a reference rendering: w x h little-endian RGB565
// words, top row first. With `exact` false each channel may differ by one step (readers widen
// 4- and 5-bit channels in more than one right way). Empty when they match, else the first
// difference and how many pixels differ.
inline std::string Reference_mismatch(const std::string& reference, int w, int h, bool exact) {
    if (reference.size() != static_cast<size_t>(w) * h * 2) {
        return "the reference holds " + std::to_string(reference.size()) + " bytes, not " +
               std::to_string(w * h * 2);
    }
    int wrong = 0;
    std::string first;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = 2 * (static_cast<size_t>(y) * w + x);
            const int want =
                static_cast<uint8_t>(reference[i]) | (static_cast<uint8_t>(reference[i + 1]) << 8);
            const int got = Store_at(x, y);
            const bool ok =
                want == got || (!exact && std::abs((want >> 11) - (got >> 11)) <= 1 &&
                                std::abs(((want >> 5) & 0x3F) - ((got >> 5) & 0x3F)) <= 1 &&
                                std::abs((want & 0x1F) - (got & 0x1F)) <= 1);
            if (!ok && wrong++ == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "first at (%d, %d): want 0x%04X got 0x%04X", x, y,
                              want, got);
                first = text;
            }
        }
    }
    return wrong == 0 ? "" : first + ", " + std::to_string(wrong) + " pixels differ";
}

// A fixture that starts every test from a 128 x 128 upright frame whose store holds kUntouched.
class Image_test : public testing::Test {
  protected:
    void SetUp() override { Reset_image(); }
};

}  // namespace frame
