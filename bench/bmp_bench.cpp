// Gui_show_bmp: the demo's 128 x 128 24-bit picture and an 8-bit run-length coded one, each read
// from its file and drawn into the frame; the demo's picture from memory (the checks and the
// drawing without the file) under each rotation; and 128 x 128 pictures of the other row kinds
// (8-bit palette, 16-bit 5-5-5, 32-bit) from memory; and the 24-bit row decoders alone, the
// portable one beside the one the loader picks for this CPU. While a benchmark runs, standard
// output goes to /dev/null so that the loader's progress lines do not set the pace; the results
// print after.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/quiet_stdout.h"
#include "gui/bmp_draw.h"
#include "gui/lcd_gui.h"

namespace {

const std::string kFruits = std::string(HAT_SOURCE_DIR) + "/assets/fruits24.bmp";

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

void Load_memory(benchmark::State& state, const std::vector<uint8_t>& file, uint16_t rotate) {
    const bench::QuietStdout quiet;
    Image_Init(kPanelSide, kPanelSide, rotate, 0);
    if (Gui_show_bmp_memory(file.data(), file.size()) != 0) {
        state.SkipWithError("the picture is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Gui_show_bmp_memory(file.data(), file.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A 128 x 128 picture of `depth` bits with a 40-byte header (a grey ramp palette at 8 bits) and
// pixels that vary along the row.
std::vector<uint8_t> Frame_sized(int depth) {
    const uint32_t palette_bytes = depth == 8 ? 1024 : 0;
    const uint32_t row_bytes = 128 * static_cast<uint32_t>(depth) / 8;
    const uint32_t offset = 54 + palette_bytes;
    std::vector<uint8_t> out = {'B', 'M'};
    Put(out, offset + row_bytes * 128, 4);
    Put(out, 0, 4);
    Put(out, offset, 4);
    for (const uint32_t field : {40u, 128u, 128u}) {
        Put(out, field, 4);
    }
    Put(out, 1, 2);
    Put(out, static_cast<uint32_t>(depth), 2);
    for (int i = 0; i < 6; ++i) {
        Put(out, 0, 4);
    }
    for (uint32_t i = 0; i < palette_bytes / 4; ++i) {
        Put(out, i * 0x010101, 4);
    }
    for (uint32_t y = 0; y < 128; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            Put(out, (x * 2654435761u) ^ (y * 40503u), depth / 8);
        }
    }
    return out;
}

void BM_BmpFruits24(benchmark::State& state) {
    Load(state, kFruits);
}
BENCHMARK(BM_BmpFruits24);

void BM_BmpPal8Rle(benchmark::State& state) {
    Load(state, std::string(HAT_SOURCE_DIR) + "/tests/data/bmp/bmpsuite/g/pal8rle.bmp");
}
BENCHMARK(BM_BmpPal8Rle);

// The argument is the frame's rotation.
void BM_BmpFruits24Memory(benchmark::State& state) {
    Load_memory(state, Read(kFruits), static_cast<uint16_t>(state.range(0)));
}
BENCHMARK(BM_BmpFruits24Memory)->DenseRange(0, 3);

// The argument is the depth.
void BM_BmpRowsMemory(benchmark::State& state) {
    Load_memory(state, Frame_sized(static_cast<int>(state.range(0))), 0);
}
BENCHMARK(BM_BmpRowsMemory)->Arg(8)->Arg(16)->Arg(32);

// The 128 rows of 128 pixels of the demo's picture into words, without the frame: the argument
// is 0 for the portable decoder, 1 for this CPU's.
void BM_BmpBgrRows(benchmark::State& state) {
    const std::vector<uint8_t> file = Read(kFruits);
    constexpr size_t kPixels = 54;  // the demo's picture has the 40-byte header and no palette
    if (file.size() < kPixels + 128 * 128 * 3) {
        state.SkipWithError("the picture is too short");
        return;
    }
    const gui_detail::Bmp_row_decoder decode =
        state.range(0) == 0 ? gui_detail::Bmp_decode_bgr_portable : gui_detail::Bmp_bgr_decoder();
    std::vector<uint16_t> words(128);
    for (auto _ : state) {
        for (int j = 0; j < 128; ++j) {
            decode(file.data() + kPixels + 384 * static_cast<size_t>(j), 0, 128, j, words.data());
            benchmark::DoNotOptimize(words.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_BmpBgrRows)->Arg(0)->Arg(1);

}  // namespace
