// The status line's figures as a view keeps them between refreshes: the frames completed in the
// last second of the HAT's clock, and when the program last read a key line. The window and the
// page keep them alike, so that both say "keys read" at the same moments.
#pragma once

#include <cstdint>
#include <deque>

#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/frontends/window/window_picture.h"

namespace vhat {

class StatusTracker {
  public:
    // "keys read": the program read a key line this recently.
    static constexpr uint64_t kKeysReadUs = 100000;

    // A frame completed at `time_us` on the HAT's clock.
    void frame(uint64_t time_us) { frame_times_.push_back(time_us); }

    // The status at `now_us`: the frames of the last second, the backlight, whether the board's
    // key reads moved within kKeysReadUs, and `recording`.
    WindowStatus now(uint64_t now_us, BoardAccess& board, bool recording);

  private:
    std::deque<uint64_t> frame_times_;  // the frames of the last second
    uint64_t key_reads_ = 0;
    uint64_t last_key_read_us_ = 0;
};

}  // namespace vhat
