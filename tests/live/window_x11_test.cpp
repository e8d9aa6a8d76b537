// The window view as a person uses it: hat_demo_lgpio with HAT_DISPLAY=window under a real X
// server (Xvfb), keys typed and the mouse clicked with xdotool (XTEST, as from a keyboard), the
// window's picture taken with xwd and decoded here, compared with the frame the capture wrote,
// lit by its backlight. In CI (CI=true) missing X tools fail the test; elsewhere they skip it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/live/wm_close.h"
#include "tests/record/animation.h"
#include "tests/support/cannot_run.h"
#include "tests/support/captures.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/picture_check.h"
#include "tests/support/png_io.h"
#include "tests/support/run.h"
#include "virtual_hat/frontends/window/window_picture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the X server, the window, a line of the demo's or a refresh of the window may take to
// come: generous, for a machine busy with other tests (ctest -j on two cores); a test that works
// never waits for it to pass.
constexpr int kReadyMs = 60000;

using vhat::kK1;
using vhat::kK3;

using test::Child;

// Runs a short command to its end; its standard output.
std::string run_tool(const std::vector<std::string>& argv, const std::string& display,
                     const std::string& dir, int* status = nullptr) {
    const std::string out = dir + "/tool.out";
    Child child(argv, {"DISPLAY=" + display}, dir, out, dir + "/tool.err");
    const std::optional<int> st = child.wait(std::chrono::milliseconds(kReadyMs));
    if (status != nullptr) {
        *status = st ? *st : -1;
    }
    return test::read_file(out);
}

// Decodes an XWD picture (xwd's own format: a big-endian header, the window's name, the colour
// map, then the pixels) of a TrueColor window into RGB.
bool decode_xwd(const std::string& data, test::RgbImage& image, std::string& error) {
    auto card32 = [&](std::size_t i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    if (data.size() < 100) {
        error = "shorter than an XWD header";
        return false;
    }
    const uint32_t header_size = card32(0), version = card32(1), format = card32(2);
    const uint32_t width = card32(4), height = card32(5), byte_order = card32(7);
    const uint32_t bits_per_pixel = card32(11), bytes_per_line = card32(12);
    const uint32_t masks[3] = {card32(14), card32(15), card32(16)};
    const uint32_t ncolours = card32(19);
    if (version != 7 || format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24)) {
        error = "not a version-7 ZPixmap of 24 or 32 bits per pixel";
        return false;
    }
    const std::size_t pixels = header_size + std::size_t{ncolours} * 12;
    if (data.size() < pixels + std::size_t{bytes_per_line} * height) {
        error = "truncated";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.assign(std::size_t{width} * height * 3, 0);
    const std::size_t step = bits_per_pixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + pixels +
                            std::size_t{y} * bytes_per_line + x * step;
            uint32_t v = 0;
            for (std::size_t b = 0; b < step; ++b) {
                v |= uint32_t{p[b]} << (byte_order == 0 ? 8 * b : 8 * (step - 1 - b));
            }
            for (int c = 0; c < 3; ++c) {
                const int shift = __builtin_ctz(masks[c]);
                image.rgb[(std::size_t{y} * width + x) * 3 + c] =
                    static_cast<uint8_t>((v & masks[c]) >> shift);
            }
        }
    }
    return true;
}

// Channels of the glass drawn at `glass` (screen coordinates, whole zoom) unlike `frame` lit by
// its backlight; every channel wrong where the screen is too small to hold it.
int glass_wrong(const test::RgbImage& screen, const vhat::Rect& glass, const test::Frame& frame) {
    const int z = glass.w / 128;
    if (glass.x < 0 || glass.y < 0 || glass.x + glass.w > screen.width ||
        glass.y + glass.h > screen.height) {
        return glass.w * glass.h * 3;
    }
    int wrong = 0;
    for (int y = 0; y < glass.h; ++y) {
        for (int x = 0; x < glass.w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int own = frame.image.rgb[((y / z) * 128 + x / z) * 3 + c];
                const int lit = (own * frame.backlight + 50) / 100;
                wrong +=
                    screen.rgb[((std::size_t(glass.y + y) * screen.width) + glass.x + x) * 3 + c] !=
                    lit;
            }
        }
    }
    return wrong;
}

