// The trace's lines, its buffer and its file.
#include "virtual_hat/core/trace.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace vhat {

namespace {

constexpr std::size_t kFlushBytes = 1 << 16;
constexpr const char* kHeader = "# virtual-hat trace 1\n";

}  // namespace

Trace::~Trace() {
    close();
}

bool Trace::open(const std::string& path, bool keep, const std::vector<TraceEvent>& events,
                 std::string& error) {
    close();
    keep_ = keep;
    kept_.clear();
    wanted_.reset();
    for (TraceEvent event : events) {
        wanted_.set(static_cast<std::size_t>(event));
    }
    if (events.empty()) {
        wanted_.set();
    }
    // The `stop` line is always written: it is how a reader knows the trace is complete.
    wanted_.set(static_cast<std::size_t>(TraceEvent::kStop));
    error_.clear();
    path_ = path;
    if (path.empty()) {
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    buffer_ = kHeader;
    return true;
}

bool Trace::close() {
    bool ok = flush();
    if (file_ != nullptr) {
        if (std::fclose(file_) != 0 && ok) {
            error_ = std::strerror(errno);
            ok = false;
        }
        file_ = nullptr;
    }
    keep_ = false;
    buffer_.clear();
    return ok;
}

void Trace::begin(uint64_t time_us, TraceEvent event) {
    dropping_ = !wanted_.test(static_cast<std::size_t>(event));
    if (dropping_) {
        return;
    }
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, time_us);
    (void)ec;
    line_.assign(text, end);
    line_ += ' ';
    line_ += trace_event_name(event);
}

void Trace::field(long long value) {
    if (dropping_) {
        return;
    }
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    line_ += ' ';
    line_.append(text, end);
}

void Trace::field(std::string_view text) {
    if (dropping_) {
        return;
    }
    line_ += ' ';
    line_ += text;
}

void Trace::field_g(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    field(std::string_view(text));
}

void Trace::field_hex(const uint8_t* bytes, std::size_t count) {
    if (dropping_) {
        return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    line_ += ' ';
    const std::size_t at = line_.size();
    line_.resize(at + 2 * count);
    char* out = line_.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
}

void Trace::end() {
    if (dropping_) {
        dropping_ = false;
        return;
    }
    if (keep_) {
        kept_.push_back(line_);
    }
    if (file_ != nullptr) {
        buffer_ += line_;
        buffer_ += '\n';
        if (buffer_.size() >= kFlushBytes) {
            flush();
        }
    }
}

void Trace::write_line(uint64_t time_us, TraceEvent event,
                       std::initializer_list<long long> fields) {
    begin(time_us, event);
    for (long long f : fields) {
        field(f);
    }
    end();
}

void Trace::transfer(uint64_t time_us, TraceEvent event, const uint8_t* bytes, int count, int dc,
                     int cs, int result) {
    if (!on()) {
        return;
    }
    begin(time_us, event);
    field(count);
    field(dc);
    field(cs);
    if (result > 0) {
        field_hex(bytes, static_cast<std::size_t>(count));
    } else {
        field(std::string_view("-"));
    }
    field(result);
    end();
}

bool Trace::flush() {
    if (file_ == nullptr || failed()) {
        buffer_.clear();
        return !failed();
    }
    if (!buffer_.empty()) {
        const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
        const bool short_write = written != buffer_.size();
        buffer_.clear();
        if (short_write) {
            error_ = std::strerror(errno);
            return false;
        }
    }
    if (std::fflush(file_) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vhat
