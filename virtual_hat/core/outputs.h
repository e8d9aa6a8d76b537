// The checks on the output settings before a run starts: every output is a regular file or a
// directory, none is another output's file, the program or the demo's picture.
#pragma once

#include <string>

#include "virtual_hat/core/settings.h"

namespace vhat {

// The file the demo reads its picture from, relative to its working directory.
inline constexpr const char* kDemoPicture = "fruits24.bmp";

// "" or the problem, starting with the setting's name (the run refuses to start, status 2).
std::string check_outputs(const Settings& settings);

}  // namespace vhat
