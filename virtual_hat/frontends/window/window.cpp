// HAT_DISPLAY=window on SDL2.
//
// Why no thread of its own: the demo is single-threaded and the board model has no locks; SDL's
// video calls belong on the thread that made the window. The core calls poll() at the start of
// every library call and at least every 10 ms while the demo sleeps, so the window lives on the
// demo's own thread: it reads its events and refreshes the screen from poll(), and a key it
// presses reaches the board between two library calls, exactly as a scripted key does. No lock,
// no race with a transfer half-way through a frame.
//
// Why rate-limited: the key test's busy loop makes a library call every microsecond or so. Asking
// the display server for events on each would slow the demo down a hundredfold, so poll() only
// looks at its clock unless 4 ms have passed since the last look at the events (keys still reach
// the board well within the demo's 10 ms debounce) or 16 ms since the last refresh (about 60
// refreshes a second; with polls at least every 10 ms that is never fewer than 30, and a frame's
// end is on the screen within one refresh). A refresh copies to the screen only what changed: the
// glass (as it is at that moment, partial transfers included), a key, the status line; what
// changed, the status, the keys' holders, screenshots and recordings are the live views' core's
// (live_view.h), which the web page shares.
//
// Size: the window can be resized; the picture (window_picture.h) is drawn at the largest whole
// zoom that fits and centred, the board's colour around it; a window smaller than the picture at
// zoom 1 (the smallest it asks for) shows the glass whole and centred first. + and - (and Ctrl +
// the mouse wheel) change the zoom and fit the window to the picture. The first zoom is
// HAT_ZOOM's, or the largest that fits the screen's usable area (SDL's display bounds less the
// desktop's panels).
//
// Status: the HAT's clock, the frames so far and in the last second of it ("idle" for none), the
// backlight, and whether the program reads its keys: read a key's line in the last 100 ms, or
// waits for a key's edges ("keys read"; "not reading keys" while the demo draws its scenes: a
// key pressed then is down on the board, but nobody looks); a recording's time in red.
//
// Keys: a key press on the keyboard or a mouse press on a drawn key holds the board's key until
// it is released, by the views' one rule (key_holds.h: the minimum hold, a stalled program, keys
// held elsewhere). Auto-repeat is ignored (the key stays held). Return and Space, or the keyboard
// and the mouse, are each a holder of the same board key. A mouse press holds the key it landed
// on until the button is released, wherever the pointer goes meanwhile.
//
// F12 saves the glass as it is seen (lit by the backlight) as hat-NNNN.png in the working
// directory, the first number not yet taken, and names the file on standard error; Shift+F12 the
// whole board as the window shows it, as hat-board-NNNN.png. F9 starts a
// recording of the frames as they come, lit, as hat-NNNN.webp (lossless, as HAT_RECORD writes
// it), and F9 again (or the end of the run) completes it. Esc or closing the window ends the
// run as HAT_STOP_AT does.
#include "virtual_hat/frontends/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "virtual_hat/frontends/keymap.h"
#include "virtual_hat/frontends/live_view.h"
#include "virtual_hat/frontends/window/window_picture.h"

