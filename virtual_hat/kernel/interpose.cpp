// The C library calls the stand-in takes over in the program it is loaded into: opening a
// device path, ioctl, read, write, lseek, pread, pwrite and close on the descriptors it made,
// and every look a program takes at the Pi's paths before it opens one (pi_files.h: /dev, the GPIO
// and spidev sysfs, the device tree's model, /proc/cpuinfo): stat, lstat, fstatat, statx (and their
// 64-bit names), access, faccessat, euidaccess, readlink, realpath, getxattr and listxattr, opendir
// and readdir (with closedir, rewinddir, telldir, seekdir, dirfd), scandir, glob, and the opens of
// the Pi's files (a memory file of their text); and fstat of an open device (fstat, fstatat and
// statx with AT_EMPTY_PATH), a character device as its path's stat says. Paths are looked at when
// absolute (fstatat's and statx's relative to a directory are the PC's). Everything else goes
// to the C library unchanged.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/gpio.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "virtual_hat/kernel/devices.h"
#include "virtual_hat/kernel/remote.h"
#include "virtual_hat/kernel/standin.h"
#include "virtual_hat/kernel/sysfs_gpio.h"
#include "virtual_hat/kernel/user_memory.h"

namespace vhat::kernel {

namespace {

std::atomic<Devices*> g_made{nullptr};  // the devices, once made

}  // namespace

Devices& devices() {
    // Made at the first call (before main), used by every thread until the process ends.
    static Devices* const d = []() -> Devices* {
        const char* server = std::getenv(kServerVariable);
        if (server != nullptr && *server != '\0') {
            return new RemoteDevices(server);  // hat-run's, for this program and its children
        }
        // A child forked while another thread (the stand-in's own, lgpio's PWM thread) is in a
        // call would inherit the lock that thread holds, which no thread of the child would ever
        // let go: the fork waits for the call to end, and the child starts with the lock free.
        // The stand-in's own thread forks (a window's libraries start their helpers) while a
        // program's thread holds the lock and waits for it, or while it holds the lock itself:
        // its forks do not wait.
        pthread_atfork(
            [] {
                if (!Standin::on_own_thread()) {
                    Standin::get().mutex.hold_for_fork();
                }
            },
            [] { Standin::get().mutex.release_in_parent(); },
            [] { Standin::get().mutex.release_in_child(); });
        return new LocalDevices(Standin::get());
    }();
    g_made.store(d, std::memory_order_release);
    return *d;
}

// The devices if they are made, else null (the files they open while they are made).
Devices* devices_if_made() {
    return g_made.load(std::memory_order_acquire);
}

}  // namespace vhat::kernel

