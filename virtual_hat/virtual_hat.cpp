// The virtual HAT's core: the run's state, clock, board model and trace.
#include "virtual_hat/virtual_hat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/lgpio_api.h"

namespace vhat {

namespace {

// Trace::end writes the buffer out once it holds 65536 bytes or more; whatever is left below that
// waits for flush or close.
constexpr std::size_t kTraceFlushBytes = 1 << 16;
// Must not be zero, since xorshift32 would then give zeros for ever. build puts it back, so every
// restart begins the same sequence of received bytes.
constexpr uint32_t kMisoSeed = 0x2545f491;
constexpr int kHeaderChipPi4 = 0;
constexpr int kHeaderChipPi5 = 4;

struct ChipModel {
    int number;
    const char* label;
    int lines;
};
// The first entry of each table has to be the header chip: build goes by position, not by label,
// when it marks the header and applies the gpiochip setting.
constexpr ChipModel kPi4Chips[] = {{kHeaderChipPi4, "pinctrl-bcm2711", kHeaderLines},
                                   {1, "raspberrypi-exp-gpio", 8}};
constexpr ChipModel kPi5Chips[] = {{kHeaderChipPi5, "pinctrl-rp1", kHeaderLines},
                                   {10, "gpio-brcmstb@107d508500", 32},
                                   {11, "gpio-brcmstb@107d508520", 4},
                                   {12, "gpio-brcmstb@107d517c00", 17},
                                   {13, "gpio-brcmstb@107d517c20", 6}};

// Null until the first hat() call; the Hat is not deleted, so the exit handler can still flush it.
Hat* g_hat = nullptr;

void flush_at_exit() {
    if (g_hat != nullptr) {
        g_hat->flush();
    }
}

// Builds the state a fresh process would have from `settings`.
void build(Hat& h, const Settings& settings) {
    // capture and trace are left alone here: restart_hat has set them up before it calls build.
    h.settings = settings;
    h.controller = Controller();
    h.virtual_now = 0;
    h.real_start = std::chrono::steady_clock::now();
    h.call_time = 0;
    h.next_key = 0;
    h.key_down.reset();

    h.chips.clear();
    const bool pi5 = settings.board == BoardKind::kPi5;
    const ChipModel* first = pi5 ? std::begin(kPi5Chips) : std::begin(kPi4Chips);
    const ChipModel* last = pi5 ? std::end(kPi5Chips) : std::end(kPi4Chips);
    // The gpiochip setting renumbers the header chip. On a pi5 board with gpiochip 10 the header
    // becomes chip 10 and the table's own chip 10 is left out, so that no number occurs twice.
    const int header_number = settings.gpiochip.value_or(first->number);
    for (const ChipModel* m = first; m != last; ++m) {
        const bool header = m == first;
        if (!header && m->number == header_number) {
            continue;  // the header chip took its number
        }
        h.chips.push_back({header ? header_number : m->number, m->label, header,
                           std::vector<LineState>(static_cast<std::size_t>(m->lines))});
    }
    // The header entry is pushed first and is not skipped, so its index is 0.
    h.header_chip = 0;
    h.line(kChipSelectLine).level = 1;
    h.handles.clear();
    h.spi_users = 0;

    h.wpi_ready = false;
    h.cs_taken = false;
    h.wpi_spi = {};
    h.wpi_speed = {};
    h.miso = kMisoSeed;

    h.frame_count = 0;
    h.frame_time = 0;
    // lines_changed compares with this, so the controller first hears of the reset line when it
    // reads 0.
    h.reset_level = 1;

    // The new Controller assigned above has lost the previous handlers, so both are set again.
    // They keep a plain pointer, which stays valid because the Hat from hat() lives as long as the
    // process.
    Hat* self = &h;
    h.controller.set_warn_handler([self](std::string_view text) {
        if (!self->trace.on()) {
            return;
        }
        // A trace event is one line of text, so line breaks inside a warning become spaces.
        std::string clean(text);
        std::replace(clean.begin(), clean.end(), '\n', ' ');
        std::replace(clean.begin(), clean.end(), '\r', ' ');
        self->trace.begin(self->call_time, "lcd_warn");
        self->trace.field(std::string_view(clean));
        self->trace.end();
    });
    // Frames are counted even with neither capture nor trace on. The captured frame carries
    // frame_time, the end of the transfer on the virtual clock, while its trace line carries the
    // start time of the call.
    h.controller.set_frame_handler([self]() {
        const int number = ++self->frame_count;
        if (self->capture->is_open()) {
            self->capture->write_frame(self->controller.glass_rgb(), self->frame_time,
                                       self->backlight());
        }
        if (self->trace.on()) {
            self->trace.begin(self->call_time, "frame");
            self->trace.field(number);
            self->trace.end();
        }
    });
}

// Restarts `h`; returns "" or the problem.
std::string restart_hat(Hat& h, const std::map<std::string, std::string>& values, bool keep) {
    // The old trace is closed first, so its buffered lines are on file before the same path may be
    // opened again and emptied. The first problem met is the one returned; after it the Hat is
    // still built, from default settings and with the trace closed, so later calls find a complete
    // state.
    h.trace.close();
    h.capture = std::make_unique<Capture>();

    Settings settings;
    std::string error = parse_settings(values, settings);
    if (error.empty() && !h.trace.open(settings.trace_path, keep, error)) {
        error = "HAT_TRACE: " + error;
    }
    if (error.empty() && !settings.capture_dir.empty() &&
        !h.capture->open(settings.capture_dir, error)) {
        error = "HAT_CAPTURE: " + error;
    }
    if (!error.empty()) {
        h.trace.close();
        build(h, Settings{});
        return "virtual-hat: " + error;
    }
    build(h, settings);
    return "";
}

// Applies the key events due at or before `time`, each traced at its own time.
void apply_keys(Hat& h, uint64_t time) {
    // Relies on the keys being in order of time: the loop ends at the first event still to come.
    // next_key moves past each applied event, so none is applied twice in a run.
    const std::vector<KeyEvent>& keys = h.settings.keys;
    while (h.next_key < keys.size() && keys[h.next_key].time_us <= time) {
        const KeyEvent& e = keys[h.next_key++];
        h.key_down.set(static_cast<std::size_t>(kKeyLines[e.key].bcm), e.down);
        if (h.trace.on()) {
            h.trace.begin(e.time_us, "key");
            h.trace.field(std::string_view(kKeyLines[e.key].name));
            h.trace.field(std::string_view(e.down ? "down" : "up"));
            h.trace.end();
        }
    }
}

// Constructed before main in every program that links the core: reads the environment.
struct EnvironmentStart {
    // Runs during static initialization. g_hat and the chip tables are constant-initialized, so
    // they are ready by then. A bad setting ends the process here, before main.
    EnvironmentStart() { start_from_environment(); }
};
const EnvironmentStart g_environment_start;

}  // namespace

// ---------------------------------------------------------------- trace

Trace::~Trace() {
    close();
}

// An empty path means no file and is a success; lines are then still collected when `keep` is set.
// The kept lines are cleared here and not in close, so they can be read after closing. On failure
// `error` gets the system's reason.
bool Trace::open(const std::string& path, bool keep, std::string& error) {
    close();
    keep_ = keep;
    kept_.clear();
    if (path.empty()) {
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    buffer_ = "# virtual-hat trace 1\n";
    return true;
}

// Flushes while the file is still open. A second call does nothing more, as file_ is null by then.
void Trace::close() {
    flush();
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    keep_ = false;
}

// Starts a new line and drops one that was not ended. 24 characters hold the longest 64-bit number
// (20 digits), so the conversion cannot fail; to_chars writes no terminating zero, hence the end
// pointer.
void Trace::begin(uint64_t time_us, const char* event) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, time_us);
    (void)ec;
    line_.assign(text, end);
    line_ += ' ';
    line_ += event;
}

