// Stopping the real binaries as a user does: Ctrl-C (SIGINT), SIGTERM and SIGHUP at moments drawn
// from a fixed seed, and HAT_STOP_AT. Whatever the moment, every output is complete: frames.tsv
// lists every PNG, every PNG decodes, the trace ends with its `stop` line, and the process ends
// by that same signal after one summary line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/captures.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;

// The trace without the busy key loop's reads, which on the real clock come by the million.
constexpr const char* kTraceEvents = "spi_write,spi_rw,frame,key,sleep,delay,lcd_warn";

struct StopCase {
    bool wiringpi;
    int signal;
    int after_ms;
};

const char* signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// A handful of moments from the start through the scenes into the key test, for each program and
// signal, always the same ones.
std::vector<StopCase> stop_cases() {
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> moment(100, 7500);
    std::vector<StopCase> cases;
    for (bool wiringpi : {false, true}) {
        for (int signal : {SIGINT, SIGTERM}) {
            for (int i = 0; i < 3; ++i) {
                cases.push_back({wiringpi, signal, moment(random)});
            }
        }
    }
    cases.push_back({false, SIGHUP, moment(random)});
    cases.push_back({true, SIGHUP, moment(random)});
    return cases;
}

// What a run left: its frames, the files in its capture directory, its trace's lines.
struct Outputs {
    std::vector<test::Frame> frames;
    std::set<std::string> pictures;  // frame-*.png files on disk
    std::vector<std::string> trace;
    std::string trace_text;
};

Outputs read_outputs(const std::string& shots, const std::string& trace) {
    Outputs o;
    o.frames = test::read_frames(shots);  // fails the test for a picture that does not decode
    for (const fs::directory_entry& e : fs::directory_iterator(shots)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("frame-", 0) == 0) {
            o.pictures.insert(name);
        }
    }
    o.trace_text = test::read_file(trace);
    std::istringstream lines(o.trace_text);
    for (std::string line; std::getline(lines, line);) {
        o.trace.push_back(line);
    }
    return o;
}

