// HAT_DISPLAY=terminal: the glass, lit by the backlight, on the controlling terminal
// (/dev/tty) in half blocks (terminal_picture.h), and the board's keys from its keyboard.
//
// - Layout: the picture at the top left at the smallest reduction that leaves at least
//   kMinOutputRows rows below it (at least one row when nothing else fits); the rows below are
//   a scroll region (DECSTBM) where the program's own output scrolls. The earlier screen is
//   scrolled away first, so it stays in the terminal's history. A resized terminal gets a new
//   layout at the next refresh.
// - Drawing: at most kRefreshPerSecond times a second, from poll(), only the cells that
//   changed, between a cursor save and restore (which keep the program's own cursor and
//   colours); the cursor is hidden while the view runs.
// - Keys: the terminal is in raw mode for input (no line editing, no echo); output processing
//   and the signal keys stay as they were, so the program's "\n" still starts a line and
//   Ctrl-C still stops the run. Arrows come as ESC [ A..D (or ESC O A..D); the other keys as in
//   keymap.h. Terminals send no key-up: a key is held kKeyHoldMs after its last press or
//   auto-repeat, then released, by the views' one rule (key_holds.h): a key held by the key
//   script or another view is never released by the terminal.
// - Restoring: finish() puts back the terminal's modes, the whole screen as scroll region, the
//   colours and the cursor. The same restore runs at exit (atexit: std::exit from any path) and
//   on the signals that end a process without exit (SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
//   SIGILL, SIGABRT), before the signal's earlier action is taken again.
// - Ctrl-Z (SIGTSTP) puts the terminal back before the program stops, so the shell has it as it
//   was; when the program continues the view takes it again and draws everything afresh.
#pragma once

#include <memory>
#include <string>

#include "virtual_hat/frontends/frontend.h"

namespace vhat {

inline constexpr int kMinOutputRows = 4;
inline constexpr int kRefreshPerSecond = 30;
inline constexpr int kKeyHoldMs = 150;

// The reduction for a terminal of `columns` x `rows`: the smallest k whose picture fits with
// kMinOutputRows rows below it, else with one row below it; 0 when not even that fits.
int terminal_reduction(int columns, int rows);

// The terminal view on /dev/tty; null with `error` set when there is no terminal or it is too
// small. Prints key_map_text() on standard error once the view is up.
std::unique_ptr<Frontend> make_terminal_view(std::string& error);

}  // namespace vhat
