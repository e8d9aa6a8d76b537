// The glass as 24-bit colour half blocks: each character cell is U+2580 (upper half block) with
// the foreground the upper pixel and the background the lower one, so the glass shown `side`
// pixels a side takes `side` columns by (side + 1) / 2 rows: 128 columns by 64 rows whole.
//
// Smaller than 128, each shown pixel is the area average of the glass under it: shown pixel x
// covers glass columns x * 128 / side to (x + 1) * 128 / side, the glass pixels at its edges
// counted by the part of them it covers, and the same down the rows; the sum rounded to the
// nearest. Where 128 / side is whole this is the rounded mean of a k x k block. When the shown
// height is odd the last row's lower halves are black.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_hat/model/controller.h"

namespace vhat {

// Rows of half blocks for a picture `side` pixels high.
inline int picture_rows(int side) {
    return (side + 1) / 2;
}

class TerminalPicture {
  public:
    // `side` 1..128; `top_row` and `left_column`: where the picture's first cell is, 1-based as
    // in CUP.
    explicit TerminalPicture(int side, int top_row = 1, int left_column = 1);

    int side() const { return side_; }

    // Appends to `out` the escape sequences that turn what was drawn before into `glass` (the
    // lit colours): only the cells that changed, everything after invalidate(). Cursor moves
    // are absolute (CUP); the colours are set with SGR 38;2 / 48;2 only where they change
    // along the way. The caller saves and restores the cursor around it.
    void render(const GlassRgb& glass, std::string& out);
    void invalidate() { valid_ = false; }

    // Shown pixel (x, y), 0 <= x, y < side(), as 0xRRGGBB.
    uint32_t shown_pixel(const GlassRgb& glass, int x, int y) const;

  private:
    struct Cell {
        uint32_t upper = 0, lower = 0;  // 0xRRGGBB
        bool operator==(const Cell&) const = default;
    };
    // The glass pixels under one shown pixel along one axis, and how much of each it covers
    // (in 128ths of a shown pixel; they add up to 128).
    struct Span {
        int first = 0;
        std::vector<uint16_t> weights;
    };

    int side_;
    int top_row_;
    int left_column_;
    int rows_;
    std::vector<Span> spans_;  // the same for columns and rows
    std::vector<Cell> cells_;
    GlassRgb last_glass_{};  // what the cells were drawn from
    bool valid_ = false;
};

}  // namespace vhat
