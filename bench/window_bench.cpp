// Host CPU time of the window view (HAT_DISPLAY=window) at zoom 4: one refresh that shows a new
// frame (the glass lit by the backlight, zoomed, copied to the window's surface and handed to the
// display), and one poll that finds nothing to do, as the key test's busy loop makes them. SDL
// runs on its offscreen driver (no display needed); against a frame's 32.8 ms on the wire.
#include <benchmark/benchmark.h>

#if HAT_HAVE_SDL2

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "virtual_hat/frontend.h"
#include "virtual_hat/window.h"

namespace {

// A board whose glass alternates between two pictures, so that every refresh has a new frame.
class FlipBoard : public vhat::BoardAccess {
  public:
    FlipBoard() {
        for (std::size_t i = 0; i < a_.size(); ++i) {
            a_[i] = static_cast<uint8_t>(i * 7);
            b_[i] = static_cast<uint8_t>(i * 13 + 1);
        }
    }
    void set_key(int, bool) override {}
    bool key_down(int) const override { return false; }
    vhat::GlassRgb glass() const override { return flip_ ? a_ : b_; }
    int backlight_percent() const override { return 90; }
    int frames() const override { return frames_; }
    uint64_t last_frame_wire_us() const override { return 32800; }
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

std::unique_ptr<vhat::Frontend> offscreen_window(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string error;
    auto window = vhat::make_window_frontend(4, error);
    if (!window) {
        state.SkipWithError(error.c_str());
    }
    return window;
}

void BM_WindowRefreshNewFrame(benchmark::State& state) {
    auto window = offscreen_window(state);
    if (!window) {
        return;
    }
    FlipBoard board;
    uint64_t now = 0;
    for (auto _ : state) {
        board.next();
        now += 20000;  // past the refresh interval: this poll refreshes
        window->poll(now, board);
    }
    window->finish(now);
    // CPU time per refresh as a percentage of the 32.8 ms a frame takes on the wire.
    state.counters["percent_of_wire_time"] =
        benchmark::Counter(32800e-6 / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_WindowRefreshNewFrame)->Unit(benchmark::kMicrosecond);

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

}  // namespace

#endif  // HAT_HAVE_SDL2
