// The kernel-device stand-in as the real liblgpio meets it, side by side in one run
// (bench/peers/lgpio_calls.c, on liblgpio built from the board libraries' sources):
// - a line read (lgGpioRead: the library's handle lookup under its lock and a
//   GPIO_V2_LINE_GET_VALUES ioctl) and a 4096-byte SPI write, each with the stand-in preloaded
//   into the program (in_process) and under hat-run, whose board is in another process
//   (hat_run, where a line read is answered from the board's page of line values); the time is
//   one call's (the writes' run ends with a close, which under hat-run waits until the board has
//   taken every byte: their throughput, not only their sending);
// - a process started under hat-run beside the same process started without it (a C++ hello,
//   bench/peers/hello.cpp), and a program started by a script a hundred times, under hat-run and
//   without (/bin/true, the C++ hello).
// The stand-in gives way to the machine's other threads every 50 us of reading.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs `command` through the shell; its standard output's first two numbers, or false.
bool Run_command(const std::string& command, double& seconds, int& all_good) {
    FILE* p = popen(command.c_str(), "r");
    const bool read = p != nullptr && std::fscanf(p, "%lf %d", &seconds, &all_good) == 2;
    const int status = p != nullptr ? pclose(p) : -1;
    return read && status == 0 && all_good == 1;
}

std::string Call_command(bool under_hat_run, const char* call, long count) {
    const std::string program = std::string("'") + HAT_BENCH_LGPIO_CALLS + "' " + call + " " +
                                std::to_string(count) + " 2>/dev/null";
    return under_hat_run ? std::string("'") + HAT_BENCH_HAT_RUN + "' " + program
                         : std::string("LD_PRELOAD='") + HAT_BENCH_STANDIN + "' " + program;
}

void BM_StandinCall(benchmark::State& state, bool under_hat_run, const char* call, long count) {
    for (auto _ : state) {
        double seconds = 0;
        int all_good = 0;
        if (!Run_command(Call_command(under_hat_run, call, count), seconds, all_good)) {
            state.SkipWithError("the real liblgpio's calls over the stand-in did not run");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["calls_per_s"] = 1 / seconds;
    }
}
BENCHMARK_CAPTURE(BM_StandinCall, read_in_process, false, "read", 1000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StandinCall, read_hat_run, true, "read", 1000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StandinCall, spi_4096_in_process, false, "spi", 5000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StandinCall, spi_4096_hat_run, true, "spi", 2000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

// One start of `command` (its output to /dev/null), timed whole.
void BM_ProcessStart(benchmark::State& state, bool under_hat_run) {
    const std::string program = std::string("'") + HAT_BENCH_HELLO + "'";
    const std::string command = "exec " +
                                (under_hat_run ? std::string("'") + HAT_BENCH_HAT_RUN + "' " : "") +
                                program + " >/dev/null 2>&1";
    // The shell's own start, timed alone and taken off.
    const auto time_of = [](const std::string& c) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(c.c_str());
        return std::pair(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            status);
    };
    for (auto _ : state) {
        const auto [seconds, status] = time_of(command);
        if (status != 0) {
            state.SkipWithError("the program did not end with status 0");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK_CAPTURE(BM_ProcessStart, cpp_hello, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProcessStart, cpp_hello_under_hat_run, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A program started by a shell script a hundred times, the script alone or under hat-run: the
// time of one start as the script measures it, hat-run's own start and end left out. Every
// process of a run gets hat-run's preload; one that never touches the board (/bin/true, a C++
// hello) should not pay for the stand-in.
void BM_ProcessInARun(benchmark::State& state, const char* program, bool under_hat_run) {
    constexpr int kStarts = 100;
    const std::string loop = std::string("a=$(date +%s%N); i=0; while [ $i -lt ") +
                             std::to_string(kStarts) + " ]; do \"" + program +
                             "\" >/dev/null; i=$((i+1)); done; b=$(date +%s%N); "
                             "echo $(( (b - a) / 1000 )) 1";
    const std::string command =
        (under_hat_run ? std::string("'") + HAT_BENCH_HAT_RUN + "' -- " : std::string()) +
        "/bin/sh -c '" + loop + "' 2>/dev/null";
    for (auto _ : state) {
        double microseconds = 0;
        int all_good = 0;
        if (!Run_command(command, microseconds, all_good)) {
            state.SkipWithError("the script did not run");
            return;
        }
        state.SetIterationTime(microseconds / 1e6 / kStarts);
    }
}
// Each iteration is a hundred starts: a few of them are enough.
BENCHMARK_CAPTURE(BM_ProcessInARun, bin_true, "/bin/true", false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessInARun, bin_true_under_hat_run, "/bin/true", true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessInARun, cpp_hello, HAT_BENCH_HELLO, false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessInARun, cpp_hello_under_hat_run, HAT_BENCH_HELLO, true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
