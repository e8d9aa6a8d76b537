// The board's wiring rules: what the board says of a line claimed for what its wiring cannot do,
// and of a transfer the panel cannot take. The line core asks them of every request of a header
// line, the machine of every transfer, so that every way of running a program warns alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "virtual_hat/model/board.h"

namespace vhat {

using BoardWarn = std::function<void(std::string text)>;

// A header line claimed (`output`, or an `input` with its pad's `pull`): a key's line driven as
// an output shorts the key to ground when it is pressed, one without its pull-up floats and reads
// as held; the panel's inputs claimed as inputs are left floating; SPI0's data and clock pins
// claimed leave the SPI function, and the panel loses that signal.
void check_claim(int bcm, bool output, bool input, Line::Pull pull, const BoardWarn& warn);

// A transfer that reaches the panel (selected), with D/C driven by an output or not. (The
// controller itself says what it makes of the SPI mode and the clock.)
void check_transfer(bool dc_driven, const BoardWarn& warn);

// The warnings of a run, for its end: one item a kind of warning (texts that differ in their
// numbers only, "command 0x2c 3 us after a software reset"), named by its first, with its count.
class WarningTally {
  public:
    void add(const std::string& text);
    // "" or "N warnings: text, text (x5), ..."
    std::string summary() const;
    bool empty() const { return warnings_.empty(); }

  private:
    struct Warning {
        std::string kind;  // the text without its numbers
        std::string text;  // the first of its kind
        int count;
    };
    std::vector<Warning> warnings_;  // first seen first
};

}  // namespace vhat
