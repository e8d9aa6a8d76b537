// Settings of the kernel-device stand-in.
#include "virtual_hat/kernel/standin_settings.h"

#include <algorithm>
#include <string_view>

#include "virtual_hat/core/setting_text.h"

namespace vhat::kernel {

namespace {

// The virtual HAT's settings that mean the same here; they go through its parser.
constexpr std::string_view kSharedSettings[] = {"HAT_BOARD",   "HAT_GPIOCHIP", "HAT_KEYS",
                                                "HAT_CAPTURE", "HAT_STOP_AT",  "HAT_CLOCK"};
constexpr const char* kSettingList =
    "HAT_BOARD, HAT_GPIOCHIP, HAT_KEYS, HAT_CAPTURE, HAT_STOP_AT, HAT_CLOCK=real, "
    "HAT_KERNEL_FAULTS, HAT_KERNEL_LOG";
constexpr int kMaxChip = 1023;

std::string parse_faults(std::string_view text, KernelFaults& faults) {
    constexpr const char* kKnown =
        " (spidev_missing, spidev_denied, gpiochip_missing[:N], gpiochip_denied[:N], "
        "line_busy:N)";
    return parse_list(text, [&faults](std::string_view item) -> std::string {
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
            if (!has_number) {
                chips.all = true;
            } else if (parse_number(number, kMaxChip, chip)) {
                chips.numbers.insert(static_cast<int>(chip));
            } else {
                return "fault " + quoted(item) + " needs a chip number 0.." +
                       std::to_string(kMaxChip);
            }
        } else if (name == "line_busy") {
            uint64_t line = 0;
            if (!has_number || !parse_number(number, kHeaderLines - 1, line)) {
                return "fault " + quoted(item) + " needs a header line number 0.." +
                       std::to_string(kHeaderLines - 1);
            }
            faults.line_busy.set(line);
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
    for (const auto& [name, value] : values) {
        if (std::find(std::begin(kSharedSettings), std::end(kSharedSettings), name) !=
            std::end(kSharedSettings)) {
            shared.emplace(name, value);
        } else if (name != "HAT_KERNEL_FAULTS" && name != "HAT_KERNEL_LOG") {
            return name + ": not a setting of the kernel-device stand-in (" + kSettingList + ")";
        }
    }
    Settings common;
    if (std::string error = parse_settings(shared, common); !error.empty()) {
        return error;
    }
    if (common.virtual_clock) {
        return "HAT_CLOCK: the kernel-device stand-in runs on the real clock only (real)";
    }
    out.board = common.board;
    out.gpiochip = common.gpiochip;
    out.keys = std::move(common.keys);
    out.stop_at_us = common.stop_at_us;
    out.capture_dir = std::move(common.capture_dir);

    const auto faults = values.find("HAT_KERNEL_FAULTS");
    if (faults != values.end() && !faults->second.empty()) {
        if (std::string error = parse_faults(faults->second, out.faults); !error.empty()) {
            return "HAT_KERNEL_FAULTS: " + error;
        }
    }
    const auto log = values.find("HAT_KERNEL_LOG");
    if (log != values.end()) {
        out.log_path = log->second;
    }
    return "";
}

}  // namespace vhat::kernel
