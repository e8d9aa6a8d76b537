// The live views' core: changes, status, keys, screenshots and recordings.
#include "virtual_hat/frontends/live_view.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "virtual_hat/frontends/capture.h"
#include "virtual_hat/frontends/record/recorder.h"

namespace vhat {

// Keeps a picture of the board in step with the board and passes input, frames and file requests
// on. refresh() compares the board with the copies last shown (glass, backlight, keys, status
// text), draws the differences and returns their rectangles; everything_ overrides the comparisons
// until one refresh has run. Presses go through holders_, which pairs each holder with one key, to
// the shared hold rule. A recorder exists just while a recording runs, so its pointer doubles as
// the recording flag.
LiveView::LiveView(int zoom, PictureShape shape, std::string directory)
    : directory_(std::move(directory)) {
    set_picture(zoom, shape);
}

void LiveView::set_picture(int zoom, PictureShape shape) {
    picture_ = std::make_unique<WindowPicture>(zoom, shape);
    everything_ = true;
}

std::string LiveView::frame(const Frame& frame) {
    frame_times_.push_back(frame.time_us);
    if (!recorder_) {
        return "";
    }
    std::string error = recorder_->frame(frame);
    // Dropped without finish(); a later stop_recording() then has nothing to complete and returns
    // an empty string.
    if (!error.empty()) {
        recorder_.reset();
    }
    return error;
}

void LiveView::backlight(uint64_t time_us, int percent) {
    if (recorder_) {
        recorder_->backlight(time_us, percent);
    }
}

WindowStatus LiveView::status_now(uint64_t now_us, BoardAccess& board) {
    // A frame counts for just under a second: one at 1000000 us is still in at 1999999 and dropped
    // at 2000000. The loop relies on frames arriving in time order, the oldest in front.
    while (!frame_times_.empty() && frame_times_.front() + 1000000 <= now_us) {
        frame_times_.pop_front();
    }
    const uint64_t reads = board.key_reads();
    if (reads != key_reads_) {
        key_reads_ = reads;
        last_key_read_us_ = now_us;
    }
    WindowStatus s;
    s.hat_us = now_us;
    s.frames = board.frames();
    s.fps = static_cast<int>(frame_times_.size());
    s.wire_us = board.last_frame_wire_us();
    s.backlight_percent = board.backlight_percent();
    // Without the test for zero, a program that has read no key would show as reading during the
    // first 100 ms, while last_key_read_us_ is still 0.
    s.keys_read =
        (key_reads_ > 0 && now_us - last_key_read_us_ <= kKeysReadUs) || board.keys_watched();
    s.recording = recorder_ != nullptr;
    s.recording_us = s.recording && now_us > recording_since_us_ ? now_us - recording_since_us_ : 0;
    return s;
}

std::vector<Rect> LiveView::refresh(uint64_t now_us, BoardAccess& board) {
    WindowPicture& picture = *picture_;
    std::vector<Rect> changed;
    const int backlight = board.backlight_percent();
    const uint64_t generation = board.glass_generation();
    // The backlight changes the lit colour of the whole glass, so a new level redraws all rows
    // even where the glass itself is the same.
    if (everything_ || backlight != shown_backlight_ || !glass_seen_) {
        shown_glass_ = board.glass();
        shown_backlight_ = backlight;
        changed.push_back(picture.draw_glass(lit(shown_glass_, backlight)));
    } else if (generation != glass_generation_) {
        const GlassRgb glass = board.glass();
        // Only the rows that changed (the key test changes one box at a time).
        constexpr std::size_t kRow = std::size_t{kGlassSide} * 3;
        // Trims equal rows from the top, then from the bottom: with rows 10 and 20 changed, 10 to
        // 20 are drawn, the equal ones between included. With no row changed, first ends at 128,
        // past last at 127, and nothing is drawn.
        int first = 0, last = kGlassSide - 1;
        while (first <= last &&
               std::memcmp(&glass[first * kRow], &shown_glass_[first * kRow], kRow) == 0) {
            ++first;
        }
        while (last > first &&
               std::memcmp(&glass[last * kRow], &shown_glass_[last * kRow], kRow) == 0) {
            --last;
        }
        if (first <= last) {
            shown_glass_ = glass;
            changed.push_back(picture.draw_glass_rows(lit(glass, backlight), first, last));
        }
    }
    glass_seen_ = true;
    glass_generation_ = generation;
    for (int key = 0; key < kBoardKeys; ++key) {
        const bool down = board.key_down(key);
        if (everything_ || down != shown_keys_[key]) {
            shown_keys_[key] = down;
            changed.push_back(picture.draw_key(key, down));
        }
    }
    status_ = status_now(now_us, board);
    const std::string text = window_status(status_) + recording_status(status_);
    if (everything_ || text != shown_status_) {
        shown_status_ = text;
        if (const Rect r = picture.draw_status(status_); r.w > 0) {
            changed.push_back(r);
        }
    }
    if (everything_) {
        changed.assign(1, Rect{0, 0, picture.width(), picture.height()});
    }
    everything_ = false;
    return changed;
}

// ---------------------------------------------------------------- keys

void LiveView::press(Source source, long long id, int key, uint64_t now_us, BoardAccess& board) {
    // The range test comes first, so a key out of range leaves no entry. A holder that already has
    // an entry adds no second press, which keeps presses and releases in holds_ paired.
    if (key < 0 || key >= kBoardKeys || !holders_.emplace(std::pair{source, id}, key).second) {
        return;
    }
    holds_.press(key, now_us, board);
}

void LiveView::release(Source source, long long id, uint64_t now_us, BoardAccess& board) {
    if (auto it = holders_.find({source, id}); it != holders_.end()) {
        // The key comes from the entry, not the caller, and is copied before erase() destroys it.
        const int key = it->second;
        holders_.erase(it);
        holds_.release(key, now_us, board);
    }
}

void LiveView::release_all(Source source, uint64_t now_us, BoardAccess& board) {
    for (auto it = holders_.begin(); it != holders_.end();) {
        if (it->first.first == source) {
            const int key = it->second;
            it = holders_.erase(it);
            holds_.release(key, now_us, board);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- files

std::string LiveView::file_name(int number, const char* extension, bool board) const {
    char name[48];
    // Number 7 gives hat-0007.png, or hat-board-0007.png for the board; from 10000 on the name
    // just grows longer.
    std::snprintf(name, sizeof name, "hat-%s%04d.%s", board ? "board-" : "", number, extension);
    if (!directory_.empty()) {
        return directory_ + "/" + name;
    }
    std::error_code ec;
    return std::filesystem::absolute(name, ec).string();
}

LiveView::Saved LiveView::screenshot(bool whole_board, uint64_t now_us, BoardAccess& board) {
    const auto name_of = [&](int n) { return file_name(n, "png", whole_board); };
    Saved saved;
    if (!whole_board) {
        write_glass_png_new(name_of, next_shot_, lit(board.glass(), board.backlight_percent()),
                            saved.path, saved.error);
        return saved;
    }
    refresh(now_us, board);  // the picture as the view shows it at this moment
    const WindowPicture& p = *picture_;
    std::vector<uint8_t> rgb(static_cast<std::size_t>(p.width()) * p.height() * 3);
    std::size_t i = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            // Pixels hold red in bits 16 to 23, green below it and blue lowest: 0xFF8000 becomes
            // the bytes 255, 128, 0.
            const uint32_t c = p.pixel(x, y);
            rgb[i++] = static_cast<uint8_t>(c >> 16);
            rgb[i++] = static_cast<uint8_t>(c >> 8);
            rgb[i++] = static_cast<uint8_t>(c);
        }
    }
    write_rgb_png_new(name_of, next_board_shot_, rgb, p.width(), p.height(), saved.path,
                      saved.error);
    return saved;
}

std::string LiveView::first_free(const char* extension, int& next) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With numbers 1 and 2 taken and next at 1, this returns the name for 3 and leaves next at 4.
    // A status that cannot be read counts as free, which ends the loop.
    for (;; ++next) {
        std::string name = file_name(next, extension, false);
        if (!fs::exists(fs::symlink_status(name, ec))) {  // a dangling link counts as taken
            ++next;
            return name;
        }
    }
}

LiveView::Saved LiveView::start_recording(uint64_t now_us, BoardAccess& board) {
    if (recorder_) {
        // A second start returns the running recording's path and leaves it alone.
        return {recording_path_, ""};
    }
    Saved saved{first_free("webp", next_recording_), ""};
    std::unique_ptr<Frontend> recorder = make_recorder(saved.path, saved.error);
    if (!recorder) {
        return saved;
    }
    // The glass as it is now opens the recording, so that a still key test is recorded too.
    const GlassRgb glass = board.glass();
    const int backlight = board.backlight_percent();
    recorder->backlight(now_us, backlight);
    saved.error = recorder->frame(Frame{board.frames(), now_us, backlight, glass});
    if (!saved.ok()) {
        recorder->finish(now_us);
        return saved;
    }
    // Taken over only after the opening frame succeeded, so a failed start leaves recording()
    // false.
    recorder_ = std::move(recorder);
    recording_path_ = saved.path;
    recording_since_us_ = now_us;
    return saved;
}

std::string LiveView::stop_recording(uint64_t now_us) {
    if (!recorder_) {
        return "";
    }
    // Moved out first, so that recording() is false afterwards even when finish() fails.
    std::unique_ptr<Frontend> recorder = std::move(recorder_);
    return recorder->finish(now_us);
}

}  // namespace vhat
