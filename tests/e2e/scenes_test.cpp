// The demo's scenes end to end: golden frames, timing, and the picture file's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/demo_output.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"

namespace {

using test::CapturedRun;
using test::expect_same_picture;
using test::golden;
using test::kDemoLgpio;

// A frame on the wire: the window (11 one-byte transfers, each with its D/C write), the D/C
// write before the pixels and 128 transfers of 256 bytes at 8 MHz.
constexpr uint64_t kFrameUs = 11 * (1 + 3) + 1 + 128 * (2 + 256);

// A frame of one colour.
test::RgbImage filled(const test::Rgb& c) {
    test::RgbImage image{128, 128, {}};
    for (int i = 0; i < 128 * 128; ++i) {
        image.rgb.insert(image.rgb.end(), c.begin(), c.end());
    }
    return image;
}

// The run the golden pictures come from (tests/golden/update.cmake makes the same run).
CapturedRun golden_run() {
    return test::run_captured(kDemoLgpio, 6000, "5700:K1+");
}

// The lines of `text` that contain `what`, each with its newline.
std::string lines_with(const std::string& text, const std::string& what) {
    std::string found;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1);
        const std::string line = text.substr(at, end - at + 1);
        if (line.find(what) != std::string::npos) {
            found += line;
        }
        at = end + 1;
    }
    return found;
}

TEST(Scenes, EveryScreenIsTheGoldenOne) {
    const CapturedRun run = golden_run();
    ASSERT_EQ(run.frames.size(), 4u);
    const char* names[] = {"drawing-scene", "picture-scene", "key-diagram", "key-held"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        expect_same_picture(run.frames[i].image, golden(names[i]), names[i]);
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
    // A copy of the program outside the build tree, so that the build tree's picture is not
    // its own.
    const std::string empty = test::make_temp_dir("nopicture");
    const std::string program = empty + "/hat_demo_lgpio";
    std::filesystem::copy_file(kDemoLgpio, program);
    const CapturedRun run = test::run_captured(program, 6000, "5700:K1+", {}, empty);
    EXPECT_EQ(run.result.out, e2e::kLgpioStartup + "draw chinese:" + e2e::kBanner + "\r\n" +
                                  "open bmp file failed\r\n" + e2e::kKeyTask + "K1 Press\r\n");
    ASSERT_EQ(run.frames.size(), 4u);
    expect_same_picture(run.frames[1].image, filled(test::kWhite), "white picture scene");
    expect_same_picture(run.frames[2].image, golden("key-diagram"));
    expect_same_picture(run.frames[3].image, golden("key-held"));
    // Standard error says once which file was meant, from the root, and why it was not read.
    const std::string here = std::filesystem::canonical(empty).string() + "/fruits24.bmp";
    EXPECT_EQ(lines_with(run.result.err, "cannot open"),
              "hat_demo_lgpio: cannot open " + here + ": No such file or directory\n")
        << run.result.err;
}

TEST(Scenes, TheBuildTreesProgramStartedElsewhereShowsTheBuildTreesPicture) {
    const std::string elsewhere = test::make_temp_dir("buildpicture");
    const CapturedRun run = test::run_captured(kDemoLgpio, 6000, "", {}, elsewhere);
    const std::string picture =
        std::filesystem::canonical(std::filesystem::path(kDemoLgpio).parent_path()).string() +
        "/fruits24.bmp";
    EXPECT_NE(run.result.out.find("open file " + picture + " sucess\r\n"), std::string::npos)
        << run.result.out;
    ASSERT_EQ(run.frames.size(), 3u);
    expect_same_picture(run.frames[1].image, golden("picture-scene"));
    // Standard error says where the picture was looked for first, and which copy is shown.
    EXPECT_EQ(lines_with(run.result.err, "fruits24"),
              "hat_demo_lgpio: no fruits24.bmp in " +
                  std::filesystem::canonical(elsewhere).string() + ": showing " + picture + "\n")
        << run.result.err;
}

TEST(Scenes, APictureHereThatCannotBeOpenedIsReportedAndNotReplaced) {
    // ./fruits24.bmp is there but does not open (a link to itself): that is the picture meant,
    // not the installed one.
    const std::string dir = test::make_temp_dir("looppicture");
    std::filesystem::create_symlink("fruits24.bmp", dir + "/fruits24.bmp");
    const CapturedRun run = test::run_captured(kDemoLgpio, 6000, "", {}, dir);
    EXPECT_NE(run.result.out.find("open bmp file failed\r\n"), std::string::npos);
    const std::string here = std::filesystem::canonical(dir).string() + "/fruits24.bmp";
    EXPECT_EQ(lines_with(run.result.err, "cannot open"),
              "hat_demo_lgpio: cannot open " + here + ": Too many levels of symbolic links\n")
        << run.result.err;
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
    test::RgbImage want = filled(test::kWhite);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            std::copy(test::kBlack.begin(), test::kBlack.end(),
                      want.rgb.begin() + (y * 128 + x) * 3);
        }
    }
    expect_same_picture(run.frames[1].image, want, "picture scene",
                        {{"the picture", 0, 0, 127, 64}});
}

}  // namespace
