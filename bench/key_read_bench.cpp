// One key read of the key test on the virtual HAT's lgpio shim (virtual clock, no trace):
// lgGpioRead of a claimed key line, beside its floor in the same run:
// an out-of-line read that does what every read must (the clock read and advanced by the read's
// microsecond, the due-time check, the level looked up).
#include <benchmark/benchmark.h>

#include <cstdint>

#include <lgpio.h>

#include "bench/quiet_stdout.h"
#include "virtual_hat/core/test_api.h"

namespace {

constexpr int kKeyLine = 21;  // the L key, BCM

void BM_KeyReadLgpio(benchmark::State& state) {
    const bench::QuietStdout quiet;
    vhat::restart({{"HAT_CLOCK", "virtual"}});
    const int handle = lgGpiochipOpen(0);
    lgGpioClaimInput(handle, LG_SET_PULL_UP, kKeyLine);
    int level = 0;
    for (auto _ : state) {
        level += lgGpioRead(handle, kKeyLine);
    }
    benchmark::DoNotOptimize(level);
}
BENCHMARK(BM_KeyReadLgpio);

// The floor: the clock, the time the next event is due, and the levels word, each in memory.
struct Floor {
    uint64_t now = 0;
    uint64_t due = ~uint64_t{0};
    uint64_t levels = ~uint64_t{0};
};
Floor g_floor;

[[gnu::noinline]] void floor_slow_path() {
    g_floor.due = ~uint64_t{0};
}

[[gnu::noinline]] int floor_read(int line) {
    Floor& f = g_floor;
    const uint64_t t = f.now;
    if (t >= f.due) [[unlikely]] {
        floor_slow_path();
    }
    f.now = t + 1;
    return static_cast<int>((f.levels >> line) & 1);
}

void BM_KeyReadFloor(benchmark::State& state) {
    int level = 0;
    for (auto _ : state) {
        level += floor_read(kKeyLine);
    }
    benchmark::DoNotOptimize(level);
}
BENCHMARK(BM_KeyReadFloor);

}  // namespace
