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

TerminalPicture::TerminalPicture(int side, int top_row, int left_column)
    : side_(std::clamp(side, 1, kGlassSide)),
      top_row_(top_row),
      left_column_(left_column),
      rows_(picture_rows(side_)),
      spans_(static_cast<std::size_t>(side_)),
      cells_(static_cast<std::size_t>(side_) * rows_) {
    // Measured in 1/side of a glass pixel, glass pixel i covers [i * side, (i + 1) * side) and
    // shown pixel x covers [x * 128, (x + 1) * 128).
    for (int x = 0; x < side_; ++x) {
        Span& span = spans_[static_cast<std::size_t>(x)];
        const int from = x * kGlassSide, to = (x + 1) * kGlassSide;
        span.first = from / side_;
        for (int i = span.first; i * side_ < to; ++i) {
            const int overlap = std::min(to, (i + 1) * side_) - std::max(from, i * side_);
            span.weights.push_back(static_cast<uint16_t>(overlap));
        }
    }
}

uint32_t TerminalPicture::shown_pixel(const GlassRgb& glass, int x, int y) const {
    if (y >= side_) {
        return 0;  // below an odd-height picture
    }
    if (side_ == kGlassSide) {
        const std::size_t i = (static_cast<std::size_t>(y) * kGlassSide + x) * 3;
        return (uint32_t{glass[i]} << 16) | (uint32_t{glass[i + 1]} << 8) | glass[i + 2];
    }
    const Span& across = spans_[static_cast<std::size_t>(x)];
    const Span& down = spans_[static_cast<std::size_t>(y)];
    uint32_t sum[3] = {0, 0, 0};
    for (std::size_t r = 0; r < down.weights.size(); ++r) {
        const uint8_t* p =
            &glass[(static_cast<std::size_t>(down.first + static_cast<int>(r)) * kGlassSide +
                    across.first) *
                   3];
        uint32_t row[3] = {0, 0, 0};
        for (const uint16_t w : across.weights) {
            row[0] += w * p[0];
            row[1] += w * p[1];
            row[2] += w * p[2];
            p += 3;
        }
        for (int c = 0; c < 3; ++c) {
            sum[c] += down.weights[r] * row[c];
        }
    }
    // The weights add up to 128 x 128.
    constexpr uint32_t kWhole = kGlassSide * kGlassSide;
    return (((sum[0] + kWhole / 2) / kWhole) << 16) | (((sum[1] + kWhole / 2) / kWhole) << 8) |
           ((sum[2] + kWhole / 2) / kWhole);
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
        const Span& upper = spans_[static_cast<std::size_t>(2 * row)];
        const Span& lower = spans_[static_cast<std::size_t>(std::min(2 * row + 1, side_ - 1))];
        const std::size_t first = static_cast<std::size_t>(upper.first) * kGlassSide * 3;
        const std::size_t last =
            static_cast<std::size_t>(lower.first + static_cast<int>(lower.weights.size())) *
            kGlassSide * 3;
        if (valid_ &&
            std::memcmp(glass.data() + first, last_glass_.data() + first, last - first) == 0) {
            continue;
        }
        int cursor = -1;  // the column the cursor is at on this row, -1 when elsewhere
        for (int col = 0; col < side_; ++col) {
            const Cell cell{shown_pixel(glass, col, 2 * row), shown_pixel(glass, col, 2 * row + 1)};
            Cell& drawn = cells_[static_cast<std::size_t>(row) * side_ + col];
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
