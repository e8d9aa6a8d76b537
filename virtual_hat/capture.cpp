// Captures of the glass as PNG files with an index of frames.
#include "virtual_hat/capture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vhat {
namespace {

// Encodes the glass as PNG pictures and keeps a directory of numbered ones with a tab-separated
// index. open() must succeed before write_frame(), which takes the next number, has
// write_glass_png() write the picture and only then adds the index line, so a picture that failed
// is not listed. write_glass_png() owns the stdio file, while encode() deals with libpng, whose
// errors come back as a long jump. A null index_ means that no directory is open.
constexpr const char* kIndexName = "frames.tsv";
// The columns must stay in the order in which write_frame() prints them.
constexpr const char* kIndexHeader = "frame\ttime_us\tbacklight_percent\tfile\n";

// libpng requires that an error handler does not return. The message is stored first, in the
// string encode() registered, and then the jump lands at encode()'s setjmp.
void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error != nullptr) {
        *error = message;
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Writes the rows with libpng; false with `error` set when libpng gives up. Kept apart from
// write_glass_png so that no object with a destructor lives across the setjmp.
bool encode(std::FILE* file, const GlassRgb& glass, std::string& error) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
    if (png == nullptr) {
        error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    // An error in any libpng call below comes back here with a non-zero value. png and info are
    // assigned before this point and not changed until they are destroyed, so they are still valid
    // after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kGlassSide, kGlassSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kGlassSide; ++y) {
        // Rows are packed RGB without padding: with a side of 128, row 2 starts at byte 2 * 128 *
        // 3 = 768.
        png_write_row(png, glass.data() + y * kGlassSide * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string frame_name(int number) {
    char name[32];
    // The width is a minimum: 7 gives frame-0007.png and 12345 gives frame-12345.png.
    std::snprintf(name, sizeof name, "frame-%04d.png", number);
    return name;
}

}  // namespace

bool write_glass_png(const std::string& path, const GlassRgb& glass, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string png_error;
    const bool encoded = encode(file, glass, png_error);
    // The file is closed whether or not the encoding worked. Closing also writes out buffered
    // data, so a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    if (!encoded) {
        error = "cannot write " + path + ": " + png_error;
        return false;
    }
    if (!closed) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

Capture::~Capture() {
    if (index_ != nullptr) {
        std::fclose(index_);
    }
}

// A second open() closes the previous index and restarts the numbering. The members are set only
// at the end, so after a failure the capture counts as closed.
bool Capture::open(const std::string& directory, std::string& error) {
    if (index_ != nullptr) {
        std::fclose(index_);
        index_ = nullptr;
    }
    frames_ = 0;
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) {
        error = "cannot create " + directory + ": " + code.message();
        return false;
    }
    const std::string index_path = (std::filesystem::path(directory) / kIndexName).string();
    std::FILE* index = std::fopen(index_path.c_str(), "w");
    if (index == nullptr) {
        error = "cannot create " + index_path + ": " + std::strerror(errno);
        return false;
    }
    if (std::fputs(kIndexHeader, index) < 0) {
        error = "cannot write " + index_path + ": " + std::strerror(errno);
        std::fclose(index);
        return false;
    }
    directory_ = directory;
    index_ = index;
    return true;
}

int Capture::write_frame(const GlassRgb& glass, uint64_t time_us, int backlight_percent) {
    if (index_ == nullptr) {
        last_error_ = "no capture directory open";
        return -1;
    }
    // The number is taken even when the file cannot be written, so that frame numbers keep
    // counting completed windows.
    const int number = ++frames_;
    const std::string name = frame_name(number);
    if (!write_glass_png((std::filesystem::path(directory_) / name).string(), glass, last_error_)) {
        return -1;
    }
    // The cast makes the argument match %llu whatever type uint64_t is on the platform.
    std::fprintf(index_, "%d\t%llu\t%d\t%s\n", number, static_cast<unsigned long long>(time_us),
                 backlight_percent, name.c_str());
    return number;
}

void Capture::flush() {
    if (index_ != nullptr) {
        std::fflush(index_);
    }
}

}  // namespace vhat