void Trace::field(long long value) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    line_ += ' ';
    line_.append(text, end);
}

void Trace::field(std::string_view text) {
    line_ += ' ';
    line_ += text;
}

void Trace::field_g(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    field(std::string_view(text));
}

// Grows the line once, then fills in two digits per byte, high half first: 0x2f becomes "2f".
void Trace::field_hex(const uint8_t* bytes, std::size_t count) {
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

// Keeping lines in memory and writing them to the file are independent; a line can go to both, to
// one or to neither.
void Trace::end() {
    if (keep_) {
        kept_.push_back(line_);
    }
    if (file_ != nullptr) {
        buffer_ += line_;
        buffer_ += '\n';
        if (buffer_.size() >= kTraceFlushBytes) {
            flush();
        }
    }
}

// fflush also hands over what stdio holds, so the file is complete up to the last ended line.
void Trace::flush() {
    if (file_ != nullptr) {
        if (!buffer_.empty()) {
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
            buffer_.clear();
        }
        std::fflush(file_);
    }
}

// ---------------------------------------------------------------- clock

uint64_t Hat::now() const {
    if (settings.virtual_clock) {
        return virtual_now;
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - real_start)
                                     .count());
}

// The stop check comes first because stop() applies the keys up to the stop time itself and does
// not return. Keys due by now are applied before the call goes on, so it sees their levels and
// their trace lines precede its own. call_time then stays fixed as the time stamp for the rest of
// the call.
uint64_t Hat::begin_call() {
    const uint64_t t = now();
    if (settings.stop_at_us && t >= *settings.stop_at_us) {
        stop();
    }
    if (next_key < settings.keys.size()) {
        apply_keys(*this, t);
    }
    call_time = t;
    return t;
}

