// Captures: PNG files of the glass and their frames.tsv index.
#include "virtual_hat/frontends/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/png_io.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with an empty directory of its own, removed when the test ends.
class CaptureTest : public ::testing::Test {
  protected:
    const fs::path root_ = test::make_temp_dir("vhat-capture");
};

// A test picture whose bytes wrap modulo 256. The seed is multiplied by the pixel's index, so
// seeds 1 and 5 part at the second pixel: byte 4 is 28 + 1 = 29 for the one and 28 + 5 = 33 for
// the other.
vhat::GlassRgb gradient(int seed) {
    vhat::GlassRgb glass;
    for (std::size_t i = 0; i < glass.size(); ++i) {
        glass[i] = static_cast<uint8_t>(i * 7 + static_cast<std::size_t>(seed) * (i / 3));
    }
    return glass;
}

TEST_F(CaptureTest, TwoFramesReadBackWithTheirIndex) {
    const fs::path dir = root_ / "nested" / "captures";  // neither level exists yet
    std::string error;
    vhat::Capture capture;
    ASSERT_TRUE(capture.open(dir.string(), error)) << error;
    ASSERT_EQ(capture.publish(), "");
    EXPECT_TRUE(capture.is_open());

    const vhat::GlassRgb first = gradient(1);
    const vhat::GlassRgb second = gradient(5);
    EXPECT_EQ(capture.write_frame(first, 320123, 50), 1);
    // A time above 4294967295 would come out wrong in the index if it were narrowed to 32 bits.
    EXPECT_EQ(capture.write_frame(second, 12345678901ull, 100), 2);
    EXPECT_EQ(capture.frames(), 2);

    EXPECT_EQ(test::read_file((dir / "frames.tsv").string()),
              "frame\ttime_us\tbacklight_percent\tfile\n"
              "1\t320123\t50\tframe-0001.png\n"
              "2\t12345678901\t100\tframe-0002.png\n");
    struct Expected {
        const char* name;
        const vhat::GlassRgb* glass;
    };
    // Each file is compared with its own gradient, so two swapped or repeated pictures would fail.
    for (const Expected& e :
         {Expected{"frame-0001.png", &first}, Expected{"frame-0002.png", &second}}) {
        test::RgbImage image;
        ASSERT_TRUE(test::read_png((dir / e.name).string(), image, error)) << error;
        EXPECT_EQ(image.width, vhat::kGlassSide);
        EXPECT_EQ(image.height, vhat::kGlassSide);
        // With both ends given, std::equal also compares the lengths: a short picture fails
        // instead of being read past its end.
        EXPECT_TRUE(
            std::equal(image.rgb.begin(), image.rgb.end(), e.glass->begin(), e.glass->end()))
            << e.name;
    }
}

TEST_F(CaptureTest, UnwritableDirectoryIsAnErrorNotACrash) {
    fs::create_directories(root_);
    // A plain file used as a parent directory makes the open fail whoever runs the test, whereas a
    // read-only directory would not stop root.
    const fs::path file = root_ / "plain-file";
    test::write_file(file.string(), "x");
    std::string error;
    vhat::Capture capture;
    EXPECT_FALSE(capture.open((file / "captures").string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(capture.is_open());
    // A capture that failed to open answers -1 here, like a frame that could not be written.
    EXPECT_EQ(capture.write_frame(gradient(0), 0, 0), -1);

    EXPECT_FALSE(vhat::write_glass_png((file / "frame.png").string(), gradient(0), error));
    EXPECT_NE(error.find("frame.png"), std::string::npos) << error;
}

TEST_F(CaptureTest, FrameWhoseFileCannotBeWrittenKeepsItsNumber) {
    std::string error;
    vhat::Capture capture;
    ASSERT_TRUE(capture.open(root_.string(), error)) << error;
    ASSERT_EQ(capture.publish(), "");
    fs::create_directory(root_ / "frame-0001.png");  // in the way of the first frame
    EXPECT_EQ(capture.write_frame(gradient(0), 10, 100), -1);
    EXPECT_FALSE(capture.last_error().empty());
    // The failed frame used up number 1, so this one is 2, and the index gets a row only for the
    // picture that was written.
    EXPECT_EQ(capture.write_frame(gradient(0), 20, 100), 2);
    EXPECT_EQ(test::read_file((root_ / "frames.tsv").string()),
              "frame\ttime_us\tbacklight_percent\tfile\n2\t20\t100\tframe-0002.png\n");
}

// A picture is never written through a link: a frame's file planted as a link during the run is
// replaced, its target untouched; a new picture (the window's F12) skips a name any file has, a
// dangling link included.
TEST_F(CaptureTest, PicturesAreNeverWrittenThroughALink) {
    std::string error;
    vhat::Capture capture;
    ASSERT_TRUE(capture.open(root_.string(), error)) << error;
    ASSERT_EQ(capture.publish(), "");
    test::write_file((root_ / "victim.txt").string(), "victim");
    // The link is planted after publish(), so write_frame() itself has to deal with it.
    fs::create_symlink(root_ / "victim.txt", root_ / "frame-0001.png");
    EXPECT_EQ(capture.write_frame(gradient(1), 10, 100), 1);
    EXPECT_FALSE(fs::is_symlink(root_ / "frame-0001.png"));
    EXPECT_EQ(test::read_file((root_ / "victim.txt").string()), "victim");

    fs::create_symlink(root_ / "nowhere.png", root_ / "hat-0001.png");
    test::write_file((root_ / "hat-0002.png").string(), "an earlier shot");
    // next is the first number to try and, afterwards, the one to start from next time: 1 is the
    // dangling link, 2 the earlier shot, 3 is free, so it ends at 4.
    int next = 1;
    std::string path;
    ASSERT_TRUE(vhat::write_glass_png_new(
        [&](int n) { return (root_ / ("hat-000" + std::to_string(n) + ".png")).string(); }, next,
        gradient(2), path, error))
        << error;
    EXPECT_EQ(path, (root_ / "hat-0003.png").string());
    EXPECT_EQ(next, 4);
    // fs::exists() follows links, so this asks about the target: writing through the dangling link
    // would have created it.
    EXPECT_FALSE(fs::exists(root_ / "nowhere.png"));
    EXPECT_EQ(test::read_file((root_ / "hat-0002.png").string()), "an earlier shot");
    test::RgbImage image;
    EXPECT_TRUE(test::read_png(path, image, error)) << error;
}

}  // namespace
