// Whole text files, read and written at once: the goldens' index and output, and the run's.
#pragma once

#include <string>

namespace vhat::golden {

// The captures' and the goldens' index of frames, beside the pictures.
inline constexpr const char* kFrameIndex = "frames.tsv";

// The whole file at `path` into `text`; false when it cannot be opened or read.
bool read_text(const std::string& path, std::string& text);

// `text` as the whole file at `path`; false, with `error` naming the file, when it cannot be
// written.
bool write_text(const std::string& path, const std::string& text, std::string& error);

}  // namespace vhat::golden
