// The live views' one core (the window, the web page): what changed on the board since the last
// refresh, drawn into the board's picture (window_picture.h); the status line's figures; the
// keys held from the keyboard and the pointers, by the views' one rule (key_holds.h);
// screenshots; and recordings started and stopped on demand. A view only reads its input, hands
// it here, and copies the parts of the picture refresh() says changed to its screen.
//
// - What changed comes from the board's counters: the glass is fetched and compared only when
//   its generation moved (Controller::glass_generation), a key when its state differs from the
//   one drawn, the status when its text does. An idle key test costs a refresh a few compares.
// - A recording opens with the glass as it is at its start, numbered as the last completed
//   frame and lit by the backlight of that moment (so that a still key test is recorded too),
//   then takes every completed frame until it is stopped or the run ends. A failed write ends
//   the recording and is returned, for the view to end the run as any failed output does.
// - Screenshots: the lit glass (128 x 128), or the whole board as the view shows it; each under
//   the first name nothing has, never through a link.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/frontends/key_holds.h"
#include "virtual_hat/frontends/window/window_picture.h"

namespace vhat {

class LiveView {
  public:
    // "keys read": the program read a key line this recently.
    static constexpr uint64_t kKeysReadUs = 100000;

    // The views' files (hat-NNNN.png, hat-board-NNNN.png, hat-NNNN.webp) go to `directory`, or
    // with "" to the working directory as it is at each (named by their absolute paths).
    LiveView(int zoom, PictureShape shape, std::string directory = "");

    const WindowPicture& picture() const { return *picture_; }
    // The picture afresh (another zoom or shape); refresh() then gives all of it.
    void set_picture(int zoom, PictureShape shape);

    // The front-end's calls, passed on.
    std::string frame(const Frame& frame);
    void backlight(uint64_t time_us, int percent);
    // Every poll: the key-hold rule's timing (a tap's minimum, a stalled program).
    void poll(uint64_t now_us, BoardAccess& board) { holds_.poll(now_us, board); }
    // The end of the run: a recording completed ("" or what failed).
    std::string finish(uint64_t now_us) { return stop_recording(now_us); }

    // Draws what changed since the last refresh into the picture; the parts changed (all of
    // the picture after set_picture() or redraw()).
    std::vector<Rect> refresh(uint64_t now_us, BoardAccess& board);
    // Everything is drawn at the next refresh (an exposed window).
    void redraw() { everything_ = true; }
    // The status as of the last refresh.
    const WindowStatus& status() const { return status_; }

    // Input: a holder (a keyboard key's code, a pointer) presses board key `key` and holds it
    // until it lets go; a second press by a holder that holds a key is ignored.
    enum class Source : uint8_t { kKeyboard, kPointer };
    void press(Source source, long long id, int key, uint64_t now_us, BoardAccess& board);
    void release(Source source, long long id, uint64_t now_us, BoardAccess& board);
    // Every holder of `source` lets go (the keyboard, when the page loses the focus).
    void release_all(Source source, uint64_t now_us, BoardAccess& board);

    // The lit glass (whole_board false: hat-NNNN.png) or the whole picture as refreshed now
    // (hat-board-NNNN.png), as a PNG under the first free number; its path, or what failed.
    // Each kind of file counts on by itself.
    struct Saved {
        std::string path;   // the file's, when made
        std::string error;  // "" or what failed
        bool ok() const { return error.empty(); }
    };
    Saved screenshot(bool whole_board, uint64_t now_us, BoardAccess& board);
    // A recording (WebP, lossless: hat-NNNN.webp) under the first free number from now on; its
    // path, or what failed.
    Saved start_recording(uint64_t now_us, BoardAccess& board);
    // Completes the recording, if one runs: "" or what failed.
    std::string stop_recording(uint64_t now_us);
    bool recording() const { return recorder_ != nullptr; }
    const std::string& recording_path() const { return recording_path_; }

  private:
    WindowStatus status_now(uint64_t now_us, BoardAccess& board);
    // hat-[board-]NNNN.EXT in the views' directory.
    std::string file_name(int number, const char* extension, bool board) const;
    std::string first_free(const char* extension, int& next) const;

    std::unique_ptr<WindowPicture> picture_;
    std::string directory_;
    bool everything_ = true;
    bool glass_seen_ = false;
    uint64_t glass_generation_ = 0;
    GlassRgb shown_glass_{};
    int shown_backlight_ = -1;
    std::array<bool, kBoardKeys> shown_keys_{};
    std::string shown_status_;
    WindowStatus status_;

    std::deque<uint64_t> frame_times_;  // the frames of the last second
    uint64_t key_reads_ = 0;
    uint64_t last_key_read_us_ = 0;

    KeyHolds holds_;
    std::map<std::pair<Source, long long>, int> holders_;  // each holder's board key

    std::unique_ptr<Frontend> recorder_;
    std::string recording_path_;
    uint64_t recording_since_us_ = 0;
    int next_shot_ = 1;
    int next_board_shot_ = 1;
    int next_recording_ = 1;
};

}  // namespace vhat
