// What the window shows, drawn into a plain XRGB8888 picture with no windowing library: the
// board's layout around the glass (the joystick on the left, K1..K4 as a diamond on the right,
// the shoulder keys L and R along the top), the glass at the zoom with no smoothing, the key
// states, and the status lines. The window copies the parts that changed to the screen and asks
// key_at() where a mouse press landed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual_hat/model/controller.h"
#include "virtual_hat/model/wiring.h"

namespace vhat {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool operator==(const Rect&) const = default;
};

class WindowPicture {
  public:
    // zoom 1..16: each glass pixel a zoom x zoom square.
    explicit WindowPicture(int zoom);

    int width() const { return width_; }
    int height() const { return height_; }
    int zoom() const { return zoom_; }
    const uint32_t* pixels() const { return pixels_.data(); }  // width() * height(), top row first
    int pitch_bytes() const { return width_ * 4; }
    uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

    const Rect& glass_rect() const { return glass_; }
    const Rect& key_rect(int key) const { return keys_[key]; }
    // The board key whose drawn key holds (x, y), or -1.
    int key_at(int x, int y) const;

    // Each returns the part of the picture it changed.
    Rect draw_glass(const GlassRgb& rgb);  // the colours as they are to be seen (already lit)
    Rect draw_key(int key, bool pressed);
    Rect draw_status(const std::string& line);

    // Colours of the drawn keys (XRGB8888), for tests.
    static constexpr uint32_t kKeyUp = 0xB4B4B4;
    static constexpr uint32_t kKeyPressed = 0x3CC83C;

  private:
    void fill(const Rect& r, uint32_t colour);
    // Text at scale `scale`, its top left at (x, y), clipped to `clip`.
    void text(int x, int y, int scale, const std::string& s, uint32_t colour, const Rect& clip);
    int text_width(const std::string& s, int scale) const;

    int zoom_;
    int width_ = 0;
    int height_ = 0;
    int scale_ = 1;  // text scale
    Rect glass_;
    std::array<Rect, kBoardKeys> keys_;
    Rect status_;
    Rect hint_;
    std::vector<uint32_t> pixels_;
};

// The status line: frames so far, the last frame's time on the wire, the backlight.
std::string window_status(int frames, uint64_t last_frame_wire_us, int backlight_percent);

}  // namespace vhat
