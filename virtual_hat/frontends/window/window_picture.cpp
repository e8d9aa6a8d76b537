/*
 * Paints the board, its keys, the glass and the text lines into one vector of pixels. The
 * constructor works out all geometry once through lay_out, fills the background and draws every
 * part in its starting state. Later calls repaint one part each inside its stored rectangle and
 * return that rectangle, so a caller need copy no more than that. The size and zoom queries run
 * the same lay_out without allocating pixels. Text passes through two renderers, one for key
 * labels and one for the status and hint, and both end in fill_clipped and fill.
 */
#include "virtual_hat/frontends/window/window_picture.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "gui/fonts.h"
#include "virtual_hat/frontends/keymap.h"

namespace vhat {

namespace {

// Labels use these codes for the joystick's arrows and its centre.
constexpr char kArrowUp = '\x01';
constexpr char kArrowDown = '\x02';
constexpr char kArrowLeft = '\x03';
constexpr char kArrowRight = '\x04';
constexpr char kDot = '\x05';
constexpr char kReturn = '\x06';  // the Return key's bent arrow

// A small 5 x 7 font of our own: each glyph seven rows, '#' ink.
struct Glyph {
    // The drawing characters above take the codes 1 to 6, below the printable range, so they share
    // this table with ordinary letters and can stand in a std::string like them.
    char c;
    // small_text reads five characters of each row without checking the length, so a new glyph
    // needs seven rows of exactly five characters.
    const char* rows[7];
};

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

// A linear search, enough for labels of a few characters. A character without a glyph gives
// nullptr, and small_text then asks for the space glyph and uses it unchecked, so the entry for '
// ' has to stay in the table.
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
constexpr int kMaxLabelScale = 8;

constexpr uint32_t kBezelColour = 0x000000;
constexpr uint32_t kKeyEdge = 0x101010;

// What a drawn key says: the board's name for it (the joystick's arrows and centre as symbols)
// and the keyboard key that presses it, where that is not the symbol itself.
std::string key_label(int key) {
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
// An empty string means that no keyboard key is to be drawn; draw_key then gives the cap no height
// and the label has the whole key to itself.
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

// Every glyph advances by six columns but the last one's trailing column is not counted, so that
// centring comes out even: two characters at scale 2 are (2 * 6 - 1) * 2 = 22 pixels wide. The
// empty string is taken apart, as the formula would give it a negative width.
int small_width(const std::string& s, int scale) {
    return s.empty() ? 0 : (static_cast<int>(s.size()) * kAdvance - 1) * scale;
}

// A status or hint line's items: the runs between its double spaces.
std::vector<std::string> items_of(const std::string& line) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t gap = line.find("  ", at);
        items.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
        if (gap == std::string::npos) {
            break;
        }
        // Skips the whole run of spaces, so three or more still make one gap. With trailing spaces
        // this is npos, which is past any size, and the loop ends without adding an empty item.
        at = line.find_first_not_of(' ', gap);
    }
    return items;
}

// Items in lines of `columns` characters, two spaces between items on a line: each line's
// items, first to last. An item longer than a line has a line of its own (and is cut).
std::vector<std::vector<std::size_t>> wrap(const std::vector<std::string>& items, int columns) {
    // Holds indexes rather than text, so that wrapped_text can look up each item's colour as well.
    // With 20 columns and items of 8, 8 and 5 characters, the first two share a line (8 + 2 + 8 =
    // 18) and the third starts another, since 18 + 2 + 5 = 25 is too many.
    std::vector<std::vector<std::size_t>> lines;
    int used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int n = static_cast<int>(items[i].size());
        if (lines.empty() || used + 2 + n > columns) {
            lines.push_back({i});
            used = n;
        } else {
            lines.back().push_back(i);
            used += 2 + n;
        }
    }
    return lines;
}

