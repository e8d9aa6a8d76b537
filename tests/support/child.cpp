/*
 * Starts a program as a child process with its output in files, waits for it with a time limit,
 * and ends it when the Child object goes. The constructor forks and executes, wait() polls and
 * remembers the exit status, and the destructor relies on that status to know whether anything is
 * left to stop.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace test {

using namespace std::chrono_literals;

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) {
            return p.string();
        }
    }
    return std::nullopt;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& cwd, const std::string& out, const std::string& err, int keep_fd) {
    // Taken before the fork, so the child can tell whether its parent is still the same.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl() took effect sends no signal, so the child leaves by
        // itself.
        if (getppid() != parent) {
            _exit(125);
        }
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (keep_fd >= 0) {
            dup2(keep_fd, 3);
        }
        // Comes after the opens, so relative out and err paths start from the parent's directory,
        // while a relative argv[0] starts from cwd.
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        for (const std::string& kv : env) {
            putenv(const_cast<char*>(kv.c_str()));
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // execv() does not search PATH, so argv[0] must be a path, such as find_program() returns.
        execv(args[0], args.data());
        _exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGTERM);
        if (!wait(10s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Kept because a reaped child cannot be waited for again; later calls return it at
            // once.
            status_ = status;
        } else if (std::chrono::steady_clock::now() >= until) {
            break;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return status_;
}

}  // namespace test
