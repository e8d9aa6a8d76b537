// The window view on SDL's offscreen driver (no display needed): the keyboard and mouse events
// SDL delivers, pushed into its queue, and what the window does to the board with them. The same
// window under a real X server is in window_x11_test.cpp.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/png_io.h"
#include "virtual_hat/core/frontends.h"
#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/frontends/window/window_picture.h"

namespace {

namespace fs = std::filesystem;

using vhat::kCenter;
using vhat::kDown;
using vhat::kK1;
using vhat::kK2;
using vhat::kK3;
using vhat::kK4;
using vhat::kL;
using vhat::kLeft;
using vhat::kR;
using vhat::kRight;
using vhat::kUp;

// A board that records what the window does to it.
class FakeBoard : public vhat::BoardAccess {
  public:
    void set_key(int key, bool down) override {
        down_[key] = down;
        log.push_back(std::to_string(key) + (down ? "+" : "-"));
    }
    bool key_down(int key) const override { return down_[key]; }
    vhat::GlassRgb glass() const override { return glass_; }
    // Every look may find another glass: the tests change glass_ at will.
    uint64_t glass_generation() const override { return ++generation_; }
    int backlight_percent() const override { return backlight; }
    int frames() const override { return frames_; }
    uint64_t last_frame_wire_us() const override { return wire_us; }
    uint64_t key_reads() const override { return key_reads_; }
    bool keys_watched() const override { return watched; }
    void request_stop() override { ++stops; }

    std::vector<std::string> log;
    int frames_ = 0;
    uint64_t wire_us = 0;
    uint64_t key_reads_ = 0;
    bool watched = false;
    int stops = 0;
    int backlight = 50;
    vhat::GlassRgb glass_{};
    mutable uint64_t generation_ = 0;
    std::array<bool, vhat::kBoardKeys> down_{};
};

class WindowOffscreen : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        window_ = vhat::make_window_view(4, error);
        ASSERT_TRUE(window_) << error;
        window_->poll(now_, board_);  // the first poll: the window is drawn
    }
    void TearDown() override {
        if (window_) {
            window_->finish(now_);
        }
    }

    // A poll `ms` later than the last, long enough for the window to read its events.
    void poll_after(int ms) {
        now_ += static_cast<uint64_t>(ms) * 1000;
        window_->poll(now_, board_);
    }
    static void key(SDL_Keycode sym, bool down, bool repeat = false, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.windowID = 1;
        SDL_PushEvent(&e);
    }
    static void mouse(int x, int y, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        e.button.windowID = 1;
        SDL_PushEvent(&e);
    }

    FakeBoard board_;
    std::unique_ptr<vhat::Frontend> window_;
    uint64_t now_ = 1'000'000;
};

// Every key of the map reaches its board key, held while the key is down.
TEST_F(WindowOffscreen, KeyboardMapHoldsEachBoardKey) {
    const struct {
        SDL_Keycode sym;
        int board;
    } cases[] = {{SDLK_UP, kUp},
                 {SDLK_DOWN, kDown},
                 {SDLK_LEFT, kLeft},
                 {SDLK_RIGHT, kRight},
                 {SDLK_RETURN, kCenter},
                 {SDLK_SPACE, kCenter},
                 {SDLK_KP_ENTER, kCenter},
                 {SDLK_1, kK1},
                 {SDLK_2, kK2},
                 {SDLK_3, kK3},
                 {SDLK_4, kK4},
                 {SDLK_q, kL},
                 {SDLK_e, kR}};
    for (const auto& c : cases) {
        board_.log.clear();
        key(c.sym, true);
        poll_after(5);
        EXPECT_TRUE(board_.key_down(c.board)) << SDL_GetKeyName(c.sym);
        poll_after(500);
        EXPECT_TRUE(board_.key_down(c.board)) << SDL_GetKeyName(c.sym) << " released while held";
        key(c.sym, false);
        poll_after(5);
        EXPECT_FALSE(board_.key_down(c.board)) << SDL_GetKeyName(c.sym);
        EXPECT_EQ(board_.log, (std::vector<std::string>{std::to_string(c.board) + "+",
                                                        std::to_string(c.board) + "-"}))
            << SDL_GetKeyName(c.sym);
    }
    key(SDLK_a, true);
    key(SDLK_a, false);
    poll_after(5);
    EXPECT_TRUE(board_.log.size() == 2) << "an unmapped key pressed a board key";
}

