// Captures of the glass: DIR/frame-NNNN.png (NNNN from 0001) and DIR/frames.tsv.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "virtual_hat/controller.h"

namespace vhat {

// Writes a 128 x 128 8-bit RGB PNG of the glass.
bool write_glass_png(const std::string& path, const GlassRgb& glass, std::string& error);

class Capture {
  public:
    Capture() = default;
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Creates the directory if missing and starts frames.tsv with its header line
    // "frame<TAB>time_us<TAB>backlight_percent<TAB>file". False, with `error` set, on failure.
    bool open(const std::string& directory, std::string& error);
    bool is_open() const { return index_ != nullptr; }

    // Writes the next frame-NNNN.png and its frames.tsv line; returns the frame's number.
    // -1 when no directory is open or the file cannot be written (see last_error); the number
    // is used up all the same, and the frame gets no frames.tsv line.
    int write_frame(const GlassRgb& glass, uint64_t time_us, int backlight_percent);
    const std::string& last_error() const { return last_error_; }

    void flush();
    int frames() const { return frames_; }

  private:
    std::string directory_;
    std::FILE* index_ = nullptr;
    int frames_ = 0;  // frame numbers handed out
    std::string last_error_;
};

}  // namespace vhat