// What glass_wrong() found, as a picture comparison: the glass as drawn against the frame lit
// and zoomed, its first pixels and the pictures kept.
std::string glass_mismatch(const test::RgbImage& screen, const vhat::Rect& glass,
                           const test::Frame& frame) {
    const int z = glass.w / 128;
    test::RgbImage shown{glass.w, glass.h, {}}, wanted{glass.w, glass.h, {}};
    for (int y = 0; y < glass.h; ++y) {
        for (int x = 0; x < glass.w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int own = frame.image.rgb[((y / z) * 128 + x / z) * 3 + c];
                wanted.rgb.push_back(static_cast<uint8_t>((own * frame.backlight + 50) / 100));
                const int sx = glass.x + x, sy = glass.y + y;
                shown.rgb.push_back(sx < screen.width && sy < screen.height
                                        ? screen.rgb[(std::size_t(sy) * screen.width + sx) * 3 + c]
                                        : 0);
            }
        }
    }
    return test::picture_mismatch(shown, wanted, "glass");
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class WindowX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
            const std::optional<std::string> path = test::find_program(tool);
            if (!path) {
                const std::string why = std::string(tool) +
                                        " not found (Debian: apt-get install xvfb xdotool "
                                        "x11-apps)";
                TEST_CANNOT_RUN(why);
            }
            tools_[tool] = *path;
        }
        dir_ = test::make_temp_dir("window-x11");
        // Xvfb picks a free display itself and writes its number to the descriptor when it is
        // ready for clients. It keeps running as it is when its last client leaves, as a
        // person's X server does: by default it would reset itself then, and refuse whoever
        // connects during the reset ("x11 not available" for a window opened while a tool
        // that looked for it was just leaving).
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_.emplace(std::vector<std::string>{tools_["Xvfb"], "-displayfd", "3", "-noreset",
                                               "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                      std::vector<std::string>{}, dir_, dir_ + "/xvfb.out", dir_ + "/xvfb.err",
                      fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        pollfd ready{fds[0], POLLIN, 0};
        while (::poll(&ready, 1, kReadyMs) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        ASSERT_FALSE(number.empty())
            << "Xvfb did not start: " << test::read_file(dir_ + "/xvfb.err");
        display_ = ":" + number;
    }

    std::string tool(const std::vector<std::string>& args, int* status = nullptr) {
        std::vector<std::string> argv{tools_[args[0]]};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return run_tool(argv, display_, dir_, status);
    }
    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = 0;
        tool(argv, &status);
        ASSERT_EQ(status, 0) << "xdotool " << args[0] << ": "
                             << test::read_file(dir_ + "/tool.err");
    }

    // Waits until `pred` holds, up to `timeout`.
    template <class Pred>
    static bool eventually(Pred pred, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Starts hat_demo_lgpio in its window on this display, capturing into RUN/panel, and waits for
    // the window; its id.
    std::string start_demo(std::optional<Child>& demo, int zoom = 4) {
        run_ = dir_ + "/run";
        fs::create_directories(run_);
        fs::copy_file(std::string(HAT_BINARY_DIR) + "/fruits24.bmp", run_ + "/fruits24.bmp");
        out_ = dir_ + "/demo.out";
        err_ = dir_ + "/demo.err";
        demo.emplace(std::vector<std::string>{HAT_DEMO_LGPIO},
                     std::vector<std::string>{
                         "DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "HAT_DISPLAY=window",
                         "HAT_CLOCK=real", "HAT_ZOOM=" + std::to_string(zoom),
                         "HAT_CAPTURE=" + run_ + "/panel", "HAT_STOP_AT=300000",
                         "LSAN_OPTIONS=suppressions=" HAT_SOURCE_DIR "/tests/live/lsan.supp"},
                     run_, out_, err_);
        std::string wid;
        eventually(
            [&] {
                wid = tool({"xdotool", "search", "--name", "hat_demo_lgpio - virtual HAT"});
                return !wid.empty() || demo->wait(0ms);
            },
            std::chrono::milliseconds(kReadyMs));
        return wid.substr(0, wid.find('\n'));
    }
    bool demo_says(const std::string& what, int times = 1) {
        return eventually([&] { return count_of(test::read_file(out_), what) >= times; },
                          std::chrono::milliseconds(kReadyMs));
    }
    // The window front-end prints its key map once the window is up, a moment after the window
    // can be found.
    bool key_map_printed() {
        return eventually([&] { return test::read_file(err_).find("keys:") != std::string::npos; },
                          std::chrono::milliseconds(kReadyMs));
    }

    std::map<std::string, std::string> tools_;
    std::string dir_;
    std::string run_;
    std::string out_;
    std::string err_;
    std::string display_;
    std::optional<Child> xvfb_;
};

TEST_F(WindowX11, KeysMouseAndTheGlassAsLit) {
    std::optional<Child> demo;
    const std::string wid = start_demo(demo);
    ASSERT_FALSE(wid.empty()) << "no window: " << test::read_file(err_);
    EXPECT_TRUE(key_map_printed()) << "no key map printed: " << test::read_file(err_);

    // The key test is running; the pointer in the window gives it the keyboard.
    ASSERT_TRUE(demo_says("Key Task")) << test::read_file(err_);
    xdotool({"mousemove", "--window", wid, "5", "5"});
    xdotool({"windowfocus", wid});

    // K1 held: its line, its frame, then the window's glass against that frame as lit.
    xdotool({"keydown", "1"});
    ASSERT_TRUE(demo_says("K1 Press")) << test::read_file(err_);
    // The frame was sent before the line; the window shows it at its next refresh, which a busy
    // machine may put off: the glass is taken again until it shows the last frame, or the time
    // is up and the last picture taken is the one checked.
    const vhat::WindowPicture layout(4);
    const vhat::Rect& glass = layout.glass_rect();
    const vhat::Rect& k1 = layout.key_rect(kK1);
    test::RgbImage screen;
    std::vector<test::Frame> frames;
    std::string error;
    bool decoded = false;
    int wrong = 0;
    uint32_t k1_face = 0;
    eventually(
        [&] {
            frames = test::read_frames(run_ + "/panel");
            decoded = decode_xwd(tool({"xwd", "-id", wid, "-silent"}), screen, error);
            if (!decoded || frames.empty() || screen.width != layout.width() ||
                screen.height != layout.height()) {
                return false;
            }
            const test::Frame& last = frames.back();
            wrong = 0;
            for (int y = 0; y < glass.h; ++y) {
                for (int x = 0; x < glass.w; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        const int own = last.image.rgb[((y / 4) * 128 + x / 4) * 3 + c];
                        const int lit = (own * last.backlight + 50) / 100;
                        const int seen =
                            screen
                                .rgb[((std::size_t(glass.y + y) * screen.width) + glass.x + x) * 3 +
                                     c];
                        wrong += seen != lit;
                    }
                }
            }
            const uint8_t* face =
                &screen.rgb[(std::size_t(k1.y + 3) * screen.width + k1.x + 3) * 3];
            k1_face = (uint32_t{face[0]} << 16) | (face[1] << 8) | face[2];
            return wrong == 0 && k1_face == vhat::WindowPicture::kKeyPressed;
        },
        std::chrono::milliseconds(kReadyMs));
    xdotool({"keyup", "1"});
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(decoded) << error;
    ASSERT_EQ(screen.width, layout.width());
    ASSERT_EQ(screen.height, layout.height());
    const test::Frame& last = frames.back();
    EXPECT_EQ(wrong, 0) << "glass channels unlike frame " << last.number << " lit at "
                        << last.backlight << "%: " << glass_mismatch(screen, glass, last);
    EXPECT_EQ(k1_face, vhat::WindowPicture::kKeyPressed) << "K1 not drawn pressed while held";

    // A tap as quick as xdotool makes it still passes the demo's debounce.
    xdotool({"key", "2"});
    EXPECT_TRUE(demo_says("K2 Press")) << test::read_file(out_);

    // A mouse click on the drawn K3.
    const vhat::Rect& k3 = layout.key_rect(kK3);
    xdotool({"mousemove", "--window", wid, std::to_string(k3.x + k3.w / 2),
             std::to_string(k3.y + k3.h / 2)});
    xdotool({"click", "1"});
    EXPECT_TRUE(demo_says("K3 Press")) << test::read_file(out_);

    // Esc ends the run as the stop time does: status 0, each key's line once.
    xdotool({"key", "Escape"});
    const std::optional<int> status = demo->wait(std::chrono::milliseconds(kReadyMs));
    ASSERT_TRUE(status) << "Esc did not end the run";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test::read_file(err_);
    const std::string printed = test::read_file(out_);
    EXPECT_EQ(count_of(printed, "K1 Press"), 1) << printed;
    EXPECT_EQ(count_of(printed, "K2 Press"), 1) << printed;
    EXPECT_EQ(count_of(printed, "K3 Press"), 1) << printed;
    EXPECT_LT(printed.find("K1 Press"), printed.find("K2 Press"));
    EXPECT_LT(printed.find("K2 Press"), printed.find("K3 Press"));
}