namespace {

using vhat::kernel::Devices;
using vhat::kernel::devices;
using vhat::kernel::PiFile;

// The C library's function `name`: the next after this library where it is preloaded itself, or
// the one hat-run's small preload (lazy_standin.c), which loaded it, would call.
void* next_function(const char* name) {
    using LazyNext = void* (*)(const char*);
    static const auto lazy_next = reinterpret_cast<LazyNext>(dlsym(RTLD_DEFAULT, "hat_lazy_next"));
    return lazy_next != nullptr ? lazy_next(name) : dlsym(RTLD_NEXT, name);
}

template <typename F>
F next_symbol(F& cache, const char* name) {
    if (cache == nullptr) {
        cache = reinterpret_cast<F>(next_function(name));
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
using Scandir64Fn = int (*)(const char*, struct dirent64***, int (*)(const struct dirent64*),
                            int (*)(const struct dirent64**, const struct dirent64**));
using FaccessatFn = int (*)(int, const char*, int, int);
using FstatFn = int (*)(int, struct stat*);
using Fstat64Fn = int (*)(int, struct stat64*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using Fstatat64Fn = int (*)(int, const char*, struct stat64*, int);
using StatxFn = int (*)(int, const char*, int, unsigned int, struct statx*);
using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);
using ReadlinkatFn = ssize_t (*)(int, const char*, char*, size_t);
using GetxattrFn = ssize_t (*)(const char*, const char*, void*, size_t);
using ListxattrFn = ssize_t (*)(const char*, char*, size_t);
using LseekFn = off_t (*)(int, off_t, int);
using Lseek64Fn = off64_t (*)(int, off64_t, int);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Fn = ssize_t (*)(int, void*, size_t, off64_t);
using PreadChkFn = ssize_t (*)(int, void*, size_t, off_t, size_t);
using Pread64ChkFn = ssize_t (*)(int, void*, size_t, off64_t, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
using GlobFn = int (*)(const char*, int, int (*)(const char*, int), glob_t*);
using Glob64Fn = int (*)(const char*, int, int (*)(const char*, int), glob64_t*);

OpenFn g_open = nullptr;
OpenFn g_open64 = nullptr;
OpenatFn g_openat = nullptr;
OpenatFn g_openat64 = nullptr;
IoctlFn g_ioctl = nullptr;
ReadFn g_read = nullptr;
ReadChkFn g_read_chk = nullptr;
WriteFn g_write = nullptr;
CloseFn g_close = nullptr;
int (*g_flock)(int, int) = nullptr;
StatFn g_stat = nullptr;
StatFn g_lstat = nullptr;
Stat64Fn g_stat64 = nullptr;
Stat64Fn g_lstat64 = nullptr;
AccessFn g_access = nullptr;
AccessFn g_euidaccess = nullptr;
FaccessatFn g_faccessat = nullptr;
FstatFn g_fstat = nullptr;
Fstat64Fn g_fstat64 = nullptr;
FstatatFn g_fstatat = nullptr;
Fstatat64Fn g_fstatat64 = nullptr;
StatxFn g_statx = nullptr;
ReadlinkFn g_readlink = nullptr;
ReadlinkatFn g_readlinkat = nullptr;
RealpathFn g_realpath = nullptr;
ScandirFn g_scandir = nullptr;
Scandir64Fn g_scandir64 = nullptr;
GlobFn g_glob = nullptr;
LseekFn g_lseek = nullptr;
Lseek64Fn g_lseek64 = nullptr;
PreadFn g_pread = nullptr;
Pread64Fn g_pread64 = nullptr;
PreadChkFn g_pread_chk = nullptr;
Pread64ChkFn g_pread64_chk = nullptr;
PwriteFn g_pwrite = nullptr;
Pwrite64Fn g_pwrite64 = nullptr;
GetxattrFn g_getxattr = nullptr;
GetxattrFn g_lgetxattr = nullptr;
ListxattrFn g_listxattr = nullptr;
ListxattrFn g_llistxattr = nullptr;
Glob64Fn g_glob64 = nullptr;

// O_TMPFILE includes the O_DIRECTORY bit, so all of its bits are compared. Testing for any common
// bit would be true for a plain O_DIRECTORY open, and the callers would then read a mode argument
// that was never passed.
bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

bool maybe_device(const char* path) {
    return path != nullptr && vhat::kernel::readable_text(path) &&
           std::strncmp(path, "/dev/", 5) == 0 &&
           (std::strncmp(path + 5, "gpiochip", 8) == 0 || std::strncmp(path + 5, "spidev", 6) == 0);
}

// The Pi's answer for `path`, following a link it ends in when `follow` is set (kNotPi for the
// PC's own paths, at no cost but a look at the text).
PiFile pi_file(const char* path, bool follow) {
    if (!vhat::kernel::maybe_pi_path(path)) {
        return PiFile{};
    }
    PiFile f = devices().pi_file(path);
    std::string at = path;
    for (int hops = 0; follow && f.kind == PiFile::kLink && hops < 8; ++hops) {
        at = vhat::kernel::resolve_link(at, f.text);
        f = vhat::kernel::maybe_pi_path(at.c_str()) ? devices().pi_file(at.c_str()) : PiFile{};
        if (f.kind == PiFile::kNotPi) {
            f.kind = PiFile::kMissing;  // a link of the Pi's into the PC's paths
        }
    }
    return f;
}

// The whole of one of the PC's files, read past the stand-in's open and read.
std::string read_pc_file(const char* path) {
    std::string text;
    const auto fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    for (long n; (n = syscall(SYS_read, fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    syscall(SYS_close, fd);
    return text;
}

void device_closed(int fd);

// A descriptor made for another file: a node the stand-in still holds under its number was
// closed past it (Node's libuv closes with the close system call itself), and is released.
int made_for_a_file(int fd) {
    Devices* d = vhat::kernel::devices_if_made();
    if (fd >= 0 && d != nullptr && d->is_node(fd)) {
        device_closed(fd);
        d->forget(fd);
    }
    return fd;
}

// A file of the Pi's opened: a memory file holding its text, read only (the kernel's EACCES
// for a write of an attribute that takes none).
int open_pi_file(const char* path, const PiFile& f, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = (f.mode & 0222) != 0 ? EOPNOTSUPP : EACCES;
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0) {
        errno = ENOTDIR;
        return -1;
    }
    const int fd = made_for_a_file(memfd_create(path, (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0));
    if (fd < 0) {
        return -1;
    }
    const std::string text = f.pc_too ? read_pc_file(path) + f.text : f.text;
    if (next_symbol(g_write, "write")(fd, text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
        next_symbol(g_close, "close")(fd);
        errno = EIO;
        return -1;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The path each open device descriptor of this process was opened by, so that fstat says of the
// descriptor what stat says of its path (a character device, as on a Pi); a request's descriptor
// and a copy made by dup are not in it.
// Made at its first use: the C library may call fstat before this library's globals are made.
struct DevicePaths {
    std::mutex mutex;
    std::unordered_map<int, std::string> by_fd;
};
DevicePaths& device_paths() {
    static DevicePaths* const paths = new DevicePaths;  // never destroyed: used to the very end
    return *paths;
}

void device_opened(int fd, const char* path) {
    DevicePaths& p = device_paths();
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.by_fd[fd] = path;
}

void device_closed(int fd) {
    DevicePaths& p = device_paths();
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.by_fd.erase(fd);
}

// The path an open device descriptor was opened by, "" for any other descriptor.
std::string device_path(int fd) {
    DevicePaths& p = device_paths();
    const std::lock_guard<std::mutex> lock(p.mutex);
    const auto it = p.by_fd.find(fd);
    return it == p.by_fd.end() ? std::string() : it->second;
}

// Opens `path` as the stand-in has it; false when it is the PC's own.
bool open_device(const char* path, int flags, int& result) {
    if (!maybe_device(path) &&
        !(vhat::kernel::maybe_pi_path(path) &&  // a readable path first, then its text
          std::strncmp(path, "/sys/class/gpio/", 16) == 0 &&
          vhat::kernel::sysfs_gpio_attribute(path))) {
        if (!vhat::kernel::maybe_pi_path(path)) {
            return false;
        }
        const PiFile f = pi_file(path, (flags & O_NOFOLLOW) == 0);
        switch (f.kind) {
            case PiFile::kNotPi:
                return false;
            case PiFile::kDirectory:
                if (f.pc_too) {
                    return false;  // the PC's own directory (/dev, /sys/bus, ...)
                }
                errno = EACCES;  // opendir lists it; a descriptor of it is not to be had
                result = -1;
                return true;
            case PiFile::kFile:
                result = open_pi_file(path, f, flags);
                return true;
            case PiFile::kLink:
                errno = ELOOP;  // O_NOFOLLOW
                result = -1;
                return true;
            case PiFile::kMissing:
            case PiFile::kCharDevice:
                errno = ENOENT;
                result = -1;
                return true;
        }
        return false;
    }
    bool is_device = false;
    const int fd = devices().open(path, flags, is_device);
    if (!is_device) {
        return false;
    }
    if (fd < 0) {
        errno = -fd;
        result = -1;
    } else {
        result = fd;
        device_opened(fd, path);
    }
    return true;
}

int open_with(OpenFn& cache, const char* name, const char* path, int flags, mode_t mode) {
    int result = -1;
    if (open_device(path, flags, result)) {
        return result;
    }
    return made_for_a_file(next_symbol(cache, name)(path, flags, mode));
}

int openat_with(OpenatFn& cache, const char* name, int dirfd, const char* path, int flags,
                mode_t mode) {
    int result = -1;
    if (open_device(path, flags, result)) {
        return result;
    }
    return made_for_a_file(next_symbol(cache, name)(dirfd, path, flags, mode));
}

// A Pi's inode numbers: distinct, stable, never 0 (which some readers take for a deleted entry).
uint64_t inode_of(std::string_view path) {
    uint64_t h = 1469598103934665603ull;
    for (char c : path) {
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return h | 1;
}

uint32_t type_bits(const PiFile& f) {
    switch (f.kind) {
        case PiFile::kCharDevice:
            return S_IFCHR;
        case PiFile::kDirectory:
            return S_IFDIR;
        case PiFile::kLink:
            return S_IFLNK;
        default:
            return S_IFREG;
    }
}

// What stat says of a Pi's path: true when answered (`result` 0, or -1 with errno).
template <typename Stat>
bool fake_stat(const char* path, Stat* buf, bool follow, int& result) {
    const PiFile f = pi_file(path, follow);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return false;
    }
    if (f.kind == PiFile::kMissing) {
        errno = ENOENT;
        result = -1;
        return true;
    }
    std::memset(buf, 0, sizeof *buf);
    buf->st_ino = inode_of(path);
    buf->st_mode = type_bits(f) | f.mode;
    buf->st_nlink = f.kind == PiFile::kDirectory ? 2 : 1;
    buf->st_blksize = 4096;
    buf->st_rdev = makedev(f.major, f.minor);
    // sysfs and procfs give their files a size of a page (sysfs) or none (procfs); a link its
    // target's length
    buf->st_size = f.kind == PiFile::kLink   ? static_cast<off_t>(f.text.size())
                   : f.kind == PiFile::kFile ? (f.pc_too ? 0 : 4096)
                                             : 0;
    result = 0;
    return true;
}

bool fake_statx(const char* path, int flags, struct statx* buf, int& result) {
    struct stat st;
    if (!fake_stat(path, &st, (flags & AT_SYMLINK_NOFOLLOW) == 0, result)) {
        return false;
    }
    if (result == 0) {
        std::memset(buf, 0, sizeof *buf);
        buf->stx_mask = STATX_BASIC_STATS;
        buf->stx_blksize = static_cast<uint32_t>(st.st_blksize);
        buf->stx_nlink = static_cast<uint32_t>(st.st_nlink);
        buf->stx_mode = static_cast<uint16_t>(st.st_mode);
        buf->stx_ino = st.st_ino;
        buf->stx_size = static_cast<uint64_t>(st.st_size);
        buf->stx_rdev_major = major(st.st_rdev);
        buf->stx_rdev_minor = minor(st.st_rdev);
    }
    return true;
}

// An access() of a Pi's path: true when answered.
bool fake_access(const char* path, int mode, bool follow, int& result) {
    const PiFile f = pi_file(path, follow);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return false;
    }
    result = 0;
    if (f.kind == PiFile::kMissing) {
        errno = ENOENT;
        result = -1;
    } else if (((mode & W_OK) && (f.mode & 0222) == 0) || ((mode & R_OK) && (f.mode & 0444) == 0) ||
               ((mode & X_OK) && (f.mode & 0111) == 0)) {
        errno = EACCES;
        result = -1;
    }
    return true;
}

bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// ---------------------------------------------------------------- directories

// A directory of the Pi's as opendir gives it: the PC's own entries first where it lists them
// (less those the Pi's replace), then the Pi's. The DIR* the program holds is this.
struct PiDir {
    DIR* pc = nullptr;
    std::vector<PiFile::Entry> entries;
    std::size_t next = 0;
    long position = 0;  // entries given so far, for telldir and seekdir
    bool dev = false;   // /dev: the PC's gpiochip* and spidev* are not the board's
    std::string path;
    struct dirent entry {};
    struct dirent64 entry64 {};
};

std::mutex g_dirs_mutex;
std::vector<PiDir*> g_dirs;  // the open ones

PiDir* pi_dir(void* d) {
    const std::lock_guard<std::mutex> lock(g_dirs_mutex);
    for (PiDir* p : g_dirs) {
        if (p == d) {
            return p;
        }
    }
    return nullptr;
}

bool replaced(const PiDir& d, const char* name) {
    if (d.dev && (std::strncmp(name, "gpiochip", 8) == 0 || std::strncmp(name, "spidev", 6) == 0)) {
        return true;
    }
    for (const PiFile::Entry& e : d.entries) {
        if (e.name == name) {
            return true;
        }
    }
    return false;
}

using OpendirFn = DIR* (*)(const char*);
using ReaddirFn = struct dirent* (*)(DIR*);
using Readdir64Fn = struct dirent64* (*)(DIR*);
using ClosedirFn = int (*)(DIR*);
using RewinddirFn = void (*)(DIR*);
using DirfdFn = int (*)(DIR*);
using TelldirFn = long (*)(DIR*);
using SeekdirFn = void (*)(DIR*, long);
OpendirFn g_opendir = nullptr;
ReaddirFn g_readdir = nullptr;
Readdir64Fn g_readdir64 = nullptr;
ClosedirFn g_closedir = nullptr;
RewinddirFn g_rewinddir = nullptr;
DirfdFn g_dirfd = nullptr;
TelldirFn g_telldir = nullptr;
SeekdirFn g_seekdir = nullptr;

// The next entry of a Pi's directory: its name and type, false at the end.
bool next_entry(PiDir& d, const char*& name, uint8_t& type) {
    while (d.pc != nullptr) {
        const struct dirent64* e = next_symbol(g_readdir64, "readdir64")(d.pc);
        if (e == nullptr) {
            next_symbol(g_closedir, "closedir")(d.pc);
            d.pc = nullptr;
            break;
        }
        if (!replaced(d, e->d_name)) {
            name = e->d_name;
            type = e->d_type;
            ++d.position;
            return true;
        }
    }
    if (d.next >= d.entries.size()) {
        return false;
    }
    const PiFile::Entry& e = d.entries[d.next++];
    name = e.name.c_str();
    type = e.type;
    ++d.position;
    return true;
}

template <typename Dirent>
Dirent* fill(Dirent& out, const char* dir, const char* name, uint8_t type, long position) {
    std::memset(&out, 0, sizeof out);
    std::snprintf(out.d_name, sizeof out.d_name, "%s", name);
    out.d_ino = static_cast<decltype(out.d_ino)>(inode_of(std::string(dir) + "/" + name));
    out.d_off = position;
    out.d_reclen = sizeof out;
    out.d_type = type;
    return &out;
}

// A sysfs attribute's descriptor sought (its socket takes no lseek); the stand-in's others are
// sockets: ESPIPE.
template <typename Off>
Off seek_node(int fd, Off offset, int whence) {
    int64_t seek[2] = {static_cast<int64_t>(offset), whence};
    const int result = devices().ioctl(fd, vhat::kernel::kSysfsSeek, seek);
    if (result < 0) {
        errno = result == -ENOTTY || result == -EINVAL ? (result == -ENOTTY ? ESPIPE : EINVAL)
                                                       : -result;
        return -1;
    }
    return static_cast<Off>(seek[0]);
}

// Before a read of a device's descriptor: the urgent byte an edge (or the open) left in a sysfs
// value's socket is taken, so that its POLLPRI ends as Linux's sysfs ends it, by the read; and
// the plain byte the socket may keep of it. Only a value's socket is sent one, so the others
// (whose events are read after this) lose nothing. The board signals the value again only after
// this read. Asked of the socket itself, it holds for a descriptor this process did not open
// (one inherited under hat-run).
void take_edge_mark(int fd) {
    const int saved = errno;
    char mark[64];
    if (recv(fd, mark, 1, MSG_OOB | MSG_DONTWAIT) == 1) {
        while (recv(fd, mark, sizeof mark, MSG_DONTWAIT) > 0) {
        }
    }
    errno = saved;
}

// pread on a device's descriptor: a sysfs attribute read from `offset`, the descriptor's own
// offset left where it was (the kernel's pread); the chips, line requests and SPI devices are
// streams: ESPIPE.
ssize_t pread_node(int fd, void* buffer, size_t count, int64_t offset) {
    const int64_t was = seek_node<int64_t>(fd, 0, SEEK_CUR);
    if (was < 0) {
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (seek_node<int64_t>(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    take_edge_mark(fd);
    std::size_t own = 0;
    const ssize_t result = devices().read(fd, buffer, count, own);
    const int saved = errno;
    seek_node<int64_t>(fd, was, SEEK_SET);
    errno = saved;
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

// pwrite on a device's descriptor: a sysfs attribute takes the whole text wherever it is written
// (the offset is the descriptor's own, and a write moves no read's); the others: ESPIPE.
ssize_t pwrite_node(int fd, const void* buffer, size_t count, int64_t offset) {
    if (seek_node<int64_t>(fd, 0, SEEK_CUR) < 0) {
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const ssize_t result = devices().write(fd, buffer, count);
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

// fstat of an open device: what stat says of the path it was opened by.
template <typename Stat>
bool fake_fstat(int fd, Stat* buf, int& result) {
    // The table first: the C library's own fstat calls while the devices start (their files'
    // streams) must not ask for the devices.
    const std::string path = device_path(fd);
    return !path.empty() && devices().is_node(fd) && fake_stat(path.c_str(), buf, true, result);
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
// That the stand-in is loaded (lifecycle::kStandinMarker): a program linked with the virtual HAT
// under hat-run makes its calls on the devices, which this takes to hat-run's board.
STANDIN_EXPORT extern const int vhat_kernel_standin_loaded;
const int vhat_kernel_standin_loaded = 1;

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
        take_edge_mark(fd);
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

STANDIN_EXPORT off_t lseek(int fd, off_t offset, int whence) {
    if (devices().is_node(fd)) {
        return seek_node(fd, offset, whence);
    }
    return next_symbol(g_lseek, "lseek")(fd, offset, whence);
}

STANDIN_EXPORT off64_t lseek64(int fd, off64_t offset, int whence) {
    if (devices().is_node(fd)) {
        return seek_node(fd, offset, whence);
    }
    return next_symbol(g_lseek64, "lseek64")(fd, offset, whence);
}

STANDIN_EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    if (devices().is_node(fd)) {
        return pread_node(fd, buffer, count, offset);
    }
    return next_symbol(g_pread, "pread")(fd, buffer, count, offset);
}

STANDIN_EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (devices().is_node(fd)) {
        return pread_node(fd, buffer, count, offset);
    }
    return next_symbol(g_pread64, "pread64")(fd, buffer, count, offset);
}

// The fortified preads of programs built with _FORTIFY_SOURCE.
STANDIN_EXPORT ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t size) {
    if (devices().is_node(fd)) {
        if (count > size) {
            std::abort();  // as the C library's check does
        }
        return pread_node(fd, buffer, count, offset);
    }
    return next_symbol(g_pread_chk, "__pread_chk")(fd, buffer, count, offset, size);
}

STANDIN_EXPORT ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset,
                                     size_t size) {
    if (devices().is_node(fd)) {
        if (count > size) {
            std::abort();
        }
        return pread_node(fd, buffer, count, offset);
    }
    return next_symbol(g_pread64_chk, "__pread64_chk")(fd, buffer, count, offset, size);
}

STANDIN_EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (devices().is_node(fd)) {
        return pwrite_node(fd, buffer, count, offset);
    }
    return next_symbol(g_pwrite, "pwrite")(fd, buffer, count, offset);
}

STANDIN_EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    if (devices().is_node(fd)) {
        return pwrite_node(fd, buffer, count, offset);
    }
    return next_symbol(g_pwrite64, "pwrite64")(fd, buffer, count, offset);
}

STANDIN_EXPORT int close(int fd) {
    Devices& d = devices();
    if (d.is_node(fd)) {
        device_closed(fd);
        return d.close(fd);
    }
    return next_symbol(g_close, "close")(fd);
}

STANDIN_EXPORT int flock(int fd, int operation) {
    Devices& d = devices();
    if (d.is_node(fd)) {
        const int result = d.flock(fd, operation);
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return 0;
    }
    return next_symbol(g_flock, "flock")(fd, operation);
}

// The process that holds the lock on a device descriptor's device against it (0: none known),
// for a program's message that names it (board/board_report.cpp): the stand-in's locks are not
// in /proc/locks.
STANDIN_EXPORT pid_t hat_lock_holder(int fd) {
    Devices& d = devices();
    return d.is_node(fd) ? d.lock_holder(fd) : 0;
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

STANDIN_EXPORT int fstat(int fd, struct stat* buf) {
    int result = 0;
    if (fake_fstat(fd, buf, result)) {
        return result;
    }
    return next_symbol(g_fstat, "fstat")(fd, buf);
}

STANDIN_EXPORT int fstat64(int fd, struct stat64* buf) {
    int result = 0;
    if (fake_fstat(fd, buf, result)) {
        return result;
    }
    return next_symbol(g_fstat64, "fstat64")(fd, buf);
}

STANDIN_EXPORT int fstatat(int dirfd, const char* path, struct stat* buf, int flags) {
    int result = 0;
    if (absolute(path) && fake_stat(path, buf, (flags & AT_SYMLINK_NOFOLLOW) == 0, result)) {
        return result;
    }
    if ((flags & AT_EMPTY_PATH) != 0 && *path == '\0' && fake_fstat(dirfd, buf, result)) {
        return result;
    }
    return next_symbol(g_fstatat, "fstatat")(dirfd, path, buf, flags);
}

STANDIN_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) {
    int result = 0;
    if (absolute(path) && fake_stat(path, buf, (flags & AT_SYMLINK_NOFOLLOW) == 0, result)) {
        return result;
    }
    if ((flags & AT_EMPTY_PATH) != 0 && *path == '\0' && fake_fstat(dirfd, buf, result)) {
        return result;
    }
    return next_symbol(g_fstatat64, "fstatat64")(dirfd, path, buf, flags);
}

STANDIN_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask,
                         struct statx* buf) {
    int result = 0;
    if (absolute(path) && fake_statx(path, flags, buf, result)) {
        return result;
    }
    if ((flags & AT_EMPTY_PATH) != 0 && *path == '\0') {
        const std::string opened = device_path(dirfd);
        if (!opened.empty() && devices().is_node(dirfd) &&
            fake_statx(opened.c_str(), 0, buf, result)) {
            return result;
        }
    }
    return next_symbol(g_statx, "statx")(dirfd, path, flags, mask, buf);
}

STANDIN_EXPORT int access(const char* path, int mode) {
    int result = 0;
    if (fake_access(path, mode, true, result)) {
        return result;
    }
    return next_symbol(g_access, "access")(path, mode);
}

STANDIN_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
    int result = 0;
    if (absolute(path) && fake_access(path, mode, (flags & AT_SYMLINK_NOFOLLOW) == 0, result)) {
        return result;
    }
    return next_symbol(g_faccessat, "faccessat")(dirfd, path, mode, flags);
}

// The shells' `test -r` and friends.
STANDIN_EXPORT int euidaccess(const char* path, int mode) {
    int result = 0;
    if (fake_access(path, mode, true, result)) {
        return result;
    }
    return next_symbol(g_euidaccess, "euidaccess")(path, mode);
}

STANDIN_EXPORT int eaccess(const char* path, int mode) {
    return euidaccess(path, mode);
}

STANDIN_EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
    const PiFile f = pi_file(path, false);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return next_symbol(g_readlink, "readlink")(path, buffer, size);
    }
    if (f.kind != PiFile::kLink) {
        errno = f.kind == PiFile::kMissing ? ENOENT : EINVAL;
        return -1;
    }
    const std::size_t n = std::min(size, f.text.size());
    std::memcpy(buffer, f.text.data(), n);
    return static_cast<ssize_t>(n);
}

STANDIN_EXPORT ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
    if (absolute(path) && vhat::kernel::maybe_pi_path(path)) {
        return readlink(path, buffer, size);
    }
    return next_symbol(g_readlinkat, "readlinkat")(dirfd, path, buffer, size);
}

STANDIN_EXPORT char* realpath(const char* path, char* resolved) {
    const PiFile f = pi_file(path, false);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return next_symbol(g_realpath, "realpath")(path, resolved);
    }
    std::string real = path;
    PiFile at = f;
    for (int hops = 0; at.kind == PiFile::kLink && hops < 8; ++hops) {
        real = vhat::kernel::resolve_link(real, at.text);
        at = vhat::kernel::maybe_pi_path(real.c_str()) ? devices().pi_file(real.c_str()) : PiFile{};
    }
    if (at.kind == PiFile::kMissing || at.kind == PiFile::kLink) {
        errno = ENOENT;
        return nullptr;
    }
    if (at.kind == PiFile::kNotPi) {
        return next_symbol(g_realpath, "realpath")(real.c_str(), resolved);
    }
    char* out = resolved != nullptr ? resolved : static_cast<char*>(std::malloc(PATH_MAX));
    if (out == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::snprintf(out, PATH_MAX, "%s", real.c_str());
    return out;
}

// Extended attributes: the Pi's paths have none (ls -l asks for their ACLs).
STANDIN_EXPORT ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    const PiFile f = pi_file(path, true);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return next_symbol(g_getxattr, "getxattr")(path, name, value, size);
    }
    errno = f.kind == PiFile::kMissing ? ENOENT : ENODATA;
    return -1;
}

STANDIN_EXPORT ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    const PiFile f = pi_file(path, false);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return next_symbol(g_lgetxattr, "lgetxattr")(path, name, value, size);
    }
    errno = f.kind == PiFile::kMissing ? ENOENT : ENODATA;
    return -1;
}

STANDIN_EXPORT ssize_t listxattr(const char* path, char* list, size_t size) {
    const PiFile f = pi_file(path, true);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return next_symbol(g_listxattr, "listxattr")(path, list, size);
    }
    if (f.kind == PiFile::kMissing) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

STANDIN_EXPORT ssize_t llistxattr(const char* path, char* list, size_t size) {
    const PiFile f = pi_file(path, false);
    if (f.kind == PiFile::kNotPi || (f.kind == PiFile::kDirectory && f.pc_too)) {
        return next_symbol(g_llistxattr, "llistxattr")(path, list, size);
    }
    if (f.kind == PiFile::kMissing) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

// ---- directories: /dev as the board has it, and the Pi's sysfs and procfs directories

STANDIN_EXPORT DIR* opendir(const char* path) {
    const PiFile f = pi_file(path, true);
    if (f.kind == PiFile::kNotPi) {
        return next_symbol(g_opendir, "opendir")(path);
    }
    if (f.kind != PiFile::kDirectory) {
        errno = f.kind == PiFile::kMissing ? ENOENT : ENOTDIR;
        return nullptr;
    }
    auto* d = new PiDir;
    d->entries = f.entries;
    d->path = path;
    if (f.pc_too) {
        d->pc = next_symbol(g_opendir, "opendir")(path);
        d->dev = std::strcmp(path, "/dev") == 0 || std::strncmp(path, "/dev/", 5) == 0;
    }
    const std::lock_guard<std::mutex> lock(g_dirs_mutex);
    g_dirs.push_back(d);
    return reinterpret_cast<DIR*>(d);
}

STANDIN_EXPORT struct dirent* readdir(DIR* dir) {
    PiDir* d = pi_dir(dir);
    if (d == nullptr) {
        return next_symbol(g_readdir, "readdir")(dir);
    }
    const char* name = nullptr;
    uint8_t type = DT_UNKNOWN;
    if (!next_entry(*d, name, type)) {
        return nullptr;
    }
    return fill(d->entry, d->path.c_str(), name, type, d->position);
}

STANDIN_EXPORT struct dirent64* readdir64(DIR* dir) {
    PiDir* d = pi_dir(dir);
    if (d == nullptr) {
        return next_symbol(g_readdir64, "readdir64")(dir);
    }
    const char* name = nullptr;
    uint8_t type = DT_UNKNOWN;
    if (!next_entry(*d, name, type)) {
        return nullptr;
    }
    return fill(d->entry64, d->path.c_str(), name, type, d->position);
}

STANDIN_EXPORT int closedir(DIR* dir) {
    PiDir* d = pi_dir(dir);
    if (d == nullptr) {
        return next_symbol(g_closedir, "closedir")(dir);
    }
    {
        const std::lock_guard<std::mutex> lock(g_dirs_mutex);
        g_dirs.erase(std::find(g_dirs.begin(), g_dirs.end(), d));
    }
    if (d->pc != nullptr) {
        next_symbol(g_closedir, "closedir")(d->pc);
    }
    delete d;
    return 0;
}

STANDIN_EXPORT void rewinddir(DIR* dir) {
    PiDir* d = pi_dir(dir);
    if (d == nullptr) {
        next_symbol(g_rewinddir, "rewinddir")(dir);
        return;
    }
    if (d->pc != nullptr) {
        next_symbol(g_closedir, "closedir")(d->pc);
        d->pc = nullptr;
    }
    if (!pi_file(d->path.c_str(), true).pc_too) {
        d->pc = nullptr;
    } else {
        d->pc = next_symbol(g_opendir, "opendir")(d->path.c_str());
    }
    d->next = 0;
    d->position = 0;
}

STANDIN_EXPORT long telldir(DIR* dir) {
    PiDir* d = pi_dir(dir);
    return d == nullptr ? next_symbol(g_telldir, "telldir")(dir) : d->position;
}

STANDIN_EXPORT void seekdir(DIR* dir, long position) {
    PiDir* d = pi_dir(dir);
    if (d == nullptr) {
        next_symbol(g_seekdir, "seekdir")(dir, position);
        return;
    }
    rewinddir(dir);
    const char* name = nullptr;
    uint8_t type = 0;
    while (d->position < position && next_entry(*d, name, type)) {
    }
}

// The PC's directory's descriptor where the Pi's lists it; else none to be had.
STANDIN_EXPORT int dirfd(DIR* dir) {
    PiDir* d = pi_dir(dir);
    if (d == nullptr) {
        return next_symbol(g_dirfd, "dirfd")(dir);
    }
    if (d->pc != nullptr) {
        return next_symbol(g_dirfd, "dirfd")(d->pc);
    }
    errno = ENOTSUP;
    return -1;
}

}  // extern "C"

namespace {

// scandir over the directory functions above: the entries the filter keeps, sorted by `compare`.
template <typename Dirent, typename Read>
int scan(const char* dir, Dirent*** list, int (*filter)(const Dirent*),
         int (*compare)(const Dirent**, const Dirent**), Read read) {
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return -1;
    }
    std::vector<Dirent*> kept;
    for (Dirent* e; (e = read(d)) != nullptr;) {
        if (filter != nullptr && !filter(e)) {
            continue;
        }
        auto* copy = static_cast<Dirent*>(std::malloc(sizeof(Dirent)));
        if (copy == nullptr) {
            for (Dirent* k : kept) {
                std::free(k);
            }
            closedir(d);
            errno = ENOMEM;
            return -1;
        }
        std::memcpy(copy, e, sizeof(Dirent));
        kept.push_back(copy);
    }
    closedir(d);
    if (compare != nullptr) {
        std::sort(kept.begin(), kept.end(), [compare](const Dirent* a, const Dirent* b) {
            return compare(const_cast<const Dirent**>(&a), const_cast<const Dirent**>(&b)) < 0;
        });
    }
    auto* out = static_cast<Dirent**>(std::malloc(sizeof(Dirent*) * (kept.size() + 1)));
    if (out == nullptr) {
        for (Dirent* k : kept) {
            std::free(k);
        }
        errno = ENOMEM;
        return -1;
    }
    std::copy(kept.begin(), kept.end(), out);
    *list = out;
    return static_cast<int>(kept.size());
}

}  // namespace

