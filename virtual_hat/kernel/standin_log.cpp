// The kernel-device stand-in's log.
#include "virtual_hat/kernel/standin_log.h"

#include <linux/gpio.h>

#include <cerrno>
#include <cstring>

namespace vhat::kernel {

namespace {

constexpr std::size_t kFlushBytes = 1 << 16;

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
    file_.close(ignored);
}

bool StandinLog::open(const std::string& path, std::string& error) {
    if (!file_.create(path, error) || !file_.publish(error)) {
        return false;
    }
    buffer_ = "# kernel-standin log 1\n";
    return true;
}

void StandinLog::begin(uint64_t time_us, KernelLogEvent event) {
    buffer_ += std::to_string(time_us);
    buffer_ += ' ';
    buffer_ += kernel_log_event_name(event);
}

void StandinLog::field(long long value) {
    buffer_ += ' ';
    buffer_ += std::to_string(value);
}

void StandinLog::field(std::string_view text) {
    buffer_ += ' ';
    buffer_ += text;
}

void StandinLog::end() {
    buffer_ += '\n';
    if (buffer_.size() >= kFlushBytes) {
        flush();
    }
}

bool StandinLog::flush() {
    if (file_.is_open() && error_.empty() && !buffer_.empty()) {
        std::string error;
        if (!file_.write(buffer_.data(), buffer_.size(), error)) {
            error_ = error;
        }
    }
    buffer_.clear();
    return error_.empty();
}

std::string line_flag_names(uint64_t flags) {
    std::string out;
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
        if (-result == e.code) {
            return std::string("-") + e.name;
        }
    }
    return std::to_string(result);
}

}  // namespace vhat::kernel