// The longest status line the window writes, with its recording's time.
std::vector<std::string> longest_status() {
    // lay_out uses these values to set aside the status line's height once, so the picture keeps
    // its size while the figures change. The wire time is the largest that still prints in
    // milliseconds, "wire 9999.9 ms", and the recording time prints as "REC 59:59". The text goes
    // through the same formatting functions as the real status, so a change of wording there
    // carries over to the layout.
    const WindowStatus s{.hat_us = 3'600'000'000,
                         .frames = 99999,
                         .fps = 60,
                         .wire_us = 9'999'900,
                         .backlight_percent = 100,
                         .keys_read = false,
                         .recording = true,
                         .recording_us = 3'599'000'000};
    std::vector<std::string> items = items_of(window_status(s));
    items.push_back(recording_status(s));
    return items;
}

}  // namespace

// The geometry for one zoom and shape, in picture pixels from the top left. The status and hint
// rectangles stay empty in a picture without text.
struct WindowPicture::Layout {
    int width = 0;
    int height = 0;
    int text_scale = 1;
    Rect glass;
    std::array<Rect, kBoardKeys> keys;
    Rect status;
    Rect hint;
};

// Depends on nothing but its arguments and draws nothing, which lets fit_zoom try one zoom after
// another cheaply. The constructor and the size queries both take their numbers from here, so they
// cannot disagree. In the wide shape at zoom 4 a key is 8 * 4 + 16 = 48 pixels, the margin 24, the
// gap 12 and a column of keys 3 * 48 + 2 * 12 = 168.
WindowPicture::Layout WindowPicture::lay_out(int zoom, PictureShape shape) {
    Layout l;
    const int glass = kGlassSide * zoom;
    // One key's square: in the tall shape as large as two columns of keys side by side under
    // the glass allow (each 3.5 keys wide), so that a phone's finger finds them.
    int cell = std::clamp(8 * zoom + 16, 32, 128);
    // The clamp above holds keys at 32 pixels for zooms 1 and 2, and at 128 from zoom 14 on. Half
    // a key is therefore at least 16 pixels, which leaves room for the bezel around the glass.
    int margin = cell / 2;
    if (shape.tall) {
        margin = std::max(16, 4 * zoom);
        // Two columns of 3.5 keys and the margin between them make 7 keys plus a margin, hence the
        // division by 7. This comes after the clamp, so the upper limit of 128 does not hold here.
        // The margin is set first because the sum needs it.
        cell = std::max(cell, (glass - margin) / 7);
    }
    const int gap = cell / 4;
    const int column = 3 * cell + 2 * gap;  // the joystick's cross and the action keys' diamond
    const int shoulder_h = shape.tall ? cell : cell * 3 / 4;
    const int shoulder_w = 2 * cell;
    l.text_scale = std::clamp(zoom / 4, 1, 4);
    const int line_h = (Font16.height + 4) * l.text_scale;

    const int glass_y = margin + shoulder_h + margin;
    int left = margin;  // the joystick's column
    int right = 0;      // the action keys' column
    int top = 0;        // of both columns
    int bottom = 0;     // of everything but the text
    if (shape.tall) {
        // Wide enough for the glass or for the two columns with a margin on each side and between
        // them, whichever is more. When the columns decide, the glass is centred over them.
        l.width = std::max(margin + glass + margin, 2 * column + 3 * margin);
        l.glass = {(l.width - glass) / 2, glass_y, glass, glass};
        right = l.width - margin - column;
        top = glass_y + glass + margin;
        bottom = top + column;
    } else {
        const int glass_x = left + column + margin;
        right = glass_x + glass + margin;
        l.width = right + column + margin;
        l.glass = {glass_x, glass_y, glass, glass};
        top = glass_y + (glass - column) / 2;  // centred on the glass's height
        bottom = glass_y + glass;
    }
    // Places a key on a 3 x 3 grid whose left edge is x0. It captures top by reference, so it may
    // be used only after the branches above have set it.
    auto at = [&](int x0, int col, int row) {
        return Rect{x0 + col * (cell + gap), top + row * (cell + gap), cell, cell};
    };
    // The corners of each grid stay empty: the joystick fills the other five places as a cross,
    // the action keys four of them, with nothing in the middle.
    l.keys[kUp] = at(left, 1, 0);
    l.keys[kLeft] = at(left, 0, 1);
    l.keys[kCenter] = at(left, 1, 1);
    l.keys[kRight] = at(left, 2, 1);
    l.keys[kDown] = at(left, 1, 2);
    l.keys[kK1] = at(right, 1, 0);
    l.keys[kK2] = at(right, 0, 1);
    l.keys[kK3] = at(right, 2, 1);
    l.keys[kK4] = at(right, 1, 2);
    // The shoulder keys along the top, above the two columns' middles.
    l.keys[kL] = {left + column / 2 - shoulder_w / 2, margin, shoulder_w, shoulder_h};
    l.keys[kR] = {right + column / 2 - shoulder_w / 2, margin, shoulder_w, shoulder_h};

    // Leaving here keeps the status and hint rectangles empty, and the picture ends one margin
    // below the glass or the keys.
    if (!shape.text) {
        l.height = bottom + margin;
        return l;
    }
    // The status and the hint below, in as many lines as their longest takes at this width.
    const int text_w = l.width - 2 * margin;
    // Must be the same division as in wrapped_text, which wraps by rect.w / cell_w. If the two
    // differed, the text could take more lines than were set aside, and the extra ones would be
    // clipped away.
    const int columns = text_w / (Font16.width * l.text_scale);
    const int status_lines = static_cast<int>(wrap(longest_status(), columns).size());
    const int hint_lines = static_cast<int>(wrap(items_of(kWindowHint), columns).size());
    l.status = {margin, bottom + margin, text_w, line_h * status_lines};
    l.hint = {margin, l.status.y + l.status.h, text_w, line_h * hint_lines};
    l.height = l.hint.y + l.hint.h + margin / 2;
    return l;
}