extern "C" {

STANDIN_EXPORT int scandir(const char* dir, struct dirent*** list,
                           int (*filter)(const struct dirent*),
                           int (*compare)(const struct dirent**, const struct dirent**)) {
    if (pi_file(dir, true).kind == PiFile::kNotPi) {
        return next_symbol(g_scandir, "scandir")(dir, list, filter, compare);
    }
    return scan(dir, list, filter, compare, readdir);
}

STANDIN_EXPORT int scandir64(const char* dir, struct dirent64*** list,
                             int (*filter)(const struct dirent64*),
                             int (*compare)(const struct dirent64**, const struct dirent64**)) {
    if (pi_file(dir, true).kind == PiFile::kNotPi) {
        return next_symbol(g_scandir64, "scandir64")(dir, list, filter, compare);
    }
    return scan(dir, list, filter, compare, readdir64);
}

}  // extern "C"

namespace {

void* glob_opendir(const char* path) {
    return opendir(path);
}
struct dirent* glob_readdir(void* dir) {
    return readdir(static_cast<DIR*>(dir));
}
struct dirent64* glob_readdir64(void* dir) {
    return readdir64(static_cast<DIR*>(dir));
}
void glob_closedir(void* dir) {
    closedir(static_cast<DIR*>(dir));
}

}  // namespace

