// The key test of hat_demo_lgpio end to end: key scripts on the virtual clock, the lines it
// prints and the frames the panel shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/demo_output.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/trace_file.h"

namespace {

using test::CapturedRun;
using test::kBlack;
using test::kDemoLgpio;
using test::kGreen;
using test::kWhite;
using test::Rgb;

// The key test's first screen is frame 3 (after the drawing and the picture scenes), at 5.5 s.
constexpr int kDiagramFrame = 2;  // index into the frames
constexpr int kKeyTestMs = 6000;  // well inside the key test

const std::string kBeforeKeys = e2e::kLgpioStartup + e2e::kScenes + e2e::kKeyTask;

// A key's box in pixels: the filled rows y1 .. y2 - 1 and columns x1 .. x2 of shape coordinates,
// which start at 1.
struct Box {
    const char* key;
    int x1, y1, x2, y2;
    const char* line;
    bool contains(int x, int y) const {
        return x >= x1 - 1 && x <= x2 - 1 && y >= y1 - 1 && y <= y2 - 2;
    }
};

const Box kBoxes[] = {
    {"K1", 90, 43, 110, 53, "K1 Press\r\n"},
    {"K2", 80, 58, 90, 78, "K2 Press\r\n"},
    {"K3", 110, 58, 120, 78, "K3 Press\r\n"},
    {"K4", 90, 83, 110, 93, "K4 Press\r\n"},
    {"L", 25, 5, 45, 15, "L Press\r\n"},
    {"R", 83, 5, 103, 15, "R Press\r\n"},
    {"UP", 20, 43, 40, 53, "UP Press\r\n"},
    {"LEFT", 5, 58, 15, 78, "LEFT Press\r\n"},
    {"RIGHT", 45, 58, 55, 78, "RIGHT Press\r\n"},
    {"DOWN", 20, 83, 40, 93, "DOWN Press\r\n"},
    {"CENTER", 20, 58, 40, 78, "Center Press\r\n"},
};

// The key diagram with exactly the boxes of `green` filled green: black boxes on white.
test::RgbImage diagram(const std::vector<std::string>& green) {
    test::RgbImage want{128, 128, std::vector<uint8_t>(128 * 128 * 3)};
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            Rgb c = kWhite;
            for (const Box& b : kBoxes) {
                if (b.contains(x, y)) {
                    c = std::find(green.begin(), green.end(), b.key) != green.end() ? kGreen
                                                                                    : kBlack;
                }
            }
            std::copy(c.begin(), c.end(), want.rgb.begin() + (y * 128 + x) * 3);
        }
    }
    return want;
}

// The boxes as the regions a failure names.
std::vector<test::Region> box_regions() {
    std::vector<test::Region> regions;
    for (const Box& b : kBoxes) {
        regions.push_back({std::string("the ") + b.key + " box", b.x1 - 1, b.y1 - 1,
                           b.x2 - b.x1 + 1, b.y2 - b.y1});
    }
    return regions;
}

// Checks that `frame` is the key diagram with exactly the boxes of `green` filled green.
void expect_diagram(const test::RgbImage& frame, const std::vector<std::string>& green) {
    std::string what = "key diagram";
    for (const std::string& key : green) {
        what += " " + key;
    }
    test::expect_same_picture(frame, diagram(green), what, box_regions());
}

// A failed comparison says what is wrong, where, and leaves the pictures where it says: here a
// wrong GREEN planted in the K1 box of the diagram with K1 held.
TEST(Keys, AFailedComparisonShowsWantedAndActualAndKeepsThePictures) {
    test::RgbImage planted = diagram({"K1"});
    const int x = 95, y = 45;  // inside the K1 box
    std::copy(kBlack.begin(), kBlack.end(), planted.rgb.begin() + (y * 128 + x) * 3);
    const std::string message =
        test::picture_mismatch(planted, diagram({"K1"}), "planted", box_regions());
    EXPECT_NE(message.find("1 pixels differ"), std::string::npos) << message;
    EXPECT_NE(message.find("(95, 45) in the K1 box: wanted 0x07E0 GREEN (0, 255, 0), actual "
                           "0x0000 BLACK (0, 0, 0)"),
              std::string::npos)
        << message;
    const std::string dir = test::failure_dir() + "/";
    const std::string base =
        dir + "Keys.AFailedComparisonShowsWantedAndActualAndKeepsThePictures-planted";
    EXPECT_NE(message.find(base + "-actual.png"), std::string::npos) << message;
    EXPECT_NE(message.find(base + "-diff.png"), std::string::npos) << message;
    test::RgbImage actual, diff;
    std::string error;
    ASSERT_TRUE(test::read_png(base + "-actual.png", actual, error)) << error;
    ASSERT_TRUE(test::read_png(base + "-diff.png", diff, error)) << error;
    EXPECT_EQ(actual.rgb, planted.rgb);
    EXPECT_EQ(test::pixel(diff, x, y), test::kRed);
    const Rgb grey = test::pixel(diff, 0, 0);  // white, greyed
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_NE(test::pixel(diff, 96, 45), test::kRed);
    EXPECT_EQ(test::picture_mismatch(planted, planted, "same"), "");
}

TEST(Keys, TheFirstScreenIsElevenBlackBoxesOnWhite) {
    const CapturedRun run = test::run_captured(kDemoLgpio, kKeyTestMs, "");
    ASSERT_EQ(run.frames.size(), 3u);
    expect_diagram(run.frames[kDiagramFrame].image, {});
    EXPECT_EQ(run.result.out, kBeforeKeys);
}

