// The run: everything one process of the emulator holds (settings, clock, board, controller,
// trace, front-ends), its start from the environment, the steps every library call goes through,
// and its end (the stop time, a signal, a front-end's request, a failed write).
//
// The library shims (lgpio_api.cpp, wiringpi_api.cpp) keep their own state; they rebuild it
// whenever generation() changes, that is after every restart.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/settings.h"
#include "virtual_hat/core/trace.h"
#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/model/board.h"
#include "virtual_hat/model/clock.h"
#include "virtual_hat/model/controller.h"

namespace vhat {

class Run final : public BoardAccess {
  public:
    Run();

    // Builds the whole state afresh from `values` (the environment's HAT_* variables), as a new
    // process would. Returns "" or the message a process prints before exiting with status 2
    // (the state is then a fresh default one). With keep_trace every trace line is also kept in
    // memory.
    std::string restart(const std::map<std::string, std::string>& values, bool keep_trace);
    unsigned generation() const { return generation_; }

    const Settings& settings() const { return settings_; }
    const Faults& faults() const { return settings_.faults; }
    Board& board() { return board_; }
    const Controller& controller() const { return controller_; }
    Trace& trace() { return trace_; }

    // Starts a library call: polls the front-ends, acts on a signal, a requested stop or a failed
    // write, applies due key events, stops when the stop time is reached, and returns the
    // call's time.
    uint64_t begin_call();
    uint64_t call_time() const { return call_time_; }
    uint64_t now() const { return clock_.now(); }
    // Charges a call's cost on the virtual clock (and applies key events and the stop time).
    void charge(uint64_t cost_us);
    void sleep(uint64_t duration_us);
    // The cost of an n-byte transfer at `baud`: 2 + ceil(8 n 1e6 / baud) us.
    static uint64_t transfer_cost(std::size_t count, int baud);
    // Sends one transfer's bytes to the controller and charges its cost.
    void transfer(const uint8_t* bytes, std::size_t count, int dc, int cs, int baud);
    // Call after any change of the board's lines: the controller hears of reset-line changes,
    // the front-ends of backlight changes.
    void board_changed();
    int frames() const override { return frames_; }
    // Writes what the trace holds in its buffer.
    void flush();
    // Ends the process from inside a library call, as the real library would on a Pi: `message`
    // on standard error, then what a stop does (the trace's stop line, every front-end
    // finished), then exit with `status`: 1 where wiringPi ends the process itself, 4 where the
    // call would crash the program.
    [[noreturn]] void end_process(int status, const std::string& message);

    // BoardAccess, for the front-ends.
    void set_key(int key, bool down) override;
    bool key_down(int key) const override { return board_.key_down(key); }
    uint64_t key_reads() const override { return board_.key_reads(); }
    GlassRgb glass() const override { return controller_.glass_rgb(); }
    int backlight_percent() const override { return board_.backlight_percent(); }
    uint64_t last_frame_wire_us() const override { return last_frame_wire_us_; }
    void request_stop() override { stop_requested_ = true; }

    // Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE (each unless ignored when the
    // program started), which only note the signal: the run ends at the next call or within a
    // sleep. SIGXFSZ is ignored, so that a file-size limit is a failed write.
    static void catch_signals();

  private:
    void apply_keys(uint64_t time_us);
    void poll(uint64_t now_us);
    void act_on_flags(uint64_t now_us);
    void frame_completed(uint64_t done_us);
    // Ends the run at `time_us`: the stop line, every front-end finished, the trace closed, the
    // summary; then exits with status 0, or dies by `signal` when it is not 0.
    [[noreturn]] void stop(uint64_t time_us, int signal);
    // A write failed: says so, completes the other outputs and exits with status 3.
    [[noreturn]] void fail_output(std::string_view setting, const std::string& what);
    // The trace's stop line at `now_us`, every front-end finished, the trace closed, each
    // whatever became of the others; the output of `failed_setting` (already reported) is left
    // as it is. The first failure, with its setting; "" when none.
    std::string complete_outputs(uint64_t now_us, std::string_view failed_setting,
                                 std::string& setting);
    // complete_outputs(), and on a failure its line and exit status 3.
    void complete_or_fail(uint64_t now_us);
    static void report_failure(std::string_view setting, const std::string& what);

    Settings settings_;
    Clock clock_;
    Board board_;
    Controller controller_;
    Trace trace_;
    std::vector<std::unique_ptr<Frontend>> frontends_;
    unsigned generation_ = 0;

    uint64_t call_time_ = 0;  // the clock at the start of the current call
    std::size_t next_key_ = 0;
    int frames_ = 0;
    uint64_t wire_since_frame_us_ = 0;
    uint64_t last_frame_wire_us_ = 0;
    int reset_level_ = 1;
    int backlight_ = 0;
    bool stop_requested_ = false;
    bool ending_ = false;
};

// The process's one run, made on first use (the shims' calls can come before main).
Run& make_run();
extern Run* g_run;
inline Run& run() {
    return g_run != nullptr ? *g_run : make_run();
}

// What the static initializer does: restart from the environment, or print the problem on
// standard error and exit with status 2; then catch the stopping signals.
void start_from_environment();

}  // namespace vhat
