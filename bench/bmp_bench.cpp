// Gui_show_bmp: the demo's 128 x 128 24-bit picture and an 8-bit run-length coded one, each read
// from its file and drawn into the frame. While a benchmark runs, standard output goes to
// /dev/null so that the loader's progress lines do not set the pace; the results print after.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/quiet_stdout.h"
#include "gui/lcd_gui.h"

namespace {

void Load(benchmark::State& state, const std::string& path) {
    const bench::QuietStdout quiet;
    Image_Init(kPanelSide, kPanelSide, 0, 0);
    if (Gui_show_bmp(path.c_str()) != 0) {
        state.SkipWithError(("cannot load " + path).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Gui_show_bmp(path.c_str()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BmpFruits24(benchmark::State& state) {
    Load(state, std::string(HAT_SOURCE_DIR) + "/assets/fruits24.bmp");
}
BENCHMARK(BM_BmpFruits24);

void BM_BmpPal8Rle(benchmark::State& state) {
    Load(state, std::string(HAT_SOURCE_DIR) + "/tests/data/bmp/bmpsuite/g/pal8rle.bmp");
}
BENCHMARK(BM_BmpPal8Rle);

}  // namespace
