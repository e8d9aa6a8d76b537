// A peer for the loader's benchmark: stb_image reads the same BMP file and its pixels are turned
// into RGB565, the work Gui_show_bmp does for the frame. bench/peers/compare.py runs it beside
// the loader's own benchmark and Pillow.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

namespace {

std::array<uint16_t, 128 * 128> frame;

void BM_StbBmpToRgb565(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        int w = 0;
        int h = 0;
        int channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
        if (pixels == nullptr || w * h > static_cast<int>(frame.size())) {
            state.SkipWithError(("stb_image cannot load " + path).c_str());
            stbi_image_free(pixels);
            return;
        }
        for (int i = 0; i < w * h; ++i) {
            const stbi_uc* p = pixels + 3 * i;
            frame[static_cast<size_t>(i)] =
                static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_StbBmpToRgb565, fruits24,
                  std::string(HAT_SOURCE_DIR) + "/assets/fruits24.bmp");

}  // namespace
