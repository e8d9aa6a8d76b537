// The checks on the output settings before a run starts: every output is a regular file or a
// directory, none is another output's file, the program or the demo's picture.
#pragma once

#include <string>
#include <vector>

#include "virtual_hat/core/settings.h"

namespace vhat {

// The file the demo reads its picture from, relative to its working directory.
inline constexpr const char* kDemoPicture = "fruits24.bmp";

// "" or the problem, starting with the setting's name (the run refuses to start, status 2).
std::string check_outputs(const Settings& settings);

// An output file and the setting that names it.
struct OutputPath {
    const char* setting;
    std::string path;  // empty: none
};

// The same checks for any emulator's outputs: files (each a regular file or not there yet, not a
// link, not standard output or error, not the program or the demo's picture, not one of the
// capture directory's files, not each other) and the capture directory (empty: none).
std::string check_outputs(const std::vector<OutputPath>& files, const std::string& capture_dir);

}  // namespace vhat
