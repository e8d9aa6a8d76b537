#include "virtual_hat/frontends/window/window_picture.h"

#include <algorithm>
#include <cstdio>

namespace vhat {

namespace {

// Labels use these codes for the joystick's arrows and its centre.
constexpr char kArrowUp = '\x01';
constexpr char kArrowDown = '\x02';
constexpr char kArrowLeft = '\x03';
constexpr char kArrowRight = '\x04';
constexpr char kDot = '\x05';

// A small 5 x 7 font of our own: each glyph seven rows, '#' ink.
struct Glyph {
    char c;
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
};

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

// Colours (XRGB8888).
constexpr uint32_t kBoardColour = 0x1E3C32;  // the board around the glass
constexpr uint32_t kBezelColour = 0x000000;
constexpr uint32_t kKeyEdge = 0x101010;
constexpr uint32_t kLabelColour = 0x000000;
constexpr uint32_t kTextColour = 0xE6E6E6;

// What a drawn key says: the joystick's arrows and centre, the other keys' names.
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

}  // namespace

WindowPicture::WindowPicture(int zoom) : zoom_(std::clamp(zoom, 1, 16)) {
    const int glass = kGlassSide * zoom_;
    const int cell = std::clamp(10 * zoom_, 24, 64);  // one key's square
    const int gap = cell / 4;
    const int margin = cell / 2;
    scale_ = std::clamp(zoom_ / 2, 1, 3);
    const int column = 3 * cell + 2 * gap;  // the joystick's cross and the action keys' diamond
    const int shoulder_h = std::max(cell * 3 / 5, kGlyphH * scale_ + 6);
    const int line_h = (kGlyphH + 3) * scale_;

    const int left = margin;
    const int glass_x = left + column + margin;
    const int right = glass_x + glass + margin;
    const int glass_y = margin + shoulder_h + margin;
    glass_ = {glass_x, glass_y, glass, glass};
    width_ = right + column + margin;
    status_ = {margin, glass_y + glass + margin, width_ - 2 * margin, line_h};
    hint_ = {margin, status_.y + line_h, width_ - 2 * margin, line_h};
    height_ = hint_.y + line_h + margin / 2;

    // The cross and the diamond, centred on the glass's height.
    const int top = glass_y + (glass - column) / 2;
    auto at = [&](int x0, int col, int row) {
        return Rect{x0 + col * (cell + gap), top + row * (cell + gap), cell, cell};
    };
    keys_[kUp] = at(left, 1, 0);
    keys_[kLeft] = at(left, 0, 1);
    keys_[kCenter] = at(left, 1, 1);
    keys_[kRight] = at(left, 2, 1);
    keys_[kDown] = at(left, 1, 2);
    keys_[kK1] = at(right, 1, 0);
    keys_[kK2] = at(right, 0, 1);
    keys_[kK3] = at(right, 2, 1);
    keys_[kK4] = at(right, 1, 2);
    // The shoulder keys above the two columns' middles.
    const int shoulder_w = 2 * cell;
    keys_[kL] = {left + column / 2 - shoulder_w / 2, margin, shoulder_w, shoulder_h};
    keys_[kR] = {right + column / 2 - shoulder_w / 2, margin, shoulder_w, shoulder_h};

    pixels_.assign(static_cast<std::size_t>(width_) * height_, kBoardColour);
    fill({glass_.x - 3, glass_.y - 3, glass_.w + 6, glass_.h + 6}, kBezelColour);
    for (int key = 0; key < kBoardKeys; ++key) {
        draw_key(key, false);
    }
    draw_status(window_status(0, 0, 0));
    text(hint_.x, hint_.y, scale_,
         "keys: arrows, Return, 1 2 3 4, Q, E   F12 screenshot   Esc quit", kTextColour, hint_);
}

int WindowPicture::key_at(int x, int y) const {
    for (int key = 0; key < kBoardKeys; ++key) {
        if (keys_[key].contains(x, y)) {
            return key;
        }
    }
    return -1;
}

Rect WindowPicture::draw_glass(const GlassRgb& rgb) {
    const int z = zoom_;
    for (int gy = 0; gy < kGlassSide; ++gy) {
        uint32_t* row = &pixels_[static_cast<std::size_t>(glass_.y + gy * z) * width_ + glass_.x];
        const uint8_t* src = &rgb[static_cast<std::size_t>(gy) * kGlassSide * 3];
        uint32_t* out = row;
        for (int gx = 0; gx < kGlassSide; ++gx, src += 3) {
            const uint32_t c = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
            for (int i = 0; i < z; ++i) {
                *out++ = c;
            }
        }
        for (int i = 1; i < z; ++i) {
            std::copy(row, row + glass_.w, row + static_cast<std::size_t>(i) * width_);
        }
    }
    return glass_;
}

Rect WindowPicture::draw_key(int key, bool pressed) {
    const Rect& r = keys_[key];
    fill(r, kKeyEdge);
    fill({r.x + 2, r.y + 2, r.w - 4, r.h - 4}, pressed ? kKeyPressed : kKeyUp);
    // The label as large as fits, up to twice the text's size.
    const std::string label = key_label(key);
    int scale = 2 * scale_;
    while (scale > 1 && (text_width(label, scale) > r.w - 8 || kGlyphH * scale > r.h - 8)) {
        --scale;
    }
    const int tx = r.x + (r.w - text_width(label, scale)) / 2;
    const int ty = r.y + (r.h - kGlyphH * scale) / 2;
    text(tx, ty, scale, label, kLabelColour, r);
    return r;
}

Rect WindowPicture::draw_status(const std::string& line) {
    fill(status_, kBoardColour);
    text(status_.x, status_.y, scale_, line, kTextColour, status_);
    return status_;
}

void WindowPicture::fill(const Rect& r, uint32_t colour) {
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, width_);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, height_);
    for (int y = y0; y < y1; ++y) {
        std::fill(&pixels_[static_cast<std::size_t>(y) * width_ + x0],
                  &pixels_[static_cast<std::size_t>(y) * width_ + x1], colour);
    }
}

int WindowPicture::text_width(const std::string& s, int scale) const {
    return s.empty() ? 0 : (static_cast<int>(s.size()) * kAdvance - 1) * scale;
}

void WindowPicture::text(int x, int y, int scale, const std::string& s, uint32_t colour,
                         const Rect& clip) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Glyph* g = glyph_for(s[i]);
        if (g == nullptr) {
            g = glyph_for(' ');
        }
        const int gx = x + static_cast<int>(i) * kAdvance * scale;
        for (int row = 0; row < kGlyphH; ++row) {
            for (int col = 0; col < kGlyphW; ++col) {
                if (g->rows[row][col] != '#') {
                    continue;
                }
                const Rect dot{gx + col * scale, y + row * scale, scale, scale};
                for (int py = dot.y; py < dot.y + dot.h; ++py) {
                    for (int px = dot.x; px < dot.x + dot.w; ++px) {
                        if (clip.contains(px, py)) {
                            pixels_[static_cast<std::size_t>(py) * width_ + px] = colour;
                        }
                    }
                }
            }
        }
    }
}

std::string window_status(int frames, uint64_t last_frame_wire_us, int backlight_percent) {
    char line[128];
    std::snprintf(line, sizeof line, "frames %d   last frame %.1f ms on the wire   backlight %d%%",
                  frames, static_cast<double>(last_frame_wire_us) / 1000.0, backlight_percent);
    return line;
}

}  // namespace vhat
