// What hat-run preloads into the program it starts and every child of it: the C library's calls
// the kernel-device stand-in takes over (interpose.cpp), answered at once by the C library for
// whatever is not the board's, and handed to the stand-in, loaded the first time a process needs
// it. Most of a run's processes (a shell, cat, /bin/true) never touch the board; they pay for this
// small library, written in C without the C++ runtime, and not for the stand-in, its C++ runtime
// and its machine.
//
// The stand-in (libhat_kernel_standin.so beside this library) is loaded (RTLD_LOCAL, its symbols
// hidden from the program) when the process
// - names one of the Pi's paths: a path the stand-in answers, by the same test of its text as
//   pi_files.cpp's maybe_pi_path (the devices, /dev itself, the GPIO and spidev sysfs, the device
//   tree, /proc/cpuinfo and their parents), or any longer /sys or /proc path it cannot read whole;
// - started holding a Unix socket (a device opened without O_CLOEXEC and inherited through an
//   exec is one): among its first 64 descriptors (one poll() before main tells which are open),
//   the stand-in is then loaded before main, as it always was; at a higher number, at the first
//   call on that descriptor (the only one any call on it costs: one fstat).
// From then on every call goes to the stand-in, which takes the C library's own functions from
// this library (hat_lazy_next), so that its "next" function is the one this library would call.
// Until then a descriptor or a directory stream cannot be the stand-in's: those calls go to the C
// library directly, and hat_lock_holder (whose lock holds a device) answers 0.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "virtual_hat/kernel/lazy_paths.h"

#define LAZY_EXPORT __attribute__((visibility("default")))

// ---------------------------------------------------------------- the paths the stand-in answers

// Bytes of a path looked at: more than the longest of the Pi's prefixes.
enum { kLookedAt = 64 };

// Up to kLookedAt - 1 bytes of the text at `path` into `out` (NUL-terminated), read as the kernel
// reads the program's memory, so that a bad pointer is the C library's EFAULT and not a crash
// here; whether the copy holds the whole text (`whole`). False when nothing can be read.
static int copy_path(const char* path, char* out, int* whole) {
    if (path == NULL) {
        return 0;
    }
    const uintptr_t page = 4096;
    size_t want = kLookedAt - 1;
    size_t done = 0;
    while (done < want) {
        // One page at a time: the page after a short path's end may not be mapped.
        const uintptr_t at = (uintptr_t)path + done;
        size_t n = page - (at & (page - 1));
        if (n > want - done) {
            n = want - done;
        }
        struct iovec local = {out + done, n};
        struct iovec remote = {(void*)at, n};
        const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got <= 0) {
            if (got < 0 && (errno == ENOSYS || errno == EPERM) && done == 0) {
                // No way to read it safely: taken as the stand-in's to look at (it has one).
                out[0] = '\0';
                *whole = 0;
                return -1;
            }
            break;
        }
        if (memchr(out + done, '\0', (size_t)got) != NULL) {
            *whole = 1;
            return 1;
        }
        done += (size_t)got;
    }
    out[done] = '\0';
    *whole = 0;
    return done > 0;
}

static int pi_path(const char* path) {
    char text[kLookedAt];
    int whole = 0;
    const int copied = copy_path(path, text, &whole);
    if (copied < 0) {
        return 1;
    }
    return copied > 0 && hat_maybe_pi_path_text(text, whole);
}

// ---------------------------------------------------------------- the stand-in, loaded once

