// The stopping signals on each path a program runs on the virtual HAT: in-process (linked with
// the virtual HAT), under the kernel-device stand-in alone, and under hat-run. One table of the
// disposition the program's caller leaves, the signal, and what becomes of the run: a signal at
// its default stops the run, which dies by it after its summary; an ignored one stays ignored
// (nohup, a caller that ignores SIGPIPE), and the run goes on to its stop time. The program
// starts with the dispositions and the mask it would have without the virtual HAT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "lifecycle_paths.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

using testing::HasSubstr;

// In-process, the stand-in alone, hat-run with a program on the devices, and hat-run with a
// program linked with the virtual HAT (which joins hat-run's board).
enum class Path { kInProcess, kStandin, kHatRun, kHatRunJoined };

const char* path_name(Path p) {
    switch (p) {
        case Path::kInProcess:
            return "in-process";
        case Path::kStandin:
            return "stand-in";
        case Path::kHatRun:
            return "hat-run";
        case Path::kHatRunJoined:
            return "hat-run joined";
    }
    return "";
}

struct SignalCase {
    Path path;
    const char* ignored;  // the signal the caller ignores ("HUP", "PIPE"), or "" for none
    int signal;           // SIGPIPE: standard output's reader goes; any other: sent by kill
    // What the run ends with: death by this signal after the summary, or 0 for status 0 at the
    // stop time.
    int dies_by;
    const char* says;  // a line (part) on standard error
};

constexpr int kStopMs = 3000;

std::string shell_quote(const std::string& s) {
    return "'" + s + "'";
}

// The command line of the program on the path, stopping at `stop_ms`.
// The in-process run's trace, or the board's log on the kernel path: whole when it ends with
// its `stop` line.
std::string command(Path p, int stop_ms, const std::string& log) {
    const std::string env = "env HAT_STOP_AT=" + std::to_string(stop_ms) + " " +
                            (p == Path::kInProcess ? "HAT_TRACE=" : "HAT_KERNEL_LOG=") +
                            shell_quote(log) + " ";
    switch (p) {
        case Path::kInProcess:
            return env + shell_quote(HAT_RUN_PROBE_VIRTUAL);
        case Path::kStandin:
            return env + "LD_PRELOAD=" + shell_quote(HAT_KERNEL_STANDIN) + " " +
                   shell_quote(HAT_RUN_PROBE);
        case Path::kHatRun:
            return env + shell_quote(HAT_RUN) + " -- " + shell_quote(HAT_RUN_PROBE);
        case Path::kHatRunJoined:
            return env + shell_quote(HAT_RUN) + " -- " + shell_quote(HAT_RUN_PROBE_VIRTUAL);
    }
    return "";
}

std::string case_name(const SignalCase& c) {
    return std::string(path_name(c.path)) + ", " +
           (*c.ignored != 0 ? std::string("SIG") + c.ignored + " ignored" : "defaults") + ", " +
           (c.signal == SIGPIPE ? "reader of standard output gone"
                                : std::string(strsignal(c.signal)) + " sent") +
           ": " +
           (c.dies_by != 0 ? std::string("dies by ") + sigabbrev_np(c.dies_by)
                           : std::string("runs to its stop time"));
}

class StopSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(StopSignals, EndTheRunAsTheyWouldWithoutTheVirtualHat) {
    const SignalCase& c = GetParam();
    const std::string dir = test::make_temp_dir("signals");
    const std::string ready = dir + "/ready";
    std::string script = "#!/bin/bash\n";
    if (*c.ignored != 0) {
        script += std::string("trap '' ") + c.ignored + "\n";
    }
    const std::string log = dir + "/log";
    const std::string run = command(c.path, kStopMs, log);
    test::RunResult r;
    if (c.signal == SIGPIPE) {
        script += run + " | head -c 5 >/dev/null\necho \"status ${PIPESTATUS[0]}\"\n";
    } else {
        script += "exec " + run + "\n";
    }
    test::write_file(dir + "/run.sh", script);
    chmod((dir + "/run.sh").c_str(), 0755);
    if (c.signal == SIGPIPE) {
        r = test::run(dir + "/run.sh", {{"PROBE_READY", ready}}, dir, 60);
        const int status = c.dies_by != 0 ? 128 + c.dies_by : 0;
        EXPECT_EQ(r.out, "status " + std::to_string(status) + "\n") << r.err;
    } else {
        r = test::run_and_signal_when(
            dir + "/run.sh", {{"PROBE_READY", ready}}, dir,
            [&] { return std::filesystem::exists(ready); }, 300, c.signal,
            "the program to open its chip", 20, 60);
        EXPECT_EQ(r.signal, c.dies_by) << r.err;
        if (c.dies_by == 0) {
            EXPECT_EQ(r.exit_status, 0) << r.err;
        }
    }
    EXPECT_THAT(r.err, HasSubstr(std::string("start ignored=") +
                                 (*c.ignored != 0 ? c.ignored : "-") + " blocked=-\n"));
    EXPECT_THAT(r.err, HasSubstr(c.says));
    // Every output complete however the run ended.
    const std::string text = test::read_file(log);
    const std::size_t last = text.rfind('\n', text.size() - 2);
    EXPECT_THAT(text.substr(last + 1), testing::MatchesRegex("[0-9]+ stop\n")) << text;
}

