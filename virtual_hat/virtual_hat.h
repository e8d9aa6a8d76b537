// The virtual HAT's core: settings, clock, board model, trace, and a small API for in-process
// tests. The library calls (virtual_hat/lgpio_api.cpp, virtual_hat/wiringpi_api.cpp) are thin
// layers over the Hat state declared here; the controller and the captures have headers of their
// own.
//
// ---- How the emulator behaves where the libraries and the board leave a choice ----
//
// Settings
// - Read from the environment by a static initializer before main. A value that cannot be used
//   prints one line "virtual-hat: HAT_NAME: what is wrong" on standard error and exits with
//   status 2. Nothing is ever written to standard output.
// - An empty value counts as unset. An unknown variable whose name starts with HAT_ is refused
//   (a misspelt setting must not run a different scenario silently).
// - HAT_STOP_AT: whole milliseconds, digits only. HAT_GPIOCHIP: 0..1023. HAT_FAULTS: the items
//   gpiochip, spi_open, spi_write, wiringpi_setup, claim:N, read:N (N a header line 0..53),
//   separated by commas; spaces around an item are allowed, an empty item is an error.
// - HAT_TRACE: the file is created (truncated) at start; HAT_CAPTURE: the directory is created;
//   either failing is a bad setting too. With HAT_CAPTURE one line on standard error says where
//   the frames go.
// - HAT_DISPLAY: only `none` (or unset): no live front-end is built into this emulator.
//
// Key script
// - Tokens separated by spaces or commas; `T:KEY+`, `T:KEY-`, `T:KEY~D`; T and D whole
//   milliseconds; key names case-insensitive. Events run in time order; events at the same time
//   keep their order in the script, and the release of `T:KEY~D` counts as written right after
//   its press (so `~0` is a press and a release at the same time). Pressing a held key or
//   releasing a free one is allowed and traced.
//
// Clock
// - Virtual: starts at 0 and advances only by the costs: lgGpioClaimInput, lgGpioClaimOutput,
//   lgGpioRead, lgGpioWrite, pinMode, digitalRead and digitalWrite cost 1 us each, whatever they
//   return; a transfer (lgSpiWrite, wiringPiSPIDataRW) costs 2 + ceil(8 n 1e6 / baud) us when it
//   puts bytes on the wire and nothing when it is refused; lguSleep and delay cost their
//   duration; every other call costs nothing (an auto-claim is part of the call that makes it).
// - Real: microseconds of wall time since the start; sleeps really sleep; calls cost what they
//   cost.
// - A trace line carries the clock at the start of the call it logs. What happens inside a call
//   (a frame completed by a transfer, a controller warning, a reset-line change) carries the
//   same time and follows the call's line. Key events carry their own time and are applied when
//   the clock reaches it: at the start of a call, or at the end of a call whose cost crosses it
//   (a key event inside a sleep is traced at its own time, after the sleep's line).
// - HAT_STOP_AT: checked at the start of every call and whenever the clock advances; the clock
//   stops at exactly the stop time (a sleep that crosses it ends at it; in real mode the sleep
//   lasts only until then). The trace gets `T stop` with T the stop time, trace and captures are
//   flushed, and the process exits with status 0. A program that makes no library calls is not
//   stopped (no thread watches the clock). A call whose cost crosses the stop time has its
//   effect first (a transfer's bytes reach the controller), then the process stops.
//
// Board
// - pi4: header chip 0 "pinctrl-bcm2711" (54 lines), chip 1 "raspberrypi-exp-gpio" (8 lines).
//   pi5: header chip 4 "pinctrl-rp1" (54 lines), chips 10..13 "gpio-brcmstb@107d508500",
//   "...508520", "...517c00", "...517c20". HAT_GPIOCHIP moves the header chip to that number
//   (replacing a chip that had it). Only the header chip's lines are wired to the board; faults
//   claim:N and read:N name header lines.
// - Handles: one table for chips, SPI and I2C devices, numbered from 0 in the order of the opens;
//   a closed handle's number is never given out again, so it stays -5.
// - A chip can be opened more than once; a line claimed through one handle is busy (-79) for
//   the others until freed or until its handle is closed.
// - Claims: the flags are taken as given (active low inverts what is read and written; open
//   drain/source release the line at 1/0; pull-up/down bias it). Re-claiming the same direction
//   returns 0 and changes nothing (neither flags nor level); the other direction frees and
//   re-claims. A claim of BCM 7..11 while an SPI device is open, or of a line under claim:N,
//   gives -79.
// - lgGpioRead: an unclaimed line is claimed as an input with flags 0 first (-80 when that
//   fails); read:N gives -76. lgGpioWrite: an unclaimed line is claimed as an output at that
//   level first (-80 when that fails); a line claimed as an input gives -104. Any non-zero level
//   counts as 1.
// - lgGpioGetChipInfo: -85 for a null info. lgGpioFree: -80 for a line not claimed through that
//   handle. lgGpioFree and lgSpiClose are
//   traced as `gpio_free line result` and `spi_close handle result`, lgGpiochipClose also frees
//   the chip's lines.
// - lgTxPwm: needs a chip handle; frequency 0.1..10000 (-102), duty 0..100 (-103); an unclaimed
//   line is claimed as an open-drain output (busy lines: -79), a line claimed as an input gives
//   -104. It returns the free slots of the line's queue: 9 after the first call on a line, one
//   fewer with each later call on it, never below 0 (the emulator never refuses a full queue).
//   Offset and cycles are ignored (the PWM runs until changed). A claim in the other direction
//   or a free stops it; a write changes the line's latch but the PWM keeps the backlight at its
//   duty. The trace prints frequency and duty with %g (1000, 90, 0.5).
// - Lines not driven by an output read their bias: held key 0, pull-up 1, pull-down 0, no pull
//   0 (a floating line reads 0). The panel's reset input (BCM 27) has a pull-up on the board, so
//   it counts as high unless an output drives it low; the controller is told every change.
// - Backlight (BCM 24), in percent: the PWM duty (rounded) while lgTxPwm runs on a push-pull
//   output, 100 * value / range (whole numbers) while softPwm runs, 100 while a push-pull output
//   is high, 0 otherwise (an open-drain output cannot drive it).
// - lgSpiOpen: devices /dev/spidev0.0 and 0.1 exist (device 0, channel 0 or 1); any other, a baud
//   below 1 or the spi_open fault give -28. Flags other than the two mode bits are ignored, and
//   the mode has no effect on what the controller sees. While an SPI device is open BCM 7..11
//   belong to it.
// - lgSpiWrite: a null buffer gives -48 (as any refused transfer). Channel 0 selects the panel
//   (cs 0) for the transfer; channel 1 selects BCM 7, so the panel sees cs 1.
// - lgI2cOpen: bus 1 only (-29), address 0..0x7F (-30), flags 0 (-32); nothing is behind it.
// - lguSleep: durations are rounded to whole microseconds; s <= 0 (or NaN) returns at once and
//   is traced as `sleep 0`.
//
// wiringPi
// - Pins without a BCM line in the board's table are ignored (digitalRead gives 0,
//   softPwmCreate -1); their trace lines show line -1.
// - Until a wiringPiSetup has succeeded the GPIO calls (pinMode, pullUpDnControl, digitalRead,
//   digitalWrite, softPwmCreate, softPwmWrite) do nothing: digitalRead gives 0 and softPwmCreate
//   -1. The SPI calls work without it (they go through spidev).
// - pinMode(10, INPUT or OUTPUT) takes BCM 8 from the SPI device for the rest of the run: the
//   panel's chip select is then that line's level. BCM 8's output latch starts high (the idle
//   level of chip select); every other latch starts low. pinMode(OUTPUT) keeps the latch;
//   pinMode(INPUT) on a pi5 board clears the pull, on a pi4 keeps it. The wiringPi calls do not
//   look at lgpio's claims.
// - digitalRead under read:N gives -1. Any non-zero level written counts as 1.
// - wiringPiSPISetup: channel 0 or 1 and a speed of at least 1, else -1; the spi_open fault gives
//   -1; it returns the descriptor 3 + channel. wiringPiSPIDataRW: a channel not set up, len below
//   1 or above 4096, a null buffer or the spi_write fault give -1 with the buffer untouched;
//   otherwise the bytes go to the controller, then the buffer is overwritten by the bytes
//   "received": one xorshift32 sequence over the whole run (seed 0x2545f491, the byte the top 8
//   bits of each step), so equal transfers receive different bytes.
// - softPwmCreate makes the line a push-pull output, clamps value to 0..range and replaces a
//   softPwm already running on it; softPwmWrite on a line without one is ignored.
// - pullUpDnControl and the softPwm calls cost nothing on the virtual clock.
//
// Trace and captures
// - The trace is written through a large buffer, flushed at the stop and at exit (atexit), not
//   on signals. Frame numbers in `frame N` count completed frames from 1 and match the capture's
//   frame-NNNN.png numbers. The capture's frames.tsv gives the time the frame was complete
//   on the glass: the end of the transfer that completed it (its last byte has reached the
//   panel; with the real clock transfers take no modelled time, so its start), or the stop time
//   when the stop cuts that transfer; and the backlight as the transfer starts. `lcd_warn` texts
//   have newlines replaced by spaces. chip_info prints its label as `-` when the call failed.
//
// ---- In-process tests ----
//
// vhat::restart() builds the whole state afresh, as a new process would from those settings:
// handles from 0, a new controller at power-on, the clock at 0 (real mode: now), the MISO
// sequence from its seed. HAT_STOP_AT works in-process too and ends the process: use it only
// inside a death test.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/capture.h"
#include "virtual_hat/controller.h"