namespace vhat {

namespace {

constexpr uint64_t kEventIntervalUs = 4000;
constexpr uint64_t kRefreshIntervalUs = 16000;
// What a window manager's title bar and frame may take of the usable height.
constexpr int kTitleBarRoom = 40;
// The zoom where the screen's size cannot be had.
constexpr int kFallbackZoom = 4;

int board_key_for_sym(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_UP:
            return board_key_for_arrow(ArrowKey::kUp);
        case SDLK_DOWN:
            return board_key_for_arrow(ArrowKey::kDown);
        case SDLK_LEFT:
            return board_key_for_arrow(ArrowKey::kLeft);
        case SDLK_RIGHT:
            return board_key_for_arrow(ArrowKey::kRight);
        case SDLK_KP_ENTER:
            return board_key_for_char('\r');
        default:
            return sym > 0 && sym < 128 ? board_key_for_char(static_cast<char>(sym)) : -1;
    }
}

class Window final : public Frontend {
  public:
    Window(int zoom, SDL_Window* window) : window_(window), view_(zoom, {}) { set_source(); }
    ~Window() override { close(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool ok() const { return source_ != nullptr; }

    std::string_view setting() const override { return "HAT_DISPLAY"; }

    std::string frame(const Frame& frame) override {
        std::string error = view_.frame(frame);
        if (!error.empty()) {
            std::fprintf(stderr, "virtual-hat: window: cannot write the recording: %s\n",
                         error.c_str());
        }
        return error;
    }
    void backlight(uint64_t time_us, int percent) override { view_.backlight(time_us, percent); }

    void poll(uint64_t now_us, BoardAccess& board) override {
        if (window_ == nullptr) {
            return;
        }
        view_.poll(now_us, board);
        if (first_ || now_us - last_events_ >= kEventIntervalUs) {
            last_events_ = now_us;
            read_events(now_us, board);
        }
        if (first_ || now_us - last_refresh_ >= kRefreshIntervalUs) {
            last_refresh_ = now_us;
            refresh(now_us, board);
        }
        first_ = false;
    }

    std::string finish(uint64_t now_us) override {
        std::string error = stop_recording(now_us);
        close();
        return error;
    }

    // One refresh: what changed since the last goes to the screen.
    void refresh(uint64_t now_us, BoardAccess& board) {
        std::vector<Rect> changed = view_.refresh(now_us, board);
        if (changed.empty()) {
            return;
        }
        SDL_Surface* screen = SDL_GetWindowSurface(window_);
        if (screen == nullptr) {
            view_.redraw();  // minimised, say: the next exposure redraws everything
            return;
        }
        const WindowPicture& picture = view_.picture();
        const Placement at = picture.placement(screen->w, screen->h);
        const bool whole = changed.size() == 1 && changed[0].w == picture.width() &&
                           changed[0].h == picture.height();
        if (whole || at.x != offset_x_ || at.y != offset_y_) {
            // The board's colour around the picture.
            SDL_FillRect(screen, nullptr,
                         SDL_MapRGB(screen->format, WindowPicture::kBoardColour >> 16,
                                    (WindowPicture::kBoardColour >> 8) & 0xFF,
                                    WindowPicture::kBoardColour & 0xFF));
            changed.assign(1, Rect{0, 0, picture.width(), picture.height()});
        }
        offset_x_ = at.x;
        offset_y_ = at.y;
        std::vector<SDL_Rect> rects;
        for (const Rect& r : changed) {
            SDL_Rect from{r.x, r.y, r.w, r.h};
            SDL_Rect to{r.x + offset_x_, r.y + offset_y_, r.w, r.h};
            SDL_BlitSurface(source_, &from, screen, &to);
            rects.push_back(to);
        }
        if (changed.size() == 1 && changed[0].w == picture.width()) {
            SDL_UpdateWindowSurface(window_);
        } else {
            SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
        }
    }

  private:
    // The SDL surface over the core's picture.
    void set_source() {
        if (source_ != nullptr) {
            SDL_FreeSurface(source_);
        }
        const WindowPicture& p = view_.picture();
        source_ = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(p.pixels()), p.width(),
                                                     p.height(), 32, p.pitch_bytes(),
                                                     SDL_PIXELFORMAT_XRGB8888);
    }
    void set_zoom(int zoom) {
        view_.set_picture(zoom, {});
        set_source();
    }

    // + and -: the picture one zoom larger or smaller, and the window fitted to it.
    void zoom_by(int step, uint64_t now_us) {
        const int zoom = std::clamp(view_.picture().zoom() + step, kMinZoom, kMaxWindowZoom);
        if (zoom == view_.picture().zoom()) {
            return;
        }
        set_zoom(zoom);
        SDL_SetWindowSize(window_, view_.picture().width(), view_.picture().height());
        last_refresh_ = now_us - kRefreshIntervalUs;  // refresh at once
    }

    // A window resized by its user: the largest zoom that fits it.
    void resized(int width, int height) {
        const int zoom = WindowPicture::fit_zoom(width, height);
        if (zoom != view_.picture().zoom()) {
            set_zoom(zoom);
        }
    }

    void close() {
        if (source_ != nullptr) {
            SDL_FreeSurface(source_);
            source_ = nullptr;
        }
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
            window_ = nullptr;
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_Quit();
        }
    }

