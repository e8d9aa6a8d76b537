// Captures of the glass as PNG files with an index of frames.
#include "virtual_hat/frontends/capture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vhat {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndexName = "frames.tsv";
constexpr const char* kIndexHeader = "frame\ttime_us\tbacklight_percent\tfile\n";

struct PngSink {
    std::FILE* file;
    std::string* error;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->error->empty()) {
        *sink->error = message;
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this one keeps the system's reason.
void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        *sink->error = std::strerror(errno);
        png_error(png, "write failed");
    }
}

void on_png_flush(png_structp png) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fflush(sink->file) != 0) {
        *sink->error = std::strerror(errno);
        png_error(png, "write failed");
    }
}

// Writes the rows with libpng; false with `error` set when libpng gives up. Kept apart from
// write_glass_png so that no object with a destructor lives across the setjmp.
bool encode(PngSink& sink, const GlassRgb& glass) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (png == nullptr) {
        *sink.error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *sink.error = "cannot start the PNG encoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_png_write, on_png_flush);
    png_set_IHDR(png, info, kGlassSide, kGlassSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kGlassSide; ++y) {
        png_write_row(png, glass.data() + y * kGlassSide * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string frame_name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", number);
    return name;
}

// frame-NNNN.png: four or more digits, as frame_name() makes them.
bool is_frame_name(const std::string& name) {
    constexpr std::string_view kPrefix = "frame-";
    constexpr std::string_view kSuffix = ".png";
    if (name.size() < kPrefix.size() + 4 + kSuffix.size() || name.compare(0, 6, kPrefix) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    for (std::size_t i = kPrefix.size(); i < name.size() - kSuffix.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

// Removes an earlier run's frames and index from `directory`, nothing else.
bool shed_earlier_run(const fs::path& directory, std::string& error) {
    std::error_code code;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
        const std::string name = entry.path().filename().string();
        if ((is_frame_name(name) || name == kIndexName) && !entry.is_directory()) {
            if (!fs::remove(entry.path(), code)) {
                error = "cannot remove " + entry.path().string() +
                        " of an earlier run: " + code.message();
                return false;
            }
        }
    }
    if (code) {
        error = "cannot read " + directory.string() + ": " + code.message();
        return false;
    }
    return true;
}

}  // namespace

bool is_capture_file_name(const std::string& name) {
    return name == kIndexName || is_frame_name(name);
}

bool write_glass_png(const std::string& path, const GlassRgb& glass, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string png_error;
    PngSink sink{file, &png_error};
    const bool encoded = encode(sink, glass);
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !closed) {
        error = "cannot write " + path + ": " + (encoded ? std::strerror(errno) : png_error);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

Capture::~Capture() {
    if (index_ != nullptr) {
        std::fclose(index_);
    }
}

bool Capture::open(const std::string& directory, std::string& error) {
    if (index_ != nullptr) {
        std::fclose(index_);
        index_ = nullptr;
    }
    frames_ = 0;
    std::error_code code;
    fs::create_directories(directory, code);
    if (code) {
        error = "cannot create " + directory + ": " + code.message();
        return false;
    }
    if (!shed_earlier_run(directory, error)) {
        return false;
    }
    const std::string index_path = (fs::path(directory) / kIndexName).string();
    std::FILE* index = std::fopen(index_path.c_str(), "w");
    if (index == nullptr) {
        error = "cannot create " + index_path + ": " + std::strerror(errno);
        return false;
    }
    if (std::fputs(kIndexHeader, index) < 0 || std::fflush(index) != 0) {
        error = "cannot write " + index_path + ": " + std::strerror(errno);
        std::fclose(index);
        return false;
    }
    directory_ = directory;
    index_path_ = index_path;
    index_ = index;
    return true;
}

bool Capture::write(int number, const GlassRgb& glass, uint64_t time_us, int backlight_percent) {
    if (index_ == nullptr) {
        last_error_ = "no capture directory open";
        return false;
    }
    const std::string name = frame_name(number);
    if (!write_glass_png((fs::path(directory_) / name).string(), glass, last_error_)) {
        return false;
    }
    // The line goes out as soon as the picture is whole, so that the index never lists a frame
    // that is not there and a stopped run loses no line.
    if (std::fprintf(index_, "%d\t%llu\t%d\t%s\n", number, static_cast<unsigned long long>(time_us),
                     backlight_percent, name.c_str()) < 0 ||
        std::fflush(index_) != 0) {
        last_error_ = "cannot write " + index_path_ + ": " + std::strerror(errno);
        return false;
    }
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
    return write(number, glass, time_us, backlight_percent) ? number : -1;
}

std::string Capture::frame(const Frame& frame) {
    frames_ = frame.number;
    return write(frame.number, frame.glass, frame.time_us, frame.backlight_percent) ? std::string()
                                                                                    : last_error_;
}

std::string Capture::finish(uint64_t /*now_us*/) {
    if (index_ == nullptr) {
        return "";
    }
    std::FILE* index = index_;
    index_ = nullptr;
    if (std::fclose(index) != 0) {
        return "cannot write " + index_path_ + ": " + std::strerror(errno);
    }
    return "";
}

void Capture::flush() {
    if (index_ != nullptr) {
        std::fflush(index_);
    }
}

}  // namespace vhat
