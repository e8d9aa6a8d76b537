// HAT_DISPLAY=page: the window's picture (window_picture.h) on the page's canvas.
//
// Why the program gives the page its turn from poll(): a browser runs the page's scripts, its
// input and its drawing on the one thread the program runs on. The demo's sleeps give it up
// (the clock sleeps through emscripten_sleep, ASYNCIFY), but the key test reads its lines in a
// loop that never sleeps while no key is down. So poll(), called at the start of every library
// call, lets the program run kRunMs of wall time and then sleeps kRestMs: the page stays
// responsive, the idle key test takes a fraction of a CPU, and the program still reads its keys
// hundreds of times a second (a tap is held kMinTapMs on the board, key_holds.h).
//
// Input: the page queues its events (keys by what they type, pointer presses on the canvas in
// the picture's pixels, the screenshot and record buttons) and poll() takes them whenever the
// page has had its turn. Keys and pointers hold the board's keys by the views' one rule
// (key_holds.h); each pointer (a finger on a touch screen, the mouse) holds the key it landed on
// until it lifts.
//
// Drawing: after every completed frame at once (so that a frame's end is on the canvas within
// one poll), otherwise at most every kRefreshUs; only what changed is copied to the canvas. What
// changed, the status, the keys' holders, screenshots and recordings are the live views' core's
// (live_view.h), which the window shares. The picture has no status or hint of its own: the
// status line is the page's text below the canvas, the window's words, readable at any width.
// On a narrow screen (a phone) the picture takes its tall shape, the keys below the glass and
// large enough to touch; the page says when its width crosses that line.
//
// Hidden page (another tab, a locked phone): poll() holds the program until the page is visible
// again, in long sleeps; the page's clock leaves that time out, so the HAT's clock stands still.
//
// Screenshot: the glass as seen (lit) as a PNG download; Board picture: the whole board as the
// canvas shows it. Record: from the press of the button to the next press, every frame lit, as
// a lossless WebP download (this build's recorder).
#include "virtual_hat/frontends/web/page_view.h"

#include <emscripten.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "virtual_hat/frontends/key_holds.h"
#include "virtual_hat/frontends/keymap.h"
#include "virtual_hat/frontends/live_view.h"
#include "virtual_hat/frontends/window/window_picture.h"
#include "virtual_hat/model/clock.h"

// The page's side (page.js keeps Module.hatPage).
EM_JS(void, page_init, (int width, int height, int gx, int gy, int gw, int zoom), {
    if (Module["hatPage"])
        Module["hatPage"].init(width, height, gx, gy, gw, zoom);
});
// Where board key `key` (the board's key table order) is drawn, for the page's tests.
EM_JS(void, page_key, (int key, int x, int y, int w, int h), {
    if (Module["hatPage"])
        Module["hatPage"].key(key, x, y, w, h);
});
// A part of the picture (XRGB8888, `width` pixels a row) as RGBA onto the canvas.
EM_JS(void, page_draw, (const uint32_t* pixels, int width, int x, int y, int w, int h), {
    const page = Module["hatPage"];
    if (!page)
        return;
    const image = new ImageData(w, h);
    const rgba = new Uint32Array(image.data.buffer);  // R, G, B, A bytes: A << 24 | B << 16 | ...
    let i = 0;
    for (let row = 0; row < h; row++) {
        let at = (pixels >> 2) + (y + row) * width + x;
        for (let col = 0; col < w; col++, at++) {
            const p = HEAPU32[at];
            rgba[i++] = 0xff000000 | ((p & 0xff) << 16) | (p & 0xff00) | ((p >> 16) & 0xff);
        }
    }
    page.put(image, x, y);
});
// A rectangle of the canvas in one colour (XRGB8888).
EM_JS(void, page_fill, (int x, int y, int w, int h, int colour), {
    if (Module["hatPage"])
        Module["hatPage"].fill(x, y, w, h, colour);
});
// The status line (the window's words) and the recording's part of it ("" when none).
EM_JS(void, page_status, (const char* text, const char* recording, int frames), {
    if (Module["hatPage"])
        Module["hatPage"].status(UTF8ToString(text), UTF8ToString(recording), frames);
});
// Whether the page is narrow (a phone's width): the picture's tall shape.
EM_JS(int, page_narrow, (), { return Module["hatPage"] && Module["hatPage"].narrow() ? 1 : 0; });
// The next queued event into out[0..3]; false when none.
EM_JS(int, page_next_event, (int* out), {
    const page = Module["hatPage"];
    const e = page ? page.nextEvent() : null;
    if (!e)
        return 0;
    for (let i = 0; i < 4; i++)
        HEAP32[(out >> 2) + i] = e[i] | 0;
    return 1;
});
EM_JS(int, page_hidden, (), { return Module["hatPage"] && Module["hatPage"].hidden() ? 1 : 0; });
EM_JS(void, page_download, (const char* path, const char* name, const char* type), {
    if (Module["hatPage"])
        Module["hatPage"].download(UTF8ToString(path), UTF8ToString(name), UTF8ToString(type));
});
EM_JS(void, page_message, (const char* text), {
    if (Module["hatPage"])
        Module["hatPage"].message(UTF8ToString(text));
});

