/*
 * Cuts two texts into numbered lines, drops those an ignore pattern matches and describes the
 * first place where the rest differ. compile_ignored comes first: compare_output filters both
 * texts through the compiled patterns and quotes their sources in its report. Lines are numbered
 * before any are dropped, so a report points at the right line of the full text. An empty report
 * is the sign of equality.
 */
#include "virtual_hat/golden/golden_output.h"

#include <cstdio>

namespace vhat::golden {

namespace {

struct Line {
    int number;  // 1-based, in the text before lines were left out
    std::string text;
    bool ended;  // a newline ends it (the text's last line may have none)
};

std::vector<Line> kept_lines(const std::string& text, const IgnoredLines& ignored) {
    std::vector<Line> out;
    int number = 0;
    // `at` is the start of the next line. "a\nb" gives "a" with a newline and "b" without; "a\n"
    // gives one line, with no empty one after it; an empty text gives none.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const bool ended = end != std::string::npos;
        Line line{++number, text.substr(at, ended ? end - at : std::string::npos), ended};
        at = ended ? end + 1 : text.size();
        bool drop = false;
        for (const std::regex& p : ignored.patterns) {
            // One match anywhere in the line is enough, and the || skips the search once a pattern
            // has matched. The newline is not part of the text searched, but a carriage return
            // before it is.
            drop = drop || std::regex_search(line.text, p);
        }
        if (!drop) {
            out.push_back(std::move(line));
        }
    }
    return out;
}

std::string escaped(const Line& line) {
    std::string out = "\"";
    // The bytes are taken as unsigned: as a negative char, 0xC3 would pass for a control character
    // and print as \xFFFFFFC3 instead of \xC3.
    for (const unsigned char c : line.text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            // A tab becomes \t, while a backslash in the text is doubled below, so a real tab and
            // the two characters \t look different in the report.
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    // Two lines that differ only in the final newline would otherwise be shown as the same.
    return out + (line.ended ? "\"" : "\" (no newline at the end)");
}

}  // namespace

bool compile_ignored(const std::vector<std::string>& texts, IgnoredLines& out, std::string& error) {
    // Starts afresh with all the texts and no patterns. When one fails to compile, only the
    // patterns before it are in `out`, so the result is of use only after true.
    out = IgnoredLines{texts, {}};
    for (const std::string& t : texts) {
        try {
            out.patterns.emplace_back(t, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            error =
                "the pattern \"" + t + "\" of the lines to ignore does not compile: " + e.what();
            return false;
        }
    }
    return true;
}

std::string compare_output(const std::string& actual, const std::string& wanted,
                           const IgnoredLines& ignored, const std::string& wanted_name,
                           const std::string& actual_name) {
    const std::vector<Line> a = kept_lines(actual, ignored);
    const std::vector<Line> w = kept_lines(wanted, ignored);
    std::size_t i = 0;
    // `ended` counts as content: "a\n" and "a" differ at their first line.
    while (i < a.size() && i < w.size() && a[i].text == w[i].text && a[i].ended == w[i].ended) {
        ++i;
    }
    if (i == a.size() && i == w.size()) {
        return "";
    }
    std::string report = "standard output differs from " + wanted_name;
    if (!ignored.texts.empty()) {
        report += " (lines matching";
        for (const std::string& t : ignored.texts) {
            report += " \"" + t + "\"";
        }
        report += " left out)";
    }
    report += ":\n";
    // `i` is the first position that differs, and the branches ask which side still has a line
    // there. With 2 kept lines in the output and 3 in the golden, all alike so far, i is 2 and the
    // second branch reports the golden's third.
    if (i < w.size() && i < a.size()) {
        report += "    line " + std::to_string(a[i].number) + " of the output, line " +
                  std::to_string(w[i].number) + " of the golden:\n";
        report += "      wanted " + escaped(w[i]) + "\n      actual " + escaped(a[i]) + "\n";
    } else if (i < w.size()) {
        // back() may not be called on an empty vector, which is what an output without kept lines
        // gives.
        report += "    the output ended after " + std::to_string(a.empty() ? 0 : a.back().number) +
                  " lines; line " + std::to_string(w[i].number) + " of the golden is " +
                  escaped(w[i]) + "\n";
    } else {
        report += "    line " + std::to_string(a[i].number) +
                  " of the output is more than the golden has: " + escaped(a[i]) + "\n";
    }
    report += "    the whole output: " + actual_name;
    return report;
}

}  // namespace vhat::golden
