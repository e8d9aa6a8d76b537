// hat-run's board under a storm of bad requests (bench/peers/request_storm.cpp): the board's
// peak memory stays that of a board at rest, whatever sizes the requests name, and the rate it
// answers them at. The storm ends with 1000 threads of one process calling at once: the board
// starts threads for that process's share of its connections alone, so its memory stays bounded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

void BM_BoardUnderARequestStorm(benchmark::State& state) {
    const long rounds = state.range(0);
    const std::string command = std::string("'") + HAT_BENCH_HAT_RUN + "' '" +
                                HAT_BENCH_REQUEST_STORM + "' " + std::to_string(rounds) +
                                " 2>/dev/null";
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        double seconds = 0;
        long peak_kib = 0;
        const bool read = p != nullptr && std::fscanf(p, "%lf %ld", &seconds, &peak_kib) == 2;
        const int status = p != nullptr ? pclose(p) : -1;
        if (!read || status != 0) {
            state.SkipWithError("the storm was not answered as the kernel answers it");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["board_peak_MiB"] = static_cast<double>(peak_kib) / 1024;
        state.counters["requests_per_s"] = static_cast<double>(rounds * 6) / seconds;
    }
}
BENCHMARK(BM_BoardUnderARequestStorm)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