// Closing the window as a window manager does ends the run as the stop time does: status 0, and
// every captured frame listed and whole.
TEST_F(WindowX11, ClosingTheWindowEndsTheRunWithItsOutputsComplete) {
    std::optional<Child> demo;
    const std::string wid = start_demo(demo);
    ASSERT_FALSE(wid.empty()) << "no window: " << test::read_file(err_);
    ASSERT_TRUE(demo_says("Key Task")) << test::read_file(err_);
    ASSERT_TRUE(live::close_as_window_manager(display_, std::stoul(wid)));
    const std::optional<int> status = demo->wait(std::chrono::milliseconds(kReadyMs));
    ASSERT_TRUE(status) << "closing the window did not end the run";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test::read_file(err_);
    const std::vector<test::Frame> frames = test::read_frames(run_ + "/panel");
    EXPECT_GE(frames.size(), 3u);  // the two scenes and the key diagram
    int pngs = 0;
    for (const auto& entry : fs::directory_iterator(run_ + "/panel")) {
        pngs += entry.path().extension() == ".png";
    }
    EXPECT_EQ(pngs, static_cast<int>(frames.size()));
}

// The window resized by its user shows the glass at the largest whole zoom that fits, centred; +
// and - change the zoom and fit the window to it; F9 records what the glass shows as a lossless
// WebP, which Pillow reads back as the captured frames, lit.
TEST_F(WindowX11, ResizeZoomKeysAndF9Recording) {
    std::optional<Child> demo;
    const std::string wid = start_demo(demo, 2);
    ASSERT_FALSE(wid.empty()) << "no window: " << test::read_file(err_);
    ASSERT_TRUE(demo_says("Key Task")) << test::read_file(err_);
    const auto shot = [&](test::RgbImage& screen) {
        std::string error;
        return decode_xwd(tool({"xwd", "-id", wid, "-silent"}), screen, error);
    };
    test::RgbImage screen;

    // Larger than zoom 3 needs, smaller than zoom 4: zoom 3 in the middle.
    const int w = vhat::WindowPicture::width_at(3) + 41, h = vhat::WindowPicture::height_at(3) + 30;
    ASSERT_LT(h, vhat::WindowPicture::height_at(4));
    xdotool({"windowsize", wid, std::to_string(w), std::to_string(h)});
    const vhat::WindowPicture at3(3);
    vhat::Rect glass = at3.glass_rect();
    glass.x += (w - at3.width()) / 2;
    glass.y += (h - at3.height()) / 2;
    std::vector<test::Frame> frames;
    int wrong = -1;
    eventually(
        [&] {
            frames = test::read_frames(run_ + "/panel");
            wrong = !frames.empty() && shot(screen) && screen.width == w && screen.height == h
                        ? glass_wrong(screen, glass, frames.back())
                        : -1;
            return wrong == 0;
        },
        std::chrono::milliseconds(kReadyMs));
    ASSERT_EQ(screen.width, w);
    ASSERT_EQ(screen.height, h);
    EXPECT_EQ(wrong, 0) << "the glass at zoom 3 centred in " << w << " x " << h << ": "
                        << glass_mismatch(screen, glass, frames.back());

    // + makes the window zoom 4's size, - zoom 3's again (the window at the screen's corner,
    // so that xwd sees all of it).
    xdotool({"windowmove", wid, "0", "0"});
    xdotool({"mousemove", "--window", wid, "5", "5"});
    xdotool({"windowfocus", wid});
    for (const auto& [key, zoom] : {std::pair{"plus", 4}, {"minus", 3}}) {
        xdotool({"key", key});
        const bool sized = eventually(
            [&, zoom = zoom] {
                return shot(screen) && screen.width == vhat::WindowPicture::width_at(zoom) &&
                       screen.height == vhat::WindowPicture::height_at(zoom);
            },
            std::chrono::milliseconds(kReadyMs));
        EXPECT_TRUE(sized) << key << ": " << screen.width << " x " << screen.height;
    }

    // F9, K1 held and let go (two frames), F9: the recording is complete.
    xdotool({"key", "F9"});
    ASSERT_TRUE(
        eventually([&] { return test::read_file(err_).find("recording to ") != std::string::npos; },
                   std::chrono::milliseconds(kReadyMs)))
        << test::read_file(err_);
    const std::size_t before = test::read_frames(run_ + "/panel").size();
    xdotool({"key", "1"});
    ASSERT_TRUE(demo_says("K1 Press")) << test::read_file(out_);
    ASSERT_TRUE(eventually([&] { return test::read_frames(run_ + "/panel").size() >= before + 2; },
                           std::chrono::milliseconds(kReadyMs)));
    xdotool({"key", "F9"});
    const std::string saved = "saved the recording as ";
    std::string err;
    ASSERT_TRUE(eventually(
        [&] {
            err = test::read_file(err_);
            return err.find(saved) != std::string::npos;
        },
        std::chrono::milliseconds(kReadyMs)))
        << err;
    const std::size_t at = err.find(saved) + saved.size();
    const std::string path = err.substr(at, err.find('\n', at) - at);
    EXPECT_EQ(fs::path(path).filename(), "hat-0001.webp");
    REC_NEED_PILLOW();
    const std::vector<rec::Decoded> decoded = rec::decode(path);
    frames = test::read_frames(run_ + "/panel");
    ASSERT_GE(decoded.size(), 3u) << "the glass at F9, K1 held, K1 let go";
    const auto lit = [](const test::Frame& f) {
        std::vector<uint8_t> rgb(f.image.rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = static_cast<uint8_t>((f.image.rgb[i] * f.backlight + 50) / 100);
        }
        return rgb;
    };
    REC_EXPECT_PICTURE(decoded.back().rgb, lit(frames[before + 1]), "K1 let go");
    REC_EXPECT_PICTURE(decoded[decoded.size() - 2].rgb, lit(frames[before]), "K1 held");
    xdotool({"key", "Escape"});
    EXPECT_TRUE(demo->wait(std::chrono::milliseconds(kReadyMs)));
}