// Clamps the zoom just as the constructor does, so the answer is also right for a zoom out of
// range.
int WindowPicture::width_at(int zoom, PictureShape shape) {
    return lay_out(std::clamp(zoom, kMinZoom, kMaxWindowZoom), shape).width;
}

int WindowPicture::height_at(int zoom, PictureShape shape) {
    return lay_out(std::clamp(zoom, kMinZoom, kMaxWindowZoom), shape).height;
}

int WindowPicture::fit_zoom(int width, int height, PictureShape shape) {
    // Goes from the largest zoom down, so the first that fits is the answer. Zoom 1 is not tested:
    // it is returned even when its picture is larger than the given size, and placement then
    // decides what is seen.
    for (int zoom = kMaxWindowZoom; zoom > kMinZoom; --zoom) {
        const Layout l = lay_out(zoom, shape);
        if (l.width <= width && l.height <= height) {
            return zoom;
        }
    }
    return kMinZoom;
}

// The offsets are negative where the picture is larger than the window, which cuts off its left or
// top part. Each axis is settled by itself, so a picture can be centred in one direction and cut
// in the other.
Placement WindowPicture::placement(int width, int height) const {
    // Per axis: centred where the picture fits; else the glass's centre on the window's, moved
    // so that no band of the window stays empty, and then so that the glass is whole where it
    // fits at all.
    const auto place = [](int window, int picture, int glass_at, int glass_size) {
        if (picture <= window) {
            return (window - picture) / 2;
        }
        // With a window of 300, a picture of 500 and a glass of 240 starting at 20, centring the
        // glass gives 150 - 140 = 10. That would leave 10 empty pixels at the left, so the clamp
        // to -200..0 makes it 0.
        int at = window / 2 - (glass_at + glass_size / 2);
        at = std::clamp(at, window - picture, 0);
        // The test also keeps the clamp valid: its lower bound exceeds its upper one when the
        // glass is larger than the window, and std::clamp needs them in order.
        if (glass_size <= window) {
            at = std::clamp(at, -glass_at, window - (glass_at + glass_size));
        }
        return at;
    };
    return {place(width, width_, glass_.x, glass_.w), place(height, height_, glass_.y, glass_.h)};
}

