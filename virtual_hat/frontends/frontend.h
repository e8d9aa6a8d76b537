// The one narrow interface behind which every view of the running board sits: the captures, the
// live window, the terminal view and the recordings. The core calls a front-end from the demo's
// own thread only, so a front-end needs no locks of its own.
//
// - frame(): a frame is complete (every pixel of the controller's window written once; after the
//   first, also any other change of the glass or the backlight, and at the end of a run a glass
//   unlike the last frame); the glass as it is then, its time on the HAT's clock and the
//   backlight.
// - backlight(): the backlight's duty changed.
// - poll(): called at the start of every library call and, while the demo sleeps, at least every
//   10 ms of wall time. A live view reads its input here (keys, a closed window) and refreshes
//   what it shows; the board it is given can press and release keys, show the glass as it is at
//   that moment (partial frames included) and end the run.
// - finish(): the run ends (the stop time, a signal, a closed window): complete every output.
//   Called once, after the trace's `stop` line and before the summary line.
//
// A failed write is not swallowed: frame() and finish() return the error, and the core stops the
// run with status 3 and a line that names the setting, the file and the system's error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "virtual_hat/model/controller.h"
#include "virtual_hat/model/wiring.h"

namespace vhat {

// A completed frame.
struct Frame {
    int number;             // from 1, as in frame-NNNN.png and the trace's `frame N`
    uint64_t time_us;       // when it was complete on the glass, on the HAT's clock
    int backlight_percent;  // 0..100, as the transfer that completed it started
    const GlassRgb& glass;  // the glass's own colours (not lit); valid during the call only
};

// What a front-end may see of the board and do to it.
class BoardAccess {
  public:
    virtual ~BoardAccess() = default;
    // Presses (down) or releases a key; `key` is a BoardKey (wiring.h). Traced as
    // `key NAME down|up` like a scripted key. Live views go through KeyHolds (key_holds.h).
    virtual void set_key(int key, bool down) = 0;
    virtual bool key_down(int key) const = 0;
    // The glass as it is now, partial transfers included.
    virtual GlassRgb glass() const = 0;
    // Changes whenever glass() may have changed (Controller::glass_generation).
    virtual uint64_t glass_generation() const = 0;
    virtual int backlight_percent() const = 0;
    virtual int frames() const = 0;  // frames completed so far
    // The last frame's time on the wire: the transfers' times (each 2 + ceil(8 n 1e6 / baud) us)
    // from the frame before it up to the transfer that completed it.
    virtual uint64_t last_frame_wire_us() const = 0;
    // How many times the program has read a key's line so far (a live view shows whether it is
    // reading its keys).
    virtual uint64_t key_reads() const = 0;
    // Whether the program waits for a key's edges (a line request that detects them): it reads
    // its keys then too, without a read call.
    virtual bool keys_watched() const { return false; }
    // Ends the run as HAT_STOP_AT does (status 0), once the current call returns.
    virtual void request_stop() = 0;

    // How many live views hold each key (KeyHolds keeps it): with the board, so that every view
    // of the run shares it, in whichever library it was built (the window is a module of its
    // own).
    int& views_holding(int key) { return views_holding_[static_cast<std::size_t>(key)]; }

  private:
    std::array<int, kBoardKeys> views_holding_{};
};

class Frontend {
  public:
    virtual ~Frontend() = default;
    // The setting it serves, for error lines ("HAT_CAPTURE", "HAT_RECORD", "HAT_DISPLAY").
    virtual std::string_view setting() const = 0;
    // Once every output of the run has opened: a front-end's files take their places (an
    // earlier run's are replaced only now, so a run refused at its start changes nothing).
    // "" or what failed.
    virtual std::string publish() { return {}; }
    // "" or what failed ("frame-0003.png: No space left on device").
    virtual std::string frame(const Frame& frame) = 0;
    virtual void backlight(uint64_t /*time_us*/, int /*percent*/) {}
    virtual void poll(uint64_t /*now_us*/, BoardAccess& /*board*/) {}
    // Whether poll() does anything: a front-end that only takes frames (a capture, a recording)
    // says no, and the library calls then skip the polls altogether.
    virtual bool polled() const { return true; }
    virtual std::string finish(uint64_t /*now_us*/) { return {}; }
};

// The glass as a person sees it: each channel scaled by the backlight's duty
// (colour x duty / 100, rounded); backlight off is black.
GlassRgb lit(const GlassRgb& glass, int backlight_percent);

}  // namespace vhat
