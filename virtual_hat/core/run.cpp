// The run's state, the steps of a library call, and the run's end.
#include "virtual_hat/core/run.h"

#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <dlfcn.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "virtual_hat/core/frontends.h"
#include "virtual_hat/core/lifecycle.h"
#include "virtual_hat/core/outputs.h"

namespace vhat {

namespace {

void wake_run() {
    if (g_run != nullptr) {
        g_run->machine().alarm();  // the next call looks around
    }
}

void flush_at_exit() {
    if (g_run != nullptr) {
        g_run->flush();
        if (!g_run->ending()) {
            g_run->print_warnings();  // a program that ends by itself: its summary here
        }
    }
}

// Constructed before main in every program that links the core: reads the environment.
struct EnvironmentStart {
    EnvironmentStart() { start_from_environment(); }
};
const EnvironmentStart g_environment_start;

}  // namespace

Run::Run() {
    clock_.start(false);
    machine_.set_fail_handler(
        [this](std::string_view setting, const std::string& what) { fail_output(setting, what); });
}

std::string Run::restart(const std::map<std::string, std::string>& values, bool keep_trace) {
    if (generation_ != 0) {
        machine_.clear();  // a machine never started is as clear() leaves it
    }

    Settings settings;
    std::string error = parse_settings(values, settings);
    if (error.empty()) {
        error = check_outputs(settings);
    }
    if (error.empty()) {
        error = machine_.start(settings, keep_trace);
    }
    if (!error.empty()) {
        settings = Settings{};
    }

    settings_ = settings;
    clock_.start(settings.virtual_clock);
    // The trace, once open, only ever closes (or stops at its cap).
    ++generation_;
    quick_generation_ = settings.virtual_clock && !machine_.trace().on() ? generation_ : 0;
    ending_ = false;
    return error.empty() ? "" : "virtual-hat: " + error;
}

// ---------------------------------------------------------------- a call's steps

void Run::act_on_flags(uint64_t now_us) {
    Trace& trace = machine_.trace();
    if (trace.failed()) {
        fail_output("HAT_TRACE", trace.error());
    }
    if (const int signal = lifecycle::pending_signal(); signal != 0) {
        stop(now_us, signal);
    }
    if (machine_.stop_requested()) {
        stop(now_us, 0);
    }
}

void Run::look_around(uint64_t t) {
    if (machine_.has_frontends()) {
        machine_.poll(t);
    }
    act_on_flags(t);
    if (stop_due(t)) {
        stop(*settings_.stop_at_us, 0);
    }
}

void Run::advance(uint64_t cost_us) {
    uint64_t target = clock_.now() + cost_us;
    const bool stopping = stop_due(target);
    if (stopping) {
        target = *settings_.stop_at_us;
    }
    machine_.apply_keys(target);
    clock_.set(target);
    if (stopping) {
        stop(target, 0);
    }
}

void Run::sleep(uint64_t duration_us) {
    if (clock_.is_virtual()) {
        advance(duration_us);
        return;
    }
    uint64_t until = call_time() + duration_us;
    if (settings_.stop_at_us) {
        until = std::min(until, *settings_.stop_at_us);
    }
    // In chunks: the front-ends are polled, key events applied as they fall due, and a signal
    // or a requested stop ends the sleep at once.
    while (!clock_.sleep_toward(until)) {
        const uint64_t t = clock_.now();
        if (machine_.has_frontends()) {
            machine_.poll(t);
        }
        machine_.trace().flush_if_stale();
        act_on_flags(t);
        machine_.apply_keys(t);
    }
    const uint64_t t = std::max(clock_.now(), until);
    act_on_flags(t);
    if (stop_due(t)) {
        stop(*settings_.stop_at_us, 0);
    }
    machine_.apply_keys(t);
}

void Run::transfer(const uint8_t* bytes, std::size_t count, int channel, int baud, int mode) {
    const uint64_t cost = Machine::wire_time_us(count, static_cast<uint64_t>(baud));
    const uint64_t start = call_time();
    // A frame this transfer completes is complete when its last byte has reached the panel (on
    // the real clock transfers take no modelled time), or at the stop time when that cuts it.
    uint64_t done = start;
    if (clock_.is_virtual()) {
        done += cost;
        if (settings_.stop_at_us) {
            done = std::min(done, *settings_.stop_at_us);
        }
    }
    machine_.transfer(
        {bytes, count, channel, start, done, cost, true, mode, static_cast<uint64_t>(baud)});
    charge(cost);
}

void Run::print_warnings() const {
    if (const std::string summary = machine_.warning_summary(); !summary.empty()) {
        std::fprintf(stderr, "virtual-hat: %s\n", summary.c_str());
    }
}

void Run::flush() {
    machine_.trace().flush();
}

// ---------------------------------------------------------------- the end

void Run::complete_or_fail(uint64_t now_us) {
    if (const Machine::Failure failure = machine_.complete_outputs(now_us); failure.failed()) {
        // Each output that failed, once; the others are complete.
        report_failure(failure.setting, failure.what);
        for (const Machine::Failure& other : failure.others) {
            report_failure(other.setting, other.what);
        }
        std::fflush(stdout);
        _exit(3);
    }
}

void Run::report_failure(std::string_view setting, const std::string& what) {
    std::fprintf(stderr, "virtual-hat: %.*s: %s\n", static_cast<int>(setting.size()),
                 setting.data(), what.c_str());
    std::fflush(stderr);
}

void Run::stop(uint64_t time_us, int signal) {
    ending_ = true;
    lifecycle::begin_ending();
    if (clock_.is_virtual()) {
        clock_.set(time_us);
    }
    machine_.apply_keys(time_us);
    complete_or_fail(time_us);

    std::fprintf(stderr, "virtual-hat: %s\n",
                 lifecycle::summary_line(lifecycle::stopped_how(signal), time_us, machine_.frames(),
                                         settings_.capture_dir)
                     .c_str());
    print_warnings();
    std::fflush(stderr);
    if (signal != 0) {
        lifecycle::die_by(signal);
    }
    std::exit(0);
}

void Run::end_process(int status, const std::string& message) {
    ending_ = true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    complete_or_fail(clock_.now());
    std::fflush(stderr);
    std::exit(status);
}

void Run::fail_output(std::string_view setting, const std::string& what) {
    report_failure(setting, what);
    if (!ending_) {
        // Complete what still can be; any other output that fails then is reported too.
        ending_ = true;
        lifecycle::begin_ending();
        const Machine::Failure more = machine_.complete_outputs(clock_.now(), setting);
        if (more.failed()) {
            report_failure(more.setting, more.what);
            for (const Machine::Failure& other : more.others) {
                report_failure(other.setting, other.what);
            }
        }
    }
    std::fflush(stdout);
    _exit(3);
}

void Run::catch_signals() {
    lifecycle::catch_stop_signals(wake_run);
    // A write past a file-size limit then ends the run with status 3 and the line.
    lifecycle::fail_writes_past_file_size_limit();
}

Run* g_run = nullptr;

Run& make_run() {
    if (g_run == nullptr) {
        g_run = new Run();  // lives for the whole process; flushed at exit
        std::atexit(flush_at_exit);
    }
    return *g_run;
}

bool find_hat_run_board() {
#ifdef __EMSCRIPTEN__
    return false;
#else
    const char* server = std::getenv(lifecycle::kHatRunServer);
    return server != nullptr && *server != '\0' &&
           dlsym(RTLD_DEFAULT, lifecycle::kStandinMarker) != nullptr;
#endif
}

void start_from_environment() {
    if (on_hat_run_board()) {
        // A run without outputs (the lgpio calls never reach it), and no signal caught: the
        // board, its settings and its outputs are hat-run's. wiringPi's own switch stays the
        // program's.
        std::map<std::string, std::string> kept;
        std::string ignored;
        for (const auto& [name, value] : environment_settings()) {
            if (name == "WIRINGPI_CODES") {
                kept.emplace(name, value);
            } else {
                ignored += (ignored.empty() ? "" : ", ") + name;
            }
        }
        if (!ignored.empty()) {
            std::fprintf(stderr,
                         "virtual-hat: on hat-run's board, whose settings are hat-run's: %s not "
                         "used (give them to hat-run)\n",
                         ignored.c_str());
        }
        if (const std::string error = run().restart(kept, false); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        return;
    }
    // First, so that a signal that comes while the outputs open is acted on at the first call.
    Run::catch_signals();
    const std::string error = run().restart(environment_settings(), false);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    const Settings& s = run().settings();
    if (!s.capture_dir.empty()) {
        std::fprintf(stderr,
                     "virtual-hat: panel frames go to %s/frame-NNNN.png (index %s/frames.tsv)\n",
                     s.capture_dir.c_str(), s.capture_dir.c_str());
    }
}

}  // namespace vhat