// The entry points, each the stand-in's once it is loaded, else the C library's.
#define HAT_LAZY_CALLS(X)                                                \
    X(open, int, (const char*, int, ...))                                \
    X(open64, int, (const char*, int, ...))                              \
    X(__open_2, int, (const char*, int))                                 \
    X(__open64_2, int, (const char*, int))                               \
    X(openat, int, (int, const char*, int, ...))                         \
    X(openat64, int, (int, const char*, int, ...))                       \
    X(__openat_2, int, (int, const char*, int))                          \
    X(__openat64_2, int, (int, const char*, int))                        \
    X(ioctl, int, (int, unsigned long, ...))                             \
    X(read, ssize_t, (int, void*, size_t))                               \
    X(__read_chk, ssize_t, (int, void*, size_t, size_t))                 \
    X(write, ssize_t, (int, const void*, size_t))                        \
    X(lseek, off_t, (int, off_t, int))                                   \
    X(lseek64, off64_t, (int, off64_t, int))                             \
    X(pread, ssize_t, (int, void*, size_t, off_t))                       \
    X(pread64, ssize_t, (int, void*, size_t, off64_t))                   \
    X(__pread_chk, ssize_t, (int, void*, size_t, off_t, size_t))         \
    X(__pread64_chk, ssize_t, (int, void*, size_t, off64_t, size_t))     \
    X(pwrite, ssize_t, (int, const void*, size_t, off_t))                \
    X(pwrite64, ssize_t, (int, const void*, size_t, off64_t))            \
    X(close, int, (int))                                                 \
    X(flock, int, (int, int))                                            \
    X(stat, int, (const char*, struct stat*))                            \
    X(lstat, int, (const char*, struct stat*))                           \
    X(stat64, int, (const char*, struct stat64*))                        \
    X(lstat64, int, (const char*, struct stat64*))                       \
    X(fstat, int, (int, struct stat*))                                   \
    X(fstat64, int, (int, struct stat64*))                               \
    X(fstatat, int, (int, const char*, struct stat*, int))               \
    X(fstatat64, int, (int, const char*, struct stat64*, int))           \
    X(statx, int, (int, const char*, int, unsigned int, struct statx*))  \
    X(access, int, (const char*, int))                                   \
    X(faccessat, int, (int, const char*, int, int))                      \
    X(euidaccess, int, (const char*, int))                               \
    X(eaccess, int, (const char*, int))                                  \
    X(readlink, ssize_t, (const char*, char*, size_t))                   \
    X(readlinkat, ssize_t, (int, const char*, char*, size_t))            \
    X(realpath, char*, (const char*, char*))                             \
    X(getxattr, ssize_t, (const char*, const char*, void*, size_t))      \
    X(lgetxattr, ssize_t, (const char*, const char*, void*, size_t))     \
    X(listxattr, ssize_t, (const char*, char*, size_t))                  \
    X(llistxattr, ssize_t, (const char*, char*, size_t))                 \
    X(opendir, DIR*, (const char*))                                      \
    X(readdir, struct dirent*, (DIR*))                                   \
    X(readdir64, struct dirent64*, (DIR*))                               \
    X(closedir, int, (DIR*))                                             \
    X(rewinddir, void, (DIR*))                                           \
    X(telldir, long, (DIR*))                                             \
    X(seekdir, void, (DIR*, long))                                       \
    X(dirfd, int, (DIR*))                                                \
    X(scandir, int,                                                      \
      (const char*, struct dirent***, int (*)(const struct dirent*),     \
       int (*)(const struct dirent**, const struct dirent**)))           \
    X(scandir64, int,                                                    \
      (const char*, struct dirent64***, int (*)(const struct dirent64*), \
       int (*)(const struct dirent64**, const struct dirent64**)))       \
    X(glob, int, (const char*, int, int (*)(const char*, int), glob_t*)) \
    X(glob64, int, (const char*, int, int (*)(const char*, int), glob64_t*))

#define HAT_LAZY_TYPE(name, result, args) typedef result(*name##_fn) args;
HAT_LAZY_CALLS(HAT_LAZY_TYPE)

// The stand-in's, all set before g_loaded is.
struct Standin {
#define HAT_LAZY_STANDIN_FIELD(name, result, args) name##_fn name;
    HAT_LAZY_CALLS(HAT_LAZY_STANDIN_FIELD)
    pid_t (*lock_holder)(int);
};
static struct Standin g_standin;
static atomic_int g_loaded;
static pthread_once_t g_load_once = PTHREAD_ONCE_INIT;
static _Thread_local int t_loading;  // this thread is loading the stand-in

