// The program's output as the terminal view shows it, in a pane beside or below the picture:
// what the program writes to its standard output and error, wrapped at its words to the pane's
// width (a word longer than the pane cut), the last lines that fit drawn in it.
//
// - "\n" ends a line; "\r" goes back to the line's start (what follows overwrites it; "\r\n" is
//   a plain line end); a tab goes to the next multiple of 8; escape sequences and other control
//   bytes are dropped. Valid UTF-8 is kept (a character a column), any other byte shows as '?'.
// - The last kKeptLines lines are kept, so a pane made larger shows more of them.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace vhat {

class OutputPane {
  public:
    static constexpr std::size_t kKeptLines = 2000;

    // Where the pane is on the screen, 1-based as in CUP; a new place redraws it all.
    void place(int top_row, int left_column, int rows, int columns);
    void add(std::string_view bytes);
    // Whether render() has anything new to draw.
    bool changed() const { return changed_; }
    // Appends to `out` the pane's rows as they are to be seen: each row from its first column,
    // in the terminal's own colours, padded with spaces to the pane's width.
    void render(std::string& out);

    // The lines so far (the one being written last, when it is not empty), for tests.
    std::deque<std::string> lines() const;

  private:
    void end_line();

    std::deque<std::string> lines_;  // complete lines, each a list of whole UTF-8 characters
    std::string current_;            // the line being written
    std::size_t current_columns_ = 0;
    std::string pending_;  // the start of a UTF-8 character or an escape sequence cut by a read
    bool carriage_return_ = false;  // the last byte was "\r": the next one but "\n" overwrites
    int top_row_ = 1, left_column_ = 1, rows_ = 0, columns_ = 0;
    bool changed_ = true;
};

}  // namespace vhat