// The window made small: at 520 x 420 (smaller than zoom 2's picture) the picture at zoom 1,
// centred, shows the glass as the last frame lit and every one of the eleven keys whole; at
// 300 x 200 (smaller than the picture at zoom 1) the glass whole and centred. The screenshots
// are kept with the test's files.
TEST_F(WindowX11, ASmallWindowShowsTheGlassAndEveryKey) {
    std::optional<Child> demo;
    const std::string wid = start_demo(demo, 2);
    ASSERT_FALSE(wid.empty()) << "no window: " << test::read_file(err_);
    ASSERT_TRUE(demo_says("Key Task")) << test::read_file(err_);
    const vhat::WindowPicture at1(1);
    for (const auto& size : {std::pair{520, 420}, {300, 200}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        xdotool({"windowsize", wid, std::to_string(w), std::to_string(h)});
        const vhat::Placement at = at1.placement(w, h);
        vhat::Rect glass = at1.glass_rect();
        glass.x += at.x;
        glass.y += at.y;
        test::RgbImage screen;
        std::vector<test::Frame> frames;
        int wrong = -1;
        eventually(
            [&] {
                std::string error;
                frames = test::read_frames(run_ + "/panel");
                wrong = !frames.empty() &&
                                decode_xwd(tool({"xwd", "-id", wid, "-silent"}), screen, error) &&
                                screen.width == w && screen.height == h
                            ? glass_wrong(screen, glass, frames.back())
                            : -1;
                return wrong == 0;
            },
            std::chrono::milliseconds(kReadyMs));
        std::string error;
        test::write_png(dir_ + "/window-" + std::to_string(w) + "x" + std::to_string(h) + ".png",
                        screen, error);
        ASSERT_EQ(screen.width, w);
        ASSERT_EQ(screen.height, h);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(wrong, 0) << "the glass at zoom 1 placed in " << w << " x " << h << ": "
                            << glass_mismatch(screen, glass, frames.back());
        EXPECT_GE(glass.x, 0);
        EXPECT_GE(glass.y, 0);
        EXPECT_LE(std::abs(glass.x + glass.w / 2 - w / 2), 1) << "the glass is not centred";
        if (w < at1.width()) {
            continue;  // the keys beside the glass cannot all fit
        }
        for (int k = 0; k < vhat::kBoardKeys; ++k) {
            const vhat::Rect& r = at1.key_rect(k);
            const int x0 = r.x + at.x, y0 = r.y + at.y;
            ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x0 + r.w <= w && y0 + r.h <= h)
                << vhat::kKeyLines[k].name << " is cut off";
            const uint8_t* face = &screen.rgb[(std::size_t(y0 + 3) * screen.width + x0 + 3) * 3];
            EXPECT_EQ((uint32_t{face[0]} << 16) | (face[1] << 8) | face[2],
                      vhat::WindowPicture::kKeyUp)
                << vhat::kKeyLines[k].name << " is not drawn";
        }
    }
    xdotool({"key", "Escape"});
    EXPECT_TRUE(demo->wait(std::chrono::milliseconds(kReadyMs)));
}

