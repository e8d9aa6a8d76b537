// The devices' calls answered by the stand-in in this process.
#include "virtual_hat/kernel/devices.h"

#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "virtual_hat/kernel/gpio_uapi.h"
#include "virtual_hat/kernel/spidev.h"
#include "virtual_hat/kernel/standin.h"
#include "virtual_hat/kernel/sysfs_gpio.h"
#include "virtual_hat/kernel/user_memory.h"

namespace vhat::kernel {

namespace {

thread_local uint64_t t_call_ns = 0;  // this thread's call, made at (0: now)

}  // namespace

long descriptor_field(unsigned long request) {
    switch (request) {
        case GPIO_V2_GET_LINE_IOCTL:
            return static_cast<long>(offsetof(gpio_v2_line_request, fd));
        case GPIO_GET_LINEHANDLE_IOCTL:
            return static_cast<long>(offsetof(gpiohandle_request, fd));
        case GPIO_GET_LINEEVENT_IOCTL:
            return static_cast<long>(offsetof(gpioevent_request, fd));
        default:
            return -1;
    }
}

void LocalDevices::set_call_time(uint64_t monotonic_ns) {
    t_call_ns = monotonic_ns;
}

std::string sysfs_dev_text(int number) {
    return std::to_string(kGpioMajor) + ":" + std::to_string(number) + "\n";
}

uint64_t LocalDevices::start() {
    if (t_call_ns != 0) {
        return s_.clock_at(t_call_ns);
    }
    return s_.now();
}

int LocalDevices::open(const char* path, int flags, bool& is_device) {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return s_.open_path(path, flags, is_device);
}

bool LocalDevices::is_node(int fd) {
    return s_.is_node(fd);
}

namespace {

// lseek on a sysfs attribute's descriptor (kSysfsSeek): 0, or -errno.
int seek_attribute(Standin& s, Node& n, unsigned long request, void* arg) {
    if (request != kSysfsSeek) {
        return -ENOTTY;
    }
    if (arg == nullptr) {
        return -EFAULT;
    }
    auto* seek = static_cast<int64_t*>(arg);
    std::string text;
    const int64_t end =
        sysfs_gpio_read(s, n.attribute, text) < 0 ? 0 : static_cast<int64_t>(text.size());
    const int64_t from = seek[1] == SEEK_SET   ? 0
                         : seek[1] == SEEK_CUR ? static_cast<int64_t>(n.offset)
                         : seek[1] == SEEK_END ? end
                                               : -1;
    if (from < 0 || from + seek[0] < 0) {
        return -EINVAL;
    }
    n.offset = static_cast<uint64_t>(from + seek[0]);
    seek[0] = from + seek[0];
    return 0;
}

}  // namespace

int LocalDevices::ioctl(int fd, unsigned long request, void* arg) {
    // The structure is copied in as the kernel copies it, before the call (memory that cannot be
    // read is as a null pointer: the device's EFAULT, in its order of checks), and out after it
    // where the call changed it (memory that cannot be written: EFAULT, and a line request the
    // call made is released, as the kernel releases it).
    const std::size_t size = _IOC_SIZE(request);
    alignas(std::max_align_t) uint8_t small[2][1024];
    std::vector<uint8_t> large;
    uint8_t* copy = small[0];
    uint8_t* before = small[1];
    if (size > sizeof small[0]) {
        large.resize(2 * size);
        copy = large.data();
        before = large.data() + size;
    }
    void* local = arg;
    if (size > 0) {
        local = copy_from_user(copy, arg, size) ? copy : nullptr;
        if (local != nullptr) {
            std::memcpy(before, copy, size);
        }
    }
    int result;
    {
        const uint64_t at = start();
        const std::lock_guard<TurnLock> lock(s_.mutex);
        s_.begin_call(at);
        Node* n = s_.node(fd);
        if (n == nullptr) {
            return -EBADF;
        }
        if (request == kSysfsSeek && n->kind != Node::kSysfs) {
            return -ESPIPE;  // the chips, line requests and SPI devices are streams
        }
        switch (n->kind) {
            case Node::kChip:
                result = chip_ioctl(s_, *n, request, local);
                break;
            case Node::kRequest:
                result = request_ioctl(s_, n->index, request, local);
                break;
            case Node::kSpi:
                result = spi_ioctl(s_, n->index, request, local);
                break;
            case Node::kSysfs:
                result = seek_attribute(s_, *n, request, local);
                break;
            default:
                return -EINVAL;
        }
    }
    if (result >= 0 && local != nullptr && size > 0 && (_IOC_DIR(request) & _IOC_READ) &&
        std::memcmp(copy, before, size) != 0 && !copy_to_user(arg, copy, size)) {
        if (const long field = descriptor_field(request); field >= 0) {
            int made = -1;
            std::memcpy(&made, copy + field, sizeof made);
            const std::lock_guard<TurnLock> lock(s_.mutex);
            s_.discard_node(made);
        }
        return -EFAULT;
    }
    return result;
}

ssize_t LocalDevices::read(int fd, void* buffer, std::size_t count, std::size_t& own_read) {
    own_read = 0;
    const uint64_t at = start();
    const std::lock_guard<TurnLock> lock(s_.mutex);
    s_.begin_call(at);
    const Node* n = s_.node(fd);
    if (n == nullptr) {
        return -EBADF;
    }
    if (n->kind == Node::kSpi) {
        return spi_read(s_, n->index, buffer, count);
    }
    if (n->kind == Node::kSysfs) {
        // the attribute as it is now, from the descriptor's offset on
        std::string text;
        if (const int result = sysfs_gpio_read(s_, n->attribute, text); result < 0) {
            return result;
        }
        Node* live = s_.node(fd);
        live->edge_pending = false;  // the program took the urgent byte before this read
        const std::size_t from = std::min<std::size_t>(live->offset, text.size());
        const std::size_t taken = std::min(count, text.size() - from);
        if (taken > 0 && !copy_to_user(buffer, text.data() + from, taken)) {
            return -EFAULT;
        }
        live->offset = from + taken;
        return static_cast<ssize_t>(taken);
    }
    // Events: whole ones, as many as fit, read by the caller from the descriptor (a blocking read
    // waits for the next, as the kernel's does; a non-blocking one gives EAGAIN).
    const std::size_t event = event_size(s_, *n);
    if (event == 0 || count < event) {
        return -EINVAL;
    }
    own_read = count / event * event;
    return 0;
}

ssize_t LocalDevices::write(int fd, const void* buffer, std::size_t count) {
    const uint64_t at = start();
    const std::lock_guard<TurnLock> lock(s_.mutex);
    s_.begin_call(at);
    const Node* n = s_.node(fd);
    if (n == nullptr) {
        return -EBADF;
    }
    if (n->kind == Node::kSysfs) {
        std::string text(count, '\0');
        if (count > 4096 || (count > 0 && !copy_from_user(text.data(), buffer, count))) {
            return count > 4096 ? -EINVAL : -EFAULT;  // an attribute takes a page at most
        }
        return sysfs_gpio_write(s_, n->attribute, text);
    }
    if (n->kind != Node::kSpi) {
        return -EINVAL;  // the GPIO descriptors take no writes
    }
    return spi_write(s_, n->index, buffer, count);
}

int LocalDevices::close(int fd) {
    const uint64_t at = start();
    {
        const std::lock_guard<TurnLock> lock(s_.mutex);
        s_.begin_call(at);
        s_.close_node(fd);
    }
    if (s_.hands_off()) {
        return 0;  // the key is the node's peer, closed with it
    }
    return static_cast<int>(syscall(SYS_close, fd));
}

void LocalDevices::forget(int fd) {
    const uint64_t at = start();
    const std::lock_guard<TurnLock> lock(s_.mutex);
    s_.begin_call(at);
    s_.close_node(fd);
}

int LocalDevices::flock(int fd, int operation) {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return s_.flock_node(fd, operation);
}

pid_t LocalDevices::lock_holder(int fd) {
    // The board is this process's: only its own descriptors can hold a lock on it.
    return lock_holder_key(fd) >= 0 ? getpid() : 0;
}

int LocalDevices::lock_holder_key(int key) {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return s_.lock_holder(key);
}

std::size_t LocalDevices::spi_bufsiz() {
    return s_.settings.spidev_bufsiz;
}

int LocalDevices::take_handoff(int key) {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return s_.take_handoff(key);
}

int LocalDevices::key_by_inode(uint64_t inode) {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return s_.node_by_inode(inode);
}

PiFile LocalDevices::pi_file(const char* path) {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return vhat::kernel::pi_file(s_, path);
}

std::vector<int> LocalDevices::chips() {
    const std::lock_guard<TurnLock> lock(s_.mutex);
    return s_.device_chips();
}

}  // namespace vhat::kernel
