// HAT_DISPLAY=terminal: the glass, lit by the backlight, on the controlling terminal
// (/dev/tty) in half blocks (terminal_picture.h), the program's output beside or below it, a
// legend of the keys on the last row, and the board's keys from the terminal's keyboard.
//
// - Layout (terminal_layout): the legend on the last row; the picture at the top left, as large
//   as fits (128 pixels a side at most, area-averaged where smaller); the program's output to
//   its right when the terminal is wider than it is tall (a cell being about twice as high as
//   wide: columns > 2 x rows), below it otherwise. The earlier screen is scrolled away first,
//   so it stays in the terminal's history. A resized terminal gets a new layout at the next
//   refresh.
// - The program's output: where its standard output or error is this terminal, the view takes
//   it (a pipe in its place; standard output flushed at each look at the pipe) and shows it in
//   its pane (output_pane.h); the descriptors are put back when the view ends, and what was
//   still in the pipe is shown then. The pipe holds 1 MiB: a program that writes more than that
//   without a library call or a sleep in between waits for the view to read it.
// - Drawing: at most kRefreshPerSecond times a second, from poll(), only the cells that
//   changed; the cursor is hidden while the view runs.
// - Keys: the terminal is in raw mode for input (no line editing, no echo); output processing
//   and the signal keys stay as they were, so Ctrl-C still stops the run. Arrows come as
//   ESC [ A..D (or ESC O A..D); the other keys as in keymap.h. Terminals send no key-up: a key is
//   held kKeyHoldMs after its last press or auto-repeat, then released, by the views' one rule
//   (key_holds.h): a key held by the key script or another view is never released by the
//   terminal.
// - Restoring: finish() puts back the descriptors, the terminal's modes, the whole screen as
//   scroll region, the colours and the cursor (on a fresh line below the legend). The same
//   restore runs at exit (atexit: std::exit from any path) and on the signals that end a process
//   without exit (SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), before the signal's earlier
//   action is taken again.
// - Ctrl-Z (SIGTSTP) puts the terminal back before the program stops, so the shell has it as it
//   was; when the program continues the view takes it again and draws everything afresh.
#pragma once

#include <memory>
#include <string>

#include "virtual_hat/frontends/frontend.h"

namespace vhat {

inline constexpr int kMinOutputRows = 4;
inline constexpr int kMinOutputColumns = 20;
inline constexpr int kMinPictureSide = 8;
inline constexpr int kRefreshPerSecond = 30;
inline constexpr int kKeyHoldMs = 150;

// Where everything goes in a terminal of `columns` x `rows` (1-based rows and columns, as CUP).
struct TerminalLayout {
    int side = 0;         // the picture's pixels a side, from row 1 column 1; 0: too small
    bool beside = false;  // the output to the picture's right, else below it
    int output_top = 1, output_left = 1, output_rows = 0, output_columns = 0;
    int legend_row = 0;
};
TerminalLayout terminal_layout(int columns, int rows);

// The legend: the key map in one line, cut to `columns`.
std::string terminal_legend(int columns);

// The terminal view on /dev/tty; null with `error` set when there is no terminal or it is too
// small. Prints key_map_text() on standard error once the view is up.
std::unique_ptr<Frontend> make_terminal_view(std::string& error);

}  // namespace vhat
