// A small API for in-process tests of the virtual HAT and of the demo's layers over it.
//
// restart() builds the whole state afresh, as a new process would from those settings: handles
// from 0, a new controller at power-on, the clock at 0 (real clock: now), the MISO sequence from
// its seed. HAT_STOP_AT works in-process too and ends the process: use it only inside a death
// test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/model/controller.h"

namespace vhat {

// Re-creates the whole board, library and clock state from `settings` (the environment
// variables' names and values; a missing name is unset). Returns "" on success or the message a
// process would print before exiting with status 2 (the state is then a fresh default one).
// With keep_trace, every trace line from now on is also kept in memory for trace_lines().
std::string restart(const std::map<std::string, std::string>& settings, bool keep_trace = false);

// The trace lines since the last restart, without the header line and without newlines
// (empty unless restart was given keep_trace).
std::vector<std::string> trace_lines();

uint64_t now_us();               // the HAT's clock
const Controller& controller();  // the panel's controller
int backlight_percent();         // 0..100
int line_level(int bcm);         // what header line `bcm` carries now, 0 or 1
bool key_held(std::string_view name);
int frames();                   // frames completed since the restart
uint64_t last_frame_wire_us();  // the last frame's time on the wire (the live views' status)
std::string warning_summary();  // "" or the board's and the controller's warnings so far
void flush();                   // writes what the trace holds in its buffer

}  // namespace vhat
