// The devices' calls answered by the stand-in in this process.
#include "virtual_hat/kernel/devices.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "virtual_hat/kernel/gpio_uapi.h"
#include "virtual_hat/kernel/spidev.h"
#include "virtual_hat/kernel/standin.h"

namespace vhat::kernel {

std::string sysfs_dev_text(int number) {
    return std::to_string(kGpioMajor) + ":" + std::to_string(number) + "\n";
}

uint64_t LocalDevices::start() {
    if (call_ns_ != 0) {
        return s_.clock_at(call_ns_);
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

int LocalDevices::ioctl(int fd, unsigned long request, void* arg) {
    const uint64_t at = start();
    const std::lock_guard<TurnLock> lock(s_.mutex);
    s_.begin_call(at);
    Node* n = s_.node(fd);
    if (n == nullptr) {
        return -EBADF;
    }
    switch (n->kind) {
        case Node::kChip:
            return chip_ioctl(s_, *n, request, arg);
        case Node::kRequest:
            return request_ioctl(s_, n->index, request, arg);
        case Node::kSpi:
            return spi_ioctl(s_, n->index, request, arg);
    }
    return -EINVAL;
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
    if (n->kind != Node::kSpi) {
        return -EINVAL;  // the GPIO descriptors take no writes
    }
    return spi_write(s_, n->index, buffer, count);
}

void LocalDevices::close(int fd) {
    const uint64_t at = start();
    const std::lock_guard<TurnLock> lock(s_.mutex);
    s_.begin_call(at);
    s_.close_node(fd);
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
