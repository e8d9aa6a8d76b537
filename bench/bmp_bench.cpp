// Gui_show_bmp: the demo's 128 x 128 24-bit picture and an 8-bit run-length coded one, each read
// from its file and drawn into the frame. While a benchmark runs, standard output goes to
// /dev/null so that the loader's progress lines do not set the pace; the results print after.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gui/lcd_gui.h"

namespace {

// Standard output sent to /dev/null for the life of the object.
class Quiet_stdout {
  public:
    Quiet_stdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~Quiet_stdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    Quiet_stdout(const Quiet_stdout&) = delete;
    Quiet_stdout& operator=(const Quiet_stdout&) = delete;

  private:
    int saved_ = -1;
};

void Load(benchmark::State& state, const std::string& path) {
    const Quiet_stdout quiet;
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
