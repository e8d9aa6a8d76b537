// The C library calls the stand-in takes over in the program it is loaded into: opening a
// device path, ioctl, read, write and close on the descriptors it made, and the looks libgpiod
// takes at /dev and sysfs to find the chips (stat, lstat, access, realpath, scandir). Everything
// else goes to the C library unchanged.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "virtual_hat/kernel/devices.h"
#include "virtual_hat/kernel/remote.h"
#include "virtual_hat/kernel/standin.h"

namespace vhat::kernel {

// Chooses between the two implementations once. Concurrent first calls wait for a single
// construction, as for any local static, and the object is never deleted, so a close or write made
// while the process exits still finds it. Code run by either constructor must not come back here
// through an intercepted call: entering the initialiser again is undefined.
Devices& devices() {
    // Made at the first call (before main), used by every thread until the process ends.
    static Devices* const d = []() -> Devices* {
        const char* server = std::getenv(kServerVariable);
        // A variable that is set but empty counts as unset.
        if (server != nullptr && *server != '\0') {
            return new RemoteDevices(server);  // hat-run's, for this program and its children
        }
        return new LocalDevices(Standin::get());
    }();
    return *d;
}

}  // namespace vhat::kernel

namespace {

using vhat::kernel::DevicePath;
using vhat::kernel::Devices;
using vhat::kernel::devices;

// RTLD_NEXT searches the libraries after this one, so it finds the C library's function and not
// the one of the same name exported below; calling that name directly would recurse. The result is
// kept in `cache`, and the lookup happens once for each pointer that is found.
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
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);
using StatFn = int (*)(const char*, struct stat*);
using Stat64Fn = int (*)(const char*, struct stat64*);
using AccessFn = int (*)(const char*, int);
using RealpathFn = char* (*)(const char*, char*);
using ScandirFn = int (*)(const char*, struct dirent***, int (*)(const struct dirent*),
                          int (*)(const struct dirent**, const struct dirent**));

// These caches are constant-initialised to null, so a call intercepted before this library's
// constructors have run finds an empty cache and fills it. Each 64-bit variant has a pointer of
// its own.
OpenFn g_open = nullptr;
OpenFn g_open64 = nullptr;
OpenatFn g_openat = nullptr;
OpenatFn g_openat64 = nullptr;
IoctlFn g_ioctl = nullptr;
ReadFn g_read = nullptr;
ReadChkFn g_read_chk = nullptr;
WriteFn g_write = nullptr;
CloseFn g_close = nullptr;
StatFn g_stat = nullptr;
StatFn g_lstat = nullptr;
Stat64Fn g_stat64 = nullptr;
Stat64Fn g_lstat64 = nullptr;
AccessFn g_access = nullptr;
RealpathFn g_realpath = nullptr;
ScandirFn g_scandir = nullptr;

// O_TMPFILE includes the O_DIRECTORY bit, so all of its bits are compared. Testing for any common
// bit would be true for a plain O_DIRECTORY open, and the callers would then read a mode argument
// that was never passed.
bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// A cheap prefix test that keeps ordinary paths away from devices(). It may say yes too often:
// "/dev/gpiochipfoo" passes, and parse_device_path or Devices::open has the last word. A null path
// gives false and so reaches the C library.
bool maybe_device(const char* path) {
    return path != nullptr && std::strncmp(path, "/dev/", 5) == 0 &&
           (std::strncmp(path + 5, "gpiochip", 8) == 0 || std::strncmp(path + 5, "spidev", 6) == 0);
}

// 30 is the length of the prefix, so whatever follows "gpiochip" is left to parse_device_path.
bool maybe_sysfs(const char* path) {
    return path != nullptr && std::strncmp(path, "/sys/bus/gpio/devices/gpiochip", 30) == 0;
}

// A path of the stand-in's that is no device node, looked up; kind kNone for any other path.
DevicePath look_up(const char* path) {
    DevicePath p;
    if (maybe_device(path) || maybe_sysfs(path)) {
        p = vhat::kernel::parse_device_path(path);
        // Parsing only splits the path; this call fills in `exists` and `link_to`. With
        // RemoteDevices it is a round trip to the server, a reason for the prefix tests to come
        // first.
        if (p.kind != DevicePath::kNone) {
            devices().look_up(p);
        }
    }
    return p;
}

