// Running a stand-in probe: a program that makes the calls its arguments name and prints one
// line for each, the argument, " = " and the result ("open:0 = 0"), with the kernel-device
// stand-in preloaded. The stand-in's suites give each case as the lines it expects.
#pragma once

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace test {

struct ProbeCase {
    const char* name;
    std::map<std::string, std::string> env;
    // Each call and what the probe prints for it ("open:0 = 0", "out:0:8:0 = -79 errno EBUSY").
    std::vector<std::string> expected;
};

inline void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

struct ProbeRun {
    RunResult result;
    std::vector<std::string> lines;  // its standard output, line by line
};

// Runs `probe` with `preload` as LD_PRELOAD and the environment of `c`, asked for the calls its
// expected lines name (each line's text before " = ").
inline ProbeRun run_probe(const std::string& probe, const std::string& preload,
                          const ProbeCase& c) {
    std::vector<std::string> args;
    for (const std::string& line : c.expected) {
        args.push_back(line.substr(0, line.find(" = ")));
    }
    std::map<std::string, std::string> env = c.env;
    env["LD_PRELOAD"] = preload;
    ProbeRun run{test::run(probe, env, "/", 30, args), {}};
    std::istringstream out(run.result.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
    }
    return run;
}

}  // namespace test
