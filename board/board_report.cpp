// Reports on standard error of why the board cannot be reached.
#include "board/board_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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
