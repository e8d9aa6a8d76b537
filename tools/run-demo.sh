#!/bin/sh
# The demo on the virtual HAT, live where it can be: in a window when there is a display and the
# window view is built, else in the terminal view when standard output is a terminal, else
# (no display, output to a pipe or a file) 12 s with scripted key presses, captured as PNGs.
# Every run captures the panel's frames into ./panel (its earlier frames are removed).
#
# usage: run-demo.sh PROGRAM WINDOW_BUILT KEYS
#   WINDOW_BUILT: ON or OFF, whether the window view is built; KEYS: the key script (HAT_KEYS)
#   of the scripted run
set -eu
program=$1
window=$2
keys=$3

if [ "$window" = ON ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "run-demo: the board in a window: press its keys on the keyboard or click them;" \
    "Esc or closing the window ends the run" >&2
  exec env HAT_CLOCK=real HAT_DISPLAY=window HAT_CAPTURE=panel "$program"
elif [ -t 1 ]; then
  echo "run-demo: the board in this terminal: press its keys here; Ctrl-C ends the run" >&2
  exec env HAT_CLOCK=real HAT_DISPLAY=terminal HAT_CAPTURE=panel "$program"
else
  echo "run-demo: no display and no terminal: 12 s with scripted key presses," \
    "frames captured in $(pwd)/panel" >&2
  exec env HAT_CLOCK=real HAT_CAPTURE=panel HAT_STOP_AT=12000 "HAT_KEYS=$keys" "$program"
fi
