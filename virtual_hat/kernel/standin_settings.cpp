// Settings of the kernel-device stand-in.
#include "virtual_hat/kernel/standin_settings.h"

#include <algorithm>
#include <string_view>

#include "virtual_hat/core/setting_text.h"

namespace vhat::kernel {

namespace {

// The stand-in's settings, in the order of the documentation: the virtual HAT's that mean the
// same here (they go through its parser), then its own.
struct StandinSetting {
    std::string_view name;
    std::string_view values;  // shown after the name in the list of settings, when limited
    // True sends the value on to parse_settings; false means parse_standin_settings looks it up by
    // name itself.
    bool shared;
};
constexpr StandinSetting kStandinSettings[] = {
    {"HAT_BOARD", "", true},
    {"HAT_GPIOCHIP", "", true},
    {"HAT_KEYS", "", true},
    {"HAT_CAPTURE", "", true},
    {"HAT_STOP_AT", "", true},
    {"HAT_CLOCK", "=real", true},
    {"HAT_TRACE", "", true},
    {"HAT_TRACE_EVENTS", "", true},
    {"HAT_DISPLAY", "", true},
    {"HAT_ZOOM", "", true},
    {"HAT_RECORD", "", true},
    {"HAT_TRACE_MAX", "", true},
    {"HAT_KERNEL_FAULTS", "", false},
    {"HAT_KERNEL_LOG", "", false},
    {"HAT_KERNEL_CMDLINE", "", false},
};
constexpr int kMaxChip = 1023;
constexpr std::size_t kMaxConsumer = 31;  // the uAPI's consumer field, less its NUL

// Splits the list into items and records each in `faults` as it is accepted. The lambda answers ""
// for a good item and a message for a bad one, so `faults` may be partly filled when an error
// comes back.
std::string parse_faults(std::string_view text, KernelFaults& faults) {
    constexpr const char* kKnown =
        " (spidev_missing, spidev_denied, gpiochip_missing[:N], gpiochip_denied[:N], "
        "line_busy:N[:CONSUMER])";
    return parse_list(text, [&faults](std::string_view item) -> std::string {
        // Only the first colon splits the item: "line_busy:25:lg" gives the name "line_busy" and
        // the number "25:lg". Without a colon, substr up to npos takes the whole item.
        const std::size_t colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        const bool has_number = colon != std::string_view::npos;
        const std::string_view number = has_number ? item.substr(colon + 1) : std::string_view();
        if (name == "spidev_missing" || name == "spidev_denied") {
            if (has_number) {
                return "fault " + quoted(item) + " takes no number";
            }
            (name == "spidev_missing" ? faults.spidev_missing : faults.spidev_denied) = true;
        } else if (name == "gpiochip_missing" || name == "gpiochip_denied") {
            ChipSet& chips =
                name == "gpiochip_missing" ? faults.gpiochip_missing : faults.gpiochip_denied;
            uint64_t chip = 0;
            // A bare name covers all chips, while numbered items add up: "gpiochip_missing:0,
            // gpiochip_missing:4" leaves {0, 4}. If both forms are given, `all` wins in
            // ChipSet::contains.
            if (!has_number) {
                chips.all = true;
            } else if (parse_number(number, kMaxChip, chip)) {
                chips.numbers.insert(static_cast<int>(chip));
            } else {
                return "fault " + quoted(item) + " needs a chip number 0.." +
                       std::to_string(kMaxChip);
            }
        } else if (name == "line_busy") {
            // line_busy:N, or line_busy:N:CONSUMER for a holder of another name ("lg" is every
            // lgpio program's).
            const std::size_t second = number.find(':');
            // For "25:lg" the second colon is at 2, giving the digits "25" and the consumer "lg";
            // for a plain "25" the digits are the whole text and the consumer is "overlay".
            const std::string_view digits = number.substr(0, second);
            const std::string_view consumer =
                second == std::string_view::npos ? "overlay" : number.substr(second + 1);
            uint64_t line = 0;
            // The upper bound also keeps line_busy.set below within the bitset, which throws
            // std::out_of_range for a position past its size.
            if (!has_number || !parse_number(digits, kHeaderLines - 1, line)) {
                return "fault " + quoted(item) + " needs a header line number 0.." +
                       std::to_string(kHeaderLines - 1);
            }
            const bool plain = std::all_of(consumer.begin(), consumer.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
            });
            // all_of is true for an empty range, so "line_busy:25:" has to be caught by the
            // separate test for an empty consumer.
            if (consumer.empty() || consumer.size() > kMaxConsumer || !plain) {
                return "fault " + quoted(item) + " names its holder in 1.." +
                       std::to_string(kMaxConsumer) + " letters, digits, _ or -";
            }
            faults.line_busy.set(line);
            // Assignment, not insertion: when a line is listed twice, the later consumer replaces
            // the earlier one.
            faults.busy_consumer[line] = std::string(consumer);
        } else {
            return "unknown fault " + quoted(item) + kKnown;
        }
        return "";
    });
}

}  // namespace

