// Cost of the controller model: one frame as the driver sends it, and the glass it shows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/numbered_frame.h"
#include "tests/support/st7735_commands.h"
#include "virtual_hat/model/controller.h"

namespace {

using st7735::kCaset;
using st7735::kColmod;
using st7735::kColmod16;
using st7735::kDispon;
using st7735::kMadctl;
using st7735::kRamwr;
using st7735::kRaset;
using st7735::kSlpout;

constexpr uint8_t kAddressMode =
    st7735::kMadctlMx | st7735::kMadctlMv | st7735::kMadctlBgr;  // the driver's: 0x68
constexpr int kSide = vhat::kGlassSide;
// Two bytes a pixel, to match the 16-bit pixel format that set_up selects; with a side of 128 a
// row is 256 bytes.
constexpr int kRowBytes = kSide * 2;

// Every command but the sleep out at this time, past the 5 ms the chip needs after a sleep out.
constexpr uint64_t kAwakeUs = 10000;

void command(vhat::Controller& lcd, uint8_t code, std::initializer_list<uint8_t> parameters,
             uint64_t now_us = kAwakeUs) {
    lcd.on_byte(code, 0, 0, now_us);
    for (uint8_t p : parameters) {
        lcd.on_byte(p, 1, 0, now_us);
    }
}

void set_up(vhat::Controller& lcd) {
    command(lcd, kSlpout, {}, 0);
    command(lcd, kMadctl, {kAddressMode});
    command(lcd, kColmod, {kColmod16});
    command(lcd, kDispon, {});
}

// The driver's frame: the window in one-byte transfers, then 128 transfers of one row each.
void send_frame(vhat::Controller& lcd, const std::vector<uint8_t>& frame) {
    // Start and end are sent high byte first and both count: columns 1 to 128, and below rows 2 to
    // 129, give 128 x 128 pixels.
    command(lcd, kCaset, {0, 1, 0, kSide});
    command(lcd, kRaset, {0, 2, 0, kSide + 1});
    command(lcd, kRamwr, {});
    for (int row = 0; row < kSide; ++row) {
        // The frame's size is not checked here: it must hold at least 128 rows of 256 bytes, 32768
        // in all.
        lcd.on_bytes(frame.data() + row * kRowBytes, kRowBytes, 1, 0, 0);
    }
}

void BM_DecodeFrame(benchmark::State& state) {
    vhat::Controller lcd;
    int frames = 0;
    lcd.set_frame_handler([&frames] { ++frames; });
    set_up(lcd);
    const std::vector<uint8_t> frame = test::numbered_frame();
    for (auto _ : state) {
        send_frame(lcd, frame);
        benchmark::ClobberMemory();
    }
    // One completed window is expected per iteration; any other count makes the timing void.
    if (frames != static_cast<int>(state.iterations())) {
        state.SkipWithError("a frame did not complete its window");
    }
    // Only pixel bytes count towards the rate, not the 11 command and window bytes sent with each
    // frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeFrame);

// The same frame one byte per call: the general path, for comparison.
void BM_DecodeFrameBytewise(benchmark::State& state) {
    vhat::Controller lcd;
    set_up(lcd);
    const std::vector<uint8_t> frame = test::numbered_frame();
    for (auto _ : state) {
        command(lcd, kCaset, {0, 1, 0, kSide});
        command(lcd, kRaset, {0, 2, 0, kSide + 1});
        command(lcd, kRamwr, {});
        // 32768 calls a frame, where send_frame makes 128 for the same pixels.
        for (uint8_t b : frame) {
            lcd.on_byte(b, 1, 0, 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeFrameBytewise);

void BM_GlassRgb(benchmark::State& state) {
    vhat::Controller lcd;
    set_up(lcd);
    // Sent once, outside the timed loop, so that only glass_rgb is measured.
    send_frame(lcd, test::numbered_frame());
    for (auto _ : state) {
        vhat::GlassRgb glass = lcd.glass_rgb();
        benchmark::DoNotOptimize(glass);
    }
    // The rate is in bytes of the resulting picture, not bytes received as in the decoding
    // benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(vhat::GlassRgb)));
}
BENCHMARK(BM_GlassRgb);

}  // namespace
