// Cost of the controller model: one frame as the driver sends it, and the glass it shows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "virtual_hat/controller.h"

namespace {

constexpr uint8_t kCaset = 0x2A;
constexpr uint8_t kRaset = 0x2B;
constexpr uint8_t kRamwr = 0x2C;
constexpr uint8_t kMadctl = 0x36;
constexpr uint8_t kColmod = 0x3A;
constexpr uint8_t kSleepOut = 0x11;
constexpr uint8_t kDisplayOn = 0x29;
constexpr uint8_t kAddressMode = 0x68;  // the driver's: MX, MV, BGR
constexpr uint8_t kFormat16 = 0x05;
constexpr int kSide = vhat::kGlassSide;
constexpr int kRowBytes = kSide * 2;

void command(vhat::Controller& lcd, uint8_t code, std::initializer_list<uint8_t> parameters) {
    lcd.on_byte(code, 0, 0, 0);
    for (uint8_t p : parameters) {
        lcd.on_byte(p, 1, 0, 0);
    }
}

void set_up(vhat::Controller& lcd) {
    command(lcd, kSleepOut, {});
    command(lcd, kMadctl, {kAddressMode});
    command(lcd, kColmod, {kFormat16});
    command(lcd, kDisplayOn, {});
}

std::vector<uint8_t> frame_bytes() {
    std::vector<uint8_t> frame(kSide * kRowBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    }
    return frame;
}

// The driver's frame: the window in one-byte transfers, then 128 transfers of one row each.
void send_frame(vhat::Controller& lcd, const std::vector<uint8_t>& frame) {
    command(lcd, kCaset, {0, 1, 0, kSide});
    command(lcd, kRaset, {0, 2, 0, kSide + 1});
    command(lcd, kRamwr, {});
    for (int row = 0; row < kSide; ++row) {
        lcd.on_bytes(frame.data() + row * kRowBytes, kRowBytes, 1, 0, 0);
    }
}

void BM_DecodeFrame(benchmark::State& state) {
    vhat::Controller lcd;
    int frames = 0;
    lcd.set_frame_handler([&frames] { ++frames; });
    set_up(lcd);
    const std::vector<uint8_t> frame = frame_bytes();
    for (auto _ : state) {
        send_frame(lcd, frame);
        benchmark::ClobberMemory();
    }
    if (frames != static_cast<int>(state.iterations())) {
        state.SkipWithError("a frame did not complete its window");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeFrame);

// The same frame one byte per call: the general path, for comparison.
void BM_DecodeFrameBytewise(benchmark::State& state) {
    vhat::Controller lcd;
    set_up(lcd);
    const std::vector<uint8_t> frame = frame_bytes();
    for (auto _ : state) {
        command(lcd, kCaset, {0, 1, 0, kSide});
        command(lcd, kRaset, {0, 2, 0, kSide + 1});
        command(lcd, kRamwr, {});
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
    send_frame(lcd, frame_bytes());
    for (auto _ : state) {
        vhat::GlassRgb glass = lcd.glass_rgb();
        benchmark::DoNotOptimize(glass);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof(vhat::GlassRgb)));
}
BENCHMARK(BM_GlassRgb);

}  // namespace
