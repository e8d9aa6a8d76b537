// One machine: the board, the panel's controller, the key script, the front-ends and the trace,
// with what both emulators of the board do to them. The library shims' run (run.h) and the
// kernel-device stand-in (kernel/standin.h) each own one and keep only their clock and their bus
// (the library calls' protocol, the devices and descriptors).
//
// Times: the owner says when "now" is for the machine (at(), the start of the current call);
// what happens inside it (a frame completed, a controller warning, a reset-line change) carries
// that time. Script keys carry their own; keys pressed by a view carry the clock's time.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/settings.h"
#include "virtual_hat/core/trace.h"
#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/model/board.h"
#include "virtual_hat/model/board_rules.h"
#include "virtual_hat/model/clock.h"
#include "virtual_hat/model/controller.h"

namespace vhat {

class Machine final : public BoardAccess {
  public:
    // A front-end's or the trace's write failed (the setting and what failed): the owner reports
    // it and ends the process; should it return, the machine carries on.
    using FailHandler = std::function<void(std::string_view setting, const std::string& what)>;
    // The machine's own events (a key's change on the board, a frame completed, the
    // controller's warning), each at its time, for an owner that keeps a record of its own
    // beside the trace (the kernel-device stand-in's log) or acts on them (its edge events).
    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void key_changed(uint64_t time_us, int key, bool down) = 0;
        virtual void frame_completed(uint64_t time_us, int number) = 0;
        virtual void controller_warned(uint64_t time_us, std::string_view text) = 0;
        // The board's warning (board_rules.h: a line claimed for what its wiring cannot do, a
        // transfer the panel cannot take).
        virtual void board_warned(uint64_t /*time_us*/, std::string_view /*text*/) {}
    };
    // The backlight's brightness where the board model's own rule is not what is seen (the
    // stand-in measures lgpio's PWM from the line's edges).
    using BacklightMeter = std::function<int()>;

    explicit Machine(const Clock& clock) : clock_(clock) { clear(true); }

    // Starts afresh from `settings`: the board and the controller at power-on, the key script
    // (settings.keys) from its start, no frame, the trace opened (HAT_TRACE, HAT_TRACE_EVENTS;
    // every line also kept in memory with keep_trace) and the front-ends made (make_frontends).
    // Returns "" or the problem, starting with the setting's name; nothing is open then.
    std::string start(const Settings& settings, bool keep_trace);
    // Closes the trace and drops the front-ends, finishing nothing; the machine is a fresh one.
    // `devices_new`: the board and the controller are newly made already (each at power-on).
    void clear(bool devices_new = false);

    void set_fail_handler(FailHandler handler) { fail_ = std::move(handler); }
    void set_observer(Observer* observer) { observer_ = observer; }
    void set_backlight_meter(BacklightMeter meter) { meter_ = std::move(meter); }
    // Whether the program waits for a key's edges, where the owner's line requests can tell.
    void set_key_watch(std::function<bool()> watched) { key_watch_ = std::move(watched); }

    Board& board() { return board_; }
    const Board& board() const { return board_; }
    const Controller& controller() const { return controller_; }
    Trace& trace() { return trace_; }
    bool has_frontends() const { return !frontends_.empty(); }

    // The current call's time.
    void at(uint64_t time_us) { time_ = time_us; }
    uint64_t time() const { return time_; }

    // The first time at which a call must do more than its own work: the script's next key
    // event or the stop time, whichever comes first; 0 (every call) while a front-end is polled
    // at every call, the trace is on, a stop was requested or alarm() was called; never
    // (kNeverDue) when nothing is left. A call that starts and ends before it changes nothing
    // but the clock, so the calls' loop needs one comparison for all of these.
    static constexpr uint64_t kNeverDue = std::numeric_limits<uint64_t>::max();
    uint64_t due_us() const { return due_us_.load(std::memory_order_relaxed); }
    // Something needs the next call's attention (a signal was noted): from now on every call
    // looks around. Safe in a signal handler.
    void alarm() {
        alarmed_.store(true, std::memory_order_relaxed);
        due_us_.store(0, std::memory_order_relaxed);
    }

    // Applies the script's key events due by `time_us`, each traced at its own time (a release
    // while a view holds the key leaves it down, untraced). True when one was applied.
    bool apply_keys(uint64_t time_us) { return keys_due(time_us) && apply_due_keys(time_us); }
    bool keys_due(uint64_t time_us) const {
        return next_key_ < keys_.size() && keys_[next_key_].time_us <= time_us;
    }
    bool keys_pending() const { return next_key_ < keys_.size(); }
    // The time of the next key event of the script not yet applied (keys_pending() first).
    uint64_t next_key_time() const { return keys_[next_key_].time_us; }

    // After any change of the board's lines: the controller hears of the reset line's changes,
    // the front-ends of the backlight's; after the first frame a change of the backlight (unless
    // it is measured) is a frame of its own.
    void lines_changed() {
        if (board_.level(kResetLine) != reset_level_ || !frontends_.empty() ||
            (frames_ > 0 && !meter_)) {
            tell_lines();
        }
    }

