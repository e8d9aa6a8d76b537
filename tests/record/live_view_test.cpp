// The live views' core (the window's and the web page's): what it fetches from the board and
// redraws at a refresh, the status it reads there, and its on-demand recording and screenshots,
// each read back (the recording by Pillow, the pictures by libpng).
#include "virtual_hat/frontends/live_view.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/record/animation.h"
#include "tests/support/files.h"
#include "tests/support/png_io.h"

namespace {

namespace fs = std::filesystem;

// A board whose glass a test sets, counting the views' fetches of it.
class Board : public vhat::BoardAccess {
  public:
    void set_key(int key, bool down) override { down_[key] = down; }
    bool key_down(int key) const override { return down_[key]; }
    vhat::GlassRgb glass() const override {
        ++fetches;
        return glass_;
    }
    uint64_t glass_generation() const override { return generation; }
    int backlight_percent() const override { return backlight; }
    int frames() const override { return frames_; }
    uint64_t last_frame_wire_us() const override { return wire_us; }
    uint64_t key_reads() const override { return 0; }
    bool keys_watched() const override { return watched; }
    void request_stop() override {}

    // A new glass, one colour, as a completed frame.
    vhat::GlassRgb show(uint8_t value) {
        glass_.fill(value);
        ++generation;
        ++frames_;
        return glass_;
    }