static void* next_symbol(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

// The C library's functions (the next after this library), each looked up at its first use.
#define HAT_LAZY_NEXT_OF(name, result, args)                               \
    static name##_fn next_##name(void) {                                   \
        static _Atomic(name##_fn) cached;                                  \
        name##_fn f = atomic_load_explicit(&cached, memory_order_relaxed); \
        if (f == NULL) {                                                   \
            f = (name##_fn)next_symbol(#name);                             \
            atomic_store_explicit(&cached, f, memory_order_relaxed);       \
        }                                                                  \
        return f;                                                          \
    }
HAT_LAZY_CALLS(HAT_LAZY_NEXT_OF)

// The C library's function `name`, for the stand-in (its "next" function, as dlsym(RTLD_NEXT)
// gives it where the stand-in is preloaded itself).
LAZY_EXPORT void* hat_lazy_next(const char* name) {
    return next_symbol(name);
}

static void load_standin(void) {
    Dl_info self;
    char path[4096] = "";
    const char* why = "cannot find this library's own path";
    if (dladdr((void*)&load_standin, &self) != 0 && self.dli_fname != NULL) {
        const char* slash = strrchr(self.dli_fname, '/');
        const int dir = slash != NULL ? (int)(slash - self.dli_fname) : 1;
        snprintf(path, sizeof path, "%.*s/libhat_kernel_standin.so", dir,
                 slash != NULL ? self.dli_fname : ".");
        t_loading = 1;
        void* standin = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
        t_loading = 0;
        if (standin != NULL) {
#define HAT_LAZY_RESOLVE(name, result, args) g_standin.name = (name##_fn)dlsym(standin, #name);
            HAT_LAZY_CALLS(HAT_LAZY_RESOLVE)
            g_standin.lock_holder = (pid_t(*)(int))dlsym(standin, "hat_lock_holder");
            int all = g_standin.lock_holder != NULL;
#define HAT_LAZY_CHECK(name, result, args) all = all && g_standin.name != NULL;
            HAT_LAZY_CALLS(HAT_LAZY_CHECK)
            if (all) {
                atomic_store_explicit(&g_loaded, 1, memory_order_release);
                return;
            }
            why = "it lacks one of the calls it takes over";
        } else {
            why = dlerror();
        }
    }
    // Without the stand-in the program would see the PC's devices in place of the board's.
    char line[4352];
    const int n = snprintf(line, sizeof line,
                           "hat-run: cannot load the kernel-device stand-in %s: %s\n", path, why);
    if (n > 0) {
        syscall(SYS_write, 2, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
    _exit(127);
}

// Whether the stand-in is loaded; loads it when `needed` (and this thread is not loading it).
static int standin(int needed) {
    if (atomic_load_explicit(&g_loaded, memory_order_acquire)) {
        return 1;
    }
    if (!needed || t_loading) {
        return 0;
    }
    pthread_once(&g_load_once, load_standin);
    return atomic_load_explicit(&g_loaded, memory_order_acquire);
}

// Whether `fd` is a Unix socket (a device of the board is one), or may be.
static int unix_socket(int fd) {
    struct stat st;
    if (next_fstat()(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return 0;
    }
    int domain = 0;
    socklen_t length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain == AF_UNIX;
}

// The descriptors looked at before main (one poll() tells which of them are open); a device
// inherited at a higher number is found at the first call on it.
enum { kLowFds = 64, kCheckedFds = 1 << 16 };

// A process that starts holding a Unix socket among its first descriptors may hold a device: the
// stand-in is loaded now, as it always was, to find out.
static void holds_a_socket_at_start(void) {
    struct pollfd fds[kLowFds];
    for (int fd = 0; fd < kLowFds; ++fd) {
        fds[fd].fd = fd;
        fds[fd].events = 0;
        fds[fd].revents = 0;
    }
    if (poll(fds, kLowFds, 0) < 0) {
        standin(1);  // cannot look: as before
        return;
    }
    for (int fd = 0; fd < kLowFds; ++fd) {
        if ((fds[fd].revents & POLLNVAL) == 0 && unix_socket(fd)) {
            standin(1);
            return;
        }
    }
}

// The descriptors above kLowFds seen to be no Unix socket, or made after the start: none of
// them was a device the process started with. (One that is a Unix socket loads the stand-in.)
static _Atomic uint64_t g_checked[(kCheckedFds - kLowFds) / 64];

// Whether a call on `fd` goes to the stand-in: loaded, or now loaded for a device the process
// may have started with at a number above those looked at before main.
static int standin_for(int fd) {
    if (standin(0)) {
        return 1;
    }
    if (fd < kLowFds || t_loading) {
        return 0;
    }
    const uint64_t bit = (uint64_t)1 << ((fd - kLowFds) % 64);
    _Atomic uint64_t* word = fd < kCheckedFds ? &g_checked[(fd - kLowFds) / 64] : NULL;
    if (word != NULL && (atomic_load_explicit(word, memory_order_relaxed) & bit) != 0) {
        return 0;
    }
    if (unix_socket(fd)) {
        return standin(1);
    }
    if (word != NULL) {
        atomic_fetch_or_explicit(word, bit, memory_order_relaxed);
    }
    return 0;
}

__attribute__((constructor)) static void start(void) {
    holds_a_socket_at_start();
}

// ---------------------------------------------------------------- the calls

// That the stand-in is there (lifecycle::kStandinMarker): a program linked with the virtual HAT
// makes its calls on the devices, which the stand-in takes to hat-run's board.
LAZY_EXPORT extern const int vhat_kernel_standin_loaded;
const int vhat_kernel_standin_loaded = 1;

static int needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static mode_t mode_of(int flags, va_list args) {
    return needs_mode(flags) ? va_arg(args, mode_t) : 0;
}

// A path's call: the stand-in's once it is loaded (the path is then not looked at here), or now
// loaded for one of the Pi's paths.
#define PATH_CALL(name, path, ...)                                      \
    (standin(0) || standin(pi_path(path)) ? g_standin.name(__VA_ARGS__) \
                                          : next_##name()(__VA_ARGS__))
#define DESCRIPTOR_CALL(name, fd, ...) \
    (standin_for(fd) ? g_standin.name(fd, __VA_ARGS__) : next_##name()(fd, __VA_ARGS__))
#define DESCRIPTOR_CALL_1(name, fd) (standin_for(fd) ? g_standin.name(fd) : next_##name()(fd))
#define DIRECTORY_CALL(name, ...) \
    (standin(0) ? g_standin.name(__VA_ARGS__) : next_##name()(__VA_ARGS__))

LAZY_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return PATH_CALL(open, path, path, flags, mode);
}

LAZY_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return PATH_CALL(open64, path, path, flags, mode);
}

LAZY_EXPORT int __open_2(const char* path, int flags) {
    return PATH_CALL(__open_2, path, path, flags);
}

LAZY_EXPORT int __open64_2(const char* path, int flags) {
    return PATH_CALL(__open64_2, path, path, flags);
}

LAZY_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return PATH_CALL(openat, path, dirfd, path, flags, mode);
}

LAZY_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return PATH_CALL(openat64, path, dirfd, path, flags, mode);
}

LAZY_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return PATH_CALL(__openat_2, path, dirfd, path, flags);
}

LAZY_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return PATH_CALL(__openat64_2, path, dirfd, path, flags);
}

LAZY_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return DESCRIPTOR_CALL(ioctl, fd, request, arg);
}

LAZY_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    return DESCRIPTOR_CALL(read, fd, buffer, count);
}