// A quick tap stays on the board for 100 ms; auto-repeat neither releases nor presses again.
TEST_F(WindowOffscreen, TapHeldAtLeastTheMinimumAndRepeatIgnored) {
    key(SDLK_1, true);
    key(SDLK_1, false);
    poll_after(5);
    EXPECT_TRUE(board_.key_down(kK1)) << "a tap must last long enough for the debounce";
    // A running program polls at least every 10 ms.
    for (int i = 0; i < 5; ++i) {
        poll_after(10);
    }
    EXPECT_TRUE(board_.key_down(kK1));
    for (int i = 0; i < 5; ++i) {
        poll_after(10);
    }
    EXPECT_FALSE(board_.key_down(kK1));

    board_.log.clear();
    key(SDLK_e, true);
    poll_after(5);
    for (int i = 0; i < 5; ++i) {
        key(SDLK_e, true, /*repeat=*/true);
        poll_after(30);
    }
    EXPECT_EQ(board_.log, std::vector<std::string>{"5+"});
    key(SDLK_e, false);
    poll_after(5);
    EXPECT_EQ(board_.log, (std::vector<std::string>{"5+", "5-"}));
}

// A program kept from running (a busy machine) past a tap's 100 ms still finds the key held when
// it runs again: the first poll after the gap releases nothing, the next one does.
TEST_F(WindowOffscreen, TapOutlastsAStalledProgram) {
    key(SDLK_2, true);
    key(SDLK_2, false);
    poll_after(5);
    ASSERT_TRUE(board_.key_down(kK2));
    poll_after(150);
    EXPECT_TRUE(board_.key_down(kK2)) << "released before the program could read it";
    poll_after(1);
    EXPECT_FALSE(board_.key_down(kK2));

    // A release read at the first poll after the gap waits for the next poll too.
    key(SDLK_3, true);
    poll_after(5);
    ASSERT_TRUE(board_.key_down(kK3));
    key(SDLK_3, false);
    poll_after(150);
    EXPECT_TRUE(board_.key_down(kK3)) << "released before the program could read it";
    poll_after(1);
    EXPECT_FALSE(board_.key_down(kK3));
}

// The same board key from two places (Return and Space; the keyboard and the mouse) stays held
// until the last lets go; a key the script holds is not the window's to release.
TEST_F(WindowOffscreen, KeyHeldFromTwoPlacesReleasedByTheLast) {
    const vhat::WindowPicture layout(4);
    const vhat::Rect& centre = layout.key_rect(kCenter);
    key(SDLK_RETURN, true);
    poll_after(5);
    key(SDLK_SPACE, true);
    mouse(centre.x + 2, centre.y + 2, true);
    poll_after(200);
    key(SDLK_RETURN, false);
    mouse(centre.x + 2, centre.y + 2, false);
    poll_after(5);
    EXPECT_TRUE(board_.key_down(kCenter));
    key(SDLK_SPACE, false);
    poll_after(5);
    EXPECT_FALSE(board_.key_down(kCenter));
    EXPECT_EQ(board_.log, (std::vector<std::string>{"10+", "10-"}));

    board_.log.clear();
    board_.down_[kK2] = true;  // pressed by HAT_KEYS
    key(SDLK_2, true);
    poll_after(200);
    key(SDLK_2, false);
    poll_after(200);
    EXPECT_TRUE(board_.key_down(kK2));
    EXPECT_TRUE(board_.log.empty());
}

