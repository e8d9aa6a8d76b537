// Host CPU of presenting frames in the terminal view (the half blocks written to /dev/null) and
// of recording them (the WebP and GIF encoders), on the demo's own screens. One frame takes
// 32.8 ms on the wire; the terminal aims at under 1 % of that.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/frontends/record/recorder.h"
#include "virtual_hat/frontends/terminal/terminal_picture.h"

namespace {

// A golden picture of the demo's screens (128 x 128 RGB PNG).
vhat::GlassRgb golden(const char* name) {
    vhat::GlassRgb glass{};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(HAT_SOURCE_DIR "/tests/golden/") + name;
    if (png_image_begin_read_from_file(&image, path.c_str())) {
        image.format = PNG_FORMAT_RGB;
        if (PNG_IMAGE_SIZE(image) == glass.size()) {
            png_image_finish_read(&image, nullptr, glass.data(), 0, nullptr);
        }
        png_image_free(&image);
    }
    return glass;
}

const char* const kScreens[] = {"drawing-scene.png", "picture-scene.png", "key-diagram.png"};

// Every cell drawn anew (the first frame, or a frame that changes everything), lit and
// written to /dev/null.
void BM_TerminalWholeFrame(benchmark::State& state) {
    const vhat::GlassRgb glass = golden(kScreens[state.range(0)]);
    vhat::TerminalPicture picture(static_cast<int>(state.range(1)));
    const int null = open("/dev/null", O_WRONLY);
    std::string out;
    out.reserve(1 << 19);
    for (auto _ : state) {
        picture.invalidate();
        out.clear();
        picture.render(vhat::lit(glass, 90), out);
        benchmark::DoNotOptimize(write(null, out.data(), out.size()));
    }
    close(null);
    state.SetLabel(kScreens[state.range(0)]);
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TerminalWholeFrame)
    ->ArgsProduct({{0, 1, 2}, {128}})
    ->Args({1, 46})  // an 80 x 24 terminal
    ->Args({1, 32})
    ->ArgNames({"screen", "side"});

// The key test's change: one key's box turns green and back, so each refresh redraws a box.
void BM_TerminalKeyBox(benchmark::State& state) {
    const vhat::GlassRgb idle = golden("key-diagram.png");
    const vhat::GlassRgb held = golden("key-held.png");
    vhat::TerminalPicture picture(128);
    const int null = open("/dev/null", O_WRONLY);
    std::string out;
    picture.render(idle, out);
    bool pressed = false;
    for (auto _ : state) {
        pressed = !pressed;
        out.clear();
        picture.render(vhat::lit(pressed ? held : idle, 100), out);
        benchmark::DoNotOptimize(write(null, out.data(), out.size()));
    }
    close(null);
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TerminalKeyBox);

// A refresh with nothing new on the glass: the comparison only.
void BM_TerminalUnchanged(benchmark::State& state) {
    const vhat::GlassRgb glass = golden("picture-scene.png");
    vhat::TerminalPicture picture(128);
    std::string out;
    picture.render(glass, out);
    for (auto _ : state) {
        out.clear();
        picture.render(vhat::lit(glass, 100), out);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_TerminalUnchanged);

// One recorded frame: the demo's three screens in turn (each different from the one before),
// encoded; the file is written at the end of each batch.
void BM_RecordFrame(benchmark::State& state) {
    const char* extension = state.range(0) == 0 ? "webp" : "gif";
    const vhat::GlassRgb screens[] = {golden(kScreens[0]), golden(kScreens[1]),
                                      golden(kScreens[2])};
    const std::string path = std::string("/tmp/hat-bench-record.") + extension;
    std::string error;
    std::unique_ptr<vhat::Frontend> recorder = vhat::make_recorder(path, error);
    if (!recorder) {
        state.SkipWithError(error.c_str());
        return;
    }
    int n = 0;
    for (auto _ : state) {
        ++n;
        error = recorder->frame({n, 40000ULL * n, 100, screens[n % 3]});
    }
    recorder->finish(40000ULL * (n + 1));
    std::remove(path.c_str());
    state.SetLabel(extension);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