#ifdef HAT_RUN
// Under hat-run a program that reads its keys makes the window's status say "keys read": one
// that waits for a key's edges (gpiomon on K1's line, BCM 17), though it makes no read call, and
// one that reads the line again and again (gpioget in a loop), its reads answered from the
// board's page with no call on the board.
TEST_F(WindowX11, UnderHatRunAProgramReadingItsKeysReadsThem) {
    const std::optional<std::string> gpiomon = test::find_program("gpiomon");
    const std::optional<std::string> gpioget = test::find_program("gpioget");
    if (!gpiomon || !gpioget) {
        TEST_CANNOT_RUN("gpiomon or gpioget not found (Debian: gpiod)");
    }
    const std::vector<std::vector<std::string>> programs = {
        {*gpiomon, "-B", "pull-up", "-n", "1", "gpiochip0", "17"},
        {"/bin/sh", "-c",
         "while :; do '" + *gpioget + "' -B pull-up gpiochip0 17 >/dev/null; done"}};
    for (const std::vector<std::string>& program : programs) {
        SCOPED_TRACE(program.back());
        out_ = dir_ + "/program.out";
        err_ = dir_ + "/program.err";
        std::vector<std::string> args = {HAT_RUN,     "--display", "window",
                                         "--stop-at", "300000",    "--"};
        args.insert(args.end(), program.begin(), program.end());
        Child run(args, {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "HAT_ZOOM=2"}, dir_, out_,
                  err_);
        std::string wid;
        eventually(
            [&] {
                wid = tool({"xdotool", "search", "--name", "virtual HAT"});
                return !wid.empty() || run.wait(0ms);
            },
            std::chrono::milliseconds(kReadyMs));
        wid = wid.substr(0, wid.find('\n'));
        ASSERT_FALSE(wid.empty()) << "no window: " << test::read_file(err_);
        // The status as shown, against the picture code's own for every tenth of a second of the
        // first minute: no frame, no backlight, keys read or not.
        vhat::WindowPicture want(2);
        const vhat::Rect& r = want.status_rect();
        const auto status_shown = [&](const test::RgbImage& screen, bool keys_read) {
            if (screen.width != want.width() || screen.height != want.height()) {
                return false;
            }
            for (uint64_t tenths = 0; tenths < 600; ++tenths) {
                want.draw_status({.hat_us = tenths * 100000, .keys_read = keys_read});
                bool same = true;
                for (int y = r.y; same && y < r.y + r.h; ++y) {
                    for (int x = r.x; same && x < r.x + r.w; ++x) {
                        const uint8_t* p = &screen.rgb[(std::size_t(y) * screen.width + x) * 3];
                        same = ((uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]) == want.pixel(x, y);
                    }
                }
                if (same) {
                    return true;
                }
            }
            return false;
        };
        test::RgbImage screen;
        const bool read = eventually(
            [&] {
                std::string error;
                return decode_xwd(tool({"xwd", "-id", wid, "-silent"}), screen, error) &&
                       status_shown(screen, true);
            },
            std::chrono::milliseconds(kReadyMs));
        EXPECT_TRUE(read) << (status_shown(screen, false) ? "the status says \"not reading keys\""
                                                          : "no status line found");
        xdotool({"mousemove", "--window", wid, "5", "5"});
        xdotool({"windowfocus", wid});
        xdotool({"key", "Escape"});
        EXPECT_TRUE(run.wait(std::chrono::milliseconds(kReadyMs))) << "Esc did not end the run";
    }
}
#endif

// No display: the window is refused before the demo starts (status 2, the reason, nothing on
// standard output), never opened on a driver that shows nothing.
TEST(WindowRefused, WithoutADisplay) {
    const std::string dir = test::make_temp_dir("window-refused");
    for (const std::map<std::string, std::string>& env :
         std::vector<std::map<std::string, std::string>>{
             {{"SDL_VIDEODRIVER", "x11,offscreen"}},  // SDL would fall back to offscreen
             {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":59999"}},  // nothing answers there
         }) {
        std::map<std::string, std::string> run_env = env;
        run_env["HAT_DISPLAY"] = "window";
        run_env["HAT_CLOCK"] = "real";
        run_env["HAT_STOP_AT"] = "3000";
        run_env["LSAN_OPTIONS"] = "suppressions=" HAT_SOURCE_DIR "/tests/live/lsan.supp";
        const test::RunResult r = test::run(HAT_DEMO_LGPIO, run_env, dir, 30);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_NE(r.err.find("HAT_DISPLAY: cannot open a window"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
