// The glass as 24-bit colour half blocks: each character cell is U+2580 (upper half block) with
// the foreground the upper pixel and the background the lower one, so 128 x 128 pixels take
// 128 columns by 64 rows. A terminal too small for that gets a whole reduction k (2, 3, 4...):
// each shown pixel the rounded mean of a k x k block of the glass (the blocks at the right and
// bottom edges hold what is left when 128 is not a multiple of k). When the shown height is odd
// the last row's lower halves are black.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_hat/model/controller.h"

namespace vhat {

// Columns and rows of the picture at reduction k.
inline int picture_side(int reduction) {
    return (kGlassSide + reduction - 1) / reduction;
}
inline int picture_columns(int reduction) {
    return picture_side(reduction);
}
inline int picture_rows(int reduction) {
    return (picture_side(reduction) + 1) / 2;
}

class TerminalPicture {
  public:
    // `top_row` and `left_column`: where the picture's first cell is, 1-based as in CUP.
    explicit TerminalPicture(int reduction, int top_row = 1, int left_column = 1);

    int reduction() const { return reduction_; }

    // Appends to `out` the escape sequences that turn what was drawn before into `glass` (the
    // lit colours): only the cells that changed, everything after invalidate(). Cursor moves
    // are absolute (CUP); the colours are set with SGR 38;2 / 48;2 only where they change
    // along the way. The caller saves and restores the cursor around it.
    void render(const GlassRgb& glass, std::string& out);
    void invalidate() { valid_ = false; }

  private:
    struct Cell {
        uint32_t upper = 0, lower = 0;  // 0xRRGGBB
        bool operator==(const Cell&) const = default;
    };
    uint32_t shown_pixel(const GlassRgb& glass, int x, int y) const;

    int reduction_;
    int top_row_;
    int left_column_;
    int side_;
    int columns_;
    int rows_;
    std::vector<Cell> cells_;
    GlassRgb last_glass_{};  // what the cells were drawn from
    bool valid_ = false;
};

}  // namespace vhat
