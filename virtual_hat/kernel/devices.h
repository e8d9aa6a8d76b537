// The calls a program makes on the devices, as the C library passes them on: answered by the
// stand-in in the program's own process (LD_PRELOAD alone), or by hat-run's server, which holds
// one board for the program and all its children (the client in remote.cpp).
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual_hat/kernel/pi_files.h"

namespace vhat::kernel {

class Standin;

// The sysfs dev attribute of chip N (/sys/bus/gpio/devices/gpiochipN/dev) that libgpiod reads to
// check that the device is a GPIO chip: "254:N\n".
std::string sysfs_dev_text(int number);
inline constexpr unsigned kGpioMajor = 254;
// The stand-in's own request on a sysfs attribute's descriptor (lseek, which its socket cannot
// take): {offset, whence} in, {the new offset, whence} out; the next read starts there.
inline constexpr unsigned long kSysfsSeek = _IOWR('V', 1, int64_t[2]);

// Where an ioctl that makes a descriptor (a line request) puts it in its structure, or -1.
long descriptor_field(unsigned long request);

class Devices {
  public:
    virtual ~Devices() = default;
    // The descriptor or -errno; `is_device` false when the path is none of the devices'.
    virtual int open(const char* path, int flags, bool& is_device) = 0;
    virtual bool is_node(int fd) = 0;
    // The ioctl's result or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // An SPI device's read: the bytes or -errno. A chip's or a line request's: 0 with
    // `own_read` set to the number of bytes to read from the descriptor itself (whole events,
    // which the stand-in writes to its socket), or -EINVAL.
    virtual ssize_t read(int fd, void* buffer, std::size_t count, std::size_t& own_read) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t count) = 0;
    // Closes the descriptor (the stand-in's side and the program's): close()'s result, errno set.
    virtual int close(int fd) = 0;
    // The number of a node's descriptor was closed past the stand-in (Node's libuv closes with
    // the close system call itself) and now names another file: the node is released as at its
    // close, the descriptor left as it is.
    virtual void forget(int fd) = 0;
    // flock() on a device's descriptor: 0 or -errno.
    virtual int flock(int fd, int operation) = 0;
    // The process that holds the lock on the descriptor's device against it (0 when none, or
    // none known).
    virtual pid_t lock_holder(int fd) = 0;
    // What the Pi has at `path` (pi_files.h), for a path maybe_pi_path() lets through.
    virtual PiFile pi_file(const char* path) = 0;
    // The chips' numbers as /dev lists them.
    virtual std::vector<int> chips() = 0;
};

// The devices of this process: hat-run's server when hat-run started the process (see
// remote.h), else the stand-in in this process.
Devices& devices();

// The stand-in's answers, with its lock taken; hat-run's server calls these for its clients.
class LocalDevices : public Devices {
  public:
    explicit LocalDevices(Standin& s) : s_(s) {}
    int open(const char* path, int flags, bool& is_device) override;
    bool is_node(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t read(int fd, void* buffer, std::size_t count, std::size_t& own_read) override;
    ssize_t write(int fd, const void* buffer, std::size_t count) override;
    int close(int fd) override;
    void forget(int fd) override;
    int flock(int fd, int operation) override;
    pid_t lock_holder(int fd) override;
    // hat-run's board: the node that holds the lock on `key`'s device against it, or -1.
    int lock_holder_key(int key);
    // spidev's buffer size (its bufsiz) on this board.
    std::size_t spi_bufsiz();
    PiFile pi_file(const char* path) override;
    std::vector<int> chips() override;
    // hat-run's board: the program's end of a new node, to send (-1 once taken); the node whose
    // program end has this inode (-1 for none); a node's release.
    int take_handoff(int key);
    int key_by_inode(uint64_t inode);
    // The calling thread's next calls were made at this time (CLOCK_MONOTONIC, ns): a client's,
    // before it reached hat-run's server; 0 for now.
    static void set_call_time(uint64_t monotonic_ns);

    Standin& standin() { return s_; }

  private:
    uint64_t start();
    Standin& s_;
};

}  // namespace vhat::kernel
