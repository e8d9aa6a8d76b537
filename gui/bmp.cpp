// BMP pictures: the loader's entry points, reading the file and handing its bytes to the checks
// and the drawing.
//
// A picture of at most the frame's size, from a Windows or OS/2 BMP file: palette pictures of 1, 4
// and 8 bits (plain or run-length coded), direct colour of 16, 24 and 32 bits (plain or with
// channel masks, an alpha mask blending over the frame). Every check that can refuse a file runs
// before the first pixel is drawn, and no byte is read outside the file as it was read in. Rows go
// straight into the frame's store where the rotation makes them a run Gui_set_pix would write.
//
// - A picture of width or height 0 is accepted and draws nothing (a palette picture still prints
//   its palette line); a negative width is refused.
// - The last row's padding need not be in the file: a file that ends after its last pixel is
//   drawn whole.
// - Only a regular file is read: a directory, a FIFO or a device is refused without waiting.
// - "palette:%d buf_size:%d" gives 4 bytes per palette entry actually used (the colours-used
//   count, or 2^depth, as far as the entries fit before the pixel data; OS/2 1.x files store 3
//   bytes an entry) and the pixel bytes drawn from: padded rows times rows, or for a run-length
//   picture the stream's bytes up to the end of the file.
// - The file is read in one buffer of at most 1 MiB; pixel data beyond that counts as missing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "gui/bmp_draw.h"
#include "gui/bmp_picture.h"
#include "gui/lcd_gui.h"

using gui_detail::Bmp_refuse;

namespace {

// A file is read in one buffer of at most this size; a picture of the frame's size needs far less.
constexpr size_t kBmpMaxFileBytes = size_t{1} << 20;

// An open file descriptor, closed when the object goes.
class Bmp_fd {
  public:
    explicit Bmp_fd(int fd) : fd_(fd) {}
    ~Bmp_fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Bmp_fd(const Bmp_fd&) = delete;
    Bmp_fd& operator=(const Bmp_fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// What a path that is not a regular file names, for its refusal line.
const char* Bmp_not_regular(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory, not a regular file";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a regular file";
    }
    return "not a regular file";
}

// Up to `want` bytes from the start of the file; fewer where it ends or a read fails.
size_t Bmp_read(int fd, uint8_t* bytes, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = read(fd, bytes + got, want - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

// Checks the file's `size` bytes at `file` (`capped`: the file goes on past them) and draws
// them; 0 drawn, -1 refused with a line.
int Bmp_show(const uint8_t* file, size_t size, bool capped = false) {
    gui_detail::Bmp_picture bmp;
    const int checked = gui_detail::Bmp_check(file, size, bmp, capped);
    if (checked > 0) {
        gui_detail::Bmp_draw(bmp);
    }
    return checked < 0 ? -1 : 0;
}

// `path` from the root, for a line that says which file was meant wherever the program was
// started: ./fruits24.bmp in /home/me is /home/me/fruits24.bmp. As given where that fails.
std::string Bmp_absolute(const char* path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? std::string(path) : full.lexically_normal().string();
}

}  // namespace

int Gui_show_bmp(const char* path) {
    // Opened without waiting, so that a FIFO with no writer or a device cannot hold the call up:
    // only a regular file is read.
    const Bmp_fd file(path != nullptr ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                                      : -1);
    if (file.get() < 0) {
        // The program's line says only that; why is said on standard error, as the board
        // layer says its failures.
        const int why = errno;
        std::puts("open bmp file failed\r");
        std::fflush(stdout);
        std::fprintf(stderr, "%s: cannot open %s: %s\n", program_invocation_short_name,
                     path != nullptr ? Bmp_absolute(path).c_str() : "(no path)",
                     std::strerror(why));
        return -1;
    }
    std::printf("open file %s sucess\r\n", path);
    struct stat about = {};
    if (fstat(file.get(), &about) != 0 || about.st_size < 0) {
        return Bmp_refuse("cannot tell the file's size");
    }
    if (!S_ISREG(about.st_mode)) {
        return Bmp_refuse(Bmp_not_regular(about.st_mode));
    }
    // A regular file is read as it would be without O_NONBLOCK: it never waits.
    const size_t want = std::min(static_cast<size_t>(about.st_size), kBmpMaxFileBytes);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[want > 0 ? want : 1]);
    if (!bytes) {
        std::puts("bmp buffer allocation failed\r");
        return -1;
    }
    return Bmp_show(bytes.get(), Bmp_read(file.get(), bytes.get(), want),
                    static_cast<size_t>(about.st_size) > want);
}

int Gui_show_bmp_memory(const uint8_t* data, size_t size) {
    return Bmp_show(data != nullptr ? data : reinterpret_cast<const uint8_t*>(""),
                    data != nullptr ? size : 0);
}
