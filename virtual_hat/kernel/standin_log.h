// The kernel-device stand-in's log (HAT_KERNEL_LOG=FILE): what the library asked of the devices.
//
// The first line is `# kernel-standin log 1`; then one line per event, fields separated by one
// space, the first the stand-in's clock in microseconds since the process started, the second
// the event's name.
//
// The events and their fields are declared in kernel_log_events.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "virtual_hat/frontends/output_file.h"
#include "virtual_hat/kernel/kernel_log_events.h"

namespace vhat::kernel {

class StandinLog {
  public:
    StandinLog() = default;
    ~StandinLog();
    StandinLog(const StandinLog&) = delete;
    StandinLog& operator=(const StandinLog&) = delete;

    // Creates the log under a temporary name and puts it in place (never through a link; the
    // caller has checked the path as the virtual HAT checks its outputs).
    // At most `max_bytes` (0: no cap), as the trace is capped (HAT_TRACE_MAX): the line that would
    // pass it is replaced by `T truncated`, the last one, and nothing more is logged.
    bool open(const std::string& path, uint64_t max_bytes, std::string& error);
    bool on() const { return file_.is_open() && error_.empty() && !truncated_; }

    void begin(uint64_t time_us, KernelLogEvent event);
    void field(long long value);
    void field(std::string_view text);
    void end();
    // Writes the buffer; false, with error() set, when a write fails (from then on nothing more
    // is written).
    bool flush();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    OutputFile file_;
    std::string buffer_;
    std::string error_;
    uint64_t max_bytes_ = 0;
    uint64_t bytes_ = 0;  // written or buffered
    std::size_t line_start_ = 0;
    uint64_t line_time_us_ = 0;
    bool truncated_ = false;
};

// The uAPI line flags as `input|bias-pull-up`, `none` for 0.
std::string line_flag_names(uint64_t flags);
// `-EBUSY` for -EBUSY, the number itself when it is not negative.
std::string result_text(long long result);

}  // namespace vhat::kernel
