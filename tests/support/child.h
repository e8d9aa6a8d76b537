// A program the test starts and keeps beside it (an X server, a demo with a window, a tool), and
// finding a program on PATH.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test {

// The full path of `name` found on PATH (or /usr/bin:/bin), if there is one.
std::optional<std::string> find_program(const std::string& name);

// A child process running argv[0] (a path) with `env` added to this environment, in `cwd`,
// standard output and error to the files `out` and `err`, standard input from /dev/null;
// `keep_fd` stays open in it as descriptor 3. It is asked to end (SIGTERM) should the test itself
// die (a timeout's kill), so no X server outlives it. When this goes, a child still running is
// asked to end first (Xvfb then removes its socket and lock file), and killed if it will not
// within 10 s.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& cwd, const std::string& out, const std::string& err, int keep_fd = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The wait status once it has ended within `timeout`, else nothing.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace test
