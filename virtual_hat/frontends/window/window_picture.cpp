/*
 * Paints the board, its glass, keys, status line and key hint, into one array of 32-bit pixels
 * that a view copies to its screen. A zoom is first turned into rectangles by lay_out; the size
 * queries stop there, while the constructor keeps the rectangles and paints everything except the
 * glass's contents. From then on each draw call repaints one region and returns its rectangle, so
 * a caller can copy just what changed. Text and keys reach the pixels through fill, which cuts at
 * the picture's edges; glass rows are written directly. A different zoom takes a new picture.
 */
#include "virtual_hat/frontends/window/window_picture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "gui/fonts.h"
#include "virtual_hat/frontends/keymap.h"

namespace vhat {

namespace {

// Labels use these codes for the joystick's arrows and its centre.
constexpr char kArrowUp = '\x01';
// The symbol codes lie below the space character, so they cannot collide with a printable
// character in a key's name or cap, and a label can mix both.
constexpr char kArrowDown = '\x02';
constexpr char kArrowLeft = '\x03';
constexpr char kArrowRight = '\x04';
constexpr char kDot = '\x05';
constexpr char kReturn = '\x06';  // the Return key's bent arrow

// A small 5 x 7 font of our own: each glyph seven rows, '#' ink.
struct Glyph {
    char c;
    // Each row needs its full five characters: small_text reads columns 0 to 4 without checking
    // the string's length.
    const char* rows[7];
};

// The order is free, since glyph_for searches by character. The space must stay in the table,
// because small_text falls back on it for a character that has no glyph and uses the result
// unchecked.
constexpr Glyph kGlyphs[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
    {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."}},
    {'g', {".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}},
    {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
    {'j', {"...#.", ".....", "..##.", "...#.", "...#.", "#..#.", ".##.."}},
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'p', {".....", ".....", "####.", "#...#", "####.", "#....", "#...."}},
    {'q', {".....", ".....", ".##.#", "#..##", ".####", "....#", "....#"}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'s', {".....", ".....", ".###.", "#....", ".###.", "....#", "####."}},
    {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {'y', {".....", ".....", "#...#", "#...#", ".####", "....#", ".###."}},
    {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {kArrowUp, {"..#..", ".###.", "#####", "..#..", "..#..", "..#..", "....."}},
    {kArrowDown, {".....", "..#..", "..#..", "..#..", "#####", ".###.", "..#.."}},
    {kArrowLeft, {".....", "..#..", ".##..", "#####", ".##..", "..#..", "....."}},
    {kArrowRight, {".....", "..#..", "..##.", "#####", "..##.", "..#..", "....."}},
    {kDot, {".....", ".###.", "#####", "#####", "#####", ".###.", "....."}},
    {kReturn, {"....#", "....#", "..#.#", ".##.#", "#####", ".##..", "..#.."}},
};

// A linear search is enough for labels of a few characters. The result points into the constant
// table, so nobody frees it; nullptr means the character has no glyph.
const Glyph* glyph_for(char c) {
    for (const Glyph& g : kGlyphs) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

constexpr int kGlyphW = 5;
constexpr int kGlyphH = 7;
constexpr int kAdvance = 6;  // a column of space after each glyph

constexpr uint32_t kBezelColour = 0x000000;
constexpr uint32_t kKeyEdge = 0x101010;

// The status line is laid out for this many of its characters, the longest it writes.
constexpr int kStatusColumns = 66;

// What a drawn key says: the board's name for it (the joystick's arrows and centre as symbols)
// and the keyboard key that presses it, where that is not the symbol itself.
std::string key_label(int key) {
    // The braces build a one-character string from the code. Other keys take their name by
    // position, so kKeyLines must be in the order of the key numbers.
    switch (key) {
        case kUp:
            return {kArrowUp};
        case kDown:
            return {kArrowDown};
        case kLeft:
            return {kArrowLeft};
        case kRight:
            return {kArrowRight};
        case kCenter:
            return {kDot};
        default:
            return kKeyLines[static_cast<std::size_t>(key)].name;
    }
}
// The text for the keyboard key, drawn smaller or beside the label. An empty result makes draw_key
// reserve no height for a cap. As with the names, kKeyMap is indexed by the key number and must
// keep that order.
std::string key_cap(int key) {
    switch (key) {
        case kUp:
        case kDown:
        case kLeft:
        case kRight:
            return "";  // the arrow drawn is the keyboard's
        case kCenter:
            return {kReturn};
        default:
            return kKeyMap[static_cast<std::size_t>(key)].keyboard;
    }
}

// The space after the last glyph is not counted, so that centring is exact: two characters at
// scale 3 take (2 * 6 - 1) * 3 = 33 pixels. Empty text is a case of its own, as the formula would
// give a negative width.
int small_width(const std::string& s, int scale) {
    return s.empty() ? 0 : (static_cast<int>(s.size()) * kAdvance - 1) * scale;
}

}  // namespace

// Everything that depends on the zoom alone, in picture pixels. Being separate from the picture,
// it lets sizes be computed for many zooms without allocating any pixels.
struct WindowPicture::Layout {
    int width = 0;
    int height = 0;
    int text_scale = 1;
    Rect glass;
    std::array<Rect, kBoardKeys> keys;
    Rect status;
    Rect hint;
};

// Works from left to right and top to bottom, each position built on the one before, so the order
// of the lines matters. At zoom 4 a cell is 40, the gap 10, the margin 20 and a column 140, which
// puts the glass at x = 20 + 140 + 20 = 180, before any shift, and at y = 20 + 24 + 20 = 64. The
// zoom is used as given; callers clamp it.
WindowPicture::Layout WindowPicture::lay_out(int zoom) {
    Layout l;
    const int glass = kGlassSide * zoom;
    // Keys do not grow in step with the glass: up to zoom 3 they stay at 32 pixels so that their
    // labels remain legible, and from zoom 7 they stop at 64.
    const int cell = std::clamp(10 * zoom, 32, 64);  // one key's square
    const int gap = cell / 4;
    const int margin = cell / 2;
    l.text_scale = zoom >= 10 ? 2 : 1;
    const int column = 3 * cell + 2 * gap;  // the joystick's cross and the action keys' diamond
    const int shoulder_h = cell * 3 / 5;
    const int line_h = (Font16.height + 4) * l.text_scale;

    const int left = margin;
    const int glass_x = left + column + margin;
    const int right = glass_x + glass + margin;
    const int glass_y = margin + shoulder_h + margin;
    const int board_w = right + column + margin;
    const int text_w = kStatusColumns * Font16.width * l.text_scale + 2 * margin;
    // A status line wider than the board widens the picture; the board stays centred in it.
    const int shift = std::max(0, text_w - board_w) / 2;
    // With a board of 700 pixels and text of 760, the picture is 760 wide and the glass and keys
    // move right by 30. The two text lines are not shifted; they span the picture between its
    // margins.
    l.width = std::max(board_w, text_w);
    l.glass = {glass_x + shift, glass_y, glass, glass};
    l.status = {margin, glass_y + glass + margin, l.width - 2 * margin, line_h};
    l.hint = {margin, l.status.y + line_h, l.width - 2 * margin, line_h};
    l.height = l.hint.y + line_h + margin / 2;

    // The cross and the diamond, centred on the glass's height.
    const int top = glass_y + (glass - column) / 2;
    // Maps a column and row of a 3 by 3 grid to a key's square. At zoom 4 the step is 50, so
    // column 2 starts 100 pixels right of column 0. The diamond leaves the middle cell empty,
    // where the cross has its centre key.
    auto at = [&](int x0, int col, int row) {
        return Rect{shift + x0 + col * (cell + gap), top + row * (cell + gap), cell, cell};
    };
    l.keys[kUp] = at(left, 1, 0);
    l.keys[kLeft] = at(left, 0, 1);
    l.keys[kCenter] = at(left, 1, 1);
    l.keys[kRight] = at(left, 2, 1);
    l.keys[kDown] = at(left, 1, 2);
    l.keys[kK1] = at(right, 1, 0);
    l.keys[kK2] = at(right, 0, 1);
    l.keys[kK3] = at(right, 2, 1);
    l.keys[kK4] = at(right, 1, 2);
    // The shoulder keys above the two columns' middles.
    const int shoulder_w = 2 * cell;
    // Centred by taking half the key's width from the column's middle: at zoom 4, 20 + 70 - 40 =
    // 50 before the shift.
    l.keys[kL] = {shift + left + column / 2 - shoulder_w / 2, margin, shoulder_w, shoulder_h};
    l.keys[kR] = {shift + right + column / 2 - shoulder_w / 2, margin, shoulder_w, shoulder_h};
    return l;
}

// Clamps as the constructor does, so a window sized from these two functions matches the picture
// later made at the same zoom.
int WindowPicture::width_at(int zoom) {
    return lay_out(std::clamp(zoom, kMinZoom, kMaxWindowZoom)).width;
}

int WindowPicture::height_at(int zoom) {
    return lay_out(std::clamp(zoom, kMinZoom, kMaxWindowZoom)).height;
}

// Tries the real layout from the largest zoom down, because clamped key sizes and the jump in text
// scale rule out a simple division. Both dimensions must fit. The smallest zoom is returned even
// when it does not fit, so the caller always gets a usable zoom but may have to show a cut
// picture.
int WindowPicture::fit_zoom(int width, int height) {
    for (int zoom = kMaxWindowZoom; zoom > kMinZoom; --zoom) {
        const Layout l = lay_out(zoom);
        if (l.width <= width && l.height <= height) {
            return zoom;
        }
    }
    return kMinZoom;
}

WindowPicture::WindowPicture(int zoom) : zoom_(std::clamp(zoom, kMinZoom, kMaxWindowZoom)) {
    const Layout l = lay_out(zoom_);
    width_ = l.width;
    height_ = l.height;
    text_scale_ = l.text_scale;
    glass_ = l.glass;
    keys_ = l.keys;
    status_ = l.status;
    hint_ = l.hint;

    // The background goes first, since everything after it is painted on top. The black rectangle
    // reaches 3 pixels beyond the glass on each side and also blackens the glass itself, which
    // stays so until the first draw_glass.
    pixels_.assign(static_cast<std::size_t>(width_) * height_, kBoardColour);
    fill({glass_.x - 3, glass_.y - 3, glass_.w + 6, glass_.h + 6}, kBezelColour);
    for (int key = 0; key < kBoardKeys; ++key) {
        draw_key(key, false);
    }
    draw_status(window_status({}));
    // The hint is painted here once and lies outside the areas the draw calls repaint, so it needs
    // no refresh.
    line_text(hint_.x, hint_.y, text_scale_, kWindowHint, kTextColour, hint_);
}

// Takes picture coordinates, so a view must first subtract the offset at which it shows the
// picture. Gaps, glass and text give -1.
int WindowPicture::key_at(int x, int y) const {
    for (int key = 0; key < kBoardKeys; ++key) {
        if (keys_[key].contains(x, y)) {
            return key;
        }
    }
    return -1;
}

Rect WindowPicture::draw_glass(const GlassRgb& rgb) {
    return draw_glass_rows(rgb, 0, kGlassSide - 1);
}

// Rows are glass rows, both ends included. Clamping last against first means at least one row is
// drawn, even for a reversed range. At zoom 4, rows 10 to 12 give a rectangle starting 40 pixels
// below the glass's top and 12 pixels high.
Rect WindowPicture::draw_glass_rows(const GlassRgb& rgb, int first, int last) {
    const int z = zoom_;
    first = std::clamp(first, 0, kGlassSide - 1);
    last = std::clamp(last, first, kGlassSide - 1);
    for (int gy = first; gy <= last; ++gy) {
        uint32_t* row = &pixels_[static_cast<std::size_t>(glass_.y + gy * z) * width_ + glass_.x];
        const uint8_t* src = &rgb[static_cast<std::size_t>(gy) * kGlassSide * 3];
        uint32_t* out = row;
        for (int gx = 0; gx < kGlassSide; ++gx, src += 3) {
            // Packs red, green and blue as 0xRRGGBB, the layout in which the window's surface
            // reads these pixels.
            const uint32_t c = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
            for (int i = 0; i < z; ++i) {
                *out++ = c;
            }
        }
        // The first pixel row of a glass row is expanded once and then copied to the z - 1 rows
        // below it, which is cheaper than expanding each again.
        for (int i = 1; i < z; ++i) {
            std::copy(row, row + glass_.w, row + static_cast<std::size_t>(i) * width_);
        }
    }
    return {glass_.x, glass_.y + first * z, glass_.w, (last - first + 1) * z};
}

// Repaints the whole key, edge included, so nothing of its former state shows through. The key
// number indexes the rectangles unchecked and must be from 0 to kBoardKeys - 1.
Rect WindowPicture::draw_key(int key, bool pressed) {
    const Rect& r = keys_[key];
    fill(r, kKeyEdge);
    fill({r.x + 2, r.y + 2, r.w - 4, r.h - 4}, pressed ? kKeyPressed : kKeyUp);
    const std::string label = key_label(key);
    const std::string cap = key_cap(key);
    const int room_w = r.w - 8;
    const int room_h = r.h - 6;
    // The label as large as fits, up to three times the font, with its keyboard key under it;
    // side by side where that gives larger letters (the flat shoulder keys).
    struct Fit {
        int label = 0, cap = 0;
        bool stacked = true;
    } best;
    // Largest pair first, and the first that fits wins. For a one-character label and cap on a
    // 40-pixel key, the room is 32 by 34: scales 3 and 2 need 21 + 18 = 39 in height and fail,
    // scales 2 and 2 need 14 + 18 = 32 and fit.
    for (const auto& [ls, cs] : {std::pair{3, 2}, {2, 2}, {2, 1}, {1, 1}}) {
        const int cap_h = cap.empty() ? 0 : (kGlyphH + 2) * cs;
        if (small_width(label, ls) <= room_w && small_width(cap, cs) <= room_w &&
            kGlyphH * ls + cap_h <= room_h) {
            best = {ls, cs, true};
            break;
        }
    }
    // Side by side wins only with a label larger than the stacked one. A shoulder key at zoom 4
    // has 72 by 18 pixels of room: one-character texts stack only at scale 1 (7 + 9 = 16), but
    // beside each other they fit at scale 2, 32 wide and 14 high.
    for (int scale = 3; scale > best.label; --scale) {
        const int w = small_width(label, scale) + kAdvance * scale + small_width(cap, scale);
        if (w <= room_w && kGlyphH * scale <= room_h) {
            best = {scale, scale, false};
            break;
        }
    }
    // Nothing fits, so the smallest size is used and the clip rectangle cuts what runs over the
    // key's edge.
    if (best.label == 0) {
        best = {1, 1, false};
    }
    if (best.stacked) {
        const int cap_h = cap.empty() ? 0 : (kGlyphH + 2) * best.cap;
        // Label and cap are centred as one block; cap_h already includes the space between them,
        // which is two font pixels at the cap's scale.
        const int ty = r.y + (r.h - kGlyphH * best.label - cap_h) / 2;
        small_text(r.x + (r.w - small_width(label, best.label)) / 2, ty, best.label, label,
                   kLabelColour, r);
        small_text(r.x + (r.w - small_width(cap, best.cap)) / 2,
                   ty + kGlyphH * best.label + 2 * best.cap, best.cap, cap, kCapColour, r);
    } else {
        const int w =
            small_width(label, best.label) + kAdvance * best.label + small_width(cap, best.label);
        const int tx = r.x + (r.w - w) / 2;
        const int ty = r.y + (r.h - kGlyphH * best.label) / 2;
        small_text(tx, ty, best.label, label, kLabelColour, r);
        small_text(tx + small_width(label, best.label) + kAdvance * best.label, ty, best.label, cap,
                   kCapColour, r);
    }
    return r;
}

Rect WindowPicture::draw_status(const std::string& line) {
    // The whole strip is cleared first, because a shorter line would leave the end of the previous
    // one standing. The text starts two scaled pixels down, half of the four that the line's
    // height adds to the font's.
    fill(status_, kBoardColour);
    line_text(status_.x, status_.y + 2 * text_scale_, text_scale_, line, kTextColour, status_);
    return status_;
}

// The right and bottom limits are exclusive, so neighbouring rectangles share no pixels.
void WindowPicture::fill(const Rect& r, uint32_t colour) {
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, width_);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, height_);
    for (int y = y0; y < y1; ++y) {
        std::fill(&pixels_[static_cast<std::size_t>(y) * width_ + x0],
                  &pixels_[static_cast<std::size_t>(y) * width_ + x1], colour);
    }
}

void WindowPicture::small_text(int x, int y, int scale, const std::string& s, uint32_t colour,
                               const Rect& clip) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Glyph* g = glyph_for(s[i]);
        if (g == nullptr) {
            g = glyph_for(' ');
        }
        // The position comes from the character's index, so an unknown character still takes up
        // its column and small_width stays right.
        const int gx = x + static_cast<int>(i) * kAdvance * scale;
        for (int row = 0; row < kGlyphH; ++row) {
            for (int col = 0; col < kGlyphW; ++col) {
                if (g->rows[row][col] == '#') {
                    fill_clipped({gx + col * scale, y + row * scale, scale, scale}, colour, clip);
                }
            }
        }
    }
}

void WindowPicture::line_text(int x, int y, int scale, const std::string& s, uint32_t colour,
                              const Rect& clip) {
    const int w = Font16.width, h = Font16.height;
    // Font rows are padded to whole bytes, leftmost pixel in the highest bit. A font 11 pixels
    // wide would use 2 bytes a row, and its column 9 would be bit 0x40 of the second byte.
    const int row_bytes = (w + 7) / 8;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        if (c < kAsciiFirst || c > kAsciiLast) {
            continue;  // shown as a space
        }
        const uint8_t* glyph =
            Font16.table + static_cast<std::size_t>(c - kAsciiFirst) * h * row_bytes;
        const int gx = x + static_cast<int>(i) * w * scale;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                if ((glyph[row * row_bytes + col / 8] & (0x80 >> (col % 8))) != 0) {
                    fill_clipped({gx + col * scale, y + row * scale, scale, scale}, colour, clip);
                }
            }
        }
    }
}

