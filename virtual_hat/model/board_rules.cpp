// The board's wiring rules and the run's tally of warnings.
#include "virtual_hat/model/board_rules.h"

#include <algorithm>
#include <cctype>

namespace vhat {

namespace {

// Header lines 0..27 reach the board's connector.
constexpr int kWiredLines = 28;

}  // namespace

// Runs three independent checks in turn (keys, panel inputs, SPI0 pins) and hands each finding to
// `warn` as its own text. It changes nothing on the board and refuses no claim. With both `output`
// and `input` false nothing is reported.
void check_claim(int bcm, bool output, bool input, Line::Pull pull, const BoardWarn& warn) {
    // Numbers outside 0..27 have no wiring to check, so they return without a warning.
    if (bcm < 0 || bcm >= kWiredLines) {
        return;
    }
    const std::string name = "GPIO" + std::to_string(bcm);
    for (const KeyInfo& key : kKeyLines) {
        if (key.bcm != bcm) {
            continue;
        }
        if (output) {
            warn(name + " is " + std::string(key.name) +
                 "'s line, claimed as an output (the key needs an input with its pull-up)");
        } else if (input && pull != Line::kPullUp) {
            warn(name + " is " + std::string(key.name) + "'s line, claimed without its pull-up (" +
                 (pull == Line::kPullDown ? "the pad's pull-down reads it as held)"
                                          : "it floats and reads as held)"));
        }
    }
    const char* panel = bcm == kDcLine          ? "the panel's D/C"
                        : bcm == kResetLine     ? "the panel's reset"
                        : bcm == kBacklightLine ? "the backlight"
                                                : nullptr;
    // Only the direction counts here; unlike a key's line, an input's pull makes no difference.
    if (panel != nullptr && !output && input) {
        warn(name + " is " + panel + " line, claimed as an input (it needs an output)");
    }
    const char* spi = bcm == kSpiMosiLine    ? "MOSI: the panel no longer gets the SPI data"
                      : bcm == kSpiClockLine ? "SCLK: the panel no longer gets the SPI clock"
                      : bcm == kSpiMisoLine  ? "MISO: the SPI device no longer reads it"
                                             : nullptr;
    // Either direction warns, since any claim as a GPIO takes the pin from the SPI function.
    if (spi != nullptr && (output || input)) {
        warn(name + " is SPI0 " + spi + " (claimed as a GPIO, the pin leaves the SPI function)");
    }
}

void check_transfer(bool dc_driven, const BoardWarn& warn) {
    if (!dc_driven) {
        warn("SPI bytes with D/C (GPIO25) not driven (the panel takes each as a command)");
    }
}

// Reduces the text to a kind by putting '#' for each number, then counts it under that kind. For
// example "0x2c" becomes "##": '0' gives '#', the 'x' after it is dropped, and "2c" gives the
// second '#'. "0x11" gives "##" too.
void WarningTally::add(const std::string& text) {
    std::string kind;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Takes the rest of the number, hex letters included, so that 3 and 120 both become
            // one '#'.
            while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                ++i;
            }
            kind += '#';
        } else if (!(text[i] == 'x' && i > 0 && text[i - 1] == '0')) {
            kind += text[i];
        }
    }
    const auto seen = std::find_if(warnings_.begin(), warnings_.end(),
                                   [&kind](const Warning& w) { return w.kind == kind; });
    if (seen != warnings_.end()) {
        // The stored text stays that of the first occurrence, with its numbers.
        ++seen->count;
    } else {
        warnings_.push_back({std::move(kind), text, 1});
    }
}

// The leading number counts kinds, not occurrences: one kind seen five times and another seen once
// give "2 warnings: first (x5), second".
std::string WarningTally::summary() const {
    if (warnings_.empty()) {
        return "";
    }
    std::string out =
        std::to_string(warnings_.size()) + (warnings_.size() == 1 ? " warning: " : " warnings: ");
    for (std::size_t i = 0; i < warnings_.size(); ++i) {
        out += (i > 0 ? ", " : "") + warnings_[i].text;
        if (warnings_[i].count > 1) {
            out += " (x" + std::to_string(warnings_[i].count) + ")";
        }
    }
    return out;
}

}  // namespace vhat