WindowPicture::WindowPicture(int zoom, PictureShape shape)
    : zoom_(std::clamp(zoom, kMinZoom, kMaxWindowZoom)), shape_(shape) {
    // Uses the clamped zoom_, not the argument, so that the geometry agrees with the scale at
    // which draw_glass_rows writes its squares.
    const Layout l = lay_out(zoom_, shape_);
    width_ = l.width;
    height_ = l.height;
    text_scale_ = l.text_scale;
    glass_ = l.glass;
    keys_ = l.keys;
    status_ = l.status;
    hint_ = l.hint;

    // Has to come before any drawing, as fill writes straight into this vector. It is not resized
    // afterwards.
    pixels_.assign(static_cast<std::size_t>(width_) * height_, kBoardColour);
    // Three pixels of bezel show on each side of the glass. The glass area itself is filled too
    // and stays black until the first draw_glass or draw_glass_rows.
    fill({glass_.x - 3, glass_.y - 3, glass_.w + 6, glass_.h + 6}, kBezelColour);
    for (int key = 0; key < kBoardKeys; ++key) {
        draw_key(key, false);
    }
    if (shape_.text) {
        // Shows the status of a default WindowStatus, so the line is not blank before the first
        // real one: clock at 0.0 s, no frames, "idle". The hint is drawn here only; draw_status
        // clears its own rectangle and leaves the hint alone.
        draw_status({});
        std::vector<std::pair<std::string, uint32_t>> hint;
        for (std::string& item : items_of(kWindowHint)) {
            hint.emplace_back(std::move(item), kTextColour);
        }
        wrapped_text(hint_, hint);
    }
}

// Takes picture coordinates, so a position in the window needs the placement offset subtracted
// first. A key's right and bottom edges are outside it, and the gaps between keys give -1.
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

Rect WindowPicture::draw_glass_rows(const GlassRgb& rgb, int first, int last) {
    const int z = zoom_;
    first = std::clamp(first, 0, kGlassSide - 1);
    // The lower bound is first, already clamped, so the range is never empty: a call with rows 5
    // to 3 repaints row 5.
    last = std::clamp(last, first, kGlassSide - 1);
    for (int gy = first; gy <= last; ++gy) {
        // The first of the z picture rows that this glass row covers. It is kept apart from out,
        // which moves along it, because the copies below start from it again.
        uint32_t* row = &pixels_[static_cast<std::size_t>(glass_.y + gy * z) * width_ + glass_.x];
        const uint8_t* src = &rgb[static_cast<std::size_t>(gy) * kGlassSide * 3];
        uint32_t* out = row;
        for (int gx = 0; gx < kGlassSide; ++gx, src += 3) {
            // Packs the three bytes as 0x00RRGGBB; the top byte is unused in XRGB8888.
            const uint32_t c = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
            for (int i = 0; i < z; ++i) {
                *out++ = c;
            }
        }
        // Only the first picture row is built pixel by pixel; the other z - 1 are copies of it. At
        // zoom 1 there are none.
        for (int i = 1; i < z; ++i) {
            std::copy(row, row + glass_.w, row + static_cast<std::size_t>(i) * width_);
        }
    }
    // In picture pixels: at zoom 4, glass rows 10 to 12 give a strip that starts 40 pixels below
    // the glass's top and is 12 high.
    return {glass_.x, glass_.y + first * z, glass_.w, (last - first + 1) * z};
}

