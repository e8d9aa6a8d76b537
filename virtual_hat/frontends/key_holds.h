// How a live view holds the board's keys: one rule for the window, the terminal view and any
// later view, so that they cannot drift apart.
//
// - A holder (a keyboard key, a mouse button, a touch) presses a board key with press() and lets
//   go with release(); the board key is released when the last holder of every view has let go.
//   Views whose input has no key-up (a terminal) call tap() instead: each tap or auto-repeat
//   holds the key `hold_us` after it.
// - The minimum hold: a key is held at least kMinTapMs after it went down, so that a quick tap
//   passes the demo's 10 ms debounce; a release sooner is carried out then.
// - Auto-repeat: a repeat of a held key changes nothing (the window drops them; a terminal's
//   repeat is a tap that lengthens the hold).
// - A stalled program: a poll that comes more than kStallUs after the one before finds a program
//   that was kept from running (a busy machine). No key is released at that poll, so the program
//   gets to read a tap it had no time to read.
// - Never another's key: a key the board already has down when a view would press it (held by
//   the key script, or by another view) is not this view's, and nothing the view does releases
//   it. Keys pressed by several views are released when the last of them lets go (the count of
//   views holding a key is kept with the board, BoardAccess::views_holding). The other way
//   round, the machine keeps a key down while the script holds it, so that a view letting go of
//   a key the script pressed after it does not release the script's hold either.
//
// Front-ends run on the demo's one thread (frontend.h); so does this.
#pragma once

#include <array>
#include <cstdint>

#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/model/wiring.h"

namespace vhat {

// A tap is held at least this long on the board, so that it passes the demo's 10 ms debounce.
inline constexpr int kMinTapMs = 100;
// The program polls at least every 10 ms while it runs; a gap of more than twice that is time it
// did not.
inline constexpr uint64_t kStallUs = 20000;

class KeyHolds {
  public:
    KeyHolds() = default;
    // Gives up what this view holds without pressing or releasing anything (the run is over);
    // the board it held keys on must still be there.
    ~KeyHolds();
    KeyHolds(const KeyHolds&) = delete;
    KeyHolds& operator=(const KeyHolds&) = delete;

    // First thing in each of the view's polls: notes a stalled program, carries out the releases
    // that are due.
    void poll(uint64_t now_us, BoardAccess& board);
    // One more holder of `key` (a board key number; others are ignored).
    void press(int key, uint64_t now_us, BoardAccess& board);
    // One holder of `key` lets go.
    void release(int key, uint64_t now_us, BoardAccess& board);
    // A press with no key-up to come: `key` held until `hold_us` after the last tap.
    void tap(int key, uint64_t now_us, uint64_t hold_us, BoardAccess& board);

    // Whether this view holds `key` (a holder down, or a release still to come).
    bool holds(int key) const;

  private:
    struct Hold {
        int holders = 0;          // the view's holders down
        bool wanted = false;      // the view holds the key (counted in the views' shared count)
        uint64_t since = 0;       // when the view took it
        uint64_t release_at = 0;  // with no holder down: when the view lets go
    };
    void want(int key, uint64_t now_us, BoardAccess& board);
    void let_go(int key, BoardAccess& board);

    std::array<Hold, kBoardKeys> holds_{};
    bool first_poll_ = true;
    uint64_t last_poll_us_ = 0;
    bool stalled_ = false;
    int pending_ = 0;               // keys wanted with no holder down
    BoardAccess* board_ = nullptr;  // where the views' count of holders is kept
};

}  // namespace vhat
