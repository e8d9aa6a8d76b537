#include "virtual_hat/frontends/terminal/output_pane.h"

#include <algorithm>
#include <vector>

namespace vhat {

namespace {

// Bytes of the UTF-8 character that starts with `lead`, or 0 for a byte that cannot start one.
int utf8_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF, so
    // both get 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The line cut into rows of at most `columns` characters (an empty line is one empty row), at
// its spaces where it has one in the row (the space that ends a row is not shown), a word longer
// than a row cut where the row ends.
std::vector<std::string> wrapped(const std::string& line, int columns) {
    std::vector<std::string> chars;  // each character's bytes
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n =
            static_cast<std::size_t>(utf8_length(static_cast<unsigned char>(line[i])));
        chars.push_back(line.substr(i, n));
        i += n;
    }
    const auto join = [&](std::size_t from, std::size_t to) {
        std::string row;
        for (std::size_t i = from; i < to; ++i) {
            row += chars[i];
        }
        return row;
    };
    std::vector<std::string> rows;
    const std::size_t width = static_cast<std::size_t>(std::max(columns, 1));
    std::size_t at = 0;
    while (at < chars.size()) {
        const std::size_t end = std::min(chars.size(), at + width);
        std::size_t cut = end;
        if (end < chars.size()) {
            // The last space that leaves the row's words whole (the one just past it counts).
            while (cut > at && chars[cut] != " ") {
                --cut;
            }
            if (cut == at) {
                cut = end;  // one word longer than the row
            }
        }
        rows.push_back(join(at, cut));
        at = cut;
        if (at < chars.size() && chars[at] == " ") {
            ++at;  // the space that ends the row
        }
    }
    if (rows.empty()) {
        rows.emplace_back();
    }
    return rows;
}

}  // namespace

void OutputPane::place(int top_row, int left_column, int rows, int columns) {
    top_row_ = top_row;
    left_column_ = left_column;
    rows_ = rows;
    columns_ = columns;
    changed_ = true;
}

void OutputPane::end_line() {
    lines_.push_back(std::move(current_));
    // A moved-from string has unspecified contents, hence the explicit clear.
    current_.clear();
    current_columns_ = 0;
    if (lines_.size() > kKeptLines) {
        lines_.pop_front();
    }
}

void OutputPane::add(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    changed_ = true;
    std::string text = pending_;
    text.append(bytes);
    pending_.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            carriage_return_ = false;
            end_line();
            ++i;
            continue;
        }
        if (c == '\r') {
            // Only noted here, so that "\r\n" keeps its line even when the two bytes arrive in
            // separate calls. Other bytes drop the whole line: "abcdef\rxy" leaves "xy".
            carriage_return_ = true;
            ++i;
            continue;
        }
        if (carriage_return_) {  // back at the line's start: what follows replaces it
            carriage_return_ = false;
            current_.clear();
            current_columns_ = 0;
        }
        if (c == 0x1B) {  // ESC [ parameters final, ESC ] ... BEL or ESC \, or ESC and one byte
            std::size_t j = i + 1;
            if (j >= text.size()) {
                pending_ = text.substr(i);
                return;
            }
            if (text[j] == '[') {
                // '[' itself lies between '@' and '~' and would end the scan at once.
                ++j;
                while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) {
                    ++j;
                }
            } else if (text[j] == ']') {
                while (j < text.size() && text[j] != '\a' &&
                       !(text[j] == '\\' && text[j - 1] == '\x1b')) {
                    ++j;
                }
            }
            if (j >= text.size()) {
                // The limit keeps an unterminated sequence from growing pending_ without end.
                if (text.size() - i < 64) {
                    pending_ = text.substr(i);
                }
                return;
            }
            i = j + 1;
            continue;
        }
        if (c == '\t') {
            // Runs at least once, so a tab at column 8 goes on to 16, while one at column 3 adds 5
            // spaces.
            do {
                current_ += ' ';
                ++current_columns_;
            } while (current_columns_ % 8 != 0);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            ++i;
            continue;
        }
        const int n = utf8_length(c);
        bool valid = n > 0;
        if (valid && i + static_cast<std::size_t>(n) > text.size()) {
            pending_ = text.substr(i);  // the rest of the character is still to come
            return;
        }
        for (int k = 1; valid && k < n; ++k) {
            valid = continuation(static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]));
        }
        if (valid) {
            current_.append(text, i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            current_ += '?';
            // Only the lead is used up and the next byte is judged afresh: E2 41 42 becomes "?AB".
            ++i;
        }
        ++current_columns_;
    }
}

std::deque<std::string> OutputPane::lines() const {
    std::deque<std::string> all = lines_;
    if (!current_.empty()) {
        all.push_back(current_);
    }
    return all;
}

void OutputPane::render(std::string& out) {
    changed_ = false;
    if (rows_ <= 0 || columns_ <= 0) {
        return;
    }
    // The last rows that fit, from the newest line back; the line being written is shown too.
    std::vector<std::string> shown;
    // Fills shown from the bottom row upwards, so a line too long for the pane keeps its end.
    const auto take = [&](const std::string& line) {
        const std::vector<std::string> rows = wrapped(line, columns_);
        for (auto it = rows.rbegin(); it != rows.rend() && static_cast<int>(shown.size()) < rows_;
             ++it) {
            shown.push_back(*it);
        }
    };
    if (!current_.empty()) {
        take(current_);
    }
    for (auto it = lines_.rbegin(); it != lines_.rend() && static_cast<int>(shown.size()) < rows_;
         ++it) {
        take(*it);
    }
    out += "\x1b[0m";
    for (int row = 0; row < rows_; ++row) {
        out += "\x1b[" + std::to_string(top_row_ + row) + ";" + std::to_string(left_column_) + "H";
        // From the top, oldest first, as a terminal fills; the rows below stay blank.
        int used = 0;
        if (row < static_cast<int>(shown.size())) {
            // shown is newest first, so it is read backwards: with 3 rows, row 0 takes shown[2].
            const std::string& text = shown[shown.size() - 1 - static_cast<std::size_t>(row)];
            out += text;
            for (const char c : text) {
                used += !continuation(static_cast<unsigned char>(c));
            }
        }
        // wrapped() caps a row at columns_ characters, so the difference is never negative; the
        // spaces wipe what was drawn there before.
        out.append(static_cast<std::size_t>(columns_ - used), ' ');
    }
}

}  // namespace vhat
