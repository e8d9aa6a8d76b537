// Captures of the glass as PNG files with an index of frames.
#include "virtual_hat/frontends/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if HAT_LINKED_MODULE_PNG
#include "virtual_hat/frontends/glass_png.h"
#else
#include "virtual_hat/frontends/module_loader.h"
#endif

namespace vhat {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndexName = "frames.tsv";
constexpr const char* kIndexHeader = "frame\ttime_us\tbacklight_percent\tfile\n";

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

// A capture's file, or what a killed run left of one under a temporary name.
bool is_earlier_run_file(const std::string& name) {
    if (is_frame_name(name) || name == kIndexName) {
        return true;
    }
    if (!is_temporary_name(name)) {
        return false;
    }
    // .NAME.PID.N.tmp, of another process: this one's are the run's own new files.
    const std::size_t count = name.rfind('.', name.size() - 5);
    const std::size_t pid = name.rfind('.', count - 1);
    return name.substr(pid + 1, count - pid - 1) != std::to_string(getpid()) &&
           is_capture_file_name(name.substr(1, pid - 1));
}

// A link at one of the capture's names: the captures would replace it, but it was put there by
// somebody, for a reason nobody can tell.
std::string planted_link(const fs::path& directory) {
    std::error_code code;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
        const std::string name = entry.path().filename().string();
        if (is_capture_file_name(name) && entry.is_symlink(code)) {
            return "'" + entry.path().string() +
                   "' is a symbolic link; captures are never written through one";
        }
    }
    if (code) {
        return "cannot read " + directory.string() + ": " + code.message();
    }
    return "";
}

// Locks DIR/.hat-capture.lock for this process: "" or why not (another run holds it).
std::string lock_directory(const std::string& directory, int& fd_out) {
    const std::string path = (fs::path(directory) / kCaptureLockName).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP) {
            return "'" + path + "' is a symbolic link; the capture directory's lock must be a file";
        }
        return "cannot create " + path + ": " + std::strerror(errno);
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        const int code = errno;
        std::string why;
        if (code == EACCES || code == EAGAIN) {
            struct flock holder {};
            holder.l_type = F_WRLCK;
            holder.l_whence = SEEK_SET;
            why = "'" + directory + "' is in use by another run";
            if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
                why += " (PID " + std::to_string(holder.l_pid) + ")";
            }
            why += "; two runs would overwrite each other's frames";
        } else {
            why = "cannot lock " + path + ": " + std::strerror(code);
        }
        ::close(fd);
        return why;
    }
    // The holder's PID, for a person looking (the lock itself is what counts).
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || ::write(fd, pid.data(), pid.size()) < 0) {
        // Only a help; the lock holds without it.
    }
    fd_out = fd;
    return "";
}