// Does nothing on the real clock, where time passes by itself. The virtual clock does not run past
// the stop time: at 900 with a cost of 200 and a stop at 1000, the target is cut to 1000, the keys
// due by 1000 are applied and the run ends. Reaching the stop time exactly ends it too.
void Hat::charge(uint64_t cost_us) {
    bool stopping = false;
    if (settings.virtual_clock) {
        uint64_t target = virtual_now + cost_us;
        stopping = settings.stop_at_us && target >= *settings.stop_at_us;
        if (stopping) {
            target = *settings.stop_at_us;
        }
        if (next_key < settings.keys.size()) {
            apply_keys(*this, target);
        }
        virtual_now = target;
    }
    if (stopping) {
        stop();
    }
}

void Hat::trace_line(uint64_t time_us, const char* event, std::initializer_list<long long> fields) {
    if (!trace.on()) {
        return;
    }
    trace.begin(time_us, event);
    for (long long f : fields) {
        trace.field(f);
    }
    trace.end();
}

void Hat::trace_transfer(uint64_t time_us, const char* event, const uint8_t* bytes, int count,
                         int dc, int cs, int result) {
    if (!trace.on()) {
        return;
    }
    trace.begin(time_us, event);
    trace.field(count);
    trace.field(dc);
    trace.field(cs);
    // The bytes are read only after a successful, non-empty transfer; a failed one may come with a
    // null buffer or a negative count, and shows "-" instead.
    if (result > 0) {
        trace.field_hex(bytes, static_cast<std::size_t>(count));
    } else {
        trace.field(std::string_view("-"));
    }
    trace.field(result);
    trace.end();
}

void Hat::transfer(const uint8_t* bytes, std::size_t count, int dc, int cs, int baud) {
    const uint64_t cost = transfer_cost(count, baud);
    // Set before the bytes reach the controller, because the frame handler reads it. It is cut at
    // the stop time just as charge cuts the clock.
    frame_time = call_time;
    if (settings.virtual_clock) {
        frame_time += cost;
        if (settings.stop_at_us) {
            frame_time = std::min(frame_time, *settings.stop_at_us);
        }
    }
    controller.on_bytes(bytes, count, dc, cs, call_time);
    // Charged last, since this may end the process: the controller has the bytes by then.
    charge(cost);
}

void Hat::sleep(uint64_t duration_us) {
    if (settings.virtual_clock) {
        charge(duration_us);
        return;
    }
    // Counted from the start of the call and not from now, so time already spent inside the call
    // does not lengthen the sleep.
    uint64_t until = call_time + duration_us;
    if (settings.stop_at_us) {
        until = std::min(until, *settings.stop_at_us);
    }
    std::this_thread::sleep_until(real_start + std::chrono::microseconds(until));
    const uint64_t t = std::max(now(), until);
    if (settings.stop_at_us && t >= *settings.stop_at_us) {
        stop();
    }
    apply_keys(*this, t);
}

// Needs stop_at_us to be set and does not return. Keys due by the stop time are traced before the
// "stop" line, and trace and capture are flushed before the process exits with status 0.
void Hat::stop() {
    const uint64_t t = *settings.stop_at_us;
    if (settings.virtual_clock) {
        virtual_now = t;
    }
    apply_keys(*this, t);
    if (trace.on()) {
        trace.begin(t, "stop");
        trace.end();
    }
    flush();
    std::exit(0);
}

void Hat::flush() {
    trace.flush();
    if (capture) {
        capture->flush();
    }
}

