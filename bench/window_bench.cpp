// Host CPU time of the window view (HAT_DISPLAY=window) at zoom 4 and at the zooms it starts at
// on common screens: one refresh that shows a new frame (the glass lit by the backlight, zoomed,
// copied to the window's surface and handed to the display), one refresh due with nothing
// changed, and one poll that finds nothing to do, as the key test's busy loop makes them. SDL runs
// on its offscreen driver (no display needed) unless SDL_VIDEODRIVER says otherwise; against a
// frame's 32.8 ms on the wire.
#include <benchmark/benchmark.h>

#if HAT_HAVE_SDL2

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "virtual_hat/core/frontends.h"
#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/frontends/window/window_picture.h"

namespace {

// A board whose glass alternates between two pictures, so that every refresh has a new frame:
// wholly different ones, or (`one_box`) the same picture with one key's box (20 x 10 pixels, as
// the key test draws it) green in the second.
class FlipBoard : public vhat::BoardAccess {
  public:
    explicit FlipBoard(bool one_box = false) {
        for (std::size_t i = 0; i < a_.size(); ++i) {
            a_[i] = static_cast<uint8_t>(i * 7);
            b_[i] = one_box ? a_[i] : static_cast<uint8_t>(i * 13 + 1);
        }
        for (int y = 42; one_box && y < 52; ++y) {
            for (int x = 89; x < 109; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * 128 + x) * 3;
                b_[i] = 0;
                b_[i + 1] = 255;
                b_[i + 2] = 0;
            }
        }
    }
    void set_key(int, bool) override {}
    bool key_down(int) const override { return false; }
    vhat::GlassRgb glass() const override { return flip_ ? a_ : b_; }
    uint64_t glass_generation() const override { return static_cast<uint64_t>(frames_); }
    int backlight_percent() const override { return 90; }
    int frames() const override { return frames_; }
    uint64_t last_frame_wire_us() const override { return 32800; }
    uint64_t key_reads() const override { return 0; }
    void request_stop() override {}
    void next() {
        flip_ = !flip_;
        ++frames_;
    }

  private:
    vhat::GlassRgb a_{};
    vhat::GlassRgb b_{};
    bool flip_ = false;
    int frames_ = 0;
};

// CPU time of this process, in seconds.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::unique_ptr<vhat::Frontend> offscreen_window(benchmark::State& state, int zoom = 4) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // SDL_VIDEODRIVER=x11 measures under X
    std::string error;
    // The key map the window prints on standard error stays out of the table.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    auto window = vhat::make_window_view(zoom, error);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (!window) {
        state.SkipWithError(error.c_str());
    }
    return window;
}

void BM_WindowRefreshNewFrame(benchmark::State& state) {
    auto window = offscreen_window(state, static_cast<int>(state.range(0)));
    if (!window) {
        return;
    }
    FlipBoard board(state.range(1) != 0);
    uint64_t now = 0;
    const double cpu_start = cpu_seconds();
    for (auto _ : state) {
        board.next();
        now += 20000;  // past the refresh interval: this poll refreshes
        window->poll(now, board);
    }
    const double cpu_per_refresh =
        (cpu_seconds() - cpu_start) / static_cast<double>(state.iterations());
    window->finish(now);
    // CPU time per refresh as a percentage of the 32.8 ms a frame takes on the wire.
    state.counters["pct_of_wire_time"] = 100.0 * cpu_per_refresh / 32.8e-3;
}
// At zoom 4, and at the zooms the window starts at on a 1280 x 1024 and a 1920 x 1080 screen;
// whole new frames (the scenes), and frames that change one key's box (the key test).
BENCHMARK(BM_WindowRefreshNewFrame)
    ->ArgsProduct({{4, vhat::WindowPicture::fit_zoom(1280, 1024 - 40),
                    vhat::WindowPicture::fit_zoom(1920, 1080 - 40)},
                   {0, 1}})
    ->ArgNames({"zoom", "one_box"})
    ->Unit(benchmark::kMicrosecond);

void BM_WindowIdlePoll(benchmark::State& state) {
    auto window = offscreen_window(state);
    if (!window) {
        return;
    }
    FlipBoard board;
    window->poll(0, board);
    uint64_t now = 0;
    for (auto _ : state) {
        ++now;  // a microsecond later: nothing due
        window->poll(now, board);
    }
    window->finish(now);
}
BENCHMARK(BM_WindowIdlePoll);

// A refresh that is due while nothing changed (the idle key test, 60 times a second): the glass's
// generation has not moved, so it is neither fetched nor compared.
void BM_WindowRefreshNothingChanged(benchmark::State& state) {
    auto window = offscreen_window(state);
    if (!window) {
        return;
    }
    FlipBoard board;
    uint64_t now = 0;
    window->poll(now, board);
    for (auto _ : state) {
        now += 20000;  // past the refresh interval: this poll refreshes
        window->poll(now, board);
    }
    window->finish(now);
}
BENCHMARK(BM_WindowRefreshNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

#endif  // HAT_HAVE_SDL2
