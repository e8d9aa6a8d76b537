// Builds the trace lines a sequence of library calls must give on the virtual clock, with the
// clock advanced by the virtual HAT's documented costs: 1 us per GPIO claim, read or write;
// 2 + ceil(8 n 1e6 / baud) us per SPI transfer of n bytes; a sleep its duration; nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test {

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// A transfer's trace event: "<name> n dc cs <bytes in hex> n" (the bytes sent, and how many the
// library reported sent), as both libraries' SPI calls trace it.
inline std::string transfer_event(const std::string& name, const std::vector<uint8_t>& bytes,
                                  int dc, int cs = 0) {
    const std::string n = std::to_string(bytes.size());
    return name + " " + n + " " + std::to_string(dc) + " " + std::to_string(cs) + " " + hex(bytes) +
           " " + n;
}

// Equal line lists, or the first line where they part and the lines around it.
inline testing::AssertionResult same_lines(const std::vector<std::string>& actual,
                                           const std::vector<std::string>& expected) {
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
        ++i;
    }
    if (i == actual.size() && i == expected.size()) {
        return testing::AssertionSuccess();
    }
    auto at = [](const std::vector<std::string>& v, std::size_t k) {
        return k < v.size() ? v[k] : std::string("(end)");
    };
    return testing::AssertionFailure()
           << "line " << i << " of " << actual.size() << " (expected " << expected.size()
           << "):\n  actual:   " << at(actual, i) << "\n  expected: " << at(expected, i)
           << (i > 0 ? "\n  after:    " + at(expected, i - 1) : std::string());
}

class ExpectedTrace {
  public:
    explicit ExpectedTrace(uint64_t start_us = 0, long baud = 8000000)
        : t_(start_us), baud_(baud) {}

    // A GPIO claim, read or write (1 us).
    void gpio(const std::string& event) { add(event, 1); }
    // A call that costs no time (chip or SPI open, PWM start, ...).
    void free(const std::string& event) { add(event, 0); }
    // One SPI transfer through lgpio: chip select driven low by the SPI device.
    void spi_write(const std::vector<uint8_t>& bytes, int dc, int cs = 0) {
        const long n = static_cast<long>(bytes.size());
        add(transfer_event("spi_write", bytes, dc, cs), 2 + (8 * n * 1000000 + baud_ - 1) / baud_);
    }
    void sleep_us(uint64_t us) { add("sleep " + std::to_string(us), us); }
    // Something that happens inside the last call (a frame it completes): that call's time.
    void inside_last(const std::string& event) {
        lines_.push_back(lines_.back().substr(0, lines_.back().find(' ')) + " " + event);
    }

    const std::vector<std::string>& lines() const { return lines_; }
    uint64_t now() const { return t_; }

  private:
    void add(const std::string& event, uint64_t cost) {
        lines_.push_back(std::to_string(t_) + " " + event);
        t_ += cost;
    }

    uint64_t t_;
    long baud_;
    std::vector<std::string> lines_;
};

}  // namespace test