    mutable int fetches = 0;
    uint64_t generation = 0;
    int backlight = 100;
    int frames_ = 0;
    uint64_t wire_us = 0;
    bool watched = false;
    vhat::GlassRgb glass_{};
    std::array<bool, vhat::kBoardKeys> down_{};
};

// Nothing changed since the last refresh: the glass is neither fetched nor compared, nothing is
// redrawn. A new generation fetches it once and redraws only the rows that differ; a key's
// change redraws that key.
TEST(LiveView, RedrawsOnlyWhatChangedAndFetchesTheGlassOnlyWhenItsGenerationMoves) {
    vhat::LiveView view(2, {});
    Board board;
    ASSERT_EQ(view.refresh(0, board).size(), 1u) << "the whole picture first";
    board.fetches = 0;
    EXPECT_TRUE(view.refresh(20000, board).empty());
    EXPECT_EQ(board.fetches, 0);

    board.glass_[(10 * 128 + 5) * 3] = 255;  // one pixel of row 10
    ++board.generation;
    const std::vector<vhat::Rect> rows = view.refresh(40000, board);
    EXPECT_EQ(board.fetches, 1);
    const vhat::Rect& g = view.picture().glass_rect();
    EXPECT_EQ(rows, (std::vector<vhat::Rect>{{g.x, g.y + 20, g.w, 2}}));

    ++board.generation;  // bytes that changed nothing
    EXPECT_TRUE(view.refresh(60000, board).empty());

    board.down_[vhat::kK2] = true;
    EXPECT_EQ(view.refresh(80000, board),
              (std::vector<vhat::Rect>{view.picture().key_rect(vhat::kK2)}));
}

// The status: the frames so far and of the last second, "idle" with none in it, the last
// frame's time on the wire (none before the first frame), and "keys read" while the program
// waits for a key's edges, though it makes no read call.
TEST(LiveView, StatusCountsFramesTheirWireTimeAndAProgramWaitingForEdges) {
    vhat::LiveView view(1, {});
    Board board;
    board.wire_us = 33'057;
    view.refresh(0, board);
    EXPECT_EQ(vhat::window_status(view.status()),
              "HAT 0.0 s  0 frames  idle  backlight 100%  not reading keys");
    for (int i = 0; i < 3; ++i) {
        const vhat::GlassRgb glass = board.show(static_cast<uint8_t>(i));
        view.frame({board.frames_, 100000u * i, 100, glass});
    }
    view.refresh(500000, board);
    EXPECT_EQ(vhat::window_status(view.status()),
              "HAT 0.5 s  3 frames  3 fps  wire 33.1 ms  backlight 100%  not reading keys");
    board.watched = true;
    board.wire_us = 520;  // a frame of a few rows
    view.refresh(1500000, board);
    EXPECT_EQ(vhat::window_status(view.status()),
              "HAT 1.5 s  3 frames  idle  wire 520 us  backlight 100%  keys read");
}

// A recording opens with the glass as it is at its start (lit by the backlight then), takes each
// frame after it, shows its time in the status, and is complete when stopped; the opening glass
// is not counted as a frame of the status's rate.
TEST(LiveView, ARecordingOpensWithTheGlassAsItIsAndTakesEachFrame) {
    const std::string dir = test::make_temp_dir("live-view");
    vhat::LiveView view(1, {}, dir);
    Board board;
    board.backlight = 50;
    const vhat::GlassRgb still = board.show(200);
    test::write_file(dir + "/hat-0001.webp", "taken");
    const vhat::LiveView::Saved rec = view.start_recording(1000000, board);
    ASSERT_TRUE(rec.ok()) << rec.error;
    EXPECT_EQ(rec.path, dir + "/hat-0002.webp");
    EXPECT_TRUE(view.recording());
    const vhat::GlassRgb next = board.show(40);
    EXPECT_EQ(view.frame({board.frames_, 1500000, 50, next}), "");
    view.refresh(66000000, board);
    EXPECT_EQ(vhat::recording_status(view.status()), "REC 1:05");
    EXPECT_EQ(view.status().fps, 0) << "the opening glass is not a frame";
    EXPECT_EQ(view.stop_recording(2000000), "");
    EXPECT_FALSE(view.recording());
    EXPECT_EQ(test::read_file(dir + "/hat-0001.webp"), "taken");

    REC_NEED_PILLOW();
    const std::vector<rec::Decoded> frames = rec::decode(rec.path);
    ASSERT_EQ(frames.size(), 2u);
    const vhat::GlassRgb lit_still = vhat::lit(still, 50), lit_next = vhat::lit(next, 50);
    REC_EXPECT_PICTURE(frames[0].rgb, std::vector<uint8_t>(lit_still.begin(), lit_still.end()),
                       "the glass at the start");
    REC_EXPECT_PICTURE(frames[1].rgb, std::vector<uint8_t>(lit_next.begin(), lit_next.end()),
                       "the frame after it");
    EXPECT_EQ(frames[0].duration_ms, 500);
}

// Screenshots: the lit glass, 128 x 128, and the whole board as the view shows it, each kind
// numbered on its own from the first free name.
TEST(LiveView, ScreenshotsOfTheGlassAndOfTheWholeBoard) {
    const std::string dir = test::make_temp_dir("live-view");
    vhat::LiveView view(2, {}, dir);
    Board board;
    board.backlight = 50;
    const vhat::GlassRgb glass = board.show(100);
    board.down_[vhat::kK1] = true;
    fs::create_symlink(dir + "/nowhere", dir + "/hat-0001.png");  // a dangling link is taken

    const vhat::LiveView::Saved shot = view.screenshot(false, 0, board);
    ASSERT_TRUE(shot.ok()) << shot.error;
    EXPECT_EQ(shot.path, dir + "/hat-0002.png");
    test::RgbImage image;
    std::string error;
    ASSERT_TRUE(test::read_png(shot.path, image, error)) << error;
    const vhat::GlassRgb lit = vhat::lit(glass, 50);
    EXPECT_EQ(image.rgb, std::vector<uint8_t>(lit.begin(), lit.end()));

    const vhat::LiveView::Saved whole = view.screenshot(true, 0, board);
    ASSERT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(whole.path, dir + "/hat-board-0001.png");
    ASSERT_TRUE(test::read_png(whole.path, image, error)) << error;
    const vhat::WindowPicture& p = view.picture();
    ASSERT_EQ(image.width, p.width());
    ASSERT_EQ(image.height, p.height());
    const auto at = [&](int x, int y) {
        const uint8_t* c = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
        return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    };
    const vhat::Rect& g = p.glass_rect();
    EXPECT_EQ(at(g.x, g.y), 0x323232u) << "the glass lit at 50 %";
    const vhat::Rect& k1 = p.key_rect(vhat::kK1);
    EXPECT_EQ(at(k1.x + 3, k1.y + 3), vhat::WindowPicture::kKeyPressed) << "K1 held";
}

}  // namespace
