// Reading the trace file a program wrote (HAT_TRACE) in tests.
#pragma once

#include <string>
#include <vector>

namespace test {

// The events of the trace file at `path`, in order, each without its time; the header line is
// left out.
std::vector<std::string> read_trace_events(const std::string& path);

}  // namespace test
