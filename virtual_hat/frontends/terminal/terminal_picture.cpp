// Half-block rendering of the glass for the terminal view.
#include "virtual_hat/frontends/terminal/terminal_picture.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vhat {
namespace {

constexpr char kUpperHalf[] = "\xE2\x96\x80";  // U+2580 in UTF-8
// The longest a cell can take: a cursor move, both colours and the block.
constexpr std::size_t kCellBytesMax = 12 + 2 + 2 * 17 + 1 + 3;

// Decimal digits of 0..255, built once: the colours are most of what is written.
struct Decimals {
    char text[256][4];
    uint8_t size[256];
    Decimals() {
        for (unsigned v = 0; v < 256; ++v) {
            const auto [end, ec] = std::to_chars(text[v], text[v] + 4, v);
            (void)ec;
            size[v] = static_cast<uint8_t>(end - text[v]);
        }
    }
};
const Decimals kDecimals;

char* put(char* at, const char* text, std::size_t size) {
    std::memcpy(at, text, size);
    return at + size;
}

char* put_number(char* at, unsigned value) {
    const auto [end, ec] = std::to_chars(at, at + 12, value);
    (void)ec;
    return end;
}

char* put_rgb(char* at, uint32_t c) {
    const unsigned r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    at = put(at, kDecimals.text[r], kDecimals.size[r]);
    *at++ = ';';
    at = put(at, kDecimals.text[g], kDecimals.size[g]);
    *at++ = ';';
    return put(at, kDecimals.text[b], kDecimals.size[b]);
}

}  // namespace

TerminalPicture::TerminalPicture(int reduction, int top_row, int left_column)
    : reduction_(std::max(1, reduction)),
      top_row_(top_row),
      left_column_(left_column),
      side_(picture_side(reduction_)),
      columns_(picture_columns(reduction_)),
      rows_(picture_rows(reduction_)),
      cells_(static_cast<std::size_t>(columns_) * rows_) {}

uint32_t TerminalPicture::shown_pixel(const GlassRgb& glass, int x, int y) const {
    if (y >= side_) {
        return 0;  // below an odd-height picture
    }
    const int k = reduction_;
    if (k == 1) {
        const std::size_t i = (static_cast<std::size_t>(y) * kGlassSide + x) * 3;
        return (uint32_t{glass[i]} << 16) | (uint32_t{glass[i + 1]} << 8) | glass[i + 2];
    }
    const int x1 = std::min(kGlassSide, (x + 1) * k);
    const int y1 = std::min(kGlassSide, (y + 1) * k);
    unsigned sum[3] = {0, 0, 0};
    for (int gy = y * k; gy < y1; ++gy) {
        for (int gx = x * k; gx < x1; ++gx) {
            const std::size_t i = (static_cast<std::size_t>(gy) * kGlassSide + gx) * 3;
            sum[0] += glass[i];
            sum[1] += glass[i + 1];
            sum[2] += glass[i + 2];
        }
    }
    const unsigned n = static_cast<unsigned>((x1 - x * k) * (y1 - y * k));
    uint32_t c = 0;
    for (unsigned s : sum) {
        c = (c << 8) | ((s + n / 2) / n);
    }
    return c;
}

void TerminalPicture::render(const GlassRgb& glass, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + cells_.size() * kCellBytesMax);
    char* at = out.data() + start;
    // The colours set by the escapes written so far in this call; unknown at its start.
    bool known = false;
    uint32_t fg = 0, bg = 0;
    for (int row = 0; row < rows_; ++row) {
        // The glass rows this row of cells shows: unchanged since the last call, nothing to do.
        const std::size_t first = static_cast<std::size_t>(2 * row * reduction_) * kGlassSide * 3;
        const std::size_t last = std::min<std::size_t>(
            static_cast<std::size_t>((2 * row + 2) * reduction_) * kGlassSide * 3, glass.size());
        if (valid_ &&
            std::memcmp(glass.data() + first, last_glass_.data() + first, last - first) == 0) {
            continue;
        }
        int cursor = -1;  // the column the cursor is at on this row, -1 when elsewhere
        for (int col = 0; col < columns_; ++col) {
            const Cell cell{shown_pixel(glass, col, 2 * row), shown_pixel(glass, col, 2 * row + 1)};
            Cell& drawn = cells_[static_cast<std::size_t>(row) * columns_ + col];
            if (valid_ && drawn == cell) {
                continue;
            }
            drawn = cell;
            if (cursor != col) {
                at = put(at, "\x1b[", 2);
                at = put_number(at, static_cast<unsigned>(top_row_ + row));
                *at++ = ';';
                at = put_number(at, static_cast<unsigned>(left_column_ + col));
                *at++ = 'H';
            }
            const bool set_fg = !known || fg != cell.upper;
            const bool set_bg = !known || bg != cell.lower;
            if (set_fg || set_bg) {
                at = put(at, "\x1b[", 2);
                if (set_fg) {
                    at = put(at, "38;2;", 5);
                    at = put_rgb(at, cell.upper);
                }
                if (set_bg) {
                    at = set_fg ? put(at, ";48;2;", 6) : put(at, "48;2;", 5);
                    at = put_rgb(at, cell.lower);
                }
                *at++ = 'm';
                fg = cell.upper;
                bg = cell.lower;
                known = true;
            }
            at = put(at, kUpperHalf, 3);
            cursor = col + 1;
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    last_glass_ = glass;
    valid_ = true;
}

}  // namespace vhat
