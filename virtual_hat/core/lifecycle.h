// A run's life, the same on every path that runs a board: the shims' run in the program
// (core/run.cpp), the kernel-device stand-in in the program (kernel/standin.cpp) and hat-run's
// board (kernel/hat_run.cpp). The signals that stop a run and how they are caught, the stop
// time, the end by a signal, the summary line, and the signals and mask a program started by
// hat-run gets: those it would have had without the virtual HAT.
//
// The stopping signals are SIGINT (Ctrl-C), SIGTERM (a service manager), SIGHUP (the terminal
// gone) and SIGPIPE (standard output's reader gone). One that is not at its default disposition
// when the run starts to catch it is left alone: ignored (nohup, a shell's background job, a
// caller that ignores SIGPIPE) it stays ignored, and a program's own handler stays its own.
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vhat::lifecycle {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The environment variable that gives the programs hat-run starts the path of its board's socket.
inline constexpr const char* kHatRunServer = "VIRTUAL_HAT_SERVER";
// Exported by the kernel-device stand-in: found in a process, the stand-in is loaded into it.
inline constexpr const char* kStandinMarker = "vhat_kernel_standin_loaded";

// Catches each stopping signal at its default disposition: the handler only notes it
// (pending_signal()) and calls `wake` (async-signal-safe, may be null); the run acts on it at
// its next look. SA_RESTART: the program's own reads and writes carry on. A second signal
// before the first is acted on ends the process by it at once (a program that makes no more
// calls), but for SIGPIPE, which every write to the closed pipe sends again. Once the run has
// begun to end (begin_ending) further signals are ignored, so that an impatient second Ctrl-C
// cannot cut a recording short. Returns whether any is caught.
bool catch_stop_signals(void (*wake)() = nullptr);
// The stopping signal noted and not yet acted on, 0 when none.
int pending_signal();
// The run has begun to end: later stopping signals change nothing.
void begin_ending();
bool ending();

// Ends the process as `signal` would have without the virtual HAT: standard output flushed,
// the default disposition restored, the signal unblocked for the calling thread and raised
// (status 128 + N should the process still live).
[[noreturn]] void die_by(int signal);

// A file-size limit (ulimit -f) as a failed write (EFBIG), which the run reports as it reports
// any, instead of death by SIGXFSZ: for the shims' run, whose outputs share the program's
// process and limits.
void fail_writes_past_file_size_limit();

// Whether the stop time (if any) is reached at `time_us`.
inline bool stop_due(const std::optional<uint64_t>& stop_at_us, uint64_t time_us) {
    return stop_at_us && time_us >= *stop_at_us;
}

// The run's summary line, without its prefix: "[SIGNAL: ]stopped at 7.412 s on the HAT clock:
// 9 frames, frames in /abs/dir" (`how` in place of "[SIGNAL: ]stopped" when not empty; "no
// captures" without a capture directory).
std::string summary_line(std::string_view how, uint64_t time_us, int frames,
                         const std::string& capture_dir);
std::string stopped_how(int signal);  // "stopped" or "SIGTERM: stopped"
// "SIGINT", "SIGTERM", "SIGHUP" and "SIGPIPE"; any other signal by the C library's short name
// ("KILL"), or "a signal" where it has none.
const char* signal_name(int signal);

// ---- hat-run: its own signals through a descriptor, its program's as they came to hat-run

// The signals and mask the process started with, as read by at_start() before it changes any.
struct StartSignals {
    sigset_t mask;
    bool ignored[NSIG] = {};
};
StartSignals at_start();
// A descriptor (signalfd) that reads SIGCHLD and the stopping signals hat-run acts on, which are
// blocked from here on: those not ignored at the start, SIGPIPE aside (hat-run's own writes to a
// closed pipe fail with EPIPE; the program's own SIGPIPE kills the program, as without hat-run).
// -1 on failure.
int stop_signal_descriptor(const StartSignals& start);
// The next signal the descriptor has read, if any: its number, and whether the kernel sent it
// (a terminal's Ctrl-C, which reaches the program too) rather than somebody's kill().
struct Arrived {
    int signal = 0;
    bool from_kernel = false;
};
bool next_signal(int descriptor, Arrived& arrived);
// Ignores the stopping signals and SIGQUIT, for good: hat-run's guard, which must outlive it.
void ignore_stop_signals();
// In hat-run's child before it runs the program: the mask and the stopping signals' dispositions
// as hat-run started with them (a SIGPIPE hat-run ignores for itself is the default again).
void restore_for_program(const StartSignals& start);

}  // namespace vhat::lifecycle