// Paints the whole key afresh, background included, so it needs no knowledge of the former state.
// The size of the lettering is worked out on each call from the key's rectangle alone, so pressing
// a key does not move its label.
Rect WindowPicture::draw_key(int key, bool pressed) {
    const Rect& r = keys_[key];
    fill(r, kKeyEdge);
    fill({r.x + 2, r.y + 2, r.w - 4, r.h - 4}, pressed ? kKeyPressed : kKeyUp);
    const std::string label = key_label(key);
    const std::string cap = key_cap(key);
    const int room_w = r.w - 8;
    const int room_h = r.h - 6;
    // The label as large as fits, up to eight times the font, with its keyboard key under it
    // at two thirds of its size; side by side where that gives larger letters (the flat
    // shoulder keys).
    struct Fit {
        int label = 0, cap = 0;
        bool stacked = true;
    } best;
    // Tries the stacked form from the largest scale down and stops at the first that fits. The
    // cap's scale is two thirds of the label's, rounded to the nearest whole number and at least
    // 1. On a 32 pixel key the room is 24 x 26: a label of two characters fits at scale 2 (22
    // wide), and with a cap at scale 1 the height is 14 + 9 = 23.
    for (int ls = kMaxLabelScale; ls >= 1 && best.label == 0; --ls) {
        const int cs = std::max(1, (2 * ls + 1) / 3);
        const int cap_h = cap.empty() ? 0 : (kGlyphH + 2) * cs;
        if (small_width(label, ls) <= room_w && small_width(cap, cs) <= room_w &&
            kGlyphH * ls + cap_h <= room_h) {
            best = {ls, cs, true};
        }
    }
    // Side by side wins only if strictly larger than the stacked form. On a 64 x 24 key,
    // one-letter texts stack only at scale 1 (7 + 9 of 18 pixels), but fit beside each other at
    // scale 2, 10 + 12 + 10 = 32 wide and 14 high. Without a cap this form is no lower and is
    // wider, so the stacked one stands.
    for (int scale = kMaxLabelScale; scale > best.label; --scale) {
        const int w = small_width(label, scale) + kAdvance * scale + small_width(cap, scale);
        if (w <= room_w && kGlyphH * scale <= room_h) {
            best = {scale, scale, false};
            break;
        }
    }
    // Neither form fits even at scale 1. The text is drawn at that scale all the same, and the
    // clip to the key's rectangle keeps it off its neighbours.
    if (best.label == 0) {
        best = {1, 1, false};
    }
    if (best.stacked) {
        const int cap_h = cap.empty() ? 0 : (kGlyphH + 2) * best.cap;
        // Centres label and cap as one block. The cap's height includes two font rows of space,
        // which the cap's own position below adds after the label.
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

Rect WindowPicture::draw_status(const WindowStatus& status) {
    if (!shape_.text) {
        // An empty rectangle tells the caller that nothing changed.
        return {};
    }
    // Clears the whole area first, as the new text may be shorter or wrap differently and would
    // leave old characters showing.
    fill(status_, kBoardColour);
    std::vector<std::pair<std::string, uint32_t>> items;
    for (std::string& item : items_of(window_status(status))) {
        items.emplace_back(std::move(item), kTextColour);
    }
    // Added as an item of its own rather than joined to the line, so that it can have its own
    // colour and still wrap like the others.
    if (std::string rec = recording_status(status); !rec.empty()) {
        items.emplace_back(std::move(rec), kRecordingColour);
    }
    wrapped_text(status_, items);
    return status_;
}

void WindowPicture::wrapped_text(const Rect& rect,
                                 const std::vector<std::pair<std::string, uint32_t>>& items) {
    const int cell_w = Font16.width * text_scale_;
    const int line_h = (Font16.height + 4) * text_scale_;
    std::vector<std::string> texts;
    for (const auto& item : items) {
        texts.push_back(item.first);
    }
    // A line is four font rows higher than its characters; half of that goes above them.
    int y = rect.y + 2 * text_scale_;
    for (const std::vector<std::size_t>& line : wrap(texts, rect.w / cell_w)) {
        int x = rect.x;
        for (std::size_t i : line) {
            line_text(x, y, text_scale_, items[i].first, items[i].second, rect);
            // The two extra cells are the gap that wrap counted between items, so a line that wrap
            // accepted also fits when drawn.
            x += (static_cast<int>(items[i].first.size()) + 2) * cell_w;
        }
        y += line_h;
    }
}

void WindowPicture::fill(const Rect& r, uint32_t colour) {
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, width_);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, height_);
    for (int y = y0; y < y1; ++y) {
        // Rows follow each other without padding, so row y starts at y * width_. The product is
        // taken in size_t.
        std::fill(&pixels_[static_cast<std::size_t>(y) * width_ + x0],
                  &pixels_[static_cast<std::size_t>(y) * width_ + x1], colour);
    }
}

