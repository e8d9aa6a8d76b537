/*
 * Turns a view's key events into presses and releases on the board, with one Hold per key. press()
 * and tap() both take a key through want(), which adds the view to the board's shared count;
 * let_go() takes it off again and releases the key at zero. A release that cannot happen yet is
 * left in release_at, counted in pending_, and carried out by a later poll().
 */
#include "virtual_hat/frontends/key_holds.h"

#include <algorithm>

namespace vhat {

namespace {

constexpr uint64_t kMinTapUs = uint64_t{kMinTapMs} * 1000;

bool is_key(int key) {
    return key >= 0 && key < kBoardKeys;
}

}  // namespace

KeyHolds::~KeyHolds() {
    for (int key = 0; key < kBoardKeys && board_ != nullptr; ++key) {
        if (holds_[key].wanted) {
            --board_->views_holding(key);
        }
    }
}

void KeyHolds::poll(uint64_t now_us, BoardAccess& board) {
    // The first poll has no earlier one to measure from. The flag stays until the next poll, so a
    // release() in between is put off too.
    stalled_ = !first_poll_ && now_us - last_poll_us_ > kStallUs;
    first_poll_ = false;
    last_poll_us_ = now_us;
    if (pending_ == 0 || stalled_) {
        return;
    }
    for (int key = 0; key < kBoardKeys; ++key) {
        Hold& h = holds_[key];
        if (h.release_at != 0 && now_us >= h.release_at) {
            let_go(key, board);
        }
    }
}

// Callers check `wanted` afterwards: it stays false when the key is down but no view holds it.
void KeyHolds::want(int key, uint64_t now_us, BoardAccess& board) {
    Hold& h = holds_[key];
    // The views press a key when the first of them takes it and release it when the last lets go.
    if (board.views_holding(key) == 0) {
        if (board.key_down(key)) {
            return;  // the key script's: not ours to press or release
        }
        board.set_key(key, true);
    }
    board_ = &board;
    ++board.views_holding(key);
    h.wanted = true;
    h.since = now_us;
}

void KeyHolds::let_go(int key, BoardAccess& board) {
    Hold& h = holds_[key];
    if (h.release_at != 0) {
        --pending_;
    }
    h = Hold{};
    if (--board.views_holding(key) == 0) {
        board.set_key(key, false);
    }
}

void KeyHolds::press(int key, uint64_t now_us, BoardAccess& board) {
    if (!is_key(key)) {
        return;
    }
    Hold& h = holds_[key];
    if (!h.wanted) {
        want(key, now_us, board);
        if (!h.wanted) {
            return;
        }
    }
    ++h.holders;
    if (h.release_at != 0) {  // pressed again before a tap's release: held on
        h.release_at = 0;
        --pending_;
    }
}

void KeyHolds::release(int key, uint64_t now_us, BoardAccess& board) {
    if (!is_key(key)) {
        return;
    }
    Hold& h = holds_[key];
    // Ignores a release without a matching press, and waits while other holders remain.
    if (!h.wanted || h.holders == 0 || --h.holders > 0) {
        return;
    }
    // A key taken at 1000000 us and let go at 1030000 is due at 1100000.
    const uint64_t due = std::max(now_us, h.since + kMinTapUs);
    if (now_us >= due && !stalled_) {
        let_go(key, board);
    } else {
        h.release_at = due;
        ++pending_;
    }
}

void KeyHolds::tap(int key, uint64_t now_us, uint64_t hold_us, BoardAccess& board) {
    if (!is_key(key)) {
        return;
    }
    Hold& h = holds_[key];
    if (!h.wanted) {
        want(key, now_us, board);
        if (!h.wanted) {
            return;
        }
    }
    if (h.holders > 0) {
        return;  // held down already: its release decides
    }
    if (h.release_at == 0) {
        ++pending_;
    }
    // The latest time wins, so a further tap can lengthen a hold but not shorten it.
    h.release_at = std::max({h.release_at, now_us + hold_us, h.since + kMinTapUs});
}

bool KeyHolds::holds(int key) const {
    return is_key(key) && holds_[key].wanted;
}

}  // namespace vhat
