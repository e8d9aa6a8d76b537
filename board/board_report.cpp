// Reports on standard error of why the board cannot be reached.
#include "board/board_report.h"

#include <fcntl.h>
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

namespace {

constexpr const char* kLockName = "hat_demo.lock";

// The directory of the lock: the user's runtime directory where the session has one (private to
// the user), else the system's lock directory.
std::string Lock_directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        return runtime;
    }
    return "/run/lock";
}

// Opens the lock file for reading and writing, never through a link planted at its name (the
// system's lock directory is writable by everyone). -1 with errno on failure.
int Open_lock(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        const int created =
            open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (created >= 0) {
            // Any user of the board may take the lock after this one.
            fchmod(created, 0666);
            return created;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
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

bool Board_lock(const char* program) {
    static bool held = false;  // the lock is the process's until it ends
    if (held) {
        return true;
    }
    const std::string path = Lock_directory() + "/" + kLockName;
    // Kept open for the life of the process, which holds the lock until it ends.
    const int fd = Open_lock(path);
    if (fd < 0) {
        Board_report(program,
                     "cannot open %s (%s): another demo program on this board would not be "
                     "noticed",
                     path.c_str(), std::strerror(errno));
        return true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) == 0) {
        held = true;
        return true;
    }
    if (errno != EACCES && errno != EAGAIN) {
        Board_report(program,
                     "cannot lock %s (%s): another demo program on this board would not be "
                     "noticed",
                     path.c_str(), std::strerror(errno));
        close(fd);
        return true;
    }
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    std::string who = "another demo program";
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0) {
        const std::string name = Process_name(holder.l_pid);
        who = (name.empty() ? std::string("process") : name) + " (pid " +
              std::to_string(holder.l_pid) + ")";
    }
    Board_report(program,
                 "the board is in use: %s holds %s and drives the panel and the keys; nothing "
                 "is sent to the panel. Stop it (Ctrl-C where it runs), then start this program "
                 "again",
                 who.c_str(), path.c_str());
    close(fd);
    return false;
}