LAZY_EXPORT ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
    return DESCRIPTOR_CALL(__read_chk, fd, buffer, count, size);
}

LAZY_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
    return DESCRIPTOR_CALL(write, fd, buffer, count);
}

LAZY_EXPORT off_t lseek(int fd, off_t offset, int whence) {
    return DESCRIPTOR_CALL(lseek, fd, offset, whence);
}

LAZY_EXPORT off64_t lseek64(int fd, off64_t offset, int whence) {
    return DESCRIPTOR_CALL(lseek64, fd, offset, whence);
}

LAZY_EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return DESCRIPTOR_CALL(pread, fd, buffer, count, offset);
}

LAZY_EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    return DESCRIPTOR_CALL(pread64, fd, buffer, count, offset);
}

LAZY_EXPORT ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t size) {
    return DESCRIPTOR_CALL(__pread_chk, fd, buffer, count, offset, size);
}

LAZY_EXPORT ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t size) {
    return DESCRIPTOR_CALL(__pread64_chk, fd, buffer, count, offset, size);
}

LAZY_EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return DESCRIPTOR_CALL(pwrite, fd, buffer, count, offset);
}

LAZY_EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    return DESCRIPTOR_CALL(pwrite64, fd, buffer, count, offset);
}

LAZY_EXPORT int close(int fd) {
    return DESCRIPTOR_CALL_1(close, fd);
}

LAZY_EXPORT int flock(int fd, int operation) {
    return DESCRIPTOR_CALL(flock, fd, operation);
}

// The process that holds the lock on a device descriptor's device (board/board_report.cpp).
LAZY_EXPORT pid_t hat_lock_holder(int fd) {
    return standin_for(fd) ? g_standin.lock_holder(fd) : 0;
}

LAZY_EXPORT int stat(const char* path, struct stat* buf) {
    return PATH_CALL(stat, path, path, buf);
}

LAZY_EXPORT int lstat(const char* path, struct stat* buf) {
    return PATH_CALL(lstat, path, path, buf);
}

LAZY_EXPORT int stat64(const char* path, struct stat64* buf) {
    return PATH_CALL(stat64, path, path, buf);
}

LAZY_EXPORT int lstat64(const char* path, struct stat64* buf) {
    return PATH_CALL(lstat64, path, path, buf);
}

LAZY_EXPORT int fstat(int fd, struct stat* buf) {
    return DESCRIPTOR_CALL(fstat, fd, buf);
}

LAZY_EXPORT int fstat64(int fd, struct stat64* buf) {
    return DESCRIPTOR_CALL(fstat64, fd, buf);
}

