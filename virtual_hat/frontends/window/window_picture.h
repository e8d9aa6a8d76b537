// What the window shows, drawn into a plain XRGB8888 picture with no windowing library: the
// board's layout around the glass (the joystick on the left, K1..K4 as a diamond on the right,
// the shoulder keys L and R along the top), the glass at a whole zoom with no smoothing, the keys
// with their keyboard keys and their states, the status line and the hint. The window copies the
// parts that changed to the screen, placed in a window that may be larger or smaller
// (placement()), and asks key_at() where a mouse press landed. The web page draws the same
// picture on its canvas, in its tall shape on a narrow screen (the keys below the glass, large
// enough to touch), without the status and the hint, which it shows as text of its own.
//
// Everything scales with the zoom: the keys (up to 128 pixels a side) and their labels, the
// status line's font (the demo's Font16, 1x to 4x), which wraps at its items' gaps where the
// picture is narrower than it.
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

inline constexpr int kMinZoom = 1;
inline constexpr int kMaxWindowZoom = 16;

// What the status line says.
struct WindowStatus {
    uint64_t hat_us = 0;        // the HAT's clock
    int frames = 0;             // frames completed so far
    int fps = 0;                // frames completed in the last second of the HAT's clock
    uint64_t wire_us = 0;       // the last completed frame's time on the SPI wire
    int backlight_percent = 0;  // 0..100
    bool keys_read = false;     // the program read a key line in the last 100 ms, or waits for
                                // a key's edges
    bool recording = false;     // F9's recording is running
    uint64_t recording_us = 0;  // for this long, on the HAT's clock
};

// The status line: "HAT 12.3 s  3 frames  30 fps  wire 33.1 ms  backlight 100%  keys read"
// ("1 frame", "idle" for no frame in the last second, "not reading keys"; the wire time in us
// below a millisecond, in s from 10 s, and left out before the first frame); its items are
// separated by two spaces.
std::string window_status(const WindowStatus& status);
// "REC 1:05" while F9's recording runs (minutes and seconds of it), "" otherwise: shown after
// the status line, in its own colour.
std::string recording_status(const WindowStatus& status);

// The hint below the status line.
inline constexpr const char* kWindowHint =
    "+/- zoom  F9 record  F12 shot  Shift+F12 board shot  Esc quit";

// The picture's shape: wide (the window's and the page's on a wide screen: the keys beside the
// glass) or tall (the page's on a narrow screen: the shoulder keys above the glass, the joystick
// and the action keys below it, side by side); with the status and the hint below, or without.
struct PictureShape {
    bool tall = false;
    bool text = true;
};

// Where the picture's top left goes in a window of width x height: centred where it fits;
// where it does not, the glass whole and centred first (as much of the keys as fits beside it).
struct Placement {
    int x = 0;
    int y = 0;
};

class WindowPicture {
  public:
    // zoom 1..16: each glass pixel a zoom x zoom square.
    explicit WindowPicture(int zoom, PictureShape shape = {});

    // The picture's size at a zoom, without drawing it.
    static int width_at(int zoom, PictureShape shape = {});
    static int height_at(int zoom, PictureShape shape = {});
    // The largest zoom whose picture fits `width` x `height` (1 when none does).
    static int fit_zoom(int width, int height, PictureShape shape = {});
    // Where this picture goes in a window of `width` x `height` (see Placement).
    Placement placement(int width, int height) const;

    int width() const { return width_; }
    int height() const { return height_; }
    int zoom() const { return zoom_; }
    PictureShape shape() const { return shape_; }
    const uint32_t* pixels() const { return pixels_.data(); }  // width() * height(), top row first
    int pitch_bytes() const { return width_ * 4; }
    uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

    const Rect& glass_rect() const { return glass_; }
    const Rect& key_rect(int key) const { return keys_[key]; }
    const Rect& status_rect() const { return status_; }
    const Rect& hint_rect() const { return hint_; }
    // The board key whose drawn key holds (x, y), or -1.
    int key_at(int x, int y) const;

    // Each returns the part of the picture it changed.
    Rect draw_glass(const GlassRgb& rgb);  // the colours as they are to be seen (already lit)
    // Glass rows `first` to `last` (both included) only, for a frame that changed only there.
    Rect draw_glass_rows(const GlassRgb& rgb, int first, int last);
    Rect draw_key(int key, bool pressed);
    // The status line (window_status, then recording_status in kRecordingColour), wrapped at
    // its items' gaps to the picture's width.
    Rect draw_status(const WindowStatus& status);

    // Colours (XRGB8888), for tests and for what the window shows around the picture.
    static constexpr uint32_t kBoardColour = 0x1E3C32;
    static constexpr uint32_t kKeyUp = 0xB4B4B4;
    static constexpr uint32_t kKeyPressed = 0x3CC83C;
    static constexpr uint32_t kLabelColour = 0x000000;
    static constexpr uint32_t kCapColour = 0x1E3C96;  // a key's keyboard key
    static constexpr uint32_t kTextColour = 0xE6E6E6;
    static constexpr uint32_t kRecordingColour = 0xFF5050;

  private:
    struct Layout;
    static Layout lay_out(int zoom, PictureShape shape);

    void fill(const Rect& r, uint32_t colour);
    void fill_clipped(const Rect& r, uint32_t colour, const Rect& clip);
    // The key labels' 5 x 7 font at `scale`, its top left at (x, y), clipped to `clip`.
    void small_text(int x, int y, int scale, const std::string& s, uint32_t colour,
                    const Rect& clip);
    // The status line's font (the demo's Font16, 11 x 16 cells) at `scale`.
    void line_text(int x, int y, int scale, const std::string& s, uint32_t colour,
                   const Rect& clip);
    // Items (text, colour) in lines of `rect`'s width at text_scale_, wrapped between items.
    void wrapped_text(const Rect& rect, const std::vector<std::pair<std::string, uint32_t>>& items);

    int zoom_;
    PictureShape shape_;
    int width_ = 0;
    int height_ = 0;
    int text_scale_ = 1;
    Rect glass_;
    std::array<Rect, kBoardKeys> keys_;
    Rect status_;
    Rect hint_;
    std::vector<uint32_t> pixels_;
};

}  // namespace vhat