namespace vhat {

// ---------------------------------------------------------------- test API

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
int frames();  // frames completed since the restart

// ---------------------------------------------------------------- settings

inline constexpr int kHeaderLines = 54;

struct KeyInfo {
    const char* name;
    int bcm;
};
inline constexpr std::array<KeyInfo, 11> kKeyLines = {{{"K1", 17},
                                                       {"K2", 18},
                                                       {"K3", 22},
                                                       {"K4", 23},
                                                       {"L", 21},
                                                       {"R", 20},
                                                       {"UP", 13},
                                                       {"DOWN", 26},
                                                       {"LEFT", 5},
                                                       {"RIGHT", 19},
                                                       {"CENTER", 6}}};

struct KeyEvent {
    uint64_t time_us;
    int key;  // index into kKeyLines
    bool down;
    bool operator==(const KeyEvent&) const = default;
};

// Parses a key script into events in the order they happen. Returns "" or what is wrong.
std::string parse_key_script(std::string_view text, std::vector<KeyEvent>& events);

enum class BoardKind { kPi4, kPi5 };

struct Faults {
    bool gpiochip = false;
    bool spi_open = false;
    bool spi_write = false;
    bool wiringpi_setup = false;
    std::bitset<kHeaderLines> claim;
    std::bitset<kHeaderLines> read;
};

struct Settings {
    bool virtual_clock = false;
    std::vector<KeyEvent> keys;
    std::optional<uint64_t> stop_at_us;
    std::string capture_dir;  // empty: no captures
    std::string trace_path;   // empty: no trace file
    BoardKind board = BoardKind::kPi4;
    std::optional<int> gpiochip;
    Faults faults;
};

// Parses the settings (names as the environment variables). Returns "" or the message, which
// starts with the variable's name.
std::string parse_settings(const std::map<std::string, std::string>& values, Settings& out);

// The HAT_* variables of this process's environment.
std::map<std::string, std::string> environment_settings();

// What the static initializer does: restart from the environment, or print the problem on
// standard error and exit with status 2.
void start_from_environment();

// ---------------------------------------------------------------- trace

class Trace {
  public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens the trace file (empty path: none) and whether lines are kept in memory.
    bool open(const std::string& path, bool keep, std::string& error);
    void close();
    bool on() const { return file_ != nullptr || keep_; }