std::string parse_standin_settings(const std::map<std::string, std::string>& values,
                                   StandinSettings& out) {
    out = StandinSettings{};
    std::map<std::string, std::string> shared;
    for (const auto& entry : values) {
        // clang 14 cannot capture a structured binding: the lambda takes the key by reference.
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        if (name == "HAT_UPDATE_GOLDEN") {
            continue;  // the golden tests' runners', meaningless to the board (core/settings.h)
        }
        const auto known =
            std::find_if(std::begin(kStandinSettings), std::end(kStandinSettings),
                         [&name](const StandinSetting& s) { return s.name == name; });
        if (known == std::end(kStandinSettings)) {
            std::string list;
            for (const StandinSetting& s : kStandinSettings) {
                // The message lists each accepted name with its limited value attached, so
                // HAT_CLOCK shows as "HAT_CLOCK=real".
                list += list.empty() ? "" : ", ";
                list += s.name;
                list += s.values;
            }
            return name + ": not a setting of the kernel-device stand-in (" + list + ")";
        }
        if (known->shared) {
            shared.emplace(name, value);
        }
    }
    Settings common;
    if (std::string error = parse_settings(shared, common); !error.empty()) {
        return error;
    }
    // The shared parser knows the virtual clock too, so it is turned down here, after parsing, and
    // not by the name check above.
    if (common.virtual_clock) {
        return "HAT_CLOCK: the kernel-device stand-in runs on the real clock only (real)";
    }
    out.board = common.board;
    out.gpiochip = common.gpiochip;
    out.stop_at_us = common.stop_at_us;
    // The move must come last: the three fields above are copied out of `common` first, and
    // nothing may read it afterwards.
    out.machine = std::move(common);

    const auto faults = values.find("HAT_KERNEL_FAULTS");
    // An empty value counts as not set, so it leaves the faults at their defaults and is not
    // parsed as a list.
    if (faults != values.end() && !faults->second.empty()) {
        if (std::string error = parse_faults(faults->second, out.faults); !error.empty()) {
            return "HAT_KERNEL_FAULTS: " + error;
        }
    }
    const auto cmdline = values.find("HAT_KERNEL_CMDLINE");
    if (cmdline != values.end() && !cmdline->second.empty()) {
        std::string error = parse_list(cmdline->second, [&out](std::string_view word) {
            constexpr std::string_view kBufsiz = "spidev.bufsiz=";
            // substr clamps to the word's length, so a word shorter than the prefix just compares
            // unequal. For "spidev.bufsiz=8192" the 14 characters of the prefix match and "8192"
            // is left to parse.
            if (word.substr(0, kBufsiz.size()) == kBufsiz) {
                uint64_t bytes = 0;
                // parse_number is given only the upper bound, so zero needs its own test. That
                // bound, 16777216, also makes the narrowing to uint32_t below lossless.
                if (!parse_number(word.substr(kBufsiz.size()), kMaxSpidevBufsiz, bytes) ||
                    bytes == 0) {
                    return "spidev.bufsiz: " + quoted(word.substr(kBufsiz.size())) +
                           " is not a number of bytes 1.." + std::to_string(kMaxSpidevBufsiz);
                }
                out.spidev_bufsiz = static_cast<uint32_t>(bytes);
                // This lambda has no declared return type, so each return must be a std::string; a
                // plain "" would not match the others and would not compile.
                return std::string();
            }
            if (word != "strict_gpiod") {
                return "unknown word " + quoted(word) + " (strict_gpiod, spidev.bufsiz=N)";
            }
            out.strict_gpiod = true;
            return std::string();
        });
        if (!error.empty()) {
            return "HAT_KERNEL_CMDLINE: " + error;
        }
    }
    const auto log = values.find("HAT_KERNEL_LOG");
    if (log != values.end()) {
        // The path is only stored, even when empty; nothing is opened or created at this point.
        out.log_path = log->second;
    }
    return "";
}

}  // namespace vhat::kernel
