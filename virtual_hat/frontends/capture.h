// Captures of the glass, the first front-end: each completed frame as DIR/frame-NNNN.png (NNNN
// from 0001) with its line in DIR/frames.tsv, written as the frame completes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "virtual_hat/frontends/frontend.h"
#include "virtual_hat/model/controller.h"

namespace vhat {

// Whether `name` is one of the files a capture directory holds: frames.tsv or frame-NNNN.png.
bool is_capture_file_name(const std::string& name);

// Writes a 128 x 128 8-bit RGB PNG of the glass. A file left half written is removed.
bool write_glass_png(const std::string& path, const GlassRgb& glass, std::string& error);

class Capture : public Frontend {
  public:
    Capture() = default;
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Creates the directory if missing, removes an earlier run's frame-NNNN.png files and
    // frames.tsv (nothing else), and starts frames.tsv with its header line
    // "frame<TAB>time_us<TAB>backlight_percent<TAB>file". False, with `error` set, on failure.
    bool open(const std::string& directory, std::string& error);
    bool is_open() const { return index_ != nullptr; }
    const std::string& directory() const { return directory_; }

    // Writes the next frame-NNNN.png and its frames.tsv line; returns the frame's number.
    // -1 when no directory is open or the file cannot be written (see last_error); the number
    // is used up all the same, and the frame gets no frames.tsv line.
    int write_frame(const GlassRgb& glass, uint64_t time_us, int backlight_percent);
    const std::string& last_error() const { return last_error_; }

    void flush();
    int frames() const { return frames_; }

    // The front-end: the frame's own number names its file.
    std::string_view setting() const override { return "HAT_CAPTURE"; }
    std::string frame(const Frame& frame) override;
    std::string finish(uint64_t now_us) override;

  private:
    bool write(int number, const GlassRgb& glass, uint64_t time_us, int backlight_percent);

    std::string directory_;
    std::string index_path_;
    std::FILE* index_ = nullptr;
    int frames_ = 0;  // frame numbers handed out
    std::string last_error_;
};

}  // namespace vhat