    // One line: begin, fields, end.
    void begin(uint64_t time_us, const char* event);
    void field(long long value);
    void field(std::string_view text);
    void field_g(double value);  // %g
    void field_hex(const uint8_t* bytes, std::size_t count);
    void end();

    void flush();
    const std::vector<std::string>& kept() const { return kept_; }

  private:
    std::FILE* file_ = nullptr;
    bool keep_ = false;
    std::string line_;
    std::string buffer_;
    std::vector<std::string> kept_;
};

// ---------------------------------------------------------------- board model

struct LineState {
    enum Mode : uint8_t { kUnclaimed, kInput, kOutput };
    enum Pull : uint8_t { kPullNone, kPullDown, kPullUp };
    Mode mode = kUnclaimed;
    Pull pull = kPullNone;
    int owner = -1;  // lgpio handle that claimed it; -1 for wiringPi or nobody
    int flags = 0;   // lgpio claim flags
    int level = 0;   // physical output latch
    // lgTxPwm
    bool pwm = false;
    float pwm_duty = 0;
    int pwm_slots = 0;
    // softPwm
    bool softpwm = false;
    int soft_value = 0;
    int soft_range = 0;
};

struct Chip {
    int number;
    std::string label;
    bool header;
    std::vector<LineState> lines;
};

struct Handle {
    enum Kind : uint8_t { kClosed, kChip, kSpi, kI2c };
    Kind kind = kClosed;
    int chip = -1;  // index into Hat::chips
    int channel = 0;
    int baud = 0;
};

inline constexpr int kResetLine = 27;
inline constexpr int kDcLine = 25;
inline constexpr int kBacklightLine = 24;
inline constexpr int kChipSelectLine = 8;              // CE0
inline constexpr int kSpiLines[] = {7, 8, 9, 10, 11};  // CE1, CE0, MISO, MOSI, SCLK
inline constexpr int kSpiBufferBytes = 4096;

// Everything a run of the emulator holds. One instance, reached through hat().
struct Hat {
    Settings settings;
    Trace trace;
    std::unique_ptr<Capture> capture = std::make_unique<Capture>();
    Controller controller;