// The sysfs attribute opened: a memory file holding its text.
int open_sysfs(const DevicePath& p, int flags) {
    // Only the attribute file can be opened. Another path that exists gives EISDIR, and a missing
    // one ENOENT.
    if (!p.exists || p.kind != DevicePath::kSysfsDev) {
        errno = p.exists ? EISDIR : ENOENT;
        return -1;
    }
    // The memory file is an ordinary descriptor that is not registered with devices(), so the
    // program's later reads and its close go to the C library. Close-on-exec follows the caller's
    // flags.
    const int fd = memfd_create("gpiochip-dev", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) {
        return -1;
    }
    const std::string text = vhat::kernel::sysfs_dev_text(p.number);
    if (next_symbol(g_write, "write")(fd, text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
        // Closed before errno is set, since close may change errno itself.
        next_symbol(g_close, "close")(fd);
        errno = EIO;
        return -1;
    }
    // The write left the offset at the end; without this the program's first read would return 0
    // bytes.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Opens `path` as a device of the stand-in; false when it is not one of their paths.
bool open_device(const char* path, int flags, int& result) {
    if (maybe_sysfs(path)) {
        const DevicePath p = look_up(path);
        if (p.kind == DevicePath::kNone) {
            return false;
        }
        result = open_sysfs(p, flags);
        return true;
    }
    if (!maybe_device(path)) {
        return false;
    }
    // `is_device` tells "not ours" from "ours, but failed": only the first lets the caller go on
    // to the C library.
    bool is_device = false;
    const int fd = devices().open(path, flags, is_device);
    if (!is_device) {
        return false;
    }
    if (fd < 0) {
        // Devices returns errors as negative errno values, as a kernel driver does. A result of
        // -ENOENT becomes errno ENOENT and a return of -1 here.
        errno = -fd;
        result = -1;
    } else {
        result = fd;
    }
    return true;
}

// The shared body of the open variants; `cache` and `name` say which C library function takes the
// paths that are not devices. The mode is passed on in every case, and is 0 where the flags call
// for none.
int open_with(OpenFn& cache, const char* name, const char* path, int flags, mode_t mode) {
    int result = -1;
    if (open_device(path, flags, result)) {
        return result;
    }
    return next_symbol(cache, name)(path, flags, mode);
}

// `dirfd` plays no part for a device: the prefixes tested are absolute paths, for which openat
// ignores it.
int openat_with(OpenatFn& cache, const char* name, int dirfd, const char* path, int flags,
                mode_t mode) {
    int result = -1;
    if (open_device(path, flags, result)) {
        return result;
    }
    return next_symbol(cache, name)(dirfd, path, flags, mode);
}

// A template because struct stat and struct stat64 are separate types with the same fields. False
// means that `buf` and `result` are untouched and the C library should answer; true means that
// `result` is the value to return, with errno set if it is -1.
template <typename Stat>
bool fake_stat(const char* path, Stat* buf, bool follow, int& result) {
    const DevicePath p = look_up(path);
    if (p.kind == DevicePath::kNone) {
        return false;
    }
    if (!p.exists) {
        errno = ENOENT;
        result = -1;
        return true;
    }
    // Fields not set below, such as the owner and the times, read as zero.
    std::memset(buf, 0, sizeof *buf);
    buf->st_nlink = 1;
    buf->st_blksize = 4096;
    // A `link_to` of 0 or more marks a chip path that is a symbolic link to that chip. Only lstat
    // sees the link itself, and its size is the length of the target's name: for link_to 0 that is
    // "gpiochip0", 9 bytes.
    if (p.kind == DevicePath::kChipDevice && p.link_to >= 0 && !follow) {
        buf->st_mode = S_IFLNK | 0777;
        buf->st_size =
            static_cast<off_t>(std::strlen("gpiochip") + std::to_string(p.link_to).size());
    } else if (p.kind == DevicePath::kChipDevice) {
        buf->st_mode = S_IFCHR | 0660;
        // The minor number is that of the chip behind the link, so gpiochip4 linked to chip 0 has
        // the same device number as gpiochip0.
        buf->st_rdev = makedev(vhat::kernel::kGpioMajor,
                               static_cast<unsigned>(p.link_to >= 0 ? p.link_to : p.number));
    } else if (p.kind == DevicePath::kSysfsDir) {
        buf->st_mode = S_IFDIR | 0755;
        buf->st_nlink = 2;
    } else {
        buf->st_mode = S_IFREG | 0444;
        buf->st_size = 4096;
    }
    result = 0;
    return true;
}

// The callbacks of scandir and qsort take no context argument, so the caller's two functions are
// left here for not_a_chip and compare_entries to find.
int (*g_scandir_filter)(const struct dirent*) = nullptr;
int (*g_scandir_compare)(const struct dirent**, const struct dirent**) = nullptr;

// qsort passes pointers to the array's elements. The elements are dirent pointers, so `a` and `b`
// already are what the caller's comparison expects, apart from the type.
int compare_entries(const void* a, const void* b) {
    return g_scandir_compare(static_cast<const struct dirent**>(const_cast<void*>(a)),
                             static_cast<const struct dirent**>(const_cast<void*>(b)));
}

// The PC's own entries of /dev that are not GPIO chips, through the caller's filter.
int not_a_chip(const struct dirent* e) {
    // The name is tested first, so the caller's filter is never asked about a chip of the PC. A
    // null filter keeps every other entry.
    return std::strncmp(e->d_name, "gpiochip", 8) != 0 &&
           (g_scandir_filter == nullptr || g_scandir_filter(e));
}

// The settings are read, and refused, before main.
struct Start {
    Start() { devices(); }
};
// Its constructor runs while the library loads. A call intercepted even earlier builds the devices
// itself, through the static in devices().
const Start g_start;

}  // namespace

// Keeps these functions visible to the dynamic linker even in a build that hides symbols by
// default; hidden, they would not take the program's calls.
#define STANDIN_EXPORT __attribute__((visibility("default")))

extern "C" {
STANDIN_EXPORT int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The mode may be fetched only when the flags say that the caller passed one; reading an
    // absent variadic argument is undefined.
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

// Fortified headers call this form when open is given no mode, so 0 is passed on.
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
    Devices& d = devices();
    // Tested for each ioctl of the program, so terminals and sockets pass through unchanged.
    if (!d.is_node(fd)) {
        return next_symbol(g_ioctl, "ioctl")(fd, request, arg);
    }
    const int result = d.ioctl(fd, request, arg);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

STANDIN_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    Devices& d = devices();
    if (d.is_node(fd)) {
        // The device sets `own` to the number of bytes to be read from the descriptor itself. When
        // it is 0, `result` is already the final answer; when it is, say, 48, the C library reads
        // 48 bytes from the descriptor into the caller's buffer.
        std::size_t own = 0;
        const ssize_t result = d.read(fd, buffer, count, own);
        if (result < 0) {
            errno = static_cast<int>(-result);
            return -1;
        }
        if (own == 0) {
            return result;
        }
        return next_symbol(g_read, "read")(fd, buffer, own);
    }
    return next_symbol(g_read, "read")(fd, buffer, count);
}

// The fortified read of programs built with _FORTIFY_SOURCE (Python's spidev module).
STANDIN_EXPORT ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
    // The size check is made here only for device nodes; for other descriptors the C library's own
    // function makes it.
    if (devices().is_node(fd)) {
        if (count > size) {
            std::abort();  // as the C library's check does
        }
        return read(fd, buffer, count);
    }
    return next_symbol(g_read_chk, "__read_chk")(fd, buffer, count, size);
}

