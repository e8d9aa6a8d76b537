// The picture's lookup: the working directory first, then the copy that goes with the program
// (installed, or in the build tree).
#include "app/picture.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef HAT_PICTURE_DIR_FROM_BIN
#define HAT_PICTURE_DIR_FROM_BIN "../share/hat-demo"
#endif
// The build tree's copy of the picture lies beside the programs the build makes; empty where the
// build names none.
#ifndef HAT_PICTURE_BUILD_DIR
#define HAT_PICTURE_BUILD_DIR ""
#endif

namespace {

constexpr const char* kPictureName = "fruits24.bmp";
constexpr const char* kPicturePath = "./fruits24.bmp";

// The directory this program lies in; empty when its own path cannot be read.
std::filesystem::path Program_dir() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

// The directory of the copy that goes with this program, empty where there is none:
// <bin>/../share/hat-demo for an installed program in <bin>, whatever the prefix (a package's
// /usr, /usr/local, a staging directory), where that directory exists; the build directory for
// a program that lies in it, as built.
std::filesystem::path Data_dir() {
    const std::filesystem::path bin = Program_dir();
    if (bin.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path installed = (bin / HAT_PICTURE_DIR_FROM_BIN).lexically_normal();
    if (std::filesystem::is_directory(installed, error)) {
        return installed;
    }
    const std::filesystem::path built = HAT_PICTURE_BUILD_DIR;
    if (!built.empty() && std::filesystem::equivalent(bin, built, error)) {
        return built;
    }
    return {};
}

}  // namespace

const char* Picture_path() {
    static std::string found;
    // The same test as the loader's open: a file that is there and cannot be opened (a link
    // loop, no permission) is the picture meant, and the loader says why.
    if (access(kPicturePath, F_OK) == 0 || errno != ENOENT) {
        return kPicturePath;
    }
    // Absent here: the program's own copy, even if that copy is gone, so that the loader's line
    // names it; and one line says where the picture was looked for first.
    const std::filesystem::path dir = Data_dir();
    if (dir.empty()) {
        return kPicturePath;
    }
    found = (dir / kPictureName).string();
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    std::fprintf(stderr, "%s: no %s in %s: showing %s\n", program_invocation_short_name,
                 kPictureName, error ? "the working directory" : here.c_str(), found.c_str());
    return found.c_str();
}
