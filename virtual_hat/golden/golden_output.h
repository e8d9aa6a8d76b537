// A program's standard output against the golden text, line by line and byte for byte (a
// carriage return before the newline counts), after the lines that match any of the patterns
// to ignore are left out of both.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace vhat::golden {

struct IgnoredLines {
    std::vector<std::string> texts;  // as given, for the messages
    std::vector<std::regex> patterns;
};

// Compiles `texts` (ECMAScript regular expressions, each searched for in a line); false with
// `error` naming the pattern that does not compile.
bool compile_ignored(const std::vector<std::string>& texts, IgnoredLines& out, std::string& error);

// "" when `actual` is `wanted`, else the first line that differs: its numbers in both, the
// wanted and the actual line, escaped (\r, \t, \xNN) so that what differs shows.
std::string compare_output(const std::string& actual, const std::string& wanted,
                           const IgnoredLines& ignored, const std::string& wanted_name,
                           const std::string& actual_name);

}  // namespace vhat::golden