// The page's clock (Module.hatClockMs, page.js): its time less the time it was hidden. Under node
// (no page) the process's own.
EM_JS(double, page_clock_ms, (), {
    const clock = Module["hatClockMs"];
    return clock ? clock() : performance.now();
});

namespace vhat {

namespace {

uint64_t page_clock_ns() {
    return static_cast<uint64_t>(page_clock_ms() * 1e6);
}

// What the page queues, in out[0]: then the key's code, or the pointer's id and position.
enum PageEvent : int {
    kKeyDown = 1,      // out[1]: the key's code (see key_for_code)
    kKeyUp = 2,        // out[1]: the key's code
    kPointerDown = 3,  // out[1]: pointer id, out[2], out[3]: x, y in the picture's pixels
    kPointerUp = 4,    // out[1]: pointer id
    kScreenshot = 5,
    kRecord = 6,     // start, or stop and download
    kBoardShot = 7,  // the whole board
    kKeysLost = 8,   // the page lost the focus: every keyboard key let go
    kNarrow = 9,     // out[1]: whether the page is narrow now
};

// Key codes from the page: a printable key's lower-case character, Return 13, the arrows
// 1001..1004 (up, down, left, right).
int key_for_code(int code) {
    switch (code) {
        case 1001:
            return board_key_for_arrow(ArrowKey::kUp);
        case 1002:
            return board_key_for_arrow(ArrowKey::kDown);
        case 1003:
            return board_key_for_arrow(ArrowKey::kLeft);
        case 1004:
            return board_key_for_arrow(ArrowKey::kRight);
        default:
            return code > 0 && code < 128 ? board_key_for_char(static_cast<char>(code)) : -1;
    }
}

// The picture's zoom unless HAT_ZOOM says otherwise; the page scales it down on a small screen.
constexpr int kPageZoom = 4;
constexpr double kRunMs = 2.0;
constexpr unsigned kRestMs = 14;
static_assert((kRestMs + kRunMs) * 1000 < kStallUs, "a rest must not look like a stalled program");
constexpr unsigned kHiddenRestMs = 250;
constexpr uint64_t kRefreshUs = 16000;

// The files made for a download go to the program's own file system's /tmp, each removed
// once the page has it.
constexpr const char* kFileDirectory = "/tmp";

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

class PageView final : public Frontend {
  public:
    explicit PageView(int zoom)
        : zoom_(zoom), view_(zoom, shape(page_narrow() != 0), kFileDirectory) {
        tell_page();
    }

    std::string_view setting() const override { return "HAT_DISPLAY"; }

    std::string frame(const Frame& frame) override {
        frame_done_ = true;
        return view_.frame(frame);
    }
    void backlight(uint64_t time_us, int percent) override { view_.backlight(time_us, percent); }

    void poll(uint64_t now_us, BoardAccess& board) override {
        // Wall time, the page's own: a gap since the last poll was a sleep of the program's, in
        // which the page had its turn.
        double wall_ms = emscripten_get_now();
        bool had_turn = first_ || wall_ms - last_wall_ms_ > 1.0;
        if (had_turn) {
            running_since_ms_ = wall_ms;
        } else if (wall_ms - running_since_ms_ >= kRunMs) {
            emscripten_sleep(kRestMs);
            had_turn = true;
        }
        while (page_hidden() != 0) {
            emscripten_sleep(kHiddenRestMs);
            had_turn = true;
        }
        // A rest is shorter than the key-hold rule's stall (kStallUs), so the rule sees a program
        // that runs on; a longer gap (a busy browser, a page just shown again) is a stall, and a
        // release due then waits for the program to read the key once more.
        view_.poll(now_us, board);
        if (had_turn) {
            wall_ms = running_since_ms_ = emscripten_get_now();
            read_events(now_us, board);
        }
        last_wall_ms_ = wall_ms;
        if (first_ || frame_done_ || now_us - last_refresh_ >= kRefreshUs) {
            refresh(now_us, board);
        }
        first_ = false;
    }