STANDIN_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
    Devices& d = devices();
    if (d.is_node(fd)) {
        const ssize_t result = d.write(fd, buffer, count);
        if (result < 0) {
            errno = static_cast<int>(-result);
            return -1;
        }
        return result;
    }
    return next_symbol(g_write, "write")(fd, buffer, count);
}

STANDIN_EXPORT int close(int fd) {
    Devices& d = devices();
    if (d.is_node(fd)) {
        // The devices forget the descriptor while the number is still in use. After the real close
        // another thread could be given the same number, and its new file would be the one
        // forgotten. The real close is needed as well, because a node is a true descriptor of this
        // process.
        d.close(fd);
    }
    return next_symbol(g_close, "close")(fd);
}

STANDIN_EXPORT int stat(const char* path, struct stat* buf) {
    int result = 0;
    // Following links, a linked chip shows as the character device it leads to; lstat passes false
    // and sees the link.
    if (fake_stat(path, buf, true, result)) {
        return result;
    }
    return next_symbol(g_stat, "stat")(path, buf);
}

STANDIN_EXPORT int lstat(const char* path, struct stat* buf) {
    int result = 0;
    if (fake_stat(path, buf, false, result)) {
        return result;
    }
    return next_symbol(g_lstat, "lstat")(path, buf);
}