extern "C" {

// glob through the directory functions above (glibc's own reads directories past them), for a
// pattern in the Pi's paths.
STANDIN_EXPORT int glob(const char* pattern, int flags, int (*errfunc)(const char*, int),
                        glob_t* out) {
    const GlobFn real = next_symbol(g_glob, "glob");
    if (pattern == nullptr || (flags & GLOB_ALTDIRFUNC) != 0 ||
        !vhat::kernel::maybe_pi_path(pattern)) {
        return real(pattern, flags, errfunc, out);
    }
    out->gl_opendir = glob_opendir;
    out->gl_readdir = glob_readdir;
    out->gl_closedir = glob_closedir;
    out->gl_stat = stat;
    out->gl_lstat = lstat;
    return real(pattern, flags | GLOB_ALTDIRFUNC, errfunc, out);
}

STANDIN_EXPORT int glob64(const char* pattern, int flags, int (*errfunc)(const char*, int),
                          glob64_t* out) {
    const Glob64Fn real = next_symbol(g_glob64, "glob64");
    if (pattern == nullptr || (flags & GLOB_ALTDIRFUNC) != 0 ||
        !vhat::kernel::maybe_pi_path(pattern)) {
        return real(pattern, flags, errfunc, out);
    }
    out->gl_opendir = glob_opendir;
    out->gl_readdir = glob_readdir64;
    out->gl_closedir = glob_closedir;
    out->gl_stat = stat64;
    out->gl_lstat = lstat64;
    return real(pattern, flags | GLOB_ALTDIRFUNC, errfunc, out);
}

}  // extern "C"
