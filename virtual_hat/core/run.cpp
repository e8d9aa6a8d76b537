// The run's state, the steps of a library call, and the run's end.
#include "virtual_hat/core/run.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "virtual_hat/core/frontends.h"
#include "virtual_hat/core/outputs.h"

namespace vhat {

namespace {

// The stopping signal received, 0 when none. Written by the handler only.
volatile std::sig_atomic_t g_signal = 0;
// Set once the run has begun to end: later signals must not cut the outputs short.
volatile std::sig_atomic_t g_ending = 0;

// SIGPIPE: standard output went to a pipe whose reader is gone (`| grep -m1 ...`); the run ends
// as on the other stopping signals instead of dying with its outputs cut.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void note_signal(int signal) {
    if (g_ending != 0) {
        return;  // the outputs are being completed; the run ends by the first signal
    }
    if (g_signal != 0) {
        if (signal == SIGPIPE || g_signal == SIGPIPE) {
            return;  // every write to the closed pipe sends one: not somebody insisting
        }
        // A second signal while the first is not yet acted on (a program that makes no more
        // calls): end the hard way.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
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
            return "a signal";
    }
}

void flush_at_exit() {
    if (g_run != nullptr) {
        g_run->flush();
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
}

std::string Run::restart(const std::map<std::string, std::string>& values, bool keep_trace) {
    trace_.close();
    frontends_.clear();

    Settings settings;
    std::string error = parse_settings(values, settings);
    if (error.empty()) {
        error = check_outputs(settings);
    }
    if (error.empty() && !trace_.open(settings.trace_path, keep_trace, settings.trace_events,
                                      settings.trace_max, error)) {
        error = "HAT_TRACE: " + error;
    }
    if (error.empty()) {
        error = make_frontends(settings, frontends_);
    }
    // Every output opened: only now do they take their places, so that a refused start leaves
    // an earlier run's trace and frames as they were.
    if (error.empty() && !trace_.start(error)) {
        error = "HAT_TRACE: " + error;
    }
    for (const std::unique_ptr<Frontend>& f : frontends_) {
        if (!error.empty()) {
            break;
        }
        if (std::string why = f->publish(); !why.empty()) {
            error = std::string(f->setting()) + ": " + why;
        }
    }
    if (!error.empty()) {
        trace_.close();
        frontends_.clear();
        settings = Settings{};
    }

    settings_ = settings;
    clock_.start(settings.virtual_clock);
    board_ = Board();
    controller_ = Controller();
    ++generation_;
    call_time_ = 0;
    next_key_ = 0;
    frames_ = 0;
    wire_since_frame_us_ = 0;
    last_frame_wire_us_ = 0;
    reset_level_ = 1;
    backlight_ = 0;
    stop_requested_ = false;
    ending_ = false;
    controller_.set_warn_handler([this](std::string_view text) {
        if (!trace_.on()) {
            return;
        }
        std::string clean(text);
        std::replace(clean.begin(), clean.end(), '\n', ' ');
        std::replace(clean.begin(), clean.end(), '\r', ' ');
        trace_.begin(call_time_, TraceEvent::kLcdWarn);
        trace_.field(std::string_view(clean));
        trace_.end();
    });
    return error.empty() ? "" : "virtual-hat: " + error;
}

// ---------------------------------------------------------------- a call's steps

void Run::apply_keys(uint64_t time_us) {
    const std::vector<KeyEvent>& keys = settings_.keys;
    while (next_key_ < keys.size() && keys[next_key_].time_us <= time_us) {
        const KeyEvent& e = keys[next_key_++];
        board_.set_key(e.key, e.down);
        if (trace_.on()) {
            trace_.begin(e.time_us, TraceEvent::kKey);
            trace_.field(std::string_view(kKeyLines[static_cast<std::size_t>(e.key)].name));
            trace_.field(std::string_view(e.down ? "down" : "up"));
            trace_.end();
        }
    }
}

void Run::poll(uint64_t now_us) {
    for (const std::unique_ptr<Frontend>& f : frontends_) {
        f->poll(now_us, *this);
    }
}

void Run::act_on_flags(uint64_t now_us) {
    if (trace_.failed()) {
        fail_output("HAT_TRACE", trace_.error());
    }
    if (g_signal != 0) {
        stop(now_us, g_signal);
    }
    if (stop_requested_) {
        stop(now_us, 0);
    }
}

uint64_t Run::begin_call() {
    uint64_t t = clock_.now();
    if (!frontends_.empty()) {
        poll(t);
    }
    if (g_signal != 0 || stop_requested_ || trace_.failed()) {
        act_on_flags(t);
    }
    if (settings_.stop_at_us && t >= *settings_.stop_at_us) {
        stop(*settings_.stop_at_us, 0);
    }
    if (next_key_ < settings_.keys.size()) {
        apply_keys(t);
    }
    call_time_ = t;
    return t;
}

void Run::charge(uint64_t cost_us) {
    if (!clock_.is_virtual()) {
        return;
    }
    uint64_t target = clock_.now() + cost_us;
    const bool stopping = settings_.stop_at_us && target >= *settings_.stop_at_us;
    if (stopping) {
        target = *settings_.stop_at_us;
    }
    if (next_key_ < settings_.keys.size()) {
        apply_keys(target);
    }
    clock_.set(target);
    if (stopping) {
        stop(target, 0);
    }
}

void Run::sleep(uint64_t duration_us) {
    if (clock_.is_virtual()) {
        charge(duration_us);
        return;
    }
    uint64_t until = call_time_ + duration_us;
    if (settings_.stop_at_us) {
        until = std::min(until, *settings_.stop_at_us);
    }
    // In chunks: the front-ends are polled, key events applied as they fall due, and a signal
    // or a requested stop ends the sleep at once.
    while (!clock_.sleep_toward(until)) {
        const uint64_t t = clock_.now();
        if (!frontends_.empty()) {
            poll(t);
        }
        trace_.flush_if_stale();
        act_on_flags(t);
        apply_keys(t);
    }
    const uint64_t t = std::max(clock_.now(), until);
    act_on_flags(t);
    if (settings_.stop_at_us && t >= *settings_.stop_at_us) {
        stop(*settings_.stop_at_us, 0);
    }
    apply_keys(t);
}

uint64_t Run::transfer_cost(std::size_t count, int baud) {
    const uint64_t bits = 8ULL * count * 1000000ULL;
    const uint64_t b = static_cast<uint64_t>(baud);
    return 2 + (bits + b - 1) / b;
}

void Run::transfer(const uint8_t* bytes, std::size_t count, int dc, int cs, int baud) {
    const uint64_t cost = transfer_cost(count, baud);
    // A frame this transfer completes is complete when its last byte has reached the panel (on
    // the real clock transfers take no modelled time), or at the stop time when that cuts it.
    uint64_t done = call_time_;
    if (clock_.is_virtual()) {
        done += cost;
        if (settings_.stop_at_us) {
            done = std::min(done, *settings_.stop_at_us);
        }
    }
    wire_since_frame_us_ += cost;
    controller_.set_frame_handler([this, done] { frame_completed(done); });
    controller_.on_bytes(bytes, count, dc, cs, call_time_);
    charge(cost);
}

void Run::frame_completed(uint64_t done_us) {
    const int number = ++frames_;
    last_frame_wire_us_ = wire_since_frame_us_;
    wire_since_frame_us_ = 0;
    if (!frontends_.empty()) {
        const GlassRgb glass = controller_.glass_rgb();
        const Frame frame{number, done_us, board_.backlight_percent(), glass};
        for (const std::unique_ptr<Frontend>& f : frontends_) {
            if (std::string error = f->frame(frame); !error.empty()) {
                fail_output(f->setting(), error);
            }
        }
    }
    if (trace_.on()) {
        trace_.begin(call_time_, TraceEvent::kFrame);
        trace_.field(number);
        trace_.end();
    }
}

void Run::board_changed() {
    const int reset = board_.level(kResetLine);
    if (reset != reset_level_) {
        reset_level_ = reset;
        controller_.set_reset_line(reset, call_time_);
    }
    if (frontends_.empty()) {
        return;  // nobody to tell of the backlight
    }
    const int backlight = board_.backlight_percent();
    if (backlight != backlight_) {
        backlight_ = backlight;
        for (const std::unique_ptr<Frontend>& f : frontends_) {
            f->backlight(call_time_, backlight);
        }
    }
}

void Run::set_key(int key, bool down) {
    if (key < 0 || key >= static_cast<int>(kKeyLines.size())) {
        return;
    }
    board_.set_key(key, down);
    if (trace_.on()) {
        trace_.begin(clock_.now(), TraceEvent::kKey);
        trace_.field(std::string_view(kKeyLines[static_cast<std::size_t>(key)].name));
        trace_.field(std::string_view(down ? "down" : "up"));
        trace_.end();
    }
}

void Run::flush() {
    trace_.flush();
}

// ---------------------------------------------------------------- the end

std::string Run::complete_outputs(uint64_t now_us, std::string_view failed_setting,
                                  std::string& setting) {
    // Each output on its own: a failure of one is remembered and the others are still completed.
    std::string first;
    const bool trace_failed = failed_setting == "HAT_TRACE";
    if (trace_.on() && !trace_failed) {
        trace_.begin(now_us, TraceEvent::kStop);
        trace_.end();
    }
    for (const std::unique_ptr<Frontend>& f : frontends_) {
        if (f->setting() == failed_setting) {
            continue;  // its error is already reported
        }
        if (std::string error = f->finish(now_us); !error.empty() && first.empty()) {
            first = error;
            setting = std::string(f->setting());
        }
    }
    if (!trace_.close() && !trace_failed && first.empty()) {
        first = trace_.error();
        setting = "HAT_TRACE";
    }
    return first;
}

void Run::complete_or_fail(uint64_t now_us) {
    std::string setting;
    if (std::string error = complete_outputs(now_us, "", setting); !error.empty()) {
        report_failure(setting, error);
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
    g_ending = 1;
    if (clock_.is_virtual()) {
        clock_.set(time_us);
    }
    apply_keys(time_us);
    complete_or_fail(time_us);

    std::string where = "no captures";
    if (!settings_.capture_dir.empty()) {
        std::error_code code;
        const std::filesystem::path dir = std::filesystem::absolute(settings_.capture_dir, code);
        where = "frames in " + (code ? settings_.capture_dir : dir.lexically_normal().string());
    }
    std::fprintf(stderr,
                 "virtual-hat: %s%sstopped at %llu.%03llu s on the HAT clock: %d frames, %s\n",
                 signal != 0 ? signal_name(signal) : "", signal != 0 ? ": " : "",
                 static_cast<unsigned long long>(time_us / 1000000),
                 static_cast<unsigned long long>(time_us / 1000 % 1000), frames_, where.c_str());
    std::fflush(stderr);
    if (signal != 0) {
        std::fflush(stdout);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        _exit(128 + signal);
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
        // Complete what still can be; only the first failure is reported.
        ending_ = true;
        g_ending = 1;
        std::string ignored;
        complete_outputs(clock_.now(), setting, ignored);
    }
    std::fflush(stdout);
    _exit(3);
}

void Run::catch_signals() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the demo's own reads and writes carry on; sleeps return
    for (int signal : kStopSignals) {
        // A signal ignored when the program started stays ignored: `nohup` and a shell's
        // background jobs rely on it.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
    // A file-size limit (ulimit -f) makes a write fail with EFBIG, which ends the run with
    // status 3 and the line like any failed write, instead of killing it by SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
}

Run* g_run = nullptr;

Run& make_run() {
    if (g_run == nullptr) {
        g_run = new Run();  // lives for the whole process; flushed at exit
        std::atexit(flush_at_exit);
    }
    return *g_run;
}

void start_from_environment() {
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
