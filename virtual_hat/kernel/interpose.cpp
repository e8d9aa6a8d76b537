// The C library calls the stand-in takes over in the program it is loaded into: opening a
// device path, and ioctl, read and close on the descriptors it made. Everything else goes to
// the C library unchanged.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "virtual_hat/kernel/gpio_uapi.h"
#include "virtual_hat/kernel/spidev.h"
#include "virtual_hat/kernel/standin.h"

namespace {

using vhat::kernel::Node;
using vhat::kernel::Standin;
using vhat::kernel::TurnLock;

template <typename F>
F next_symbol(F& cache, const char* name) {
    if (cache == nullptr) {
        cache = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    }
    return cache;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using CloseFn = int (*)(int);

OpenFn g_open = nullptr;
OpenFn g_open64 = nullptr;
OpenatFn g_openat = nullptr;
OpenatFn g_openat64 = nullptr;
IoctlFn g_ioctl = nullptr;
ReadFn g_read = nullptr;
CloseFn g_close = nullptr;

bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

bool maybe_device(const char* path) {
    return path != nullptr && std::strncmp(path, "/dev/", 5) == 0 &&
           (std::strncmp(path + 5, "gpiochip", 8) == 0 || std::strncmp(path + 5, "spidev", 6) == 0);
}

// Opens `path` as a device of the stand-in; false when it is not one of their paths.
bool open_device(const char* path, int flags, int& result) {
    if (!maybe_device(path)) {
        return false;
    }
    Standin& s = Standin::get();
    std::lock_guard<TurnLock> lock(s.mutex);
    bool is_device = false;
    const int fd = s.open_path(path, flags, is_device);
    if (!is_device) {
        return false;
    }
    if (fd < 0) {
        errno = -fd;
        result = -1;
    } else {
        result = fd;
    }
    return true;
}

int open_with(OpenFn& cache, const char* name, const char* path, int flags, mode_t mode) {
    int result = -1;
    if (open_device(path, flags, result)) {
        return result;
    }
    return next_symbol(cache, name)(path, flags, mode);
}

int openat_with(OpenatFn& cache, const char* name, int dirfd, const char* path, int flags,
                mode_t mode) {
    int result = -1;
    if (open_device(path, flags, result)) {
        return result;
    }
    return next_symbol(cache, name)(dirfd, path, flags, mode);
}

// The settings are read, and refused, before main.
struct Start {
    Start() { Standin::get(); }
};
const Start g_start;

}  // namespace

#define STANDIN_EXPORT __attribute__((visibility("default")))

extern "C" {

STANDIN_EXPORT int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open_with(g_open, "open", path, flags, mode);
}

STANDIN_EXPORT int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open_with(g_open64, "open64", path, flags, mode);
}

STANDIN_EXPORT int __open_2(const char* path, int flags) {
    return open_with(g_open, "open", path, flags, 0);
}

STANDIN_EXPORT int __open64_2(const char* path, int flags) {
    return open_with(g_open64, "open64", path, flags, 0);
}

STANDIN_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return openat_with(g_openat, "openat", dirfd, path, flags, mode);
}

STANDIN_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return openat_with(g_openat64, "openat64", dirfd, path, flags, mode);
}

STANDIN_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return openat_with(g_openat, "openat", dirfd, path, flags, 0);
}

STANDIN_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return openat_with(g_openat64, "openat64", dirfd, path, flags, 0);
}

STANDIN_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    Standin& s = Standin::get();
    if (!s.is_node(fd)) {
        return next_symbol(g_ioctl, "ioctl")(fd, request, arg);
    }
    int result = -EBADF;
    {
        const uint64_t start = s.now();
        std::lock_guard<TurnLock> lock(s.mutex);
        s.begin_call(start);
        if (const Node* n = s.node(fd)) {
            switch (n->kind) {
                case Node::kChip:
                    result = vhat::kernel::chip_ioctl(s, n->index, request, arg);
                    break;
                case Node::kRequest:
                    result = vhat::kernel::request_ioctl(s, n->index, request, arg);
                    break;
                case Node::kSpi:
                    result = vhat::kernel::spi_ioctl(s, n->index, request, arg);
                    break;
            }
        }
    }
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

STANDIN_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    Standin& s = Standin::get();
    if (s.is_node(fd)) {
        const uint64_t start = s.now();
        std::unique_lock<TurnLock> lock(s.mutex);
        s.begin_call(start);
        const Node* n = s.node(fd);
        if (n != nullptr && n->kind == Node::kSpi) {
            const ssize_t result = vhat::kernel::spi_read(s, n->index, buffer, count);
            if (result < 0) {
                errno = static_cast<int>(-result);
                return -1;
            }
            return result;
        }
        // A chip or a line request: events only, and none ever comes. The descriptor is an
        // eventfd that is never written, so a blocking read waits for ever, as the kernel's
        // would, and a non-blocking one gives EAGAIN.
        const std::size_t event = n != nullptr && n->kind == Node::kChip
                                      ? sizeof(gpio_v2_line_info_changed)
                                      : sizeof(gpio_v2_line_event);
        if (count < event) {
            errno = EINVAL;
            return -1;
        }
        lock.unlock();
        uint64_t counter = 0;
        return next_symbol(g_read, "read")(fd, &counter, sizeof counter) < 0 ? -1 : 0;
    }
    return next_symbol(g_read, "read")(fd, buffer, count);
}

STANDIN_EXPORT int close(int fd) {
    Standin& s = Standin::get();
    if (s.is_node(fd)) {
        const uint64_t start = s.now();
        std::lock_guard<TurnLock> lock(s.mutex);
        s.begin_call(start);
        s.close_node(fd);
    }
    return next_symbol(g_close, "close")(fd);
}

}  // extern "C"
