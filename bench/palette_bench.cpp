// The GIF frames' palette on the demo's fruit picture as a recording shows it (the picture scene
// lit at 90 %, 1235 colours), beside Pillow's median cut of the same frame in the same run: a
// python3 with PIL, when there is one, times Image.quantize and reports its time per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/png_io.h"
#include "virtual_hat/frontends/record/palette.h"

namespace {

constexpr const char* kFruitFrame = HAT_SOURCE_DIR "/tests/golden/picture-scene.png";

bool Fruit_frame(std::vector<uint8_t>& rgb) {
    test::RgbImage picture;
    std::string error;
    if (!test::read_png(kFruitFrame, picture, error)) {
        return false;
    }
    for (uint8_t& c : picture.rgb) {
        c = static_cast<uint8_t>((c * 90 + 50) / 100);
    }
    rgb = std::move(picture.rgb);
    return true;
}

void BM_GifPaletteFruit(benchmark::State& state) {
    std::vector<uint8_t> rgb;
    if (!Fruit_frame(rgb)) {
        state.SkipWithError("cannot read the fruit frame");
        return;
    }
    for (auto _ : state) {
        vhat::Quantised q = vhat::quantise(rgb.data(), rgb.size() / 3, 256);
        benchmark::DoNotOptimize(q.indices.data());
    }
}
BENCHMARK(BM_GifPaletteFruit)->Unit(benchmark::kMicrosecond);

// Pillow's median cut on the same frame: the frame built as above, Image.quantize timed by
// timeit in the python process (best of five), that one figure reported as the iteration's time.
constexpr const char* kPillow = R"(
import sys, timeit
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB").point(lambda c: (c * 90 + 50) // 100)
t = timeit.Timer(lambda: im.quantize(256, method=Image.Quantize.MEDIANCUT))
n, _ = t.autorange()
print(min(t.repeat(5, n)) / n)
)";

void BM_GifPalettePillowPeer(benchmark::State& state) {
    const std::string command =
        std::string("/usr/bin/python3 -c '") + kPillow + "' " + kFruitFrame + " 2>/dev/null";
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        double seconds = 0;
        const bool read = p != nullptr && std::fscanf(p, "%lf", &seconds) == 1;
        if (p != nullptr) {
            pclose(p);
        }
        if (!read || seconds <= 0) {
            state.SetLabel("no python3 with PIL (Debian: python3-pil)");
        }
        state.SetIterationTime(read ? seconds : 0);
    }
}
BENCHMARK(BM_GifPalettePillowPeer)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

}  // namespace