    void read_events(uint64_t now_us, BoardAccess& board) {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
            switch (e.type) {
                case SDL_QUIT:
                    board.request_stop();
                    break;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                        board.request_stop();
                    } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                               e.window.event == SDL_WINDOWEVENT_SHOWN ||
                               e.window.event == SDL_WINDOWEVENT_RESTORED ||
                               e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                            resized(e.window.data1, e.window.data2);
                        }
                        view_.redraw();
                        last_refresh_ = now_us - kRefreshIntervalUs;  // refresh at once
                    }
                    break;
                case SDL_KEYDOWN: {
                    if (e.key.repeat != 0) {
                        break;
                    }
                    const SDL_Keycode sym = e.key.keysym.sym;
                    if (sym == SDLK_ESCAPE) {
                        board.request_stop();
                    } else if (sym == SDLK_F12) {
                        screenshot((e.key.keysym.mod & KMOD_SHIFT) != 0, now_us, board);
                    } else if (sym == SDLK_F9) {
                        toggle_recording(now_us, board);
                    } else if (sym == SDLK_PLUS || sym == SDLK_EQUALS || sym == SDLK_KP_PLUS) {
                        zoom_by(1, now_us);
                    } else if (sym == SDLK_MINUS || sym == SDLK_KP_MINUS) {
                        zoom_by(-1, now_us);
                    } else {
                        view_.press(LiveView::Source::kKeyboard, sym, board_key_for_sym(sym),
                                    now_us, board);
                    }
                    break;
                }
                case SDL_KEYUP:
                    view_.release(LiveView::Source::kKeyboard, e.key.keysym.sym, now_us, board);
                    break;
                case SDL_MOUSEWHEEL:
                    if ((SDL_GetModState() & KMOD_CTRL) != 0 && e.wheel.y != 0) {
                        const int y =
                            e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                        zoom_by(y > 0 ? 1 : -1, now_us);
                    }
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button == SDL_BUTTON_LEFT) {
                        view_.press(
                            LiveView::Source::kPointer, 0,
                            view_.picture().key_at(e.button.x - offset_x_, e.button.y - offset_y_),
                            now_us, board);
                    }
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (e.button.button == SDL_BUTTON_LEFT) {
                        view_.release(LiveView::Source::kPointer, 0, now_us, board);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    // F12: the lit glass; Shift+F12: the whole board as the window shows it.
    void screenshot(bool whole_board, uint64_t now_us, BoardAccess& board) {
        const char* what = whole_board ? "the board" : "the glass";
        if (const LiveView::Saved shot = view_.screenshot(whole_board, now_us, board); shot.ok()) {
            std::fprintf(stderr, "virtual-hat: window: saved %s as %s\n", what, shot.path.c_str());
        } else {
            std::fprintf(stderr, "virtual-hat: window: cannot save %s: %s\n", what,
                         shot.error.c_str());
        }
    }

    // F9: a recording starts with the glass as it is, or the one running is completed.
    void toggle_recording(uint64_t now_us, BoardAccess& board) {
        if (view_.recording()) {
            stop_recording(now_us);
            return;
        }
        if (const LiveView::Saved rec = view_.start_recording(now_us, board); rec.ok()) {
            std::fprintf(stderr, "virtual-hat: window: recording to %s (F9 stops)\n",
                         rec.path.c_str());
        } else {
            std::fprintf(stderr, "virtual-hat: window: cannot record: %s\n", rec.error.c_str());
        }
    }

    // "" or what failed; the recording, if any, is complete either way.
    std::string stop_recording(uint64_t now_us) {
        if (!view_.recording()) {
            return "";
        }
        const std::string path = view_.recording_path();
        std::string error = view_.stop_recording(now_us);
        if (error.empty()) {
            std::fprintf(stderr, "virtual-hat: window: saved the recording as %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "virtual-hat: window: cannot write the recording: %s\n",
                         error.c_str());
        }
        return error;
    }

    SDL_Window* window_;
    LiveView view_;
    SDL_Surface* source_ = nullptr;
    int offset_x_ = 0;
    int offset_y_ = 0;
    bool first_ = true;
    uint64_t last_events_ = 0;
    uint64_t last_refresh_ = 0;
};

}  // namespace

std::unique_ptr<Frontend> make_window_frontend(int zoom, std::string& error) {
    // The virtual HAT handles SIGINT and SIGTERM itself: SDL must not turn them into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The window's own surface, copied to the screen by the video driver (XShm on X11): an
    // OpenGL texture in between costs milliseconds a refresh on a machine without a GPU.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError() +
                " (is DISPLAY set? HAT_DISPLAY=terminal works without one)";
        SDL_Quit();
        return nullptr;
    }
    // With no display SDL falls back to a driver that draws nowhere: a window nobody can see is
    // refused, unless that driver is the one asked for (SDL_VIDEODRIVER=offscreen, as in tests).
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && (asked == nullptr || driver != asked)) {
        error =
            "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set, or "
            "nothing answers there); HAT_DISPLAY=terminal works without one";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        return nullptr;
    }
    if (zoom <= 0) {
        // The largest zoom that fits the screen's usable area, less room for the title bar.
        SDL_Rect usable{0, 0, 0, 0};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
            zoom = WindowPicture::fit_zoom(usable.w, usable.h - kTitleBarRoom);
        } else {
            zoom = kFallbackZoom;
        }
    }
    const std::string title = std::string(program_invocation_short_name) + " - virtual HAT";
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         WindowPicture::width_at(zoom), WindowPicture::height_at(zoom),
                         SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        return nullptr;
    }
    // The smallest window the glass and all eleven keys fit in: the picture at zoom 1.
    SDL_SetWindowMinimumSize(window, WindowPicture::width_at(kMinZoom),
                             WindowPicture::height_at(kMinZoom));
    auto frontend = std::make_unique<Window>(zoom, window);
    if (!frontend->ok()) {
        error = std::string("cannot draw the window: ") + SDL_GetError();
        return nullptr;
    }
    std::fputs(key_map_text().c_str(), stderr);
    return frontend;
}

}  // namespace vhat
