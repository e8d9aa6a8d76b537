// The trace: one line per event of the board libraries' calls, written through a large buffer
// to the HAT_TRACE file and, for in-process tests, kept in memory. HAT_TRACE_EVENTS keeps only
// the named events; the header line and the `stop` line are always written. The events are
// declared in trace_events.h.
//
// - The file is created under a temporary name (never through a link) and put in place by
//   start(), once every output of the run has opened.
// - The buffer goes to the file when it holds 64 KiB, and when its oldest line has waited a
//   second (at the next line, or at flush_if_stale()), so that a filtered trace can be followed.
// - HAT_TRACE_MAX caps the lines' bytes: the line that would pass it is replaced by
//   `T truncated`, the last line; the run goes on untraced.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/trace_events.h"
#include "virtual_hat/frontends/output_file.h"

namespace vhat {

class Trace {
  public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens the trace file under its temporary name (empty path: none), whether lines are kept in
    // memory, which events are written (empty: all) and the cap on the lines' bytes.
    bool open(const std::string& path, bool keep, const std::vector<TraceEvent>& events,
              uint64_t max_bytes, std::string& error);
    // Puts the file in place under its name. False with `error`.
    bool start(std::string& error);
    // Writes what is buffered and closes the file; false, with error() set, when a write fails.
    bool close();
    bool on() const { return (file_.is_open() || keep_) && !truncated_; }
    const std::string& path() const { return path_; }

    // One line: begin, fields, end. A line of an event left out by the filter is dropped.
    void begin(uint64_t time_us, TraceEvent event);
    void field(long long value);
    void field(std::string_view text);
    void field_g(double value);  // %g
    void field_hex(const uint8_t* bytes, std::size_t count);
    void end();

    // `time event field...` with numeric fields.
    void line(uint64_t time_us, TraceEvent event, std::initializer_list<long long> fields) {
        if (on()) {
            write_line(time_us, event, fields);
        }
    }
    // A transfer: `time event count dc cs payload result`, the payload `-` when refused.
    void transfer(uint64_t time_us, TraceEvent event, const uint8_t* bytes, int count, int dc,
                  int cs, int result);

    // Writes the buffer to the file; false, with error() set, when a write fails (from then on
    // nothing more is written).
    bool flush();
    // Writes the buffer when its oldest line has waited a second.
    void flush_if_stale();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::vector<std::string>& kept() const { return kept_; }

  private:
    void write_line(uint64_t time_us, TraceEvent event, std::initializer_list<long long> fields);

    void add(const std::string& line);

    OutputFile file_;
    std::string path_;
    bool keep_ = false;
    uint64_t max_bytes_ = 0;
    uint64_t bytes_ = 0;  // of the lines so far, the header's included
    bool truncated_ = false;
    uint64_t line_time_us_ = 0;
    uint64_t buffered_since_ns_ = 0;  // when the oldest line in the buffer was added
    unsigned lines_ = 0;
    bool dropping_ = false;                 // the current line's event is filtered out
    std::bitset<kTraceEventCount> wanted_;  // every event unless HAT_TRACE_EVENTS names some
    std::string line_;
    std::string buffer_;
    std::vector<std::string> kept_;
    std::string error_;
};

}  // namespace vhat
