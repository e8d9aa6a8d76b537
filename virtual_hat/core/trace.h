// The trace: one line per event of the board libraries' calls, written through a large buffer
// to the HAT_TRACE file and, for in-process tests, kept in memory. HAT_TRACE_EVENTS keeps only
// the named events; the header line and the `stop` line are always written. The events are
// declared in trace_events.h.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/trace_events.h"

namespace vhat {

class Trace {
  public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens the trace file (empty path: none), whether lines are kept in memory, and which events
    // are written (empty: all).
    bool open(const std::string& path, bool keep, const std::vector<TraceEvent>& events,
              std::string& error);
    // Writes what is buffered and closes the file; false, with error() set, when a write fails.
    bool close();
    bool on() const { return file_ != nullptr || keep_; }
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
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::vector<std::string>& kept() const { return kept_; }

  private:
    void write_line(uint64_t time_us, TraceEvent event, std::initializer_list<long long> fields);

    std::FILE* file_ = nullptr;
    std::string path_;
    bool keep_ = false;
    bool dropping_ = false;                 // the current line's event is filtered out
    std::bitset<kTraceEventCount> wanted_;  // every event unless HAT_TRACE_EVENTS names some
    std::string line_;
    std::string buffer_;
    std::vector<std::string> kept_;
    std::string error_;
};

}  // namespace vhat
