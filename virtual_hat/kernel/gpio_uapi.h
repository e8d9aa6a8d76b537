// The GPIO character device's ioctls (uAPI v2, and v1 beside it) on the stand-in's chips and line
// requests, and their edge events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <linux/gpio.h>

#include "virtual_hat/kernel/standin.h"

namespace vhat::kernel {

// The board's chips in `lines` over `board`, as the kernel has them under `settings`: the
// lines the SPI controller holds (with SPI enabled), those an overlay holds (line_busy), the
// release rule (strict_gpiod).
void build_kernel_lines(LineCore& lines, Board& board, const StandinSettings& settings);

// What an open of /dev/gpiochip<number> finds: the chip's index in `chips`, or -ENOENT (no such
// chip, gpiochip_missing), -EACCES (gpiochip_denied).
int open_chip(const StandinSettings& settings, const PiChips& chips, int number);

// The kernel's checks of a line config for `lines` lines: 0 or -EINVAL.
int check_line_config(const gpio_v2_line_config& config, unsigned lines);

// An ioctl on a chip's descriptor `node`: 0 or -errno. Called with the stand-in's mutex held.
int chip_ioctl(Standin& s, Node& node, unsigned long request, void* arg);
// An ioctl on a line request's descriptor: 0 or -errno.
int request_ioctl(Standin& s, int request_id, unsigned long request, void* arg);

// An edge the line core found on a requested line: its event to the request's descriptor.
void report_edge(Standin& s, const LineCore::Edge& edge);

// After lines of a chip were requested, released or reconfigured (`type`, a
// GPIO_V2_LINE_CHANGED_ value): a line-info change to each chip descriptor that watches one of
// them, at the current call's time.
void report_line_changes(Standin& s, int chip, const std::vector<uint32_t>& offsets, uint32_t type);

// The size of one event a read on the descriptor gives (a line event, v1 or v2, or a chip's
// line-info change), or 0 where a read is refused (EINVAL: a v1 line handle).
std::size_t event_size(const Standin& s, const Node& node);

// A program's values read gives way to the machine's other threads now and then (every 50 us
// of reading), as a Pi's scheduler may at each call into the kernel.
void give_way_now_and_then();

// The name the header chip's line has on a Raspberry Pi (its device tree's), or "".
std::string_view line_name(const Standin& s, int chip, uint32_t offset);

}  // namespace vhat::kernel
