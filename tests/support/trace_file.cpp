/*
 * Splits a trace file's text into events, skipping empty lines and those that start with '#'.
 */
#include "tests/support/trace_file.h"

#include <sstream>

#include "tests/support/files.h"

namespace test {

std::vector<std::string> read_trace_events(const std::string& path) {
    std::vector<std::string> events;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            // Without a space, npos + 1 is 0 and the line stays whole.
            events.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return events;
}

}  // namespace test
