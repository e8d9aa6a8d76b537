// The trace's lines, its buffer and its file.
#include "virtual_hat/core/trace.h"

#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace vhat {

namespace {

constexpr std::size_t kFlushBytes = 1 << 16;
constexpr uint64_t kStaleNs = 1000000000;  // a line waits at most this long in the buffer
constexpr const char* kHeader = "# virtual-hat trace 1\n";
// The room a `T truncated` line takes at most (T of 20 digits): kept free below the cap by every
// line, so that the last one fits too and the file never passes the cap.
constexpr std::size_t kTruncatedRoom = 20 + std::char_traits<char>::length(" truncated\n");

// The coarse monotonic clock: a few nanoseconds a read, good to some milliseconds.
uint64_t coarse_now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

Trace::~Trace() {
    close();
}

bool Trace::open(const std::string& path, bool keep, const std::vector<TraceEvent>& events,
                 uint64_t max_bytes, std::string& error) {
    close();
    keep_ = keep;
    kept_.clear();
    max_bytes_ = max_bytes;
    // The 22 header bytes count even without a file, so the cap falls on the same line for a
    // memory-only trace.
    bytes_ = std::strlen(kHeader);
    truncated_ = false;
    lines_ = 0;
    wanted_.reset();
    for (TraceEvent event : events) {
        wanted_.set(static_cast<std::size_t>(event));
    }
    if (events.empty()) {
        wanted_.set();
    }
    // The `stop` line is always written: it is how a reader knows the trace is complete.
    wanted_.set(static_cast<std::size_t>(TraceEvent::kStop));
    wanted_.set(static_cast<std::size_t>(TraceEvent::kTruncated));
    error_.clear();
    path_ = path;
    if (path.empty()) {
        return true;
    }
    if (!file_.create(path, error)) {
        return false;
    }
    // The header bypasses add(), which keeps it out of kept_.
    buffer_ = kHeader;
    buffered_since_ns_ = coarse_now_ns();
    return true;
}

bool Trace::start(std::string& error) {
    // Having no file counts as success.
    return !file_.is_open() || file_.publish(error);
}

bool Trace::close() {
    bool ok = flush();
    if (file_.is_open()) {
        std::string error;
        if (ok && !file_.close(error)) {
            error_ = error;
            ok = false;
        }
        if (!ok) {
            file_.withdraw();
        }
    }
    file_.discard();  // a file never put in place goes
    keep_ = false;
    truncated_ = false;
    buffer_.clear();
    return ok;
}

void Trace::begin(uint64_t time_us, TraceEvent event) {
    // While this is set the field calls add nothing, and end() clears it.
    dropping_ = !wanted_.test(static_cast<std::size_t>(event));
    if (dropping_) {
        return;
    }
    line_time_us_ = time_us;
    // A 64-bit number needs at most 20 characters, so the conversion cannot run out of room.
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
    // The filter check is left to field().
    field(std::string_view(text));
}

void Trace::field_hex(const uint8_t* bytes, std::size_t count) {
    if (dropping_) {
        return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    line_ += ' ';
    const std::size_t at = line_.size();
    // Grows the line once and fills it in place, two digits a byte: 0x3C becomes "3c".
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
    if (truncated_) {
        return;
    }
    if (max_bytes_ != 0 && bytes_ + line_.size() + 1 + kTruncatedRoom > max_bytes_) {
        // The cap: this line and every later one are left out, and the trace says so (where
        // even that line would not fit under a cap this small, silently).
        char text[24];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, line_time_us_);
        (void)ec;
        line_.assign(text, end);
        line_ += ' ';
        line_ += trace_event_name(TraceEvent::kTruncated);
        if (bytes_ + line_.size() + 1 <= max_bytes_) {
            add(line_);
        }
        truncated_ = true;
        flush();
        return;
    }
    bytes_ += line_.size() + 1;
    add(line_);
}

void Trace::add(const std::string& line) {
    if (keep_) {
        kept_.push_back(line);
    }
    if (file_.is_open()) {
        if (buffer_.empty()) {
            // The wait is measured from the first line to enter an empty buffer.
            buffered_since_ns_ = coarse_now_ns();
        }
        buffer_ += line;
        buffer_ += '\n';
        // Every 64th line looks at the clock: a line waits at most about a second.
        if (buffer_.size() >= kFlushBytes ||
            ((++lines_ & 63) == 0 && coarse_now_ns() - buffered_since_ns_ >= kStaleNs)) {
            flush();
        }
    }
}

// add() checks the age only when a line arrives, so this call gets the last lines out during a
// quiet spell.
void Trace::flush_if_stale() {
    if (!buffer_.empty() && coarse_now_ns() - buffered_since_ns_ >= kStaleNs) {
        flush();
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
    // A result of 0 is treated like a negative one. Two bytes 2a 00 with dc 1, cs 0 and result 2
    // give "2 1 0 2a00 2".
    if (result > 0) {
        field_hex(bytes, static_cast<std::size_t>(count));
    } else {
        field(std::string_view("-"));
    }
    field(result);
    end();
}

bool Trace::flush() {
    if (!file_.is_open() || failed()) {
        buffer_.clear();
        return !failed();
    }
    if (!buffer_.empty()) {
        std::string error;
        const bool written = file_.write(buffer_.data(), buffer_.size(), error);
        buffer_.clear();
        if (!written) {
            // Cut short: no trace at all under its name rather than one without its end.
            error_ = error;
            file_.withdraw();
            return false;
        }
    }
    return true;
}

}  // namespace vhat