// Removes an earlier run's frames and index from `directory`, nothing else.
bool shed_earlier_run(const fs::path& directory, std::string& error) {
    std::error_code code;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
        const std::string name = entry.path().filename().string();
        if (is_earlier_run_file(name) && !entry.is_directory()) {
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

namespace {

using EncodePng = bool (*)(const uint8_t*, int, int, std::string*, std::string*);

// The PNG module's encoder, loaded the first time; null with `error` set.
EncodePng png_encoder(std::string& error) {
#if HAT_LINKED_MODULE_PNG
    (void)error;
    return vhat_encode_rgb_png;
#else
    return reinterpret_cast<EncodePng>(module_symbol("png", "vhat_encode_rgb_png", error));
#endif
}

// Encodes a picture into `file` (open, uncommitted); false with `error`.
bool encode_into(OutputFile& file, const uint8_t* rgb, int width, int height, std::string& error) {
    std::string why;
    const EncodePng encode = png_encoder(why);
    std::string png;
    if (encode == nullptr || !encode(rgb, width, height, &png, &why)) {
        error = "cannot write " + file.path() + ": " + why;
        return false;
    }
    return file.write(png.data(), png.size(), error);
}

bool encode_into(OutputFile& file, const GlassRgb& glass, std::string& error) {
    return encode_into(file, glass.data(), kGlassSide, kGlassSide, error);
}

// Commits `file` under the first name `name_of(next), name_of(next + 1), ...` nothing has.
bool commit_as_first_free(OutputFile& file, const std::function<std::string(int)>& name_of,
                          int& next, std::string& path, std::string& error) {
    for (int tries = 0; tries < 100000; ++tries) {
        path = name_of(next++);
        bool exists = false;
        if (file.commit_as_new(path, exists, error)) {
            return true;
        }
        if (!exists) {
            return false;
        }
    }
    error = "cannot write " + path + ": no free name";
    return false;
}

}  // namespace

bool write_glass_png(const std::string& path, const GlassRgb& glass, std::string& error) {
    OutputFile file;
    if (!file.create(path, error) || !encode_into(file, glass, error)) {
        return false;
    }
    return file.commit(error);
}

bool write_glass_png_new(const std::function<std::string(int)>& name_of, int& next,
                         const GlassRgb& glass, std::string& path, std::string& error) {
    OutputFile file;
    path = name_of(next);
    if (!file.create(path, error) || !encode_into(file, glass, error)) {
        return false;
    }
    return commit_as_first_free(file, name_of, next, path, error);
}

bool write_rgb_png_new(const std::function<std::string(int)>& name_of, int& next,
                       const std::vector<uint8_t>& rgb, int width, int height, std::string& path,
                       std::string& error) {
    OutputFile file;
    path = name_of(next);
    if (!file.create(path, error) || !encode_into(file, rgb.data(), width, height, error)) {
        return false;
    }
    return commit_as_first_free(file, name_of, next, path, error);
}

Capture::~Capture() {
    unlock();
}

void Capture::unlock() {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

bool Capture::open(const std::string& directory, std::string& error) {
    if (png_encoder(error) == nullptr) {
        error = "cannot capture: " + error;
        return false;
    }
    index_.discard();
    unlock();
    frames_ = 0;
    std::error_code code;
    fs::create_directories(directory, code);
    if (code) {
        error = "cannot create " + directory + ": " + code.message();
        return false;
    }
    error = lock_directory(directory, lock_fd_);
    if (error.empty()) {
        error = planted_link(directory);
    }
    if (error.empty() && (!index_.create((fs::path(directory) / kIndexName).string(), error) ||
                          !index_.write(kIndexHeader, std::strlen(kIndexHeader), error))) {
        index_.discard();
    }
    if (!error.empty()) {
        unlock();
        return false;
    }
    directory_ = directory;
    return true;
}

std::string Capture::publish() {
    if (!index_.is_open()) {
        return "";
    }
    std::string error;
    if (!shed_earlier_run(directory_, error) || !index_.publish(error)) {
        index_.discard();
        return error;
    }
    return "";
}

bool Capture::write(int number, const GlassRgb& glass, uint64_t time_us, int backlight_percent) {
    if (!index_.is_open()) {
        last_error_ = "no capture directory open";
        return false;
    }
    const std::string name = frame_name(number);
    if (!write_glass_png((fs::path(directory_) / name).string(), glass, last_error_)) {
        return false;
    }
    // The line goes out as soon as the picture is in place, in one write, so that the index
    // never lists a frame that is not there and a stopped run loses no line.
    char line[96];
    const int n =
        std::snprintf(line, sizeof line, "%d\t%llu\t%d\t%s\n", number,
                      static_cast<unsigned long long>(time_us), backlight_percent, name.c_str());
    return index_.write(line, static_cast<std::size_t>(n), last_error_);
}

int Capture::write_frame(const GlassRgb& glass, uint64_t time_us, int backlight_percent) {
    if (!index_.is_open()) {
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
    std::string error;
    index_.close(error);
    unlock();
    return error;
}

}  // namespace vhat
