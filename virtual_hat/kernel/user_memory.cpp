// Checked copies of the program's memory.
#include "virtual_hat/kernel/user_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vhat::kernel {

namespace {

// process_vm_readv may be refused (a seccomp filter, a kernel without it): then a pipe.
std::atomic<bool> g_no_vm{false};

bool vm_copy(bool in, void* to, const void* from, std::size_t count) {
    const pid_t self = getpid();
    std::size_t done = 0;
    while (done < count) {
        iovec local{static_cast<uint8_t*>(in ? to : const_cast<void*>(from)) + done, count - done};
        iovec remote{static_cast<uint8_t*>(in ? const_cast<void*>(from) : to) + done, count - done};
        const ssize_t n = in ? process_vm_readv(self, &local, 1, &remote, 1, 0)
                             : process_vm_writev(self, &local, 1, &remote, 1, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSYS || errno == EPERM) {
                g_no_vm.store(true);
                errno = ENOSYS;
            }
            return false;
        }
        if (n == 0) {
            errno = EFAULT;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Through a pipe of this thread's, a page at a time: the write reads `from`, the read writes `to`,
// each EFAULT where the memory is bad. The raw system calls: the stand-in's own read and write
// would take these descriptors for the program's.
bool pipe_copy(void* to, const void* from, std::size_t count) {
    thread_local int ends[2] = {-1, -1};
    if (ends[0] < 0 && syscall(SYS_pipe2, ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    constexpr std::size_t kChunk = 4096;
    for (std::size_t at = 0; at < count; at += kChunk) {
        const std::size_t n = count - at < kChunk ? count - at : kChunk;
        const long wrote = syscall(SYS_write, ends[1], static_cast<const uint8_t*>(from) + at, n);
        if (wrote != static_cast<long>(n)) {
            if (wrote > 0) {  // the pipe emptied again for the next call
                char drain[kChunk];
                syscall(SYS_read, ends[0], drain, static_cast<std::size_t>(wrote));
            }
            return false;
        }
        const long got = syscall(SYS_read, ends[0], static_cast<uint8_t*>(to) + at, n);
        if (got != static_cast<long>(n)) {
            char drain[kChunk];
            while (syscall(SYS_read, ends[0], drain, sizeof drain) > 0) {
            }
            return false;
        }
    }
    return true;
}

// The top of this thread's stack (its highest address), or 0 where it cannot be told.
uintptr_t stack_top() {
    thread_local uintptr_t top = [] {
        pthread_attr_t attr;
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) {
            return uintptr_t{0};
        }
        const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
        pthread_attr_destroy(&attr);
        return known ? reinterpret_cast<uintptr_t>(base) + size : uintptr_t{0};
    }();
    return top;
}

// Whether [p, p + count) lies in the frames of this thread's callers: between this frame and
// the top of the stack, always mapped and writable. A structure a library keeps on its stack for
// a call (lgpio's values of a line read) is copied with no system call.
bool in_callers_frames(const void* p, std::size_t count) {
    const char here = 0;
    const auto low = reinterpret_cast<uintptr_t>(&here);
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t top = stack_top();
    return top != 0 && at > low && at < top && count <= top - at;
}

bool copy(bool in, void* to, const void* from, std::size_t count) {
    if (count == 0) {
        return true;
    }
    if (in_callers_frames(in ? from : to, count)) {
        std::memcpy(to, from, count);
        return true;
    }
    if (!g_no_vm.load(std::memory_order_relaxed)) {
        if (vm_copy(in, to, from, count)) {
            return true;
        }
        if (errno != ENOSYS) {
            return false;
        }
    }
    return pipe_copy(to, from, count);
}

}  // namespace

bool readable_text(const char* text) {
    char byte = 0;
    if (text == nullptr || !copy_from_user(&byte, text, 1)) {
        return false;
    }
    constexpr uintptr_t kPage = 4096;
    const uintptr_t to_end = kPage - (reinterpret_cast<uintptr_t>(text) & (kPage - 1));
    return std::memchr(text, 0, to_end) != nullptr || copy_from_user(&byte, text + to_end, 1);
}

bool copy_from_user(void* to, const void* from, std::size_t count) {
    return copy(true, to, from, count);
}

bool copy_to_user(void* to, const void* from, std::size_t count) {
    return copy(false, to, from, count);
}

}  // namespace vhat::kernel