STANDIN_EXPORT int stat64(const char* path, struct stat64* buf) {
    int result = 0;
    if (fake_stat(path, buf, true, result)) {
        return result;
    }
    return next_symbol(g_stat64, "stat64")(path, buf);
}

STANDIN_EXPORT int lstat64(const char* path, struct stat64* buf) {
    int result = 0;
    if (fake_stat(path, buf, false, result)) {
        return result;
    }
    return next_symbol(g_lstat64, "lstat64")(path, buf);
}

STANDIN_EXPORT int access(const char* path, int mode) {
    const DevicePath p = look_up(path);
    if (p.kind == DevicePath::kNone) {
        return next_symbol(g_access, "access")(path, mode);
    }
    if (!p.exists) {
        errno = ENOENT;
        return -1;
    }
    // `mode` is not consulted: a path that exists is granted for whatever access was asked.
    return 0;
}

STANDIN_EXPORT char* realpath(const char* path, char* resolved) {
    const DevicePath p = look_up(path);
    // Only chip nodes are resolved here; sysfs paths go to the C library like any other.
    if (p.kind != DevicePath::kChipDevice) {
        return next_symbol(g_realpath, "realpath")(path, resolved);
    }
    if (!p.exists) {
        errno = ENOENT;
        return nullptr;
    }
    // A linked chip resolves to its target, so gpiochip4 with link_to 0 gives "/dev/gpiochip0";
    // one without a link gives its own path.
    const std::string real =
        "/dev/gpiochip" + std::to_string(p.link_to >= 0 ? p.link_to : p.number);
    // As realpath promises, a null `resolved` means the result is allocated and the caller frees
    // it. A buffer passed in must hold PATH_MAX bytes.
    char* out = resolved != nullptr ? resolved : static_cast<char*>(std::malloc(PATH_MAX));
    if (out == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::snprintf(out, PATH_MAX, "%s", real.c_str());
    return out;
}

// /dev as the stand-in has it: the PC's own entries without its GPIO chips, and the board's.
STANDIN_EXPORT int scandir(const char* dir, struct dirent*** list,
                           int (*filter)(const struct dirent*),
                           int (*compare)(const struct dirent**, const struct dirent**)) {
    const ScandirFn real = next_symbol(g_scandir, "scandir");
    if (std::strcmp(dir, "/dev") != 0 && std::strcmp(dir, "/dev/") != 0) {
        return real(dir, list, filter, compare);
    }
    // The filter sees the PC's entries first (only the ones not named gpiochip are kept).
    g_scandir_filter = filter;
    // No comparison is passed, because the list is sorted once, after the board's chips have been
    // added.
    const int found = real(dir, list, not_a_chip, nullptr);
    if (found < 0) {
        return found;
    }
    const std::vector<int> chips = devices().chips();
    // The C library allocated the list with malloc, so it can be grown in place of making a second
    // one. The extra element keeps the size above zero when there are neither entries nor chips; a
    // realloc to zero bytes may return null.
    auto* all = static_cast<struct dirent**>(std::realloc(
        *list, sizeof(struct dirent*) * (static_cast<std::size_t>(found) + chips.size() + 1)));
    if (all == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    int count = found;
    for (int number : chips) {
        // Each entry is allocated separately, since callers of scandir free the entries one by one
        // and then the list.
        auto* e = static_cast<struct dirent*>(std::calloc(1, sizeof(struct dirent)));
        if (e == nullptr) {
            break;
        }
        std::snprintf(e->d_name, sizeof e->d_name, "gpiochip%d", number);
        DevicePath p{DevicePath::kChipDevice, number};
        devices().look_up(p);
        e->d_type = p.link_to >= 0 ? DT_LNK : DT_CHR;
        e->d_reclen = sizeof(struct dirent);
        // The caller's filter runs only after the name and type are filled in, because it may look
        // at either.
        if (filter != nullptr && !filter(e)) {
            std::free(e);
            continue;
        }
        all[count++] = e;
    }
    // The whole list is sorted, so the chips take their places among the PC's entries.
    if (compare != nullptr) {
        g_scandir_compare = compare;
        std::qsort(all, static_cast<std::size_t>(count), sizeof(struct dirent*), compare_entries);
    }
    *list = all;
    return count;
}

}  // extern "C"