    std::string finish(uint64_t now_us) override {
        stop_recording(now_us);
        return {};
    }

  private:
    static PictureShape shape(bool narrow) { return {narrow, false}; }

    // The picture's size, the glass and the keys, for the page (and its tests).
    void tell_page() {
        const WindowPicture& p = view_.picture();
        const Rect& g = p.glass_rect();
        page_init(p.width(), p.height(), g.x, g.y, g.w, p.zoom());
        for (int key = 0; key < kBoardKeys; ++key) {
            const Rect& r = p.key_rect(key);
            page_key(key, r.x, r.y, r.w, r.h);
        }
    }

    void refresh(uint64_t now_us, BoardAccess& board) {
        last_refresh_ = now_us;
        frame_done_ = false;
        const WindowPicture& p = view_.picture();
        for (const Rect& r : view_.refresh(now_us, board)) {
            page_draw(p.pixels(), p.width(), r.x, r.y, r.w, r.h);
        }
        const WindowStatus& status = view_.status();
        const std::string text = window_status(status);
        const std::string recording = recording_status(status);
        if (text != shown_status_ || recording != shown_recording_) {
            shown_status_ = text;
            shown_recording_ = recording;
            page_status(text.c_str(), recording.c_str(), status.frames);
        }
    }

    void read_events(uint64_t now_us, BoardAccess& board) {
        std::array<int, 4> e{};
        while (page_next_event(e.data()) != 0) {
            switch (e[0]) {
                case kKeyDown:
                    view_.press(LiveView::Source::kKeyboard, e[1], key_for_code(e[1]), now_us,
                                board);
                    break;
                case kKeyUp:
                    view_.release(LiveView::Source::kKeyboard, e[1], now_us, board);
                    break;
                case kKeysLost:
                    view_.release_all(LiveView::Source::kKeyboard, now_us, board);
                    break;
                case kPointerDown:
                    view_.press(LiveView::Source::kPointer, e[1],
                                view_.picture().key_at(e[2], e[3]), now_us, board);
                    break;
                case kPointerUp:
                    view_.release(LiveView::Source::kPointer, e[1], now_us, board);
                    break;
                case kScreenshot:
                case kBoardShot:
                    screenshot(e[0] == kBoardShot, now_us, board);
                    break;
                case kRecord:
                    if (view_.recording()) {
                        stop_recording(now_us);
                    } else {
                        start_recording(now_us, board);
                    }
                    break;
                case kNarrow:
                    if ((e[1] != 0) != view_.picture().shape().tall) {
                        view_.set_picture(zoom_, shape(e[1] != 0));
                        tell_page();
                        refresh(now_us, board);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void screenshot(bool whole_board, uint64_t now_us, BoardAccess& board) {
        const LiveView::Saved shot = view_.screenshot(whole_board, now_us, board);
        if (shot.ok()) {
            page_download(shot.path.c_str(), base_name(shot.path).c_str(), "image/png");
        } else {
            page_message(("cannot save the picture: " + shot.error).c_str());
        }
    }

    void start_recording(uint64_t now_us, BoardAccess& board) {
        if (const LiveView::Saved rec = view_.start_recording(now_us, board); !rec.ok()) {
            page_message(("cannot record: " + rec.error).c_str());
        }
    }

    void stop_recording(uint64_t now_us) {
        if (!view_.recording()) {
            return;
        }
        const std::string path = view_.recording_path();
        if (std::string error = view_.stop_recording(now_us); !error.empty()) {
            page_message(("the recording failed: " + error).c_str());
            return;
        }
        page_download(path.c_str(), base_name(path).c_str(), "image/webp");
    }

    int zoom_;
    LiveView view_;
    bool first_ = true;
    bool frame_done_ = false;
    double running_since_ms_ = 0;  // wall time since the page last had its turn
    double last_wall_ms_ = 0;
    uint64_t last_refresh_ = 0;
    std::string shown_status_;
    std::string shown_recording_;
};

}  // namespace

std::unique_ptr<Frontend> make_page_view(int zoom) {
    // The HAT's clock is the page's, which stands still while the page is hidden (poll() holds
    // the program then), so that a scene is not cut short by a visit to another tab.
    Clock::set_time_source(page_clock_ns);
    std::fputs(key_map_text().c_str(), stderr);
    return std::make_unique<PageView>(zoom > 0 ? zoom : kPageZoom);
}

}  // namespace vhat
