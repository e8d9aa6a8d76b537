// Running the demo binaries from tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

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

// A fresh empty directory below the system's temporary directory, removed when the test process
// ends (kept when the environment has KEEP_TEST_FILES).
std::string make_temp_dir(const std::string& tag);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace test
