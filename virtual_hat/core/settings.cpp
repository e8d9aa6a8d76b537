// Settings of the virtual HAT and its key script.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "virtual_hat/core/setting_text.h"
#include "virtual_hat/core/settings.h"

// POSIX leaves this declaration to the program. It must stay outside the namespace to name the C
// library's variable.
extern char** environ;

namespace vhat {

namespace {

constexpr int kMaxGpiochip = 1023;
// A time of at most this many milliseconds becomes at most half the uint64_t range in
// microseconds, which leaves room to add a cost or a duration to it.
constexpr uint64_t kMaxMilliseconds = UINT64_MAX / 1000 / 2;  // time in us stays far from overflow

// Returns the key's index in kKeyLines, or -1. Only the script's letters are raised to upper case,
// so "k1" and "K1" both match, and the names in the table have to be upper case themselves.
int key_index(std::string_view name) {
    for (std::size_t i = 0; i < kKeyLines.size(); ++i) {
        const char* wanted = kKeyLines[i].name;
        if (name.size() == std::strlen(wanted) &&
            std::equal(name.begin(), name.end(), wanted, [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Sets a flag for each item, so a repeated fault changes nothing. Faults named before a wrong item
// stay set in `faults` when the error is returned.
std::string parse_faults(std::string_view text, Faults& faults) {
    return parse_list(text, [&faults](std::string_view item) -> std::string {
        const std::size_t colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        // Without a colon only the whole-call faults match; a bare "claim" ends up as an unknown
        // fault, and the message shows the claim:N form.
        if (colon == std::string_view::npos) {
            if (name == "gpiochip") {
                faults.gpiochip = true;
            } else if (name == "spi_open") {
                faults.spi_open = true;
            } else if (name == "spi_write") {
                faults.spi_write = true;
            } else if (name == "wiringpi_setup") {
                faults.wiringpi_setup = true;
            } else {
                return "unknown fault " + quoted(item) +
                       " (gpiochip, spi_open, spi_write, claim:N, read:N, wiringpi_setup)";
            }
            return "";
        }
        uint64_t line = 0;
        // The name is tested before the number, so "spi_open:3" is told that this fault takes no
        // line, not that its line is wrong.
        if (name != "claim" && name != "read") {
            return "unknown fault " + quoted(item) + " (only claim:N and read:N take a line)";
        }
        // The bound keeps `line` below kHeaderLines before it is used as a position in the set;
        // "claim:" with nothing after it fails here as well.
        if (!parse_number(item.substr(colon + 1), kHeaderLines - 1, line)) {
            return "fault " + quoted(item) + " needs a line number 0.." +
                   std::to_string(kHeaderLines - 1);
        }
        (name == "claim" ? faults.claim : faults.read).set(line);
        return "";
    });
}

// Appends the events in the order given, repeats included. An unknown name is answered with the
// full list built from kTraceEvents, so a new event there shows up in the message by itself.
std::string parse_trace_events(std::string_view text, std::vector<TraceEvent>& events) {
    return parse_list(text, [&events](std::string_view item) -> std::string {
        const std::optional<TraceEvent> event = trace_event_named(item);
        if (!event) {
            std::string list;
            for (const TraceEventInfo& info : kTraceEvents) {
                list += list.empty() ? "" : " ";
                list += info.name;
            }
            return "unknown event " + quoted(item) + " (" + list + ")";
        }
        events.push_back(*event);
        return "";
    });
}

}  // namespace

// Reads tokens into `found`, sorts them by time, and only then replaces `events`, which is
// therefore untouched on an error. "100:K1~50 120:K2+" gives K1 down at 100000 us, K2 down at
// 120000 and K1 up at 150000. Text with no tokens gives an empty list.
std::string parse_key_script(std::string_view text, std::vector<KeyEvent>& events) {
    struct Ordered {
        KeyEvent event;
        std::size_t order;
    };
    std::vector<Ordered> found;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Any run of spaces, tabs and commas separates tokens, so doubled or trailing commas are
        // accepted here, unlike in parse_list().
        if (text[pos] == ' ' || text[pos] == ',' || text[pos] == '\t') {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '\t') {
            ++end;
        }
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;

        // The action sign is looked for after the colon only. In "100:K1+" the colon is at 3 and
        // the action at 6, so the key name below is the 6 - 3 - 1 = 2 characters between them.
        const std::size_t colon = token.find(':');
        const std::size_t action =
            token.find_first_of("+-~", colon == std::string_view::npos ? 0 : colon + 1);
        uint64_t time_ms = 0;
        if (colon == std::string_view::npos || action == std::string_view::npos ||
            !parse_number(token.substr(0, colon), kMaxMilliseconds, time_ms)) {
            return "bad event " + quoted(token) + " (T:KEY+, T:KEY- or T:KEY~D, T and D in ms)";
        }
        const std::string_view name = token.substr(colon + 1, action - colon - 1);
        const int key = key_index(name);
        if (key < 0) {
            return "unknown key " + quoted(name) + " in " + quoted(token) +
                   " (K1 K2 K3 K4 L R UP DOWN LEFT RIGHT CENTER)";
        }
        const std::string_view rest = token.substr(action + 1);
        const uint64_t time_us = time_ms * 1000;
        if (token[action] == '~') {
            uint64_t hold_ms = 0;
            // The hold is limited to what the start time leaves of kMaxMilliseconds, so the
            // release time stays within the same bound. The subtraction cannot wrap, as time_ms
            // has already passed that limit.
            if (!parse_number(rest, kMaxMilliseconds - time_ms, hold_ms)) {
                return "bad hold time in " + quoted(token) + " (T:KEY~D, D in ms)";
            }
            // A hold is stored as two events, press first. With "100:K1~0" both fall at the same
            // time and the stable sort keeps the press ahead of the release.
            found.push_back({{time_us, key, true}, found.size()});
            found.push_back({{time_us + hold_ms * 1000, key, false}, found.size()});
        } else {
            if (!rest.empty()) {
                return "bad event " + quoted(token) + " (nothing may follow + or -)";
            }
            found.push_back({{time_us, key, token[action] == '+'}, found.size()});
        }
    }
    // Stable, so events at the same time keep the order they were written in; "5:K1-,5:K1+"
    // releases and then presses.
    std::stable_sort(found.begin(), found.end(), [](const Ordered& a, const Ordered& b) {
        return a.event.time_us < b.event.time_us;
    });
    events.clear();
    for (const Ordered& o : found) {
        events.push_back(o.event);
    }
    return "";
}

// Returns "" or the first problem, starting with the setting's name. `out` begins from the
// defaults and may be half filled on an error; Run::restart() then puts a default Settings in its
// place. Apart from WIRINGPI_CODES, a setting with an empty value counts as not set.
std::string parse_settings(const std::map<std::string, std::string>& values, Settings& out) {
    out = Settings{};
    for (const auto& entry : values) {
        const std::string& name = entry.first;
        // Unknown names are refused before any value is read, so a misspelt setting stops the run
        // instead of being silently ignored.
        if (std::find(std::begin(kSettingNames), std::end(kSettingNames), name) ==
            std::end(kSettingNames)) {
            // Only HAT_* names reach here, so the list leaves out wiringPi's own.
            std::string list;
            for (std::string_view known : kSettingNames) {
                if (known.substr(0, 4) == "HAT_") {
                    list += list.empty() ? "" : ", ";
                    list += known;
                }
            }
            return name + ": not a setting of the virtual HAT (" + list + ")";
        }
    }
    // The views point into `values`, which outlives them here; a missing name and an empty value
    // both come back as an empty view.
    auto get = [&](const char* name) -> std::string_view {
        const auto it = values.find(name);
        return it == values.end() ? std::string_view() : std::string_view(it->second);
    };

    if (const std::string_view v = get("HAT_CLOCK"); !v.empty()) {
        if (v != "real" && v != "virtual") {
            return "HAT_CLOCK: " + quoted(v) + " is neither real nor virtual";
        }
        out.virtual_clock = v == "virtual";
    }
    if (const std::string_view v = get("HAT_KEYS"); !v.empty()) {
        if (std::string error = parse_key_script(v, out.keys); !error.empty()) {
            return "HAT_KEYS: " + error;
        }
    }
    // "2500" becomes 2500000 us. "0" is a real stop time, distinct from leaving the setting out,
    // because stop_at_us can also hold no value.
    if (const std::string_view v = get("HAT_STOP_AT"); !v.empty()) {
        uint64_t ms = 0;
        if (!parse_number(v, kMaxMilliseconds, ms)) {
            return "HAT_STOP_AT: " + quoted(v) + " is not a whole number of milliseconds";
        }
        out.stop_at_us = ms * 1000;
    }
    // These two paths are taken as they stand; Run::restart() has check_outputs() judge them after
    // the parsing.
    out.capture_dir = std::string(get("HAT_CAPTURE"));
    out.trace_path = std::string(get("HAT_TRACE"));
    if (const std::string_view v = get("HAT_BOARD"); !v.empty()) {
        if (v != "pi4" && v != "pi5") {
            return "HAT_BOARD: " + quoted(v) + " is neither pi4 nor pi5";
        }
        out.board = v == "pi5" ? BoardKind::kPi5 : BoardKind::kPi4;
    }
    if (const std::string_view v = get("HAT_GPIOCHIP"); !v.empty()) {
        uint64_t chip = 0;
        if (!parse_number(v, kMaxGpiochip, chip)) {
            return "HAT_GPIOCHIP: " + quoted(v) + " is not a chip number 0.." +
                   std::to_string(kMaxGpiochip);
        }
        out.gpiochip = static_cast<int>(chip);
    }
    if (const std::string_view v = get("HAT_FAULTS"); !v.empty()) {
        if (std::string error = parse_faults(v, out.faults); !error.empty()) {
            return "HAT_FAULTS: " + error;
        }
    }
    if (const std::string_view v = get("HAT_DISPLAY"); !v.empty()) {
        if (v == "window") {
            out.display = Display::kWindow;
        } else if (v == "terminal") {
            out.display = Display::kTerminal;
        } else if (v == "page") {
            out.display = Display::kPage;
        } else if (v != "none") {
            return "HAT_DISPLAY: " + quoted(v) + " is not none, window, terminal or page";
        }
    }
    if (const std::string_view v = get("HAT_ZOOM"); !v.empty()) {
        uint64_t zoom = 0;
        // parse_number() has only an upper limit, so zero needs its own test.
        if (!parse_number(v, kMaxZoom, zoom) || zoom < 1) {
            return "HAT_ZOOM: " + quoted(v) + " is not a whole number 1.." +
                   std::to_string(kMaxZoom);
        }
        out.zoom = static_cast<int>(zoom);
    }
    if (const std::string_view v = get("HAT_RECORD"); !v.empty()) {
        const auto ends_with = [&](std::string_view suffix) {
            // Strictly longer than the suffix, so a bare ".gif" with no name before it is refused.
            // The comparison is case-sensitive.
            return v.size() > suffix.size() && v.substr(v.size() - suffix.size()) == suffix;
        };
        if (!ends_with(".webp") && !ends_with(".gif")) {
            return "HAT_RECORD: " + quoted(v) + " is not a file name ending in .webp or .gif";
        }
        out.record_path = std::string(v);
    }
    if (const std::string_view v = get("HAT_TRACE_EVENTS"); !v.empty()) {
        if (std::string error = parse_trace_events(v, out.trace_events); !error.empty()) {
            return "HAT_TRACE_EVENTS: " + error;
        }
    }
    if (const std::string_view v = get("HAT_TRACE_MAX"); !v.empty()) {
        // Bytes, or with a suffix K, M or G: KiB, MiB, GiB.
        constexpr uint64_t kMaxBytes = uint64_t{1} << 62;
        // A unit of 1 means no suffix was found, and the whole text is then read as digits.
        uint64_t unit = 1;
        std::string_view digits = v;
        switch (v.back()) {
            case 'K':
            case 'k':
                unit = uint64_t{1} << 10;
                break;
            case 'M':
                unit = uint64_t{1} << 20;
                break;
            case 'G':
                unit = uint64_t{1} << 30;
                break;
            default:
                break;
        }
        if (unit != 1) {
            digits.remove_suffix(1);
        }
        uint64_t count = 0;
        // Dividing the limit by the unit keeps count * unit within 2^62, so the product below
        // cannot overflow: with G the count may be at most 2^32. "64K" gives 64 * 1024 = 65536,
        // and a lone "K" leaves no digits and is refused.
        if (!parse_number(digits, kMaxBytes / unit, count) || count == 0) {
            return "HAT_TRACE_MAX: " + quoted(v) +
                   " is not a whole number of bytes from 1 (a suffix K, M or G for KiB, MiB, GiB)";
        }
        out.trace_max = count * unit;
    }
    // Being present is enough, even with an empty value.
    out.wiringpi_codes = values.count("WIRINGPI_CODES") != 0;
    // Checked last because it depends on two settings, both of which must have their final values.
    if (out.display != Display::kNone && out.virtual_clock) {
        return std::string(
            "HAT_DISPLAY: a live view needs HAT_CLOCK=real (the virtual clock runs "
            "faster than anybody can watch)");
    }
    return "";
}

// Collects every HAT_* variable, known or not, so that parse_settings() can refuse a misspelt one.
// If the environment holds a name twice, emplace() keeps the first.
std::map<std::string, std::string> environment_settings() {
    std::map<std::string, std::string> values;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first equals sign, so a value may contain others.
        const std::size_t equals = text.find('=');
        // The 15 characters include the equals sign, so a longer name that merely starts with
        // WIRINGPI_CODES is not picked up.
        if ((text.substr(0, 4) == "HAT_" || text.substr(0, 15) == "WIRINGPI_CODES=") &&
            equals != std::string_view::npos) {
            values.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return values;
}

}  // namespace vhat