void WindowPicture::small_text(int x, int y, int scale, const std::string& s, uint32_t colour,
                               const Rect& clip) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Glyph* g = glyph_for(s[i]);
        if (g == nullptr) {
            // An unknown character leaves a blank of the usual width, so the text still has the
            // width that small_width gave for centring.
            g = glyph_for(' ');
        }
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
    // Each row of a glyph is padded to whole bytes: 11 pixels take 2 bytes, so a glyph 16 rows
    // high takes 32.
    const int row_bytes = (w + 7) / 8;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        if (c < kAsciiFirst || c > kAsciiLast) {
            continue;  // shown as a space
        }
        const uint8_t* glyph =
            Font16.table + static_cast<std::size_t>(c - kAsciiFirst) * h * row_bytes;
        // The position comes from the index, not from a running sum, so a skipped character still
        // takes up its cell.
        const int gx = x + static_cast<int>(i) * w * scale;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                // The leftmost pixel is a byte's highest bit. Column 9, for example, is in the
                // second byte under the mask 0x40.
                if ((glyph[row * row_bytes + col / 8] & (0x80 >> (col % 8))) != 0) {
                    fill_clipped({gx + col * scale, y + row * scale, scale, scale}, colour, clip);
                }
            }
        }
    }
}

// Fills only what r and clip have in common. The right and bottom edges are exclusive, so
// rectangles that merely touch share nothing, and the test before fill drops them.
void WindowPicture::fill_clipped(const Rect& r, uint32_t colour, const Rect& clip) {
    const Rect c{std::max(r.x, clip.x), std::max(r.y, clip.y), 0, 0};
    const int x1 = std::min(r.x + r.w, clip.x + clip.w);
    const int y1 = std::min(r.y + r.h, clip.y + clip.h);
    if (x1 > c.x && y1 > c.y) {
        fill({c.x, c.y, x1 - c.x, y1 - c.y}, colour);
    }
}

namespace {

// "wire 33.1 ms": a frame's time on the wire, rounded to a tenth of its unit.
std::string wire_item(uint64_t us) {
    char text[48];
    // The unit is chosen by the rounded tenths, not the raw time. 33,149 us gives 331, "33.1 ms";
    // 9,999,950 us rounds to 100000 tenths and so becomes "10.0 s" instead of "10000.0 ms".
    const uint64_t ms_tenths = (us + 50) / 100;
    if (us < 1000) {
        std::snprintf(text, sizeof text, "wire %llu us", static_cast<unsigned long long>(us));
    } else if (ms_tenths < 100000) {
        std::snprintf(text, sizeof text, "wire %llu.%llu ms",
                      static_cast<unsigned long long>(ms_tenths / 10),
                      static_cast<unsigned long long>(ms_tenths % 10));
    } else {
        // Rounded from the microseconds again, since rounding the already rounded tenths of a
        // millisecond could push a value up twice.
        const uint64_t s_tenths = (us + 50000) / 100000;
        std::snprintf(text, sizeof text, "wire %llu.%llu s",
                      static_cast<unsigned long long>(s_tenths / 10),
                      static_cast<unsigned long long>(s_tenths % 10));
    }
    return text;
}

}  // namespace

std::string window_status(const WindowStatus& status) {
    char rate[16] = "idle";
    if (status.fps > 0) {
        std::snprintf(rate, sizeof rate, "%d fps", status.fps);
    }
    // No frame yet, no frame's time on the wire.
    const std::string wire = status.frames > 0 ? "  " + wire_item(status.wire_us) : "";
    char line[200];
    // The double spaces are where items_of splits the line, so an item may have single spaces
    // only. The wire item brings its own gap in front, so leaving it out leaves no wider one. The
    // clock is cut to tenths by integer division before it becomes a double: 12,390,000 us shows
    // as 12.3, not 12.4.
    std::snprintf(line, sizeof line, "HAT %.1f s  %d frame%s  %s%s  backlight %d%%  %s",
                  static_cast<double>(status.hat_us / 100000) / 10.0, status.frames,
                  status.frames == 1 ? "" : "s", rate, wire.c_str(), status.backlight_percent,
                  status.keys_read ? "keys read" : "not reading keys");
    return line;
}

std::string recording_status(const WindowStatus& status) {
    if (!status.recording) {
        return "";
    }
    // Part seconds are dropped, so 65.9 s shows as "REC 1:05". Minutes do not turn into hours: one
    // hour is "REC 60:00".
    const uint64_t seconds = status.recording_us / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "REC %llu:%02llu",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace vhat
