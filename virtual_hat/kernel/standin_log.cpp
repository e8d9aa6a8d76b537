// The kernel-device stand-in's log.
#include "virtual_hat/kernel/standin_log.h"

#include <linux/gpio.h>

#include <cerrno>
#include <cstring>

namespace vhat::kernel {

namespace {

// Builds the log one line at a time in memory: begin puts the time and event name into the buffer,
// field appends a space and a value, and end closes the line, counts it against the byte cap and
// flushes once 65536 bytes have gathered. The calls must come in that order, because end measures
// the line, and cuts it off again if need be, from the start that begin recorded. After truncation
// these three do nothing, and after a failed write flush throws away what they gather. The two
// functions at the end turn flag bits and results into text.
constexpr std::size_t kFlushBytes = 1 << 16;
// The room a `T truncated` line takes at most, kept free below the cap by every line.
constexpr std::size_t kTruncatedRoom = 20 + std::char_traits<char>::length(" truncated\n");

struct FlagName {
    uint64_t flag;
    const char* name;
};
constexpr FlagName kFlagNames[] = {
    {GPIO_V2_LINE_FLAG_USED, "used"},
    {GPIO_V2_LINE_FLAG_ACTIVE_LOW, "active-low"},
    {GPIO_V2_LINE_FLAG_INPUT, "input"},
    {GPIO_V2_LINE_FLAG_OUTPUT, "output"},
    {GPIO_V2_LINE_FLAG_EDGE_RISING, "edge-rising"},
    {GPIO_V2_LINE_FLAG_EDGE_FALLING, "edge-falling"},
    {GPIO_V2_LINE_FLAG_OPEN_DRAIN, "open-drain"},
    {GPIO_V2_LINE_FLAG_OPEN_SOURCE, "open-source"},
    {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "bias-pull-up"},
    {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, "bias-pull-down"},
    {GPIO_V2_LINE_FLAG_BIAS_DISABLED, "bias-disabled"},
    {GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME, "event-clock-realtime"},
    {GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE, "event-clock-hte"},
};

struct ErrnoName {
    int code;
    const char* name;
};
constexpr ErrnoName kErrnoNames[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},         {EACCES, "EACCES"}, {EBUSY, "EBUSY"},
    {EINVAL, "EINVAL"}, {ENOTTY, "ENOTTY"},         {EFAULT, "EFAULT"}, {EMSGSIZE, "EMSGSIZE"},
    {EBADF, "EBADF"},   {EOPNOTSUPP, "EOPNOTSUPP"}, {EAGAIN, "EAGAIN"}, {EEXIST, "EEXIST"},
};

}  // namespace

StandinLog::~StandinLog() {
    flush();
    std::string ignored;
    // The destructor has nobody to report to, so a failure here is lost. An owner that needs to
    // know calls flush and looks at error() before the object goes.
    file_.close(ignored);
}

bool StandinLog::open(const std::string& path, uint64_t max_bytes, std::string& error) {
    if (!file_.create(path, error) || !file_.publish(error)) {
        return false;
    }
    buffer_ = "# kernel-standin log 1\n";
    max_bytes_ = max_bytes;
    // The header counts towards the cap too, so bytes_ stands for the whole file and not just the
    // events.
    bytes_ = buffer_.size();
    return true;
}

void StandinLog::begin(uint64_t time_us, KernelLogEvent event) {
    if (truncated_) {
        return;
    }
    line_start_ = buffer_.size();
    line_time_us_ = time_us;
    buffer_ += std::to_string(time_us);
    buffer_ += ' ';
    buffer_ += kernel_log_event_name(event);
}

void StandinLog::field(long long value) {
    if (truncated_) {
        return;
    }
    buffer_ += ' ';
    buffer_ += std::to_string(value);
}

void StandinLog::field(std::string_view text) {
    if (truncated_) {
        return;
    }
    buffer_ += ' ';
    buffer_ += text;
}

void StandinLog::end() {
    if (truncated_) {
        return;
    }
    buffer_ += '\n';
    const std::size_t line = buffer_.size() - line_start_;
    // With a cap of 1000 and 950 bytes so far, a line of 19 is kept (950 + 19 + 31 = 1000) and one
    // of 20 is dropped, which leaves the room for the closing line.
    if (max_bytes_ != 0 && bytes_ + line + kTruncatedRoom > max_bytes_) {
        // The cap: this line and every later one left out, the log says so where that fits.
        buffer_.resize(line_start_);
        std::string last = std::to_string(line_time_us_) + " " +
                           std::string(kernel_log_event_name(KernelLogEvent::kTruncated)) + "\n";
        // Kept lines have left this room free, so the test fails only when the cap is so small
        // that the header alone uses it up.
        if (bytes_ + last.size() <= max_bytes_) {
            buffer_ += last;
            bytes_ += last.size();
        }
        truncated_ = true;
        flush();
        return;
    }
    bytes_ += line;
    if (buffer_.size() >= kFlushBytes) {
        flush();
    }
}

// Call it between lines only: it empties the buffer, which would leave line_start_ pointing past
// the end of a line in progress. The buffer is cleared after a failure as well, so a long run does
// not pile up text that can no longer be written.
bool StandinLog::flush() {
    if (file_.is_open() && error_.empty() && !buffer_.empty()) {
        std::string error;
        if (!file_.write(buffer_.data(), buffer_.size(), error)) {
            error_ = error;
            file_.withdraw();  // cut short: not left under its name
        }
    }
    buffer_.clear();
    return error_.empty();
}

std::string line_flag_names(uint64_t flags) {
    std::string out;
    // Names come out in table order whatever the bit order, and a bit without an entry adds
    // nothing.
    for (const FlagName& f : kFlagNames) {
        if (flags & f.flag) {
            if (!out.empty()) {
                out += '|';
            }
            out += f.name;
        }
    }
    return out.empty() ? "none" : out;
}

std::string result_text(long long result) {
    if (result >= 0) {
        return std::to_string(result);
    }
    for (const ErrnoName& e : kErrnoNames) {
        // EBUSY is 16 on Linux, so -16 gives "-EBUSY"; a code without an entry, such as -5, falls
        // through and stays a number.
        if (-result == e.code) {
            return std::string("-") + e.name;
        }
    }
    return std::to_string(result);
}

}  // namespace vhat::kernel
