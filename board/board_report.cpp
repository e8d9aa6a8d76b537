// Reports on standard error of why the board cannot be reached.
#include "board/board_report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kGroupsHint = "; log in again after `sudo usermod -aG gpio,spi $USER`";

std::string Advice(const char* path, int error, const char* missing, const char* group) {
    std::string text = path;
    if (error == 0) {
        return text + " opens now";
    }
    if (error == ENOENT) {
        return text + " does not exist" + missing;
    }
    if (error == EACCES || error == EPERM) {
        return text + ": permission denied: the user needs the " + group + " group" + kGroupsHint;
    }
    return text + ": " + std::strerror(error);
}

}  // namespace

void Board_report(const char* program, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", program, text);
}

int Device_open_error(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return 0;
}

std::string Gpiochip_advice(const char* path, int error) {
    return Advice(path, error, " (not a Raspberry Pi, or an older kernel without GPIO chips)",
                  "gpio");
}

std::string Spi_device_advice(const char* path, int error) {
    return Advice(path, error,
                  ": SPI is off; enable it with `sudo raspi-config nonint do_spi 0` (or "
                  "dtparam=spi=on in /boot/firmware/config.txt), then reboot",
                  "spi");
}

std::string Holder_advice(const char* consumer) {
    if (std::strcmp(consumer, "lg") == 0) {
        return "; held by \"lg\": another lgpio program is driving the board, for example a "
               "second hat_demo_lgpio: stop it";
    }
    return std::string("; held by \"") + consumer +
           "\" (a driver or overlay from the boot config, or another program)";
}

#ifndef __EMSCRIPTEN__
namespace {

// The board's lock: an exclusive flock on its SPI device, which only the board's users (the spi
// group, the service's sandbox) can open, so nobody else can take or hold it, and nothing can be
// planted in its place; released by the kernel when the holder ends.
constexpr const char* kLockDevice = "/dev/spidev0.0";

// The process holding an flock on the file `fd` is open on, from /proc/locks ("1: FLOCK
// ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"); 0 when it is not found there.
pid_t Flock_holder(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return 0;
    }
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, ":%lu ", static_cast<unsigned long>(st.st_ino));
    pid_t holder = 0;
    if (FILE* locks = std::fopen("/proc/locks", "r")) {
        char line[256];
        while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
            char kind[16] = "", mode[16] = "";
            int pid = 0;
            char device[64] = "";
            if (std::sscanf(line, "%*[^:]: %15s %*s %15s %d %63s", kind, mode, &pid, device) == 4 &&
                std::strcmp(kind, "FLOCK") == 0 && pid != getpid()) {
                const std::string text = std::string(device) + " ";
                const std::size_t at = text.rfind(':');
                if (at != std::string::npos && text.compare(at, std::string::npos, wanted) == 0) {
                    holder = pid;
                }
            }
        }
        std::fclose(locks);
    }
    return holder;
}

// The program name of a process, "" when it cannot be read.
std::string Process_name(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    std::string name;
    if (FILE* comm = std::fopen(path.c_str(), "r")) {
        char line[64];
        if (std::fgets(line, sizeof line, comm) != nullptr) {
            name = line;
            name = name.substr(0, name.find('\n'));
        }
        std::fclose(comm);
    }
    return name;
}

}  // namespace
#endif

// A program linked with the virtual HAT: 1 where the board is its run's own (always this run's
// to take), 0 where it shares hat-run's board (the lock is then that board's SPI device's);
// absent where the program runs on a real board library.
extern "C" __attribute__((weak)) int hat_virtual_board_lock(void);
// Where the kernel-device stand-in answers the device: the holder its lock names.
extern "C" __attribute__((weak)) pid_t hat_lock_holder(int fd);

bool Board_lock(const char*) {
    static bool held = false;  // the lock is the process's until it ends
    if (held) {
        return true;
    }
    // The refusal names the program that was refused, whatever program links this layer.
    const char* program = program_invocation_short_name;
    if (hat_virtual_board_lock != nullptr && hat_virtual_board_lock() != 0) {
        held = true;
        return held;
    }
#ifdef __EMSCRIPTEN__
    // The page's program always has a board of its own (above), and the browser's C library has
    // no file locks: its flock is a stub that would bring a second popen in beside the page's
    // answer to the board detection.
    (void)program;
    return true;
#else
    // Kept open for the life of the process, which holds the lock until it ends.
    const int fd = open(kLockDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // The device's own reasons come with the first transfer's report; nothing to guard yet.
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held = true;
        return true;
    }
    if (errno != EWOULDBLOCK) {
        Board_report(program,
                     "cannot lock %s (%s): another demo program on this board would not be "
                     "noticed",
                     kLockDevice, std::strerror(errno));
        close(fd);
        return true;
    }
    pid_t pid = hat_lock_holder != nullptr ? hat_lock_holder(fd) : 0;
    if (pid == 0) {
        pid = Flock_holder(fd);
    }
    std::string who = "another demo program";
    if (pid > 0) {
        const std::string name = Process_name(pid);
        who = (name.empty() ? std::string("process") : name) + " (pid " + std::to_string(pid) + ")";
    }
    Board_report(program,
                 "the board is in use: %s holds %s and drives the panel and the keys; nothing "
                 "is sent to the panel. Stop it (Ctrl-C where it runs), then start this program "
                 "again",
                 who.c_str(), kLockDevice);
    close(fd);
    return false;
#endif
}
