// The status line's figures as a view keeps them.
#include "virtual_hat/frontends/window/status_tracker.h"

namespace vhat {

WindowStatus StatusTracker::now(uint64_t now_us, BoardAccess& board, bool recording) {
    // A frame leaves once it is a full second old: one completed at 500000 no longer counts at
    // 1500000. Only the front is tested, so frames must be added in time order.
    while (!frame_times_.empty() && frame_times_.front() + 1000000 <= now_us) {
        frame_times_.pop_front();
    }
    const uint64_t reads = board.key_reads();
    if (reads != key_reads_) {
        key_reads_ = reads;
        last_key_read_us_ = now_us;
    }
    WindowStatus s;
    s.hat_us = now_us;
    s.fps = static_cast<int>(frame_times_.size());
    s.backlight_percent = board.backlight_percent();
    // Until a first read is counted, the zero start value of last_key_read_us_ must not pass for a
    // recent read.
    s.keys_read = key_reads_ > 0 && now_us - last_key_read_us_ <= kKeysReadUs;
    s.recording = recording;
    return s;
}

}  // namespace vhat
