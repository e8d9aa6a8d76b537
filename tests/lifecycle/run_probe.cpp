// A program for the run's life on each path. With no arguments it says which stopping signals it
// was started with ignored and which signals blocked, opens the board's GPIO chip (through the
// virtual HAT's lgpio in-process, or /dev/gpiochip0 for the kernel-device stand-in and hat-run),
// writes its process id to the file PROBE_READY names, then writes a line on standard output
// every 10 ms for at most 30 s. A failed write is said once on standard error ("probe: write:
// Broken pipe").
//
//   start ignored=HUP,PIPE blocked=USR1      ("-" for none)
//
// On the virtual HAT, `claim LINE MS` claims header line LINE as an output at 1 through lgpio,
// prints the claim's result and the line as lgpio reports it (its holder, its flags), and holds
// it MS milliseconds:
//
//   claim 17: No error user=lg flags=0x203
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef PROBE_ON_VIRTUAL_HAT
#include <lgpio.h>
#endif

namespace {

struct Named {
    int signal;
    const char* name;
};
constexpr Named kStopping[] = {
    {SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGPIPE, "PIPE"}};
constexpr Named kBlockable[] = {{SIGINT, "INT"},   {SIGTERM, "TERM"}, {SIGHUP, "HUP"},
                                {SIGPIPE, "PIPE"}, {SIGUSR1, "USR1"}, {SIGCHLD, "CHLD"}};

std::string join(const std::string& list) {
    return list.empty() ? "-" : list.substr(1);
}

void pause_10ms() {
#ifdef PROBE_ON_VIRTUAL_HAT
    lguSleep(0.01);
#else
    usleep(10000);
#endif
}

}  // namespace

#ifdef PROBE_ON_VIRTUAL_HAT
int claim(int line, int hold_ms) {
    const int chip = lgGpiochipOpen(0);
    const int result = lgGpioClaimOutput(chip, 0, line, 1);
    lgLineInfo_t info{};
    lgGpioGetLineInfo(chip, line, &info);
    std::printf("claim %d: %s user=%s flags=0x%x\n", line, lguErrorText(result), info.user,
                info.lFlags);
    std::fflush(stdout);
    lguSleep(hold_ms / 1000.0);
    return 0;
}
#endif

int main(int argc, char** argv) {
#ifdef PROBE_ON_VIRTUAL_HAT
    if (argc == 4 && std::string(argv[1]) == "claim") {
        return claim(std::atoi(argv[2]), std::atoi(argv[3]));
    }
#endif
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s%s\n", argv[0],
#ifdef PROBE_ON_VIRTUAL_HAT
                     " [claim LINE MS]"
#else
                     ""
#endif
        );
        return 2;
    }
    std::string ignored, blocked;
    for (const Named& n : kStopping) {
        struct sigaction now {};
        sigaction(n.signal, nullptr, &now);
        if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) {
            ignored += std::string(",") + n.name;
        }
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (const Named& n : kBlockable) {
        if (sigismember(&mask, n.signal) == 1) {
            blocked += std::string(",") + n.name;
        }
    }
    std::fprintf(stderr, "start ignored=%s blocked=%s\n", join(ignored).c_str(),
                 join(blocked).c_str());

#ifdef PROBE_ON_VIRTUAL_HAT
    if (lgGpiochipOpen(0) < 0) {
        std::fprintf(stderr, "probe: cannot open gpiochip0\n");
        return 1;
    }
#else
    if (open("/dev/gpiochip0", O_RDWR | O_CLOEXEC) < 0) {
        std::fprintf(stderr, "probe: /dev/gpiochip0: %s\n", std::strerror(errno));
        return 1;
    }
#endif
    if (const char* ready = std::getenv("PROBE_READY"); ready != nullptr) {
        const std::string pid = std::to_string(getpid()) + "\n";
        const std::string part = std::string(ready) + ".part";
        const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) ||
            close(fd) != 0 || rename(part.c_str(), ready) != 0) {
            std::fprintf(stderr, "probe: %s: %s\n", ready, std::strerror(errno));
            return 1;
        }
    }
    bool said = false;
    for (int i = 0; i < 3000; ++i) {
        if (write(STDOUT_FILENO, "tick\n", 5) < 0 && !said) {
            std::fprintf(stderr, "probe: write: %s\n", std::strerror(errno));
            said = true;
        }
        pause_10ms();
    }
    return 0;
}
