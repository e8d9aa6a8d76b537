// Reading the virtual HAT's in-memory trace in tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "virtual_hat/core/test_api.h"

namespace test {

// Restarts the virtual HAT on the virtual clock, keeping the trace in memory, with `settings`
// besides. Returns "" or what was wrong with a setting.
inline std::string restart_traced(std::map<std::string, std::string> settings = {}) {
    settings.emplace("HAT_CLOCK", "virtual");
    return vhat::restart(settings, /*keep_trace=*/true);
}

// The trace lines kept since the last restart from line `from` on, with their times.
inline std::vector<std::string> trace_since(std::size_t from) {
    const std::vector<std::string> all = vhat::trace_lines();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// The trace lines kept since the last restart, each without its time.
inline std::vector<std::string> trace_events() {
    std::vector<std::string> out;
    for (const std::string& line : vhat::trace_lines()) {
        out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

// The same, only the lines of one event ("spi_write", "claim_input", ...).
inline std::vector<std::string> trace_events(const std::string& event) {
    std::vector<std::string> out;
    for (std::string& e : trace_events()) {
        if (e.compare(0, event.size() + 1, event + " ") == 0) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

// A fixture for the library calls' tests: each test starts on a freshly restarted, traced
// virtual HAT.
class TracedHatTest : public testing::Test {
  protected:
    void SetUp() override { start({}); }

    // Restarts the HAT with `settings` besides.
    void start(std::map<std::string, std::string> settings) {
        ASSERT_EQ(restart_traced(std::move(settings)), "");
    }

    // The trace lines of `event`, without their times.
    static std::vector<std::string> events(const std::string& event) { return trace_events(event); }
};

}  // namespace test