    // Clock.
    uint64_t virtual_now = 0;
    std::chrono::steady_clock::time_point real_start;
    uint64_t call_time = 0;  // the clock at the start of the current call
    std::size_t next_key = 0;
    std::bitset<kHeaderLines> key_down;

    // lgpio.
    std::vector<Chip> chips;
    int header_chip = -1;  // index into chips
    std::vector<Handle> handles;
    int spi_users = 0;  // open SPI handles (lgpio) and set-up channels (wiringPi)

    // wiringPi.
    bool wpi_ready = false;
    bool cs_taken = false;  // BCM 8 taken from the SPI device by pinMode(10)
    std::array<bool, 2> wpi_spi{};
    std::array<int, 2> wpi_speed{};
    uint32_t miso = 0;

    int frame_count = 0;
    uint64_t frame_time = 0;  // when a frame completed by the current transfer is complete
    int reset_level = 1;

    // The header chip's lines.
    LineState& line(int bcm) { return chips[header_chip].lines[bcm]; }

    // Starts a library call: applies due key events, stops when the stop time is reached, and
    // returns the call's time.
    uint64_t begin_call();
    uint64_t now() const;
    // Charges a call's cost on the virtual clock (and checks key events and the stop time).
    void charge(uint64_t cost_us);
    void sleep(uint64_t duration_us);
    [[noreturn]] void stop();
    void flush();

    // The level a header line carries, 0 or 1.
    int level(int bcm);
    // Tells the controller about reset-line changes; call after any header line change.
    void lines_changed();
    int backlight();
    // The chip-select level the panel sees during a transfer on `channel`.
    int panel_cs(int channel);
    static uint64_t transfer_cost(std::size_t count, int baud);
    // Sends one transfer's bytes to the controller and charges its cost.
    void transfer(const uint8_t* bytes, std::size_t count, int dc, int cs, int baud);
    // Traces `event` with numeric fields.
    void trace_line(uint64_t time_us, const char* event, std::initializer_list<long long> fields);
    // Traces a transfer as `event count dc cs payload result` (payload `-` when refused).
    void trace_transfer(uint64_t time_us, const char* event, const uint8_t* bytes, int count,
                        int dc, int cs, int result);
};

Hat& hat();

}  // namespace vhat
