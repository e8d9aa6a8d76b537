/*
 * Starts a program in a child process, collects what it writes on both outputs and reports how it
 * ended, on request sending it one signal along the way. The public functions are thin: each packs
 * its timing into a Signal and hands over to run_program(), which forks, then serves both pipes,
 * the signal and the deadlines from a single poll loop. The loop lasts until both pipes are
 * closed, and only then is the child reaped. A missed deadline is recorded as a test failure
 * without throwing, so the caller still gets the output so far.
 */
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace test {

namespace {

struct Signal {
    int after_ms = -1;  // -1: none
    int number = 0;
    std::function<bool()> ready;  // after_ms counts from when this holds (from the start if empty)
    std::string waiting_for;      // what `ready` waits for, said when it never comes
    int ready_within_s = 0;
};

RunResult run_program(const std::string& program, const std::map<std::string, std::string>& env,
                      const std::string& directory, int timeout_s,
                      const std::vector<std::string>& args, Signal signal) {
    // What the caller gives wins: a name is taken from this process only if `env` lacks it and it
    // is set here.
    std::map<std::string, std::string> full = env;
    // XDG_RUNTIME_DIR: the test's own (private_runtime_dir.cpp).
    for (const char* name : {"PATH", "HOME", "XDG_RUNTIME_DIR"}) {
        if (full.count(name) == 0 && std::getenv(name) != nullptr) {
            full[name] = std::getenv(name);
        }
    }
    // These strings must outlive the child's envp, which only points into them.
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : full) {
        env_strings.push_back(name + "=" + value);
    }

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Taken before the fork, so that the child can compare it with its parent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Killed should the test itself die (a timeout's kill): no program outlives it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl() took effect, no death signal would come; the changed
        // parent pid gives that away.
        if (getppid() != parent) {
            _exit(125);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The caller sees a failure before the program starts as an exit status: 125 for a lost
        // parent, 126 for the directory, 127 for execve().
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& s : env_strings) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only if execve() failed. _exit() skips the exit handlers and the buffered output
        // copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, read() would never report the end of the output and the
    // loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeout_s);
    auto signal_at = start + std::chrono::milliseconds(signal.after_ms);
    // With no signal wanted this is true from the start, so signal_at is never looked at.
    bool signalled = signal.after_ms < 0;
    bool ready = !signal.ready;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    const auto ready_deadline = start + std::chrono::seconds(signal.ready_within_s);
    while (open_fds > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!ready && signal.ready()) {
            ready = true;
            // The delay starts afresh here: with after_ms 50 and the condition first seen at 300
            // ms, the signal goes out at about 350 ms.
            signal_at = now + std::chrono::milliseconds(signal.after_ms);
        }
        // A moment that never comes fails the test at once, saying what it waited for, rather
        // than at the run's timeout.
        if (!ready && !killed && now >= ready_deadline) {
            ADD_FAILURE() << program << ": waited " << signal.ready_within_s << " s for "
                          << signal.waiting_for << ", which never came; the run is killed";
            kill(pid, SIGKILL);
            killed = true;
        }
        if (!signalled && ready && now >= signal_at) {
            kill(pid, signal.number);
            signalled = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0 && !killed) {
            ADD_FAILURE() << program << " did not end within " << timeout_s << " s; it is killed";
            kill(pid, SIGKILL);
            killed = true;
        }
        if (!signalled && !ready) {
            left = std::min(left, std::chrono::milliseconds(10));  // the condition checked again
        } else if (!signalled) {
            // The cast drops fractions, so a millisecond is added: with 2.4 ms to go the wait is 3
            // ms, not 2 ms followed by empty rounds until the time comes.
            left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      signal_at - now + std::chrono::milliseconds(1)));
        }
        // Once killed, the deadline no longer counts and the loop just waits for the pipes to
        // close. A negative timeout would make poll() wait without end, hence the floor of 0.
        if (poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long>(left.count(), 0))) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too, so that output still in the pipe is drained before the end
            // shows.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buffer[65536];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll() skips negative descriptors, so the other pipe can go on alone.
                    fds[i].fd = -1;
                    --open_fds;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

RunResult run(const std::string& program, const std::map<std::string, std::string>& env,
              const std::string& directory, int timeout_s, const std::vector<std::string>& args) {
    return run_program(program, env, directory, timeout_s, args, {-1, 0, {}, "", 0});
}

RunResult run_and_signal(const std::string& program, const std::map<std::string, std::string>& env,
                         const std::string& directory, int after_ms, int signal, int timeout_s) {
    return run_program(program, env, directory, timeout_s, {}, {after_ms, signal, {}, "", 0});
}

RunResult run_and_signal_when(const std::string& program,
                              const std::map<std::string, std::string>& env,
                              const std::string& directory, const std::function<bool()>& ready,
                              int after_ms, int signal, const std::string& waiting_for,
                              int ready_within_s, int timeout_s) {
    return run_program(program, env, directory, timeout_s, {},
                       {after_ms, signal, ready, waiting_for, ready_within_s});
}

RunResult run_virtual(const std::string& program, int stop_ms,
                      std::map<std::string, std::string> env, const std::string& directory) {
    // Both settings replace whatever `env` holds under these names.
    env["HAT_CLOCK"] = "virtual";
    env["HAT_STOP_AT"] = std::to_string(stop_ms);
    // A long run takes a while even on the virtual clock (the key test polls without pause),
    // longer under the sanitizers: a second more for each of its seconds.
    return run(program, env, directory, 120 + stop_ms / 1000);
}

}  // namespace test
