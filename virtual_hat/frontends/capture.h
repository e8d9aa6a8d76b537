// Captures of the glass, the first front-end: each completed frame as DIR/frame-NNNN.png (NNNN
// from 0001) with its line in DIR/frames.tsv, written as the frame completes.
//
// - Each PNG is written under a temporary name and renamed when whole; its frames.tsv line is
//   written after the rename, so the index lists only whole pictures.
// - The directory is locked for the run (a POSIX lock on DIR/.hat-capture.lock): a second run on
//   it is refused, naming the first one's PID.
// - A link at frames.tsv or at a frame-NNNN.png name is refused; a file of an earlier run is
//   replaced, never written through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/frontends/output_file.h"
#include "virtual_hat/model/controller.h"

namespace vhat {

// Whether `name` is one of the files a capture directory holds: frames.tsv or frame-NNNN.png.
bool is_capture_file_name(const std::string& name);

// The lock file a capture directory holds while a run writes there.
inline constexpr const char* kCaptureLockName = ".hat-capture.lock";

// Writes a 128 x 128 8-bit RGB PNG of the glass under a temporary name and renames it onto
// `path` when whole. False with `error`; nothing is left behind.
bool write_glass_png(const std::string& path, const GlassRgb& glass, std::string& error);
// The same under the first name `name_of(n)` for n = next, next + 1, ... that nothing has (a
// dangling link counts as taken); `next` is left after the number used, `path` is the name.
bool write_glass_png_new(const std::function<std::string(int)>& name_of, int& next,
                         const GlassRgb& glass, std::string& path, std::string& error);
// A `width` x `height` 8-bit RGB picture (top row first) so, under the first free name.
bool write_rgb_png_new(const std::function<std::string(int)>& name_of, int& next,
                       const std::vector<uint8_t>& rgb, int width, int height, std::string& path,
                       std::string& error);

class Capture : public Frontend {
  public:
    Capture() = default;
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Creates the directory if missing, locks it, refuses links at the capture's names, and
    // prepares frames.tsv with its header line "frame<TAB>time_us<TAB>backlight_percent<TAB>file"
    // under a temporary name. Nothing of an earlier run is touched until publish(). False, with
    // `error` set, on failure.
    bool open(const std::string& directory, std::string& error);
    // Removes an earlier run's frame-NNNN.png files and frames.tsv (and what a killed run left
    // under temporary names; nothing else) and puts the new frames.tsv in place.
    std::string publish() override;
    bool is_open() const { return index_.is_open(); }
    const std::string& directory() const { return directory_; }

    // Writes the next frame-NNNN.png and its frames.tsv line; returns the frame's number.
    // -1 when no directory is open or the file cannot be written (see last_error); the number
    // is used up all the same, and the frame gets no frames.tsv line.
    int write_frame(const GlassRgb& glass, uint64_t time_us, int backlight_percent);
    const std::string& last_error() const { return last_error_; }

    int frames() const { return frames_; }

    // The front-end: the frame's own number names its file.
    std::string_view setting() const override { return "HAT_CAPTURE"; }
    bool polled() const override { return false; }
    std::string frame(const Frame& frame) override;
    std::string finish(uint64_t now_us) override;

  private:
    bool write(int number, const GlassRgb& glass, uint64_t time_us, int backlight_percent);

    void unlock();

    std::string directory_;
    OutputFile index_;
    int lock_fd_ = -1;
    int frames_ = 0;  // frame numbers handed out
    std::string last_error_;
};

}  // namespace vhat