// Every PNG is listed once, in order, and decodes; the trace is whole and has a `frame` line per
// captured frame.
void expect_complete(const Outputs& o) {
    std::set<std::string> listed;
    for (std::size_t i = 0; i < o.frames.size(); ++i) {
        EXPECT_EQ(o.frames[i].number, static_cast<int>(i) + 1);
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04d.png", o.frames[i].number);
        listed.insert(name);
        EXPECT_EQ(o.frames[i].image.width, 128) << name;
    }
    EXPECT_EQ(o.pictures, listed);
    ASSERT_FALSE(o.trace.empty());
    EXPECT_EQ(o.trace.front(), "# virtual-hat trace 1");
    EXPECT_EQ(o.trace_text.back(), '\n');
    EXPECT_THAT(o.trace.back(), MatchesRegex("[0-9]+ stop"));
    std::size_t frame_lines = 0;
    for (const std::string& line : o.trace) {
        frame_lines += line.find(" frame ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(frame_lines, o.frames.size());
}

uint64_t stop_time_us(const Outputs& o) {
    return std::stoull(o.trace.back());
}

class StoppedBySignal : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedBySignal, CompletesEveryOutputAndDiesByTheSignal) {
    const StopCase& c = GetParam();
    const std::string dir = test::make_temp_dir("stop");
    const std::string shots = dir + "/shots";
    const std::string trace = dir + "/run.trace";
    const test::RunResult r =
        test::run_and_signal(c.wiringpi ? test::kDemoWiringpi : test::kDemoLgpio,
                             {{"HAT_CAPTURE", shots},
                              {"HAT_TRACE", trace},
                              {"HAT_TRACE_EVENTS", kTraceEvents},
                              {"HAT_KEYS", "6200:K1~400 6900:UP~200"}},
                             test::kBuildDir, c.after_ms, c.signal);

    EXPECT_EQ(r.signal, c.signal) << r.err;
    const Outputs o = read_outputs(shots, trace);
    expect_complete(o);
    EXPECT_THAT(r.err,
                HasSubstr(std::string("virtual-hat: ") + signal_name(c.signal) + ": stopped at "));
    EXPECT_THAT(r.err, HasSubstr(": " + std::to_string(o.frames.size()) + " frames, frames in " +
                                 shots + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Moments, StoppedBySignal, testing::ValuesIn(stop_cases()),
                         test::Named([](const StopCase& c) {
                             return std::string(c.wiringpi ? "wiringpi " : "lgpio ") +
                                    signal_name(c.signal) + " at " + std::to_string(c.after_ms) +
                                    " ms";
                         }));

// The demo sleeps three seconds after its first scene; Ctrl-C a second into that sleep ends it at
// once instead of after it. The moment is counted from the first scene's frame, however long a
// busy machine takes to start the program and draw it.
TEST(Stopping, ASignalDuringASleepEndsTheSleep) {
    const std::string dir = test::make_temp_dir("stop-sleep");
    const std::string shots = dir + "/shots";
    const std::string trace = dir + "/run.trace";
    const test::RunResult r = test::run_and_signal_when(
        test::kDemoLgpio,
        {{"HAT_CAPTURE", shots}, {"HAT_TRACE", trace}, {"HAT_TRACE_EVENTS", "sleep,frame"}},
        test::kBuildDir,
        [&] { return test::read_file(shots + "/frames.tsv").find("\n1\t") != std::string::npos; },
        1000, SIGINT, "frames.tsv to list the first frame while the run goes on");
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    const Outputs o = read_outputs(shots, trace);
    ASSERT_FALSE(o.trace.empty());
    ASSERT_THAT(o.trace.back(), MatchesRegex("[0-9]+ stop"));
    uint64_t long_sleep_at = 0;
    for (const std::string& line : o.trace) {
        if (line.find(" sleep 3000000") != std::string::npos) {
            long_sleep_at = std::stoull(line);
        }
    }
    ASSERT_NE(long_sleep_at, 0u) << "the signal came before the first scene's sleep:\n"
                                 << o.trace_text;
    EXPECT_LT(stop_time_us(o), long_sleep_at + 3000000);
    EXPECT_EQ(r.out.find("Key Task"), std::string::npos);  // the demo went no further
}

TEST(Stopping, TheStopTimeEndsWithStatus0AndTheSummary) {
    const std::string dir = test::make_temp_dir("stop-at");
    const std::string shots = dir + "/shots";
    const std::string trace = dir + "/run.trace";
    const test::RunResult r = test::run_virtual(
        test::kDemoWiringpi, 7000,
        {{"HAT_CAPTURE", shots}, {"HAT_TRACE", trace}, {"HAT_TRACE_EVENTS", "frame"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const Outputs o = read_outputs(shots, trace);
    expect_complete(o);
    EXPECT_EQ(o.trace.back(), "7000000 stop");
    EXPECT_THAT(r.err,
                HasSubstr("virtual-hat: stopped at 7.000 s on the HAT clock: " +
                          std::to_string(o.frames.size()) + " frames, frames in " + shots + "\n"));
}

// Key taps every 100 ms from 6 s: each prints a line, `n` of them more than a pipe's buffer.
std::string taps(int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) {
        keys += std::to_string(6000 + 100 * i) + ":K1~40 ";
    }
    return keys;
}

// `hat_demo_lgpio | head -c 10`: the reader goes, the next write to the pipe raises SIGPIPE,
// and the run ends as on the other stopping signals: outputs complete, the summary, death by
// SIGPIPE.
TEST(Stopping, AClosedPipeOnStandardOutputEndsTheRunLikeASignal) {
    const std::string dir = test::make_temp_dir("stop-pipe");
    const std::string shots = dir + "/shots";
    const std::string trace = dir + "/run.trace";
    const test::RunResult r = test::run(
        "/bin/bash",
        {{"PROGRAM", test::kDemoLgpio},
         {"HAT_CLOCK", "virtual"},
         {"HAT_STOP_AT", "90000"},
         {"HAT_KEYS", taps(800)},
         {"HAT_CAPTURE", shots},
         {"HAT_TRACE", trace},
         {"HAT_TRACE_EVENTS", "frame,key"}},
        dir, 120, {"-c", "\"$PROGRAM\" | head -c 10 >/dev/null; echo \"status ${PIPESTATUS[0]}\""});
    EXPECT_EQ(r.out, "status " + std::to_string(128 + SIGPIPE) + "\n") << r.err;
    EXPECT_THAT(r.err, HasSubstr("virtual-hat: SIGPIPE: stopped at "));
    const Outputs o = read_outputs(shots, trace);
    expect_complete(o);
}

// A file-size limit (ulimit -f) is a failed write: status 3 and the line, not death by SIGXFSZ.
TEST(Stopping, AFileSizeLimitIsAFailedWrite) {
    const std::string dir = test::make_temp_dir("stop-fsize");
    const test::RunResult r = test::run("/bin/sh",
                                        {{"PROGRAM", test::kDemoLgpio},
                                         {"HAT_CLOCK", "virtual"},
                                         {"HAT_STOP_AT", "8000"},
                                         {"HAT_TRACE", dir + "/run.trace"}},
                                        dir, 120, {"-c", "ulimit -f 64 && exec \"$PROGRAM\""});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("virtual-hat: HAT_TRACE: cannot write " + dir +
                                 "/run.trace: File too large\n"));
}

// A stopping signal ignored when the program started stays ignored: `nohup` (SIGHUP) and a
// script's background job (SIGINT) run on to the stop time.
TEST(Stopping, ASignalIgnoredAtTheStartStaysIgnored) {
    const std::string dir = test::make_temp_dir("stop-ignored");
    for (const int signal : {SIGHUP, SIGINT}) {
        const std::string script = dir + "/ignoring.sh";
        test::write_file(script, std::string("#!/bin/sh\ntrap '' ") +
                                     (signal == SIGHUP ? "HUP" : "INT") + "\nexec " +
                                     test::kDemoLgpio + "\n");
        fs::permissions(script, fs::perms::owner_all);
        const test::RunResult r =
            test::run_and_signal(script, {{"HAT_STOP_AT", "2500"}}, dir, 1000, signal);
        EXPECT_EQ(r.signal, 0) << signal_name(signal);
        EXPECT_EQ(r.exit_status, 0) << signal_name(signal) << r.err;
        EXPECT_THAT(r.err, HasSubstr("virtual-hat: stopped at 2.500 s")) << signal_name(signal);
    }
}

}  // namespace