// Adding b - 1 rounds the division up: 10 bytes at 3000000 baud take 26.67 us on the wire, counted
// as 27, plus 2, so 29. baud is the divisor and must be at least 1.
uint64_t Hat::transfer_cost(std::size_t count, int baud) {
    const uint64_t bits = 8ULL * count * 1000000ULL;
    const uint64_t b = static_cast<uint64_t>(baud);
    return 2 + (bits + b - 1) / b;
}

// ---------------------------------------------------------------- board model

int Hat::level(int bcm) {
    const LineState& s = line(bcm);
    if (s.mode == LineState::kOutput) {
        // An open-drain output drives only 0 and an open-source one only 1. At the other level the
        // line is let go, and a key or the pull decides, as for an input.
        const bool released = ((s.flags & LG_SET_OPEN_DRAIN) && s.level == 1) ||
                              ((s.flags & LG_SET_OPEN_SOURCE) && s.level == 0);
        if (!released) {
            return s.level;
        }
    }
    // A held key beats the pull, but not an output that drives the line, which has returned above.
    if (key_down.test(static_cast<std::size_t>(bcm))) {
        return 0;
    }
    switch (s.pull) {
        case LineState::kPullUp:
            return 1;
        case LineState::kPullDown:
            return 0;
        case LineState::kPullNone:
            break;
    }
    return bcm == kResetLine ? 1 : 0;  // the panel's reset input is pulled up on the board
}

// To be called after a change that may alter a line's level. The controller is told only when the
// reset level really differs from the last one, so repeated writes of the same level are not
// passed on.
void Hat::lines_changed() {
    const int reset = level(kResetLine);
    if (reset != reset_level) {
        reset_level = reset;
        controller.set_reset_line(reset, call_time);
    }
}

// The checks go by precedence: an output that is not push-pull counts as dark, then a software PWM
// wins over the other PWM, and the plain level comes last. The software duty is cut to whole
// percent (2 of 3 gives 66), while pwm_duty is rounded to the nearest.
int Hat::backlight() {
    const LineState& s = line(kBacklightLine);
    if (s.mode != LineState::kOutput) {
        return 0;
    }
    if (s.flags & (LG_SET_OPEN_DRAIN | LG_SET_OPEN_SOURCE)) {
        return 0;
    }
    if (s.softpwm) {
        return s.soft_range > 0 ? 100 * s.soft_value / s.soft_range : 0;
    }
    if (s.pwm) {
        return static_cast<int>(std::lround(s.pwm_duty));
    }
    return s.level == 1 ? 100 : 0;
}

// Until the line is taken, the SPI device drives chip select, so a transfer on channel 0 reaches
// the panel with 0 and one on another channel with 1. Afterwards the channel no longer matters,
// only the line's level.
int Hat::panel_cs(int channel) {
    if (cs_taken) {
        return level(kChipSelectLine);
    }
    return channel == 0 ? 0 : 1;
}

Hat& hat() {
    if (g_hat == nullptr) {
        g_hat = new Hat();  // lives for the whole process; flushed at exit
        std::atexit(flush_at_exit);
    }
    return *g_hat;
}

void start_from_environment() {
    // Lines are not kept in memory for this start, so trace_lines() is empty until a restart that
    // asks for them.
    const std::string error = restart_hat(hat(), environment_settings(), false);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    const Settings& s = hat().settings;
    if (!s.capture_dir.empty()) {
        std::fprintf(stderr,
                     "virtual-hat: panel frames go to %s/frame-NNNN.png (index %s/frames.tsv)\n",
                     s.capture_dir.c_str(), s.capture_dir.c_str());
    }
}

// ---------------------------------------------------------------- test API

std::string restart(const std::map<std::string, std::string>& settings, bool keep_trace) {
    return restart_hat(hat(), settings, keep_trace);
}

std::vector<std::string> trace_lines() {
    return hat().trace.kept();
}

uint64_t now_us() {
    return hat().now();
}

const Controller& controller() {
    return hat().controller;
}

int backlight_percent() {
    return hat().backlight();
}

int line_level(int bcm) {
    if (bcm < 0 || bcm >= kHeaderLines) {
        return 0;
    }
    return hat().level(bcm);
}

// Tells the state after the last key event applied, which on the real clock can lag behind the
// time until the next call. An unknown name gives false.
bool key_held(std::string_view name) {
    for (const KeyInfo& k : kKeyLines) {
        if (name == k.name) {
            return hat().key_down.test(static_cast<std::size_t>(k.bcm));
        }
    }
    return false;
}

int frames() {
    return hat().frame_count;
}

}  // namespace vhat