// Paints the part of the rectangle that lies inside clip, and nothing where they do not meet. A
// 4-pixel square at x = 38 against a clip ending at 40 becomes 2 pixels wide. This keeps long text
// from spilling into a neighbouring area that would not be repainted.
void WindowPicture::fill_clipped(const Rect& r, uint32_t colour, const Rect& clip) {
    const Rect c{std::max(r.x, clip.x), std::max(r.y, clip.y), 0, 0};
    const int x1 = std::min(r.x + r.w, clip.x + clip.w);
    const int y1 = std::min(r.y + r.h, clip.y + clip.h);
    if (x1 > c.x && y1 > c.y) {
        fill({c.x, c.y, x1 - c.x, y1 - c.y}, colour);
    }
}

// Views compare this text with the one last shown to decide on a redraw, so the time is cut to
// tenths: 12345678 microseconds become 123 tenths and print as 12.3. The integer division
// truncates, so the clock never shows a tenth that has not yet passed.
std::string window_status(const WindowStatus& status) {
    char line[128];
    std::snprintf(line, sizeof line, "HAT %.1f s  %d fps  backlight %d%%  %s%s",
                  static_cast<double>(status.hat_us / 100000) / 10.0, status.fps,
                  status.backlight_percent, status.keys_read ? "keys read" : "not reading keys",
                  status.recording ? "  recording" : "");
    return line;
}

}  // namespace vhat
