// The run: the shims' clock and the protocol of their calls over one Machine (board, controller,
// key script, front-ends, trace): its start from the environment, the steps every library call
// goes through (shims/call.h), and its end (the stop time, a signal, a front-end's request, a
// failed write).
//
// The library shims (lgpio_api.cpp, wiringpi_api.cpp) keep their own state; they rebuild it
// whenever generation() changes, that is after every restart.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/lifecycle.h"
#include "virtual_hat/core/machine.h"
#include "virtual_hat/core/settings.h"
#include "virtual_hat/core/trace.h"
#include "virtual_hat/model/board.h"
#include "virtual_hat/model/clock.h"
#include "virtual_hat/model/controller.h"

namespace vhat {

class Run final {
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
    Machine& machine() { return machine_; }
    Board& board() { return machine_.board(); }
    const Controller& controller() const { return machine_.controller(); }
    Trace& trace() { return machine_.trace(); }

    // Starts a library call: polls the front-ends, acts on a signal, a requested stop or a failed
    // write, stops when the stop time is reached, applies due key events, and returns the
    // call's time.
    // Before the machine's due time (Machine::due_us) there is none of that to do: the call
    // costs a comparison.
    uint64_t begin_call() {
        const uint64_t t = clock_.now();
        if (t >= machine_.due_us()) [[unlikely]] {
            look_around(t);
            machine_.apply_keys(t);
        }
        machine_.at(t);
        return t;
    }
    // A read of a key's line as the key test makes it, every microsecond of the HAT's clock,
    // where it has nothing else to do: on the virtual clock, with the trace off, the board's
    // levels at hand and nothing due before the read's end. Then it is what a Call of `cost_us`
    // that reads the line does, and gives the level; elsewhere -1, and the read takes the whole way
    // (Call). `bcm` must be one of the keys' lines (Board::read_key_known).
    int quick_key_read(int bcm, uint64_t cost_us) {
        Board& board = machine_.board();
        const uint64_t t = clock_.virtual_now();
        if (!board.levels_known() || t + cost_us >= machine_.due_us()) [[unlikely]] {
            return -1;
        }
        const int level = board.read_key_known(bcm);
        machine_.at(t);
        clock_.set(t + cost_us);
        return level;
    }
    // generation() while quick_key_read() can answer at all (the virtual clock, no trace), else
    // 0, which no shim's state carries: a shim that checks its state against the generation
    // checks both at once.
    unsigned quick_generation() const { return quick_generation_; }
    uint64_t call_time() const { return machine_.time(); }
    uint64_t now() const { return clock_.now(); }
    // Charges a call's cost on the virtual clock (and applies key events and the stop time).
    // Before the machine's due time that is an addition.
    void charge(uint64_t cost_us) {
        if (clock_.is_virtual()) {
            const uint64_t target = clock_.now() + cost_us;
            if (target < machine_.due_us()) [[likely]] {
                clock_.set(target);
            } else {
                advance(cost_us);
            }
        }
    }
    void sleep(uint64_t duration_us);
    // Sends one transfer's bytes on SPI channel `channel` in SPI mode `mode` to the controller
    // and charges its cost, its time on the wire (Machine::wire_time_us).
    void transfer(const uint8_t* bytes, std::size_t count, int channel, int baud, int mode = 0);
    // The board's and the controller's warnings summed up, one line on standard error
    // ("virtual-hat: N warnings: ..."), as hat-run and the stand-in end theirs; nothing without.
    void print_warnings() const;
    // Whether the run has begun to end (the stop, a failed write, a library's exit).
    bool ending() const { return ending_; }
    // Call after any change of the board's lines (Machine::lines_changed).
    void board_changed() { machine_.lines_changed(); }
    int frames() const { return machine_.frames(); }
    // Writes what the trace holds in its buffer.
    void flush();
    // Ends the process from inside a library call, as the real library would on a Pi: `message`
    // on standard error, then what a stop does (the trace's stop line, every front-end
    // finished), then exit with `status`: 1 where wiringPi ends the process itself, 4 where the
    // call would crash the program.
    [[noreturn]] void end_process(int status, const std::string& message);

    // Catches the stopping signals (lifecycle::catch_stop_signals: each unless ignored when the
    // program started): the run ends at the next call or within a sleep. SIGXFSZ is ignored, so
    // that a file-size limit is a failed write.
    static void catch_signals();

  private:
    bool stop_due(uint64_t t) const { return lifecycle::stop_due(settings_.stop_at_us, t); }
    // The slow part of a call's start: the front-ends polled, the flags acted on, the stop time.
    void look_around(uint64_t t);
    // Advances the virtual clock by `cost_us`: the key events due applied, the stop time.
    void advance(uint64_t cost_us);
    void act_on_flags(uint64_t now_us);
    // Ends the run at `time_us`: the stop line, every front-end finished, the trace closed, the
    // summary; then exits with status 0, or dies by `signal` when it is not 0.
    [[noreturn]] void stop(uint64_t time_us, int signal);
    // A write failed: says so, completes the other outputs and exits with status 3.
    [[noreturn]] void fail_output(std::string_view setting, const std::string& what);
    // Machine::complete_outputs(), and on a failure its line and exit status 3.
    void complete_or_fail(uint64_t now_us);
    static void report_failure(std::string_view setting, const std::string& what);

    Settings settings_;
    Clock clock_;
    Machine machine_{clock_};
    unsigned generation_ = 0;
    unsigned quick_generation_ = 0;  // quick_generation()
    bool ending_ = false;
};

// The process's one run, made on first use (the shims' calls can come before main).
Run& make_run();
extern Run* g_run;
inline Run& run() {
    return g_run != nullptr ? *g_run : make_run();
}

// What the static initializer does: restart from the environment, or print the problem on
// standard error and exit with status 2; then catch the stopping signals. Under hat-run
// (on_hat_run_board()) neither: the board, its settings, outputs and stop are hat-run's.
void start_from_environment();

// Whether this process runs on hat-run's board: hat-run's socket is in its environment and
// hat-run's stand-in is loaded into it. The lgpio calls then go to that board through the
// devices (shims/lgpio_kernel.h), and the program starts with the signals it was given.
bool find_hat_run_board();
inline bool on_hat_run_board() {
    static const bool on = find_hat_run_board();
    return on;
}

}  // namespace vhat