    // What the panel sees of a transfer on SPI channel `channel` (0 or 1): D/C (BCM 25's level)
    // and its chip select (0 selected); `chip_select` false where the SPI device drives none
    // (the panel's is active low, so it stays unselected).
    struct SpiLevels {
        int dc;
        int cs;
    };
    SpiLevels spi_levels(int channel, bool chip_select = true) const {
        return {board_.level(kDcLine), chip_select ? board_.panel_cs(channel) : 1};
    }
    // One transfer's bytes on the wire, in SPI mode `mode` (0..3) at `clock_hz`: they reach the
    // controller with D/C and chip select as spi_levels() gives them (returned). A frame they
    // complete (or a change of the glass they make) is complete at end_us; wire_us is their time on
    // the wire, for the front-ends' status (last_frame_wire_us).
    struct Transfer {
        const uint8_t* bytes;
        std::size_t count;
        int channel;
        uint64_t start_us;
        uint64_t end_us;
        uint64_t wire_us;
        bool chip_select = true;
        int mode = 0;
        uint64_t clock_hz = 0;  // the serial clock, 0 when not known
    };
    // A transfer that reaches the panel is checked by the board's rules first (board_rules.h).
    SpiLevels transfer(const Transfer& t);
    // An n-byte transfer's time on the wire at `baud`: 2 + ceil(8 n 1e6 / baud) us.
    static uint64_t wire_time_us(std::size_t count, uint64_t baud) {
        const uint64_t bits = 8ULL * count * 1000000ULL;
        return 2 + (bits + baud - 1) / baud;
    }

    // The board's warning: to the observer, and counted for the end of the run (as the
    // controller's warnings are).
    void board_warned(std::string text);
    // "" or "N warnings: text, text (x5), ..." of the board's and the controller's warnings so
    // far, for the end of the run.
    std::string warning_summary() const { return warnings_.summary(); }

    // Lets every front-end look at the board (see Frontend::poll); call from one thread only.
    void poll(uint64_t now_us) {
        for (const std::unique_ptr<Frontend>& f : frontends_) {
            f->poll(now_us, *this);
        }
    }
    bool stop_requested() const { return stop_requested_; }

    // The end of the run at `now_us`: the trace's stop line, every front-end finished, the trace
    // closed, each whatever became of the others; the output of `failed_setting` (already
    // reported) is left as it is. Returns the first failure's setting and text, both empty when
    // none.
    struct Failure {
        std::string setting;
        std::string what;
        std::vector<Failure> others;  // the other outputs' failures, each reported too
        bool failed() const { return !setting.empty(); }
        void add(std::string failed_setting, std::string error) {
            if (!failed()) {
                setting = std::move(failed_setting);
                what = std::move(error);
            } else {
                others.push_back({std::move(failed_setting), std::move(error), {}});
            }
        }
    };
    Failure complete_outputs(uint64_t now_us, std::string_view failed_setting = {});

    // BoardAccess, for the front-ends. set_key leaves a key the script holds as it is.
    void set_key(int key, bool down) override;
    bool key_down(int key) const override { return board_.key_down(key); }
    uint64_t key_reads() const override { return board_.key_reads(); }
    GlassRgb glass() const override { return controller_.glass_rgb(); }
    uint64_t glass_generation() const override { return controller_.glass_generation(); }
    bool keys_watched() const override { return key_watch_ && key_watch_(); }
    int backlight_percent() const override {
        return meter_ ? meter_() : board_.backlight_percent();
    }
    int frames() const override { return frames_; }
    uint64_t last_frame_wire_us() const override { return last_frame_wire_us_; }
    void request_stop() override {
        stop_requested_ = true;
        reschedule();
    }

  private:
    // due_us() after a change of what it depends on.
    void reschedule();
    bool apply_due_keys(uint64_t time_us);
    void trace_key(uint64_t time_us, int key, bool down);
    void tell_lines();
    void frame_completed();
    void glass_changed();
    void emit_frame();
    Failure record_frame();
    void warned(std::string_view text);

    const Clock& clock_;
    Board board_;
    Controller controller_;
    Trace trace_;
    std::vector<std::unique_ptr<Frontend>> frontends_;
    std::vector<KeyEvent> keys_;
    // The keys the script holds. A key is down on the board while the script or a view holds it
    // (the views' count: BoardAccess::views_holding), up when the last of them lets go.
    std::bitset<kBoardKeys> script_keys_;
    FailHandler fail_;
    Observer* observer_ = nullptr;
    WarningTally warnings_;
    BacklightMeter meter_;
    std::function<bool()> key_watch_;

    uint64_t time_ = 0;
    std::size_t next_key_ = 0;
    int frames_ = 0;
    uint64_t frame_done_us_ = 0;         // when a frame the current transfer completes is complete
    Controller::GlassState last_frame_;  // the glass of the last frame (frames_ > 0)
    int last_backlight_ = 0;             // the backlight at the last frame
    uint64_t wire_since_frame_us_ = 0;
    uint64_t last_frame_wire_us_ = 0;
    int reset_level_ = 1;
    int backlight_ = 0;
    bool stop_requested_ = false;
    std::optional<uint64_t> stop_at_us_;
    bool polled_ = false;  // a front-end wants a poll at every call
    std::atomic<bool> alarmed_{false};
    std::atomic<uint64_t> due_us_{0};
};

}  // namespace vhat
