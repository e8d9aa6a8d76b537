// The virtual HAT's settings (the HAT_* environment variables) and its key script, parsed and
// checked. See virtual_hat/README.md for what each setting means.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/trace_events.h"
#include "virtual_hat/model/pi_chips.h"
#include "virtual_hat/model/wiring.h"

namespace vhat {

struct KeyEvent {
    uint64_t time_us;
    int key;  // index into kKeyLines
    bool down;
    bool operator==(const KeyEvent&) const = default;
};

// Parses a key script into events in the order they happen. Returns "" or what is wrong.
std::string parse_key_script(std::string_view text, std::vector<KeyEvent>& events);

struct Faults {
    bool gpiochip = false;
    bool spi_open = false;
    bool spi_write = false;
    bool wiringpi_setup = false;
    std::bitset<kHeaderLines> claim;
    std::bitset<kHeaderLines> read;
};

// kPage: the board on the web page that runs the program (the WebAssembly build only).
enum class Display { kNone, kWindow, kTerminal, kPage };

inline constexpr int kMaxZoom = 16;
inline constexpr uint64_t kDefaultTraceMax = uint64_t{1} << 30;  // 1 GiB

struct Settings {
    bool virtual_clock = false;
    std::vector<KeyEvent> keys;
    std::optional<uint64_t> stop_at_us;
    std::string capture_dir;  // empty: no captures
    std::string trace_path;   // empty: no trace file
    BoardKind board = BoardKind::kPi4;
    std::optional<int> gpiochip;
    Faults faults;
    Display display = Display::kNone;
    int zoom = 0;             // 1..kMaxZoom; 0: the window's first zoom fits the screen
    std::string record_path;  // empty: no recording; else ends in .webp or .gif
    std::vector<TraceEvent> trace_events;   // empty: every event
    uint64_t trace_max = kDefaultTraceMax;  // bytes of trace lines at most
    bool wiringpi_codes = false;            // WIRINGPI_CODES is set (any value)
};

// The settings' names, in the order of the documentation: the HAT_* variables, then wiringPi's
// own WIRINGPI_CODES.
inline constexpr std::string_view kSettingNames[] = {
    "HAT_CLOCK", "HAT_KEYS", "HAT_STOP_AT", "HAT_CAPTURE", "HAT_TRACE", "HAT_BOARD", "HAT_GPIOCHIP",
    "HAT_FAULTS", "HAT_DISPLAY", "HAT_ZOOM", "HAT_RECORD", "HAT_TRACE_EVENTS", "HAT_TRACE_MAX",
    // Read by the golden tests' runners (hat_add_test's hat-golden, hat-run --golden) and
    // meaningless to the board: a program started beside them under HAT_UPDATE_GOLDEN=1 ctest
    // runs as it would without it.
    "HAT_UPDATE_GOLDEN",
    // wiringPi's own: with it set, wiringPiSetup and wiringPiSPISetup return -1 on a failure
    // instead of ending the process.
    "WIRINGPI_CODES"};

// Parses the settings (names as the environment variables). Returns "" or the message, which
// starts with the variable's name.
std::string parse_settings(const std::map<std::string, std::string>& values, Settings& out);

// The HAT_* variables of this process's environment, and WIRINGPI_CODES.
std::map<std::string, std::string> environment_settings();

}  // namespace vhat
