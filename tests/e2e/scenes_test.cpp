// The demo's scenes end to end: golden frames, timing, and the picture file's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/demo_output.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"

namespace {

using test::CapturedRun;
using test::kDemoLgpio;

// A frame on the wire: the window (11 one-byte transfers, each with its D/C write), the D/C
// write before the pixels and 128 transfers of 256 bytes at 8 MHz.
constexpr uint64_t kFrameUs = 11 * (1 + 3) + 1 + 128 * (2 + 256);

// The run the golden pictures come from (tests/golden/update.cmake makes the same run).
CapturedRun golden_run() {
    return test::run_captured(kDemoLgpio, 6000, "5700:K1+");
}

test::RgbImage golden(const std::string& name) {
    test::RgbImage image;
    std::string error;
    EXPECT_TRUE(test::read_png(std::string(HAT_SOURCE_DIR) + "/tests/golden/" + name + ".png",
                               image, error))
        << error;
    return image;
}

void expect_same_picture(const test::RgbImage& shown, const test::RgbImage& expected) {
    ASSERT_EQ(shown.width, expected.width);
    ASSERT_EQ(shown.height, expected.height);
    const auto wrong = test::differences(shown, expected);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels differ, the first at ("
                               << wrong.front().first << ", " << wrong.front().second << ")";
}

TEST(Scenes, EveryScreenIsTheGoldenOne) {
    const CapturedRun run = golden_run();
    ASSERT_EQ(run.frames.size(), 4u);
    const char* names[] = {"drawing-scene", "picture-scene", "key-diagram", "key-held"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        expect_same_picture(run.frames[i].image, golden(names[i]));
        EXPECT_EQ(run.frames[i].backlight, 90);
    }
}

TEST(Scenes, EachSceneStaysOnTheGlassForItsTimeAndTheNextScenesBuild) {
    const CapturedRun run = golden_run();
    ASSERT_GE(run.frames.size(), 3u);
    // Drawing costs nothing on the virtual clock: only the next frame's transfer adds to the
    // scene's time.
    EXPECT_EQ(run.frames[1].time_us - run.frames[0].time_us, 3000000 + kFrameUs);
    EXPECT_EQ(run.frames[2].time_us - run.frames[1].time_us, 2000000 + kFrameUs);
}

TEST(Scenes, WithoutThePictureFileThePictureSceneIsWhiteAndTheKeyTestRuns) {
    const std::string empty = test::make_temp_dir("nopicture");
    const CapturedRun run = test::run_captured(kDemoLgpio, 6000, "5700:K1+", {}, empty);
    EXPECT_EQ(run.result.out, e2e::kLgpioStartup + "draw chinese:" + e2e::kBanner + "\r\n" +
                                  "open bmp file failed\r\n" + e2e::kKeyTask + "K1 Press\r\n");
    ASSERT_EQ(run.frames.size(), 4u);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(test::pixel(run.frames[1].image, x, y), test::kWhite) << x << "," << y;
        }
    }
    expect_same_picture(run.frames[2].image, golden("key-diagram"));
    expect_same_picture(run.frames[3].image, golden("key-held"));
}

TEST(Scenes, ThePictureIsLookedForInTheWorkingDirectory) {
    const std::string dir = test::make_temp_dir("otherpicture");
    // A black 127 x 64 picture under the demo's file name.
    test::write_file(dir + "/fruits24.bmp", test::bmp_bytes(test::flat_bmp(127, 64, 0x000000)));
    const CapturedRun run = test::run_captured(kDemoLgpio, 6000, "", {}, dir);
    EXPECT_EQ(run.result.out, e2e::kLgpioStartup + "draw chinese:" + e2e::kBanner + "\r\n" +
                                  "open file ./fruits24.bmp sucess\r\n"
                                  "bmp w*h: 127 x 64 bit_coun:24\r\n" +
                                  e2e::kKeyTask);
    ASSERT_EQ(run.frames.size(), 3u);
    // The picture fills the top-left 127 x 64; the rest of the frame stays white.
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(test::pixel(run.frames[1].image, x, y),
                      x < 127 && y < 64 ? test::kBlack : test::kWhite)
                << x << "," << y;
        }
    }
}

}  // namespace
