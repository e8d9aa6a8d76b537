// One library call of the shims, from its start to its end, so that no call can forget a step.
// Made first thing in every entry point, it begins the call (Run::begin_call: the front-ends
// polled, the flags acted on, the key events due applied, the stop time), writes the call's trace
// line (trace(), trace_line() or trace_transfer(); every call writes one), and as the call
// returns it reports the change of the board's lines for a call that can change them
// (Run::board_changed: the reset line to the controller, the backlight to the front-ends) and
// charges the call's cost on the virtual clock. Everything is inline: the key test's loop makes
// a call every microsecond.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>

#include "virtual_hat/core/run.h"
#include "virtual_hat/core/trace_events.h"

namespace vhat {

class Call {
  public:
    enum Lines : bool { kLinesKept = false, kLinesChanged = true };

    explicit Call(TraceEvent event, uint64_t cost_us = 0, Lines lines = kLinesKept)
        : run_(vhat::run()),
          event_(event),
          lines_(lines),
          cost_us_(cost_us),
          time_(run_.begin_call()) {}
    ~Call() {
        assert(traced_ && "every library call writes its trace line");
        if (lines_) {
            run_.board_changed();
        }
        if (cost_us_ != 0) {
            run_.charge(cost_us_);
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    uint64_t time() const { return time_; }
    Run& run() const { return run_; }

    // The call's line, `time event fields...` with numeric fields.
    void trace(std::initializer_list<long long> fields) {
        note_traced();
        run_.trace().line(time_, event_, fields);
    }
    // For a line of another shape: the trace, to write begin(time(), event), fields, end() on;
    // nullptr while the trace is off.
    Trace* trace_line() {
        note_traced();
        Trace& trace = run_.trace();
        return trace.on() ? &trace : nullptr;
    }
    TraceEvent event() const { return event_; }
    // A transfer's line (Trace::transfer).
    void trace_transfer(const uint8_t* bytes, int count, int dc, int cs, int result) {
        note_traced();
        run_.trace().transfer(time_, event_, bytes, count, dc, cs, result);
    }

    // The call turned out to change the board's lines after all (a read that claims its line).
    void changed_lines() { lines_ = kLinesChanged; }

    // The call ends before it reaches the board, as the library's own check does: it costs
    // nothing and changes no line.
    void refused() {
        cost_us_ = 0;
        lines_ = kLinesKept;
    }

  private:
    void note_traced() {
#ifndef NDEBUG
        traced_ = true;
#endif
    }

    Run& run_;
    const TraceEvent event_;
    Lines lines_;
    uint64_t cost_us_;
    const uint64_t time_;
#ifndef NDEBUG
    bool traced_ = false;
#endif
};

}  // namespace vhat
