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
// glass (as it is at that moment, partial transfers included), a key, the status line.
//
// Size: the window can be resized; the picture (window_picture.h) is drawn at the largest whole
// zoom that fits and centred, the board's colour around it. + and - (and Ctrl + the mouse wheel)
// change the zoom and fit the window to the picture. The first zoom is HAT_ZOOM's, or the
// largest that fits the screen's usable area (SDL's display bounds less the desktop's panels).
//
// Status: the HAT's clock, the frames completed in the last second of it, the backlight, and
// whether the program read a key's line in the last 100 ms ("keys read"; "not reading keys"
// while the demo draws its scenes: a key pressed then is down on the board, but nobody looks).
//
// Keys: a key press on the keyboard or a mouse press on a drawn key holds the board's key until
// it is released, by the views' one rule (key_holds.h: the minimum hold, a stalled program, keys
// held elsewhere). Auto-repeat is ignored (the key stays held). Return and Space, or the keyboard
// and the mouse, are each a holder of the same board key. A mouse press holds the key it landed
// on until the button is released, wherever the pointer goes meanwhile.
//
// F12 saves the glass as it is seen (lit by the backlight) as hat-NNNN.png in the working
// directory, the first number not yet taken, and names the file on standard error. F9 starts a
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

#include "virtual_hat/frontends/capture.h"
#include "virtual_hat/frontends/key_holds.h"
#include "virtual_hat/frontends/keymap.h"
#include "virtual_hat/frontends/record/recorder.h"
#include "virtual_hat/frontends/window/status_tracker.h"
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
    Window(int zoom, SDL_Window* window) : window_(window) { set_picture(zoom); }
    ~Window() override { close(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool ok() const { return source_ != nullptr; }

    std::string_view setting() const override { return "HAT_DISPLAY"; }

    std::string frame(const Frame& frame) override {
        status_.frame(frame.time_us);
        if (recording_) {
            return recording_->frame(frame);
        }
        return {};
    }

    void poll(uint64_t now_us, BoardAccess& board) override {
        if (window_ == nullptr) {
            return;
        }
        holds_.poll(now_us, board);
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
        WindowPicture& picture = *picture_;
        std::vector<SDL_Rect> changed;
        auto mark = [&](const Rect& r) { changed.push_back({r.x, r.y, r.w, r.h}); };
        const GlassRgb glass = board.glass();
        const int backlight = board.backlight_percent();
        if (expose_ || backlight != shown_backlight_) {
            shown_glass_ = glass;
            shown_backlight_ = backlight;
            mark(picture.draw_glass(lit(glass, backlight)));
        } else if (glass != shown_glass_) {
            // Only the rows that changed (the key test changes one box at a time).
            constexpr std::size_t kRow = std::size_t{kGlassSide} * 3;
            int first = 0, last = kGlassSide - 1;
            while (std::memcmp(&glass[first * kRow], &shown_glass_[first * kRow], kRow) == 0) {
                ++first;
            }
            while (std::memcmp(&glass[last * kRow], &shown_glass_[last * kRow], kRow) == 0) {
                --last;
            }
            shown_glass_ = glass;
            mark(picture.draw_glass_rows(lit(glass, backlight), first, last));
        }
        for (int key = 0; key < kBoardKeys; ++key) {
            const bool down = board.key_down(key);
            if (expose_ || down != shown_keys_[key]) {
                shown_keys_[key] = down;
                mark(picture.draw_key(key, down));
            }
        }
        const std::string status = window_status(status_.now(now_us, board, recording_ != nullptr));
        if (expose_ || status != shown_status_) {
            shown_status_ = status;
            mark(picture.draw_status(status));
        }
        if (changed.empty()) {
            return;
        }
        SDL_Surface* screen = SDL_GetWindowSurface(window_);
        if (screen == nullptr) {
            return;  // minimised, say: the next exposure redraws everything
        }
        // The picture centred in the window, the board's colour around it.
        offset_x_ = std::max(0, (screen->w - picture.width()) / 2);
        offset_y_ = std::max(0, (screen->h - picture.height()) / 2);
        if (expose_) {
            SDL_FillRect(screen, nullptr,
                         SDL_MapRGB(screen->format, WindowPicture::kBoardColour >> 16,
                                    (WindowPicture::kBoardColour >> 8) & 0xFF,
                                    WindowPicture::kBoardColour & 0xFF));
            changed.assign(1, SDL_Rect{0, 0, picture.width(), picture.height()});
        }
        for (SDL_Rect& r : changed) {
            SDL_Rect to{r.x + offset_x_, r.y + offset_y_, r.w, r.h};
            SDL_BlitSurface(source_, &r, screen, &to);
            r = to;
        }
        if (expose_) {
            SDL_UpdateWindowSurface(window_);
        } else {
            SDL_UpdateWindowSurfaceRects(window_, changed.data(), static_cast<int>(changed.size()));
        }
        expose_ = false;
    }

  private:
    // The picture at `zoom`, drawn afresh at the next refresh.
    void set_picture(int zoom) {
        picture_ = std::make_unique<WindowPicture>(zoom);
        if (source_ != nullptr) {
            SDL_FreeSurface(source_);
        }
        source_ = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(picture_->pixels()), picture_->width(), picture_->height(), 32,
            picture_->pitch_bytes(), SDL_PIXELFORMAT_XRGB8888);
        expose_ = true;
    }

    // + and -: the picture one zoom larger or smaller, and the window fitted to it.
    void zoom_by(int step, uint64_t now_us) {
        const int zoom = std::clamp(picture_->zoom() + step, kMinZoom, kMaxWindowZoom);
        if (zoom == picture_->zoom()) {
            return;
        }
        set_picture(zoom);
        SDL_SetWindowSize(window_, picture_->width(), picture_->height());
        last_refresh_ = now_us - kRefreshIntervalUs;  // refresh at once
    }

    // A window resized by its user: the largest zoom that fits it.
    void resized(int width, int height) {
        const int zoom = WindowPicture::fit_zoom(width, height);
        if (zoom != picture_->zoom()) {
            set_picture(zoom);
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
                        expose_ = true;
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
                        screenshot(board);
                    } else if (sym == SDLK_F9) {
                        toggle_recording(now_us, board);
                    } else if (sym == SDLK_PLUS || sym == SDLK_EQUALS || sym == SDLK_KP_PLUS) {
                        zoom_by(1, now_us);
                    } else if (sym == SDLK_MINUS || sym == SDLK_KP_MINUS) {
                        zoom_by(-1, now_us);
                    } else if (const int key = board_key_for_sym(sym);
                               key >= 0 && held_.count(sym) == 0) {
                        held_[sym] = key;
                        holds_.press(key, now_us, board);
                    }
                    break;
                }
                case SDL_KEYUP:
                    if (auto it = held_.find(e.key.keysym.sym); it != held_.end()) {
                        const int key = it->second;
                        held_.erase(it);
                        holds_.release(key, now_us, board);
                    }
                    break;
                case SDL_MOUSEWHEEL:
                    if ((SDL_GetModState() & KMOD_CTRL) != 0 && e.wheel.y != 0) {
                        const int y =
                            e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                        zoom_by(y > 0 ? 1 : -1, now_us);
                    }
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button == SDL_BUTTON_LEFT && mouse_key_ < 0) {
                        mouse_key_ =
                            picture_->key_at(e.button.x - offset_x_, e.button.y - offset_y_);
                        if (mouse_key_ >= 0) {
                            holds_.press(mouse_key_, now_us, board);
                        }
                    }
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (e.button.button == SDL_BUTTON_LEFT && mouse_key_ >= 0) {
                        holds_.release(mouse_key_, now_us, board);
                        mouse_key_ = -1;
                    }
                    break;
                default:
                    break;
            }
        }
    }

    // hat-NNNN.EXT in the working directory, the first number not yet taken (a dangling link
    // counts as taken), as an absolute path.
    std::string next_free(const char* extension, int& counter) {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::string name;
        for (;; ++counter) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "hat-%04d.%s", counter, extension);
            name = buf;
            if (!fs::exists(fs::symlink_status(name, ec))) {
                break;
            }
        }
        ++counter;
        return fs::absolute(name, ec).string();
    }

    // The first hat-NNNN.png name nothing has (a dangling link counts as taken), never written
    // through a link: the picture is made under a temporary name and given a name no file had.
    void screenshot(BoardAccess& board) {
        const auto name_of = [](int n) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "hat-%04d.png", n);
            return std::filesystem::absolute(buf).string();
        };
        std::string path;
        std::string error;
        if (write_glass_png_new(name_of, next_shot_, lit(board.glass(), board.backlight_percent()),
                                path, error)) {
            std::fprintf(stderr, "virtual-hat: window: saved the glass as %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "virtual-hat: window: cannot save the glass: %s\n", error.c_str());
        }
    }

    // F9: a recording starts with the glass as it is, or the one running is completed.
    void toggle_recording(uint64_t now_us, BoardAccess& board) {
        if (recording_) {
            stop_recording(now_us);
            return;
        }
        const std::string path = next_free("webp", next_recording_);
        std::string error = recording_supported(path);
        std::unique_ptr<Frontend> recorder;
        if (error.empty()) {
            recorder = make_recorder(path, error);
        }
        if (!recorder) {
            std::fprintf(stderr, "virtual-hat: window: cannot record: %s\n", error.c_str());
            return;
        }
        const GlassRgb glass = board.glass();
        error = recorder->frame(Frame{0, now_us, board.backlight_percent(), glass});
        if (!error.empty()) {
            std::fprintf(stderr, "virtual-hat: window: cannot record: %s\n", error.c_str());
            recorder->finish(now_us);
            return;
        }
        recording_ = std::move(recorder);
        recording_path_ = path;
        std::fprintf(stderr, "virtual-hat: window: recording to %s (F9 stops)\n", path.c_str());
    }

    // "" or what failed; the recording, if any, is complete either way.
    std::string stop_recording(uint64_t now_us) {
        if (!recording_) {
            return "";
        }
        std::string error = recording_->finish(now_us);
        recording_.reset();
        if (error.empty()) {
            std::fprintf(stderr, "virtual-hat: window: saved the recording as %s\n",
                         recording_path_.c_str());
        } else {
            std::fprintf(stderr, "virtual-hat: window: cannot write the recording: %s\n",
                         error.c_str());
        }
        return error;
    }

    SDL_Window* window_;
    std::unique_ptr<WindowPicture> picture_;
    SDL_Surface* source_ = nullptr;
    int offset_x_ = 0;
    int offset_y_ = 0;
    bool first_ = true;
    bool expose_ = true;
    uint64_t last_events_ = 0;
    uint64_t last_refresh_ = 0;
    GlassRgb shown_glass_{};
    int shown_backlight_ = -1;
    std::array<bool, kBoardKeys> shown_keys_{};
    std::string shown_status_;
    StatusTracker status_;
    std::map<SDL_Keycode, int> held_;  // keyboard keys down, and the board key of each
    int mouse_key_ = -1;
    KeyHolds holds_;
    int next_shot_ = 1;
    int next_recording_ = 1;
    std::unique_ptr<Frontend> recording_;
    std::string recording_path_;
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
    auto frontend = std::make_unique<Window>(zoom, window);
    if (!frontend->ok()) {
        error = std::string("cannot draw the window: ") + SDL_GetError();
        return nullptr;
    }
    std::fputs(key_map_text().c_str(), stderr);
    return frontend;
}

}  // namespace vhat
