// The picture's lookup: the working directory first, then the installed copy.
#include "app/picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef HAT_PICTURE_DIR_FROM_BIN
#define HAT_PICTURE_DIR_FROM_BIN "../share/hat-demo"
#endif

namespace {

constexpr const char* kPictureName = "fruits24.bmp";
constexpr const char* kPicturePath = "./fruits24.bmp";

// 0 when `path` opens for reading, else the errno of the attempt. Opened as the loader opens it,
// without waiting.
int Open_error(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return 0;
}

// The installed copy, found from where the program itself is: <bin>/../share/hat-demo for a
// program in <bin>, whatever the prefix (a package's /usr, /usr/local, a staging directory).
// Empty when the program's own path cannot be read.
std::string Installed_picture() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return {};
    }
    return (program.parent_path() / HAT_PICTURE_DIR_FROM_BIN / kPictureName)
        .lexically_normal()
        .string();
}

// "<program>: <text>" on standard error.
__attribute__((format(printf, 2, 3))) void Report(const char* program, const char* format, ...);
void Report(const char* program, const char* format, ...) {
    std::fprintf(stderr, "%s: ", program);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// The absolute path of ./fruits24.bmp, for the error line.
std::string Working_picture() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string(kPicturePath) : (here / kPictureName).string();
}

}  // namespace

const char* Picture_path() {
    static std::string installed;
    const int here_error = Open_error(kPicturePath);
    if (here_error == 0) {
        return kPicturePath;
    }
    const char* program = program_invocation_short_name;
    if (here_error != ENOENT) {
        // There is a picture here, and it cannot be read: that one is meant, not the installed one.
        Report(program, "cannot open the picture %s: %s; the picture scene stays white",
               Working_picture().c_str(), std::strerror(here_error));
        return kPicturePath;
    }
    installed = Installed_picture();
    const int installed_error = installed.empty() ? ENOENT : Open_error(installed.c_str());
    if (installed_error == 0) {
        return installed.c_str();
    }
    if (installed.empty()) {
        Report(program, "cannot open the picture %s: %s; the picture scene stays white",
               Working_picture().c_str(), std::strerror(here_error));
    } else {
        Report(program,
               "cannot open the picture %s: %s, nor the installed one %s: %s; the picture "
               "scene stays white",
               Working_picture().c_str(), std::strerror(here_error), installed.c_str(),
               std::strerror(installed_error));
    }
    return kPicturePath;
}
