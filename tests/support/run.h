// Running programs from tests, above all the demo binaries on the virtual clock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test {

// The demo binaries, and the build directory beside them that holds their picture fruits24.bmp.
inline const std::string kDemoLgpio = HAT_DEMO_LGPIO;
inline const std::string kDemoWiringpi = HAT_DEMO_WIRINGPI;
inline const std::string kBuildDir = HAT_BINARY_DIR;

struct RunResult {
    int exit_status = -1;  // the exit status, or -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, if any
    std::string out;       // everything it wrote on standard output
    std::string err;       // and on standard error
};

// Runs `program` in `directory` with exactly the environment `env` plus PATH and HOME of this
// process (unless given), no arguments unless `args`, standard input closed. The run is killed
// after `timeout_s` seconds.
RunResult run(const std::string& program, const std::map<std::string, std::string>& env,
              const std::string& directory, int timeout_s = 120,
              const std::vector<std::string>& args = {});

// The same, sending `signal` to the program `after_ms` milliseconds after it started (as a user
// pressing Ctrl-C, or a service manager stopping it).
RunResult run_and_signal(const std::string& program, const std::map<std::string, std::string>& env,
                         const std::string& directory, int after_ms, int signal,
                         int timeout_s = 120);

// The same, sending `signal` `after_ms` milliseconds after `ready` first holds (checked every
// 10 ms): a moment tied to what the program has done, not to how fast a busy machine runs it.
// Should `ready` not hold within `ready_within_s` seconds, the test fails saying it waited for
// `waiting_for`, and the run is killed. A run that outlasts its timeout fails the test too.
RunResult run_and_signal_when(const std::string& program,
                              const std::map<std::string, std::string>& env,
                              const std::string& directory, const std::function<bool()>& ready,
                              int after_ms, int signal, const std::string& waiting_for,
                              int ready_within_s = 20, int timeout_s = 120);

// Runs a demo binary on the virtual clock until stop_ms, with `env` besides, in `directory`.
RunResult run_virtual(const std::string& program, int stop_ms,
                      std::map<std::string, std::string> env = {},
                      const std::string& directory = kBuildDir);

}  // namespace test
