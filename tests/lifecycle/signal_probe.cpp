// A program for the run's life on each path: it says which stopping signals it was started with
// ignored and which signals blocked, opens the board's GPIO chip (through the virtual HAT's lgpio
// in-process, or /dev/gpiochip0 for the kernel-device stand-in and hat-run), writes that it is
// ready (to the file PROBE_READY names), then writes a line on standard output every 10 ms for
// at most 30 s. A failed write is said once on standard error ("probe: write: Broken pipe").
//
//   start ignored=HUP,PIPE blocked=USR1      ("-" for none)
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

int main() {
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
        close(open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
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
