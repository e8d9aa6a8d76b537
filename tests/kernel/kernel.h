// Running hat_demo_lgpio on the real liblgpio over the kernel-device stand-in.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace kernel {

inline const std::string kStandin = HAT_KERNEL_STANDIN;
// The stand-in built with the sanitizers ("" where the compiler has no shared runtimes for them),
// and those runtimes, which go first in LD_PRELOAD.
inline const std::string kSanitizedStandin = HAT_KERNEL_STANDIN_SANITIZED;
inline const std::string kSanitizerRuntimes = HAT_SANITIZER_RUNTIMES;
// hat_demo_lgpio as built against the real liblgpio, and the same program on the virtual HAT.
inline const std::string kRealDemo = HAT_DEMO_LGPIO;
inline const std::string kVirtualDemo = HAT_DEMO_LGPIO_VIRTUAL;

// What /proc/cpuinfo says on the boards the tests model (its last lines).
inline const std::string kPi4Cpuinfo =
    "Hardware\t: BCM2835\nRevision\t: c03112\nModel\t\t: Raspberry Pi 4 Model B Rev 1.2\n";
inline const std::string kPi5Cpuinfo =
    "Revision\t: d04170\nModel\t\t: Raspberry Pi 5 Model B Rev 1.0\n";
inline const std::string kCm5Cpuinfo =
    "Revision\t: d04180\nModel\t\t: Raspberry Pi Compute Module 5 Rev 1.0\n";

struct RealRun {
    test::RunResult result;
    std::vector<test::Frame> frames;
    std::vector<std::string> log;  // the stand-in's log, each line without its time
};

// A PATH for the program whose first `cat` (in `dir`/bin) prints `cpuinfo` in place of
// /proc/cpuinfo: the board the program's own board test then finds.
inline std::string path_with_cpuinfo(const std::string& dir, const std::string& cpuinfo) {
    const std::string bin = dir + "/bin";
    mkdir(bin.c_str(), 0755);
    test::write_file(dir + "/cpuinfo", cpuinfo);
    test::write_file(bin + "/cat", "#!/bin/sh\nexec /bin/cat '" + dir + "/cpuinfo'\n");
    chmod((bin + "/cat").c_str(), 0755);
    const char* path = std::getenv("PATH");
    return bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// Runs the real-library program over the stand-in (LD_PRELOAD unless `env` gives it) until
// stop_ms on the real clock, with a `cat` first on PATH that prints `cpuinfo`, captures and the
// log on.
inline RealRun run_real(int stop_ms, const std::string& cpuinfo,
                        std::map<std::string, std::string> env = {}) {
    const std::string dir = test::make_temp_dir("kernel");
    env["PATH"] = path_with_cpuinfo(dir, cpuinfo);
    env.emplace("LD_PRELOAD", kStandin);
    env["HAT_CAPTURE"] = dir + "/frames";
    env["HAT_KERNEL_LOG"] = dir + "/log";
    env["HAT_STOP_AT"] = std::to_string(stop_ms);
    RealRun run;
    run.result = test::run(kRealDemo, env, test::kBuildDir, stop_ms / 1000 + 60);
    run.frames = test::read_frames(dir + "/frames");
    std::istringstream log(test::read_file(dir + "/log"));
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line[0] != '#') {
            run.log.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return run;
}

// The log lines of one event, without the event's name.
inline std::vector<std::string> events(const RealRun& run, const std::string& event) {
    std::vector<std::string> out;
    for (const std::string& line : run.log) {
        if (line.compare(0, event.size() + 1, event + " ") == 0) {
            out.push_back(line.substr(event.size() + 1));
        }
    }
    return out;
}

// Standard error without the stand-in's and the virtual HAT's own lines.
inline std::string program_stderr(const std::string& err) {
    std::istringstream in(err);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("kernel-standin: ", 0) != 0 && line.rfind("virtual-hat: ", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace kernel
