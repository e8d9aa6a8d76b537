// The kernel-device stand-in's log (HAT_KERNEL_LOG=FILE): what the library asked of the devices.
//
// The first line is `# kernel-standin log 1`; then one line per event, fields separated by one
// space, the first the stand-in's clock in microseconds since the process started, the second
// the event's name. Chips are named by their number, lines by their offset on that chip, flags by
// the uAPI's names joined with `|` (`input|bias-pull-up`, `none` for no flag), errors by their
// errno name (`-EBUSY`).
//
// | Event          | Fields                                                            |
// |----------------|-------------------------------------------------------------------|
// | `open`         | path, the descriptor or the error                                 |
// | `close`        | descriptor, what it was (`chip N`, `request N`, `spidev B.C`)      |
// | `chip_info`    | chip                                                              |
// | `line_info`    | chip, offset, result                                              |
// | `line_request` | chip, offsets (comma-separated), flags, output values or `-`,     |
// |                | consumer, the request's descriptor or the error                   |
// | `set_config`   | chip, offsets, flags, output values or `-`, result                |
// | `set_values`   | chip, `offset=level` for each line set, result                    |
// | `get_values`   | chip, `offset=level` for each line read, result; logged only when |
// |                | the result differs from the request's last read (a key loop       |
// |                | reads millions of times)                                          |
// | `spi_mode`     | device, mode (decimal), result                                    |
// | `spi_bits`     | device, bits per word, result                                     |
// | `spi_speed`    | device, Hz, result                                                |
// | `spi_transfer` | device, bytes, Hz, bits per word, D/C level, chip select the      |
// |                | panel saw, result, the bytes sent in lowercase hex (`-` for none) |
// | `key`          | key name, `down` or `up`                                          |
// | `frame`        | frame number                                                      |
// | `lcd_warn`     | the controller's warning                                          |
// | `board_warn`   | the board's warning: a line claimed for what it cannot do, a       |
// |                | transfer in a mode or at a clock the panel cannot take, D/C not   |
// |                | driven                                                            |
// | `edge`         | chip, offset, `rising` or `falling`: an edge event sent to a      |
// |                | request (at the edge's time)                                      |
// | `stop`         | (none)                                                            |
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "virtual_hat/frontends/output_file.h"

namespace vhat::kernel {

class StandinLog {
  public:
    StandinLog() = default;
    ~StandinLog();
    StandinLog(const StandinLog&) = delete;
    StandinLog& operator=(const StandinLog&) = delete;

    // Creates the log under a temporary name and puts it in place (never through a link; the
    // caller has checked the path as the virtual HAT checks its outputs).
    bool open(const std::string& path, std::string& error);
    bool on() const { return file_.is_open() && error_.empty(); }

    void begin(uint64_t time_us, std::string_view event);
    void field(long long value);
    void field(std::string_view text);
    void end();
    // Writes the buffer; false, with error() set, when a write fails (from then on nothing more
    // is written).
    bool flush();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    OutputFile file_;
    std::string buffer_;
    std::string error_;
};

// The uAPI line flags as `input|bias-pull-up`, `none` for 0.
std::string line_flag_names(uint64_t flags);
// `-EBUSY` for -EBUSY, the number itself when it is not negative.
std::string result_text(long long result);

}  // namespace vhat::kernel
