// The whole demo on the virtual clock, each program as a user runs it: a new process, start-up,
// both scenes and the key test, no trace, no capture, no view. The figure is how many times faster
// than real time the run goes (x_real_time: seconds on the HAT's clock per second of wall time),
// start-up and the process's end included. Three runs of each program:
// - start_up: stopped at 1 ms on the HAT's clock, before the panel is set up: what a run costs
//   before the demo does anything (loading the libraries, reading the settings);
// - presses: 10 s, 20 presses of K1 200 ms apart in the key test;
// - idle: 60 s, no key script, so the key test reads the released keys for 55 s.
// Beside them, in the same run, the start of a C++ hello (bench/peers/hello.cpp) started the same
// way: the peer of start_up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// 20 presses of K1, 100 ms each, 200 ms apart, from 6 s on (the key test starts at about 5 s).
std::string Twenty_presses() {
    std::string keys;
    for (int i = 0; i < 20; ++i) {
        keys += (keys.empty() ? "" : " ") + std::to_string(6000 + 200 * i) + ":K1~100";
    }
    return keys;
}

struct Demo_run {
    int stop_ms;
    std::string keys;
};

// Runs `program` in the build directory (which holds its picture) with the virtual clock and
// `run`'s settings, standard output and error to /dev/null. Returns false if it does not end
// with status 0.
bool Run_demo(const char* program, const Demo_run& run) {
    std::vector<std::string> env = {"HAT_CLOCK=virtual",
                                    "HAT_STOP_AT=" + std::to_string(run.stop_ms)};
    if (!run.keys.empty()) {
        env.push_back("HAT_KEYS=" + run.keys);
    }
    // The benchmarks' own runtime directory (tests/support/private_runtime_dir.cpp), where the
    // program takes the board's lock: a demo running elsewhere on this machine is no second
    // instance for it.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    }
    std::vector<char*> envp;
    for (std::string& s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, HAT_BINARY_DIR);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DemoRun(benchmark::State& state, const char* program, const Demo_run& run) {
    std::chrono::duration<double> wall{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Run_demo(program, run)) {
            state.SkipWithError("the demo did not run to its stop with status 0");
            return;
        }
        wall += std::chrono::steady_clock::now() - start;
    }
    if (run.stop_ms >= 1000) {
        state.counters["x_real_time"] =
            run.stop_ms / 1000.0 * static_cast<double>(state.iterations()) / wall.count();
    }
}

const Demo_run kStartUp{1, ""};
const Demo_run kPresses{10000, Twenty_presses()};
const Demo_run kIdle{60000, ""};

#define HAT_DEMO_RUNS(name, program)                                  \
    BENCHMARK_CAPTURE(BM_DemoRun, name##_start_up, program, kStartUp) \
        ->Unit(benchmark::kMillisecond)                               \
        ->UseRealTime();                                              \
    BENCHMARK_CAPTURE(BM_DemoRun, name##_presses, program, kPresses)  \
        ->Unit(benchmark::kMillisecond)                               \
        ->UseRealTime();                                              \
    BENCHMARK_CAPTURE(BM_DemoRun, name##_idle, program, kIdle)        \
        ->Unit(benchmark::kMillisecond)                               \
        ->UseRealTime();

// The C++ hello, started as the demo is (its settings are nothing to it).
BENCHMARK_CAPTURE(BM_DemoRun, cpp_hello_peer, HAT_BENCH_HELLO, kStartUp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef HAT_DEMO_LGPIO
HAT_DEMO_RUNS(lgpio, HAT_DEMO_LGPIO)
#endif
#ifdef HAT_DEMO_WIRINGPI
HAT_DEMO_RUNS(wiringpi, HAT_DEMO_WIRINGPI)
#endif

}  // namespace
