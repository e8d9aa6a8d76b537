// A run's life: the stopping signals, the end by a signal, the summary line, hat-run's signals.
#include "virtual_hat/core/lifecycle.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/signalfd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vhat::lifecycle {

namespace {

volatile sig_atomic_t g_pending = 0;  // the signal noted, 0 when none; the handler's only
volatile sig_atomic_t g_ending = 0;   // set once the run has begun to end
void (*g_wake)() = nullptr;

extern "C" void note_signal(int signal) {
    if (g_ending != 0) {
        return;  // the outputs are being completed; the run ends by the first signal
    }
    if (g_pending != 0) {
        if (signal == SIGPIPE || g_pending == SIGPIPE) {
            return;  // every write to the closed pipe sends one: not somebody insisting
        }
        // A second signal while the first is not yet acted on (a program that makes no more
        // calls, a stand-in kept from running): the hard way.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        raise(signal);
        return;
    }
    g_pending = signal;
    if (g_wake != nullptr) {
        g_wake();
    }
}

}  // namespace

bool catch_stop_signals(void (*wake)()) {
    g_wake = wake;
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the program's own reads and writes carry on; sleeps return
    bool caught = false;
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == note_signal) {
            caught = caught || before.sa_handler == note_signal;
            continue;
        }
        // Ignored (nohup, a shell's background job, a caller that ignores SIGPIPE) or the
        // program's own handler: left as it is.
        if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) {
            continue;
        }
        caught = sigaction(signal, &action, nullptr) == 0 || caught;
    }
    return caught;
}

int pending_signal() {
    return g_pending;
}

void begin_ending() {
    g_ending = 1;
}

bool ending() {
    return g_ending != 0;
}

void die_by(int signal) {
    std::fflush(stdout);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void fail_writes_past_file_size_limit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

std::string summary_line(std::string_view how, uint64_t time_us, int frames,
                         const std::string& capture_dir) {
    std::string where = "no captures";
    if (!capture_dir.empty()) {
        std::error_code code;
        const std::filesystem::path dir = std::filesystem::absolute(capture_dir, code);
        where = "frames in " + (code ? capture_dir : dir.lexically_normal().string());
    }
    char when[64];
    std::snprintf(when, sizeof when, " at %llu.%03llu s on the HAT clock: %d frames, ",
                  static_cast<unsigned long long>(time_us / 1000000),
                  static_cast<unsigned long long>(time_us / 1000 % 1000), frames);
    return std::string(how) + when + where;
}

std::string stopped_how(int signal) {
    return signal != 0 ? std::string(signal_name(signal)) + ": stopped" : "stopped";
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        default:
#ifdef __GLIBC__
            return sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "a signal";
#else
            return "a signal";  // the browser build's C library has no short names
#endif
    }
}

StartSignals at_start() {
    StartSignals start;
    sigemptyset(&start.mask);
    pthread_sigmask(SIG_SETMASK, nullptr, &start.mask);
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        start.ignored[signal] = sigaction(signal, nullptr, &before) == 0 &&
                                (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
    }
    return start;
}

#ifndef __EMSCRIPTEN__
int stop_signal_descriptor(const StartSignals& start) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (const int signal : kStopSignals) {
        if (signal != SIGPIPE && !start.ignored[signal]) {
            sigaddset(&set, signal);
        }
    }
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return -1;
    }
    // hat-run's own writes to a closed pipe or socket fail with EPIPE instead of ending it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool next_signal(int descriptor, Arrived& arrived) {
    signalfd_siginfo info{};
    if (read(descriptor, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return false;
    }
    arrived.signal = static_cast<int>(info.ssi_signo);
    arrived.from_kernel = info.ssi_code == SI_KERNEL;
    return true;
}

void ignore_stop_signals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : kStopSignals) {
        sigaction(signal, &ignore, nullptr);
    }
    sigaction(SIGQUIT, &ignore, nullptr);
}

void restore_for_program(const StartSignals& start) {
    // Async-signal-safe calls only: this runs between fork and exec.
    for (const int signal : kStopSignals) {
        struct sigaction action {};
        action.sa_handler = start.ignored[signal] ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
}
#endif

}  // namespace vhat::lifecycle
