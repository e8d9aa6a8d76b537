// Host CPU time of the panel driver on the virtual HAT (virtual clock, no trace, no capture),
// the controller's decoding included: one whole frame, and the panel's bring-up. The driver's
// set-up lines are kept out of the report.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/quiet_stdout.h"
#include "board/lgpio.h"

#include <lgpio.h>

#include "gui/lcd_gui.h"
#include "lcd/lcd_1inch44.h"
#include "virtual_hat/core/test_api.h"

namespace {

constexpr int kHeaderChip = 0;

// A fresh board on the virtual clock with the header chip open, as Lgpio_export leaves it.
void fresh_board() {
    vhat::restart({{"HAT_CLOCK", "virtual"}});
    Gpio_handle = lgGpiochipOpen(kHeaderChip);
}

void BM_Display(benchmark::State& state) {
    const bench::QuietStdout quiet;
    fresh_board();
    Image_Init(LCD_WIDTH, LCD_HEIGHT, 0, 0);
    Gui_Clear(WHITE);
    Gui_draw_rectangle(10, 10, 100, 100, GREEN, 1, FILL_FULL);
    Lcd_Init();
    const uint64_t start_us = vhat::now_us();
    for (auto _ : state) {
        Display(&Image);
    }
    // The time one frame takes on the HAT's clock, for comparison with the CPU time.
    state.counters["virtual_us"] =
        static_cast<double>(vhat::now_us() - start_us) / static_cast<double>(state.iterations());
    state.counters["frames"] = vhat::frames();
}
BENCHMARK(BM_Display)->Unit(benchmark::kMicrosecond);

void BM_Lcd_Init(benchmark::State& state) {
    const bench::QuietStdout quiet;
    uint64_t virtual_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fresh_board();
        state.ResumeTiming();
        const uint64_t start_us = vhat::now_us();
        Lcd_Init();
        virtual_us = vhat::now_us() - start_us;
    }
    state.counters["virtual_us"] = static_cast<double>(virtual_us);
}
BENCHMARK(BM_Lcd_Init)->Unit(benchmark::kMicrosecond);

}  // namespace
