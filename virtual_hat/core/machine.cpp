// The machine: keys, lines, transfers and frames, and the end of its outputs.
#include "virtual_hat/core/machine.h"

#include <algorithm>
#include <utility>

#include "virtual_hat/core/frontends.h"

namespace vhat {

std::string Machine::start(const Settings& settings, bool keep_trace) {
    clear();
    board_ = Board(settings.board);  // the pads as the board's SoC resets them
    std::string error;
    if (!trace_.open(settings.trace_path, keep_trace, settings.trace_events, settings.trace_max,
                     error)) {
        error = "HAT_TRACE: " + error;
    }
    if (error.empty()) {
        error = make_frontends(settings, frontends_);
    }
    // Every output opened: only now do they take their places, so that a refused start leaves
    // an earlier run's trace and frames as they were.
    if (error.empty() && !trace_.start(error)) {
        error = "HAT_TRACE: " + error;
    }
    for (const std::unique_ptr<Frontend>& f : frontends_) {
        if (!error.empty()) {
            break;
        }
        if (std::string why = f->publish(); !why.empty()) {
            error = std::string(f->setting()) + ": " + why;
        }
    }
    if (!error.empty()) {
        clear();
        return error;
    }
    keys_ = settings.keys;
    stop_at_us_ = settings.stop_at_us;
    for (const std::unique_ptr<Frontend>& f : frontends_) {
        polled_ = polled_ || f->polled();
    }
    reschedule();
    return "";
}

// With the next key at 5000 us and the stop at 3000 us, the due time is 3000. Any of the flags
// forces 0, and with nothing left it stays kNeverDue.
void Machine::reschedule() {
    uint64_t due = kNeverDue;
    if (polled_ || trace_.on() || stop_requested_ || alarmed_.load(std::memory_order_relaxed)) {
        due = 0;
    } else {
        if (next_key_ < keys_.size()) {
            due = keys_[next_key_].time_us;
        }
        if (stop_at_us_) {
            due = std::min(due, *stop_at_us_);
        }
    }
    // If alarm() runs in a signal handler just before this store, its 0 is overwritten by due;
    // that is why the flag is read again afterwards.
    due_us_.store(due, std::memory_order_relaxed);
    // A signal noted in between is not lost.
    if (alarmed_.load(std::memory_order_relaxed)) {
        due_us_.store(0, std::memory_order_relaxed);
    }
}

void Machine::clear(bool devices_new) {
    trace_.close();
    frontends_.clear();
    keys_.clear();
    script_keys_.reset();
    warnings_ = WarningTally();
    if (!devices_new) {
        board_ = Board();
        controller_ = Controller();
    }
    controller_.set_warn_handler([this](std::string_view text) { warned(text); });
    controller_.set_frame_handler([this] { frame_completed(); });
    controller_.set_glass_handler([this] { glass_changed(); });
    time_ = 0;
    next_key_ = 0;
    frames_ = 0;
    frame_done_us_ = 0;
    controller_.save_glass(last_frame_);
    last_backlight_ = 0;
    wire_since_frame_us_ = 0;
    last_frame_wire_us_ = 0;
    reset_level_ = 1;
    backlight_ = 0;
    stop_requested_ = false;
    stop_at_us_.reset();
    polled_ = false;
    reschedule();
}

// ---------------------------------------------------------------- keys

void Machine::trace_key(uint64_t time_us, int key, bool down) {
    const std::string_view name = kKeyLines[static_cast<std::size_t>(key)].name;
    const std::string_view level = down ? "down" : "up";
    if (trace_.on()) {
        trace_.begin(time_us, TraceEvent::kKey);
        trace_.field(name);
        trace_.field(level);
        trace_.end();
    }
    if (observer_ != nullptr) {
        observer_->key_changed(time_us, key, down);
    }
}

// Takes events in list order while the next one is due. With events at 100, 200 and 300 and a time
// of 250, two are applied and the third becomes the next key.
bool Machine::apply_due_keys(uint64_t time_us) {
    bool applied = false;
    while (keys_due(time_us)) {
        const KeyEvent& e = keys_[next_key_++];
        // Recorded even while a view holds the key, because set_key() consults it when the view
        // lets go.
        script_keys_.set(static_cast<std::size_t>(e.key), e.down);
        // While a view holds the key the board's key stays down: nothing changes to trace.
        if (views_holding(e.key) == 0) {
            board_.set_key(e.key, e.down);
            trace_key(e.time_us, e.key, e.down);
        }
        applied = true;
    }
    reschedule();
    return applied;
}

void Machine::set_key(int key, bool down) {
    if (key < 0 || key >= static_cast<int>(kKeyLines.size())) {
        return;
    }
    if (script_keys_.test(static_cast<std::size_t>(key))) {
        return;  // the script holds it: the board's key stays down until the script lets go
    }
    board_.set_key(key, down);
    trace_key(clock_.now(), key, down);
}

// ---------------------------------------------------------------- lines, transfers, frames

void Machine::tell_lines() {
    const int reset = board_.level(kResetLine);
    if (reset != reset_level_) {
        reset_level_ = reset;
        frame_done_us_ = time_;
        controller_.set_reset_line(reset, time_);
    }
    if (frontends_.empty() && (frames_ == 0 || meter_)) {
        return;  // nobody to tell of the backlight
    }
    const int backlight = backlight_percent();
    if (backlight != backlight_) {
        backlight_ = backlight;
        for (const std::unique_ptr<Frontend>& f : frontends_) {
            f->backlight(time_, backlight);
        }
        // A measured backlight (the stand-in's, from the edges of lgpio's PWM thread) wanders
        // with the machine's load, by tens of percent when that thread is kept waiting: it is
        // shown with every frame but makes none of its own.
        if (frames_ > 0 && !meter_ && backlight != last_backlight_) {
            frame_done_us_ = time_;
            emit_frame();
        }
    }
}

Machine::SpiLevels Machine::transfer(const Transfer& t) {
    const SpiLevels levels = spi_levels(t.channel, t.chip_select);
    if (levels.cs == 0 && t.count > 0) {
        // The panel is selected: what the board says of the transfer. Unselected, the panel
        // ignores the bytes whatever they are.
        check_transfer(std::as_const(board_).line(kDcLine).mode == Line::kOutput,
                       [this](std::string text) { board_warned(std::move(text)); });
    }
    wire_since_frame_us_ += t.wire_us;
    frame_done_us_ = t.end_us;
    controller_.set_spi_mode(t.mode);
    controller_.set_spi_clock(t.clock_hz);
    if (board_.spi_pin_taken(kSpiClockLine)) {
        return levels;  // no clock reaches the panel: it latches nothing
    }
    if (board_.spi_pin_taken(kSpiMosiLine)) {
        // the panel clocks in the level the GPIO holds MOSI at, whatever was sent
        const std::vector<uint8_t> held(t.count,
                                        std::as_const(board_).level(kSpiMosiLine) ? 0xff : 0);
        controller_.on_bytes(held.data(), t.count, levels.dc, levels.cs, t.start_us);
        return levels;
    }
    controller_.on_bytes(t.bytes, t.count, levels.dc, levels.cs, t.start_us);
    return levels;
}

void Machine::frame_completed() {
    emit_frame();
}

// After the first frame, a change of the glass by other means than a completed window (a
// command, a reset) is a frame too.
void Machine::glass_changed() {
    if (frames_ > 0) {
        emit_frame();
    }
}

void Machine::emit_frame() {
    if (const Failure failure = record_frame(); failure.failed() && fail_) {
        fail_(failure.setting, failure.what);  // the others fail again as they are completed
    }
}

Machine::Failure Machine::record_frame() {
    Failure first;
    const int number = ++frames_;
    last_frame_wire_us_ = wire_since_frame_us_;
    wire_since_frame_us_ = 0;
    controller_.save_glass(last_frame_);  // the glass is rendered only for a front-end
    last_backlight_ = backlight_percent();
    if (!frontends_.empty()) {
        const GlassRgb glass = controller_.glass_rgb();
        const Frame frame{number, frame_done_us_, last_backlight_, glass};
        for (const std::unique_ptr<Frontend>& f : frontends_) {
            if (std::string error = f->frame(frame); !error.empty()) {
                first.add(std::string(f->setting()), error);
            }
        }
    }
    if (trace_.on()) {
        trace_.begin(time_, TraceEvent::kFrame);
        trace_.field(number);
        trace_.end();
    }
    if (observer_ != nullptr) {
        observer_->frame_completed(time_, number);
    }
    return first;
}

void Machine::board_warned(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    warnings_.add(text);
    if (observer_ != nullptr) {
        observer_->board_warned(time_, text);
    }
}

void Machine::warned(std::string_view text) {
    std::string clean(text);
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    std::replace(clean.begin(), clean.end(), '\r', ' ');
    warnings_.add(clean);
    if (trace_.on()) {
        trace_.begin(time_, TraceEvent::kLcdWarn);
        trace_.field(std::string_view(clean));
        trace_.end();
    }
    if (observer_ != nullptr) {
        observer_->controller_warned(time_, clean);
    }
}

// ---------------------------------------------------------------- the end

Machine::Failure Machine::complete_outputs(uint64_t now_us, std::string_view failed_setting) {
    // Each output on its own: a failure of one is remembered and the others are still completed.
    Failure first;
    const bool trace_failed = failed_setting == "HAT_TRACE";
    // A glass left unlike the last frame (a write left unfinished) is the run's last frame.
    if (frames_ > 0 && failed_setting.empty()) {
        if (controller_.glass_differs(last_frame_)) {
            time_ = now_us;
            frame_done_us_ = now_us;
            first = record_frame();
        }
    }
    if (trace_.on() && !trace_failed) {
        trace_.begin(now_us, TraceEvent::kStop);
        trace_.end();
    }
    for (const std::unique_ptr<Frontend>& f : frontends_) {
        if (f->setting() == failed_setting) {
            continue;  // its error is already reported
        }
        if (std::string error = f->finish(now_us); !error.empty()) {
            first.add(std::string(f->setting()), error);
        }
    }
    if (!trace_.close() && !trace_failed) {
        first.add("HAT_TRACE", trace_.error());
    }
    return first;
}

}  // namespace vhat