// A mouse press on a drawn key holds it until the button is released, wherever the pointer is
// then; a press beside the keys presses nothing.
TEST_F(WindowOffscreen, MousePressOnADrawnKeyHoldsIt) {
    const vhat::WindowPicture layout(4);
    for (int k = 0; k < vhat::kBoardKeys; ++k) {
        board_.log.clear();
        const vhat::Rect& r = layout.key_rect(k);
        mouse(r.x + r.w / 2, r.y + r.h / 2, true);
        poll_after(5);
        poll_after(300);
        EXPECT_TRUE(board_.key_down(k)) << k;
        mouse(0, 0, false);
        poll_after(5);
        EXPECT_FALSE(board_.key_down(k)) << k;
        EXPECT_EQ(board_.log.size(), 2u) << k;
    }
    board_.log.clear();
    const vhat::Rect& glass = layout.glass_rect();
    mouse(glass.x + 10, glass.y + 10, true);
    poll_after(5);
    mouse(glass.x + 10, glass.y + 10, false);
    poll_after(5);
    EXPECT_TRUE(board_.log.empty());
}

TEST_F(WindowOffscreen, EscapeAndClosingEndTheRun) {
    key(SDLK_ESCAPE, true);
    poll_after(5);
    EXPECT_EQ(board_.stops, 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    poll_after(5);
    EXPECT_EQ(board_.stops, 2);
}

// F12 saves the glass as seen (lit) in the working directory under the next free number.
TEST_F(WindowOffscreen, F12SavesTheLitGlassUnderTheNextFreeNumber) {
    const std::string dir = test::make_temp_dir("window-shot");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    test::write_file("hat-0001.png", "taken");
    for (std::size_t i = 0; i < board_.glass_.size(); ++i) {
        board_.glass_[i] = static_cast<uint8_t>(i * 31);
    }
    board_.backlight = 50;
    testing::internal::CaptureStderr();
    key(SDLK_F12, true);
    poll_after(5);
    key(SDLK_F12, false);
    key(SDLK_F12, true);
    poll_after(5);
    const std::string err = testing::internal::GetCapturedStderr();
    fs::current_path(cwd);
    EXPECT_NE(err.find(dir + "/hat-0002.png"), std::string::npos) << err;
    EXPECT_NE(err.find(dir + "/hat-0003.png"), std::string::npos) << err;
    EXPECT_EQ(test::read_file(dir + "/hat-0001.png"), "taken");
    test::RgbImage shot;
    std::string error;
    ASSERT_TRUE(test::read_png(dir + "/hat-0002.png", shot, error)) << error;
    ASSERT_EQ(shot.width, 128);
    ASSERT_EQ(shot.height, 128);
    const vhat::GlassRgb lit = vhat::lit(board_.glass_, 50);
    EXPECT_TRUE(std::equal(lit.begin(), lit.end(), shot.rgb.begin()));

    // Shift+F12: the whole board as the window shows it, numbered on its own.
    fs::current_path(dir);
    testing::internal::CaptureStderr();
    key(SDLK_F12, false);
    key(SDLK_F12, true, false, KMOD_LSHIFT);
    poll_after(5);
    const std::string board_err = testing::internal::GetCapturedStderr();
    fs::current_path(cwd);
    const std::string board_shot = dir + "/hat-board-0001.png";
    EXPECT_NE(board_err.find("saved the board as " + board_shot), std::string::npos) << board_err;
    ASSERT_TRUE(test::read_png(board_shot, shot, error)) << error;
    const vhat::WindowPicture layout(4);
    ASSERT_EQ(shot.width, layout.width());
    ASSERT_EQ(shot.height, layout.height());
    const vhat::Rect& g = layout.glass_rect();
    const uint8_t* p = &shot.rgb[(static_cast<std::size_t>(g.y) * shot.width + g.x) * 3];
    EXPECT_TRUE(std::equal(p, p + 3, lit.begin())) << "the glass's first pixel, lit";
    const vhat::Rect& k1 = layout.key_rect(kK1);
    p = &shot.rgb[(static_cast<std::size_t>(k1.y + 3) * shot.width + k1.x + 3) * 3];
    EXPECT_EQ((uint32_t{p[0]} << 16) | (p[1] << 8) | p[2], vhat::WindowPicture::kKeyUp);
}

// What the window shows follows the board within a refresh (16 ms): the glass as it is (a partial
// transfer changes it with no frame completed), lit by the backlight, and a key the script holds.
TEST_F(WindowOffscreen, ShowsTheGlassAsItIsLitAndTheKeysHeld) {
    SDL_Window* window = nullptr;
    for (Uint32 id = 0; id < 16 && window == nullptr; ++id) {
        window = SDL_GetWindowFromID(id);
    }
    ASSERT_NE(window, nullptr);
    const vhat::WindowPicture layout(4);
    auto shown = [&](int x, int y) {
        SDL_Surface* s = SDL_GetWindowSurface(window);
        const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], s->format, &r, &g, &b);
        return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    };
    auto glass_matches = [&](const vhat::GlassRgb& expected) {
        const vhat::Rect& g = layout.glass_rect();
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                const uint8_t* p = &expected[(y * 128 + x) * 3];
                const uint32_t want = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
                for (int d : {0, 3}) {  // two corners of the pixel's square
                    if (shown(g.x + x * 4 + d, g.y + y * 4 + d) != want) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    for (std::size_t i = 0; i < board_.glass_.size(); ++i) {
        board_.glass_[i] = static_cast<uint8_t>(i * 7);
    }
    poll_after(20);
    EXPECT_TRUE(glass_matches(vhat::lit(board_.glass_, 50)));

    // Half the glass rewritten, as a transfer half-way through a frame leaves it.
    std::fill(board_.glass_.begin(), board_.glass_.begin() + board_.glass_.size() / 2, 200);
    poll_after(20);
    EXPECT_TRUE(glass_matches(vhat::lit(board_.glass_, 50)));

    board_.backlight = 100;
    board_.down_[kK4] = true;
    poll_after(20);
    EXPECT_TRUE(glass_matches(board_.glass_));
    const vhat::Rect& k4 = layout.key_rect(kK4);
    EXPECT_EQ(shown(k4.x + 3, k4.y + 3), vhat::WindowPicture::kKeyPressed);
}

// The status line follows the program: "keys read" while it reads a key's line, "not reading
// keys" once 100 ms pass without a read; the HAT's clock, the last frame's time on the wire and
// the backlight beside them.
TEST_F(WindowOffscreen, StatusSaysWhetherTheProgramReadsItsKeys) {
    SDL_Window* window = nullptr;
    for (Uint32 id = 0; id < 16 && window == nullptr; ++id) {
        window = SDL_GetWindowFromID(id);
    }
    ASSERT_NE(window, nullptr);
    // The status line as the window shows it, against the picture code's own for `keys_read`.
    const auto status_is = [&](bool keys_read) {
        vhat::WindowPicture want(4);
        want.draw_status({.hat_us = now_,
                          .frames = board_.frames_,
                          .wire_us = board_.wire_us,
                          .backlight_percent = board_.backlight,
                          .keys_read = keys_read});
        const vhat::Rect& r = want.status_rect();
        SDL_Surface* s = SDL_GetWindowSurface(window);
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) {
                const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
                Uint8 cr = 0, cg = 0, cb = 0;
                SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], s->format, &cr, &cg, &cb);
                if (((uint32_t{cr} << 16) | (uint32_t{cg} << 8) | cb) != want.pixel(x, y)) {
                    return false;
                }
            }
        }
        return true;
    };
    poll_after(20);
    EXPECT_TRUE(status_is(false)) << "before any read";
    for (int i = 0; i < 5; ++i) {
        board_.key_reads_ += 11;  // the key test reads every key's line in each pass
        poll_after(20);
        EXPECT_TRUE(status_is(true)) << "reading, poll " << i;
    }
    poll_after(50);
    EXPECT_TRUE(status_is(true)) << "50 ms since the last read";
    poll_after(60);
    EXPECT_TRUE(status_is(false)) << "110 ms since the last read";
    // A program that waits for a key's edges reads its keys, with no read call.
    board_.watched = true;
    poll_after(200);
    EXPECT_TRUE(status_is(true)) << "waiting for edges";
    // A frame sent: its time on the wire joins the line.
    board_.frames_ = 1;
    board_.wire_us = 33'057;
    poll_after(20);
    EXPECT_TRUE(status_is(true)) << "after a frame";
}

}  // namespace
