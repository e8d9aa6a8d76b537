// hat-run's server and its clients: the programs hat-run starts, and their children, reach one
// board through one server (hat-run's own process), as the processes of a Pi reach one kernel.
//
// Each process that opens a device connects to the server's socket (its path in the environment
// variable VIRTUAL_HAT_SERVER), one connection per thread, and sends each call there: a message
// (SOCK_SEQPACKET) with the call and its arguments (an ioctl's structure, an SPI message's bytes),
// answered by one with the result, the structure as the call left it and, for a call that makes
// a descriptor, the descriptor itself (SCM_RIGHTS). The events of a line request are written by
// the server to that descriptor's socket, so the program reads and polls them with no message.
// A further connection per process waits for the stop: at the stop the server says so, and the
// process flushes its output and ends with status 0, as a stopped program does on the virtual
// HAT.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "virtual_hat/core/lifecycle.h"
#include "virtual_hat/kernel/devices.h"

namespace vhat::kernel {

inline constexpr const char* kServerVariable = lifecycle::kHatRunServer;

enum class Op : uint32_t { kOpen = 1, kIoctl, kRead, kWrite, kClose, kPiFile, kChips, kNotice };

struct RequestHeader {
    Op op;
    int32_t fd;         // the server's descriptor
    uint64_t start_ns;  // CLOCK_MONOTONIC when the program made the call
    uint64_t a;         // open: flags; ioctl: request; read: count
    uint64_t b;
    uint32_t length;  // bytes after the header
    uint32_t padding;
};

struct ReplyHeader {
    int64_t result;  // >= 0 or -errno
    int64_t extra;   // open, ioctl: the server's descriptor; read: own_read
    int64_t extra2;
    uint32_t length;
    uint32_t padding;
};

// The server's side: answers one client's messages on `devices`.
class Server {
  public:
    explicit Server(LocalDevices& devices) : devices_(devices) {}
    // Answers one message from `connection`; false when the client is gone. A notice connection
    // is kept in `notices`.
    bool serve(int connection, std::vector<int>& notices);
    // A client gone (its process ended): what it still held is released, as the kernel releases
    // a process's descriptors.
    void gone(int connection);

  private:
    LocalDevices& devices_;
    std::map<int, std::vector<int>> held_;  // connection -> the descriptors made through it
};

// The client's side, in the program: the calls sent to the server.
class RemoteDevices : public Devices {
  public:
    explicit RemoteDevices(std::string path) : path_(std::move(path)) {}
    int open(const char* path, int flags, bool& is_device) override;
    bool is_node(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t read(int fd, void* buffer, std::size_t count, std::size_t& own_read) override;
    ssize_t write(int fd, const void* buffer, std::size_t count) override;
    void close(int fd) override;
    PiFile pi_file(const char* path) override;
    std::vector<int> chips() override;

  private:
    int connection();  // this thread's, connected on first use (again after a fork)
    // Sends a request and waits for its reply (with a descriptor in `fd_in` if one came).
    bool call(const RequestHeader& request, const void* payload, ReplyHeader& reply,
              std::vector<uint8_t>& data, int* fd_in = nullptr);
    int key(int fd);  // the server's descriptor for ours, -1 if none
    void start_notice();

    std::string path_;
    std::mutex mutex_;
    std::map<int, int> keys_;  // our descriptor -> the server's
    pid_t notice_pid_ = 0;
};

}  // namespace vhat::kernel
