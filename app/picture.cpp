// The picture's lookup: the working directory first, then the installed copy.
#include "app/picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef HAT_PICTURE_DIR_FROM_BIN
#define HAT_PICTURE_DIR_FROM_BIN "../share/hat-demo"
#endif

namespace {

constexpr const char* kPictureName = "fruits24.bmp";
constexpr const char* kPicturePath = "./fruits24.bmp";

// The installed picture's directory, found from where the program itself is:
// <bin>/../share/hat-demo for a program in <bin>, whatever the prefix (a package's /usr,
// /usr/local, a staging directory). Empty when the program's own path cannot be read.
std::filesystem::path Installed_dir() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return {};
    }
    return (program.parent_path() / HAT_PICTURE_DIR_FROM_BIN).lexically_normal();
}

}  // namespace

const char* Picture_path() {
    static std::string installed;
    // The same test as the loader's open: a file that is there and cannot be opened (a link
    // loop, no permission) is the picture meant, and the loader says why.
    if (access(kPicturePath, F_OK) == 0 || errno != ENOENT) {
        return kPicturePath;
    }
    // Absent here: the installed copy, where this program is an installed one (its data
    // directory exists), even if the copy is gone, so that the loader's line names it.
    std::error_code error;
    const std::filesystem::path dir = Installed_dir();
    if (dir.empty() || !std::filesystem::is_directory(dir, error)) {
        return kPicturePath;
    }
    installed = (dir / kPictureName).string();
    return installed.c_str();
}