constexpr const char* kRunsOn = "stopped at 3.000 s on the HAT clock";

INSTANTIATE_TEST_SUITE_P(
    Table, StopSignals,
    testing::Values(
        // Ctrl-C, a service manager's stop, a closed terminal: the run stops and dies by it.
        SignalCase{Path::kInProcess, "", SIGINT, SIGINT, "virtual-hat: SIGINT: stopped at "},
        SignalCase{Path::kStandin, "", SIGTERM, SIGTERM, "start"},
        SignalCase{Path::kHatRun, "", SIGTERM, SIGTERM, "hat-run: SIGTERM: stopped at "},
        SignalCase{Path::kInProcess, "", SIGHUP, SIGHUP, "virtual-hat: SIGHUP: stopped at "},
        SignalCase{Path::kStandin, "", SIGHUP, SIGHUP, "start"},
        SignalCase{Path::kHatRun, "", SIGHUP, SIGHUP, "hat-run: SIGHUP: stopped at "},
        SignalCase{Path::kHatRunJoined, "", SIGTERM, SIGTERM, "hat-run: SIGTERM: stopped at "},
        // nohup: SIGHUP stays ignored, the run goes on.
        SignalCase{Path::kInProcess, "HUP", SIGHUP, 0, kRunsOn},
        SignalCase{Path::kStandin, "HUP", SIGHUP, 0, "start"},
        SignalCase{Path::kHatRun, "HUP", SIGHUP, 0, kRunsOn},
        SignalCase{Path::kHatRunJoined, "HUP", SIGHUP, 0, kRunsOn},
        // `program | head`: the reader goes, the program dies by SIGPIPE, the pipeline ends.
        SignalCase{Path::kInProcess, "", SIGPIPE, SIGPIPE, "virtual-hat: SIGPIPE: stopped at "},
        SignalCase{Path::kStandin, "", SIGPIPE, SIGPIPE, "start"},
        SignalCase{Path::kHatRun, "", SIGPIPE, SIGPIPE, "run_probe was killed by SIGPIPE at "},
        SignalCase{Path::kHatRunJoined, "", SIGPIPE, SIGPIPE,
                   "run_probe_on_virtual_hat was killed by SIGPIPE at "},
        // A caller that ignores SIGPIPE: the program's writes fail with EPIPE and it goes on.
        SignalCase{Path::kInProcess, "PIPE", SIGPIPE, 0, "probe: write: Broken pipe\n"},
        SignalCase{Path::kStandin, "PIPE", SIGPIPE, 0, "probe: write: Broken pipe\n"},
        SignalCase{Path::kHatRun, "PIPE", SIGPIPE, 0, "probe: write: Broken pipe\n"},
        SignalCase{Path::kHatRunJoined, "PIPE", SIGPIPE, 0, "probe: write: Broken pipe\n"}),
    test::Named(case_name));

// A signal the caller blocks is still blocked when the program starts, on every path (hat-run
// used to clear the mask).
TEST(StartSignals, TheProgramStartsWithItsCallersMask) {
    for (const Path p : {Path::kInProcess, Path::kStandin, Path::kHatRun, Path::kHatRunJoined}) {
        const std::string dir = test::make_temp_dir("signal-mask");
        const std::string block =
            "import os, signal, sys\n"
            "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"  // Python's own ignores it
            "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])\n"
            "os.execv('/bin/sh', ['sh', '-c', sys.argv[1]])\n";
        const test::RunResult r =
            test::run("/usr/bin/python3", {}, dir, 60,
                      {"-c", block, "exec " + command(p, 200, dir + "/log") + " >/dev/null"});
        EXPECT_THAT(r.err, HasSubstr("start ignored=- blocked=USR1\n")) << path_name(p);
    }
}

}  // namespace