TEST(Keys, AKeyHeldBeforeTheKeyTestIsGreenInTheFirstPassWithOneLine) {
    const CapturedRun run = test::run_captured(kDemoLgpio, kKeyTestMs, "0:K2+");
    ASSERT_EQ(run.frames.size(), 4u);
    expect_diagram(run.frames[3].image, {"K2"});
    EXPECT_EQ(run.result.out, kBeforeKeys + "K2 Press\r\n");
    // Seen in the first pass: right after the first screen, the debounce wait and one frame.
    EXPECT_LT(run.frames[3].time_us - run.frames[2].time_us, 10000u + 33069u + 100u);
}

TEST(Keys, TwoKeysTogetherAreBothGreenAndPrintInTableOrder) {
    // Held before the key test, both are seen in its first pass.
    const CapturedRun run = test::run_captured(kDemoLgpio, kKeyTestMs, "0:CENTER+ 0:K1+");
    ASSERT_EQ(run.frames.size(), 5u);
    expect_diagram(run.frames[3].image, {"K1"});
    expect_diagram(run.frames[4].image, {"K1", "CENTER"});
    EXPECT_EQ(run.result.out, kBeforeKeys + "K1 Press\r\nCenter Press\r\n");
}

TEST(Keys, TheBottomActionKeyHasItsOwnBoxAndItsOwnLine) {
    const CapturedRun run = test::run_captured(kDemoLgpio, kKeyTestMs, "5700:K4~100");
    ASSERT_EQ(run.frames.size(), 5u);
    expect_diagram(run.frames[3].image, {"K4"});
    expect_diagram(run.frames[4].image, {});
    EXPECT_EQ(run.result.out, kBeforeKeys + "K4 Press\r\n");
}

TEST(Keys, AGlitchShorterThanTheDebounceChangesNothingButOnePassesTime) {
    const std::string dir = test::make_temp_dir("glitch");
    const CapturedRun run =
        test::run_captured(kDemoLgpio, kKeyTestMs, "5700:UP~5", {{"HAT_TRACE", dir + "/trace"}});
    EXPECT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(run.result.out, kBeforeKeys);
    // The only wait of the key test is the one 10 ms debounce of the pass that saw the glitch.
    const std::vector<std::string> events = test::read_trace_events(dir + "/trace");
    const auto key_task = std::find(events.begin(), events.end(), "frame 3");
    ASSERT_NE(key_task, events.end());
    std::size_t waits = 0;
    for (auto e = key_task; e != events.end(); ++e) {
        if (e->rfind("sleep ", 0) == 0) {
            EXPECT_EQ(*e, "sleep 10000");
            ++waits;
        }
    }
    EXPECT_EQ(waits, 1u);
}

TEST(Keys, AReleaseTurnsTheBoxBlackWithoutALine) {
    const CapturedRun run = test::run_captured(kDemoLgpio, kKeyTestMs, "5600:L+ 5800:L-");
    ASSERT_EQ(run.frames.size(), 5u);
    expect_diagram(run.frames[3].image, {"L"});
    expect_diagram(run.frames[4].image, {});
    EXPECT_EQ(run.result.out, kBeforeKeys + "L Press\r\n");
    // The release shows in the next pass that reads it: no debounce, one frame.
    EXPECT_LT(run.frames[4].time_us - 5800000u, 33069u + 100u);
}

TEST(Keys, AKeyHeldForMinutesPrintsOneLine) {
    const int minutes = 3;
    const CapturedRun run = test::run_captured(kDemoLgpio, kKeyTestMs + minutes * 60000, "5600:R+");
    ASSERT_EQ(run.frames.size(), 4u);
    expect_diagram(run.frames[3].image, {"R"});
    EXPECT_EQ(run.result.out, kBeforeKeys + "R Press\r\n");
}

TEST(Keys, EveryKeyOnceLightsItsOwnBoxAndPrintsItsLine) {
    std::string script;
    std::string lines;
    int t = 5600;
    for (const Box& b : kBoxes) {
        script += std::to_string(t) + ":" + b.key + "~100 ";
        lines += b.line;
        t += 200;
    }
    const CapturedRun run = test::run_captured(kDemoLgpio, t, script);
    ASSERT_EQ(run.frames.size(), 3u + 2 * std::size(kBoxes));
    for (std::size_t k = 0; k < std::size(kBoxes); ++k) {
        SCOPED_TRACE(kBoxes[k].key);
        expect_diagram(run.frames[3 + 2 * k].image, {kBoxes[k].key});
        expect_diagram(run.frames[4 + 2 * k].image, {});
    }
    EXPECT_EQ(run.result.out, kBeforeKeys + lines);
}

TEST(Keys, ABoxTurnsGreenTheDebounceAndOneFrameAfterItsLineWentLow) {
    // A frame on the wire: the window (11 one-byte transfers, each with its D/C write), the D/C
    // write before the pixels and 128 transfers of 256 bytes at 8 MHz.
    constexpr uint64_t kFrameUs = 11 * (1 + 3) + 1 + 128 * (2 + 256);
    constexpr uint64_t kDebounceUs = 10000;
    // One pass reads 22 lines: a press can wait for at most one pass to be seen.
    constexpr uint64_t kPassUs = 22 + 2;
    const CapturedRun run = test::run_captured(kDemoLgpio, 6300, "6123:K3+");
    ASSERT_EQ(run.frames.size(), 4u);
    // frames.tsv gives the time the frame's last byte reached the panel.
    const uint64_t latency = run.frames[3].time_us - 6123000;
    EXPECT_GE(latency, kDebounceUs + kFrameUs);
    EXPECT_LE(latency, kDebounceUs + kFrameUs + kPassUs);
}

}  // namespace