// A path, or with AT_EMPTY_PATH and "" the descriptor.
static int path_or_descriptor(int dirfd, const char* path, int flags) {
    if (standin(0)) {
        return 1;
    }
    char text[kLookedAt];
    int whole = 0;
    const int copied = copy_path(path, text, &whole);
    if ((flags & AT_EMPTY_PATH) != 0 && copied > 0 && whole && text[0] == '\0') {
        return standin_for(dirfd);
    }
    return standin(copied < 0 || (copied > 0 && hat_maybe_pi_path_text(text, whole)));
}

LAZY_EXPORT int fstatat(int dirfd, const char* path, struct stat* buf, int flags) {
    return path_or_descriptor(dirfd, path, flags) ? g_standin.fstatat(dirfd, path, buf, flags)
                                                  : next_fstatat()(dirfd, path, buf, flags);
}

LAZY_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) {
    return path_or_descriptor(dirfd, path, flags) ? g_standin.fstatat64(dirfd, path, buf, flags)
                                                  : next_fstatat64()(dirfd, path, buf, flags);
}

LAZY_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask,
                      struct statx* buf) {
    return path_or_descriptor(dirfd, path, flags) ? g_standin.statx(dirfd, path, flags, mask, buf)
                                                  : next_statx()(dirfd, path, flags, mask, buf);
}

LAZY_EXPORT int access(const char* path, int mode) {
    return PATH_CALL(access, path, path, mode);
}

LAZY_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
    return PATH_CALL(faccessat, path, dirfd, path, mode, flags);
}

LAZY_EXPORT int euidaccess(const char* path, int mode) {
    return PATH_CALL(euidaccess, path, path, mode);
}

LAZY_EXPORT int eaccess(const char* path, int mode) {
    return PATH_CALL(eaccess, path, path, mode);
}

LAZY_EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
    return PATH_CALL(readlink, path, path, buffer, size);
}

LAZY_EXPORT ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
    return PATH_CALL(readlinkat, path, dirfd, path, buffer, size);
}

LAZY_EXPORT char* realpath(const char* path, char* resolved) {
    return PATH_CALL(realpath, path, path, resolved);
}

LAZY_EXPORT ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    return PATH_CALL(getxattr, path, path, name, value, size);
}

LAZY_EXPORT ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    return PATH_CALL(lgetxattr, path, path, name, value, size);
}

LAZY_EXPORT ssize_t listxattr(const char* path, char* list, size_t size) {
    return PATH_CALL(listxattr, path, path, list, size);
}

LAZY_EXPORT ssize_t llistxattr(const char* path, char* list, size_t size) {
    return PATH_CALL(llistxattr, path, path, list, size);
}

LAZY_EXPORT DIR* opendir(const char* path) {
    return PATH_CALL(opendir, path, path);
}

LAZY_EXPORT struct dirent* readdir(DIR* dir) {
    return DIRECTORY_CALL(readdir, dir);
}

LAZY_EXPORT struct dirent64* readdir64(DIR* dir) {
    return DIRECTORY_CALL(readdir64, dir);
}

LAZY_EXPORT int closedir(DIR* dir) {
    return DIRECTORY_CALL(closedir, dir);
}

LAZY_EXPORT void rewinddir(DIR* dir) {
    DIRECTORY_CALL(rewinddir, dir);
}

LAZY_EXPORT long telldir(DIR* dir) {
    return DIRECTORY_CALL(telldir, dir);
}

LAZY_EXPORT void seekdir(DIR* dir, long position) {
    DIRECTORY_CALL(seekdir, dir, position);
}

LAZY_EXPORT int dirfd(DIR* dir) {
    return DIRECTORY_CALL(dirfd, dir);
}

LAZY_EXPORT int scandir(const char* dir, struct dirent*** list, int (*filter)(const struct dirent*),
                        int (*compare)(const struct dirent**, const struct dirent**)) {
    return PATH_CALL(scandir, dir, dir, list, filter, compare);
}

LAZY_EXPORT int scandir64(const char* dir, struct dirent64*** list,
                          int (*filter)(const struct dirent64*),
                          int (*compare)(const struct dirent64**, const struct dirent64**)) {
    return PATH_CALL(scandir64, dir, dir, list, filter, compare);
}

LAZY_EXPORT int glob(const char* pattern, int flags, int (*errfunc)(const char*, int),
                     glob_t* out) {
    return PATH_CALL(glob, pattern, pattern, flags, errfunc, out);
}

LAZY_EXPORT int glob64(const char* pattern, int flags, int (*errfunc)(const char*, int),
                       glob64_t* out) {
    return PATH_CALL(glob64, pattern, pattern, flags, errfunc, out);
}
