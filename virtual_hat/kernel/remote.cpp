// hat-run's server and its clients: the calls on the devices as messages on a socket.
#include "virtual_hat/kernel/remote.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace vhat::kernel {

namespace {

constexpr std::size_t kMaxMessage = 1 << 17;

uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

// Sends header and payload as one message, with a descriptor if `fd` >= 0.
bool send_message(int socket, const void* header, std::size_t header_size, const void* payload,
                  std::size_t length, int fd = -1) {
    iovec parts[2] = {{const_cast<void*>(header), header_size},
                      {const_cast<void*>(payload), length}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = length > 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket, &m, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(header_size + length);
}

// Receives one message into `buffer`; its length, or -1 when the peer is gone. A descriptor that
// came with it goes to `fd` (closed when the caller does not want one).
ssize_t receive_message(int socket, std::vector<uint8_t>& buffer, int* fd) {
    // One buffer a thread for the largest message, made once: clearing 128 KiB for each message
    // would cost more than the call.
    thread_local std::unique_ptr<uint8_t[]> space(new uint8_t[kMaxMessage]);
    iovec part{space.get(), kMaxMessage};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return -1;
    }
    int received = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
        }
    }
    if (fd != nullptr) {
        *fd = received;
    } else if (received >= 0) {
        ::close(received);
    }
    buffer.assign(space.get(), space.get() + got);
    return got;
}

bool is_spi_message(unsigned long request) {
    return _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0)) &&
           _IOC_DIR(request) == _IOC_WRITE;
}

// Where an ioctl that makes a descriptor puts it in its structure, or -1.
long fd_field(unsigned long request) {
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

}  // namespace

// ---------------------------------------------------------------- the server

bool Server::serve(int connection, std::vector<int>& notices) {
    std::vector<uint8_t> in;
    if (receive_message(connection, in, nullptr) < static_cast<ssize_t>(sizeof(RequestHeader))) {
        return false;
    }
    RequestHeader q;
    std::memcpy(&q, in.data(), sizeof q);
    uint8_t* payload = in.data() + sizeof q;
    const std::size_t length = std::min<std::size_t>(q.length, in.size() - sizeof q);
    ReplyHeader r{};
    std::vector<uint8_t> out;
    int fd_out = -1;
    devices_.set_call_time(q.start_ns);
    switch (q.op) {
        case Op::kOpen: {
            const std::string path(reinterpret_cast<const char*>(payload), length);
            bool is_device = false;
            r.result = devices_.open(path.c_str(), static_cast<int>(q.a), is_device);
            if (!is_device) {
                r.result = -ENOENT;
            } else if (r.result >= 0) {
                r.extra = r.result;
                fd_out = static_cast<int>(r.result);
                held_[connection].push_back(fd_out);
            }
            break;
        }
        case Op::kIoctl: {
            const unsigned long request = q.a;
            const std::size_t size = _IOC_SIZE(request);
            if (length < size) {
                r.result = -EFAULT;
                break;
            }
            if (is_spi_message(request)) {
                // The transfers, then the bytes they send; each gets a buffer here for what it
                // receives, returned in order.
                const std::size_t n = size / sizeof(spi_ioc_transfer);
                auto* transfers = reinterpret_cast<spi_ioc_transfer*>(payload);
                std::size_t at = size, rx_bytes = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    rx_bytes += transfers[i].rx_buf != 0 ? transfers[i].len : 0;
                }
                out.assign(rx_bytes, 0);
                std::size_t rx_at = 0;
                bool fits = true;
                for (std::size_t i = 0; i < n; ++i) {
                    spi_ioc_transfer& t = transfers[i];
                    if (t.tx_buf != 0) {
                        if (at + t.len > length) {
                            fits = false;
                            break;
                        }
                        t.tx_buf = reinterpret_cast<uintptr_t>(payload + at);
                        at += t.len;
                    }
                    if (t.rx_buf != 0) {
                        t.rx_buf = reinterpret_cast<uintptr_t>(out.data() + rx_at);
                        rx_at += t.len;
                    }
                }
                r.result = fits ? devices_.ioctl(q.fd, request, payload) : -EFAULT;
            } else {
                r.result = devices_.ioctl(q.fd, request, size > 0 ? payload : nullptr);
                out.assign(payload, payload + size);
                const long field = fd_field(request);
                if (r.result >= 0 && field >= 0) {
                    int made = -1;
                    std::memcpy(&made, payload + field, sizeof made);
                    r.extra = made;
                    fd_out = made;
                    held_[connection].push_back(made);
                }
            }
            break;
        }
        case Op::kRead: {
            out.assign(q.a, 0);
            std::size_t own = 0;
            r.result = devices_.read(q.fd, out.data(), q.a, own);
            r.extra = static_cast<int64_t>(own);
            out.resize(r.result > 0 ? static_cast<std::size_t>(r.result) : 0);
            break;
        }
        case Op::kWrite:
            r.result = devices_.write(q.fd, payload, length);
            break;
        case Op::kClose:
            for (auto& [c, fds] : held_) {
                const auto it = std::find(fds.begin(), fds.end(), q.fd);
                if (it != fds.end()) {
                    fds.erase(it);
                    devices_.close(q.fd);
                    ::close(q.fd);  // the server's copy of the program's end
                    break;
                }
            }
            break;
        case Op::kPiFile: {
            const std::string path(reinterpret_cast<const char*>(payload), length);
            const std::string bytes = encode_pi_file(devices_.pi_file(path.c_str()));
            out.assign(bytes.begin(), bytes.end());
            break;
        }
        case Op::kChips: {
            const std::vector<int> chips = devices_.chips();
            out.resize(chips.size() * sizeof(int));
            std::memcpy(out.data(), chips.data(), out.size());
            break;
        }
        case Op::kNotice:
            notices.push_back(connection);
            return true;  // no answer until the stop
    }
    devices_.set_call_time(0);
    r.length = static_cast<uint32_t>(out.size());
    return send_message(connection, &r, sizeof r, out.data(), out.size(), fd_out);
}

void Server::gone(int connection) {
    const auto it = held_.find(connection);
    if (it == held_.end()) {
        return;
    }
    for (int fd : it->second) {
        devices_.close(fd);
        ::close(fd);
    }
    held_.erase(it);
}

// ---------------------------------------------------------------- the client

namespace {

struct Connection {
    int socket = -1;
    pid_t pid = 0;
};
thread_local Connection t_connection;

int connect_to(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

void RemoteDevices::start_notice() {
    const int s = connect_to(path_);
    if (s < 0) {
        return;
    }
    RequestHeader q{};
    q.op = Op::kNotice;
    if (!send_message(s, &q, sizeof q, nullptr, 0)) {
        ::close(s);
        return;
    }
    std::thread([s]() {
        char byte = 0;
        ssize_t got;
        do {
            got = recv(s, &byte, 1, 0);
        } while (got < 0 && errno == EINTR);
        // The stop (or the server gone, the run over): the program's output is written, and it
        // ends as a program stopped on the virtual HAT does.
        std::fflush(nullptr);
        _exit(got > 0 ? 0 : 1);
    }).detach();
}

int RemoteDevices::connection() {
    const pid_t pid = getpid();
    if (t_connection.pid != pid) {
        if (t_connection.socket >= 0) {
            ::close(t_connection.socket);  // the parent's, inherited through a fork
        }
        t_connection.socket = connect_to(path_);
        t_connection.pid = pid;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (notice_pid_ != pid) {
            notice_pid_ = pid;
            start_notice();
        }
    }
    return t_connection.socket;
}

bool RemoteDevices::call(const RequestHeader& request, const void* payload, ReplyHeader& reply,
                         std::vector<uint8_t>& data, int* fd_in) {
    const int s = connection();
    if (s < 0 || !send_message(s, &request, sizeof request, payload, request.length)) {
        return false;
    }
    std::vector<uint8_t> in;
    if (receive_message(s, in, fd_in) < static_cast<ssize_t>(sizeof(ReplyHeader))) {
        return false;
    }
    std::memcpy(&reply, in.data(), sizeof reply);
    data.assign(in.begin() + sizeof reply, in.end());
    return true;
}

int RemoteDevices::key(int fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = keys_.find(fd);
    return it == keys_.end() ? -1 : it->second;
}

int RemoteDevices::open(const char* path, int flags, bool& is_device) {
    const std::string_view text(path);
    is_device = text.rfind("/dev/gpiochip", 0) == 0 || text.rfind("/dev/spidev", 0) == 0;
    if (!is_device) {
        return 0;
    }
    RequestHeader q{};
    q.op = Op::kOpen;
    q.start_ns = monotonic_ns();
    q.a = static_cast<uint64_t>(flags);
    q.length = static_cast<uint32_t>(text.size());
    ReplyHeader r{};
    std::vector<uint8_t> data;
    int fd = -1;
    if (!call(q, path, r, data, &fd)) {
        return -EIO;
    }
    if (r.result < 0 || fd < 0) {
        // An answer that is no device of the stand-in's: the path does not exist here.
        return r.result < 0 ? static_cast<int>(r.result) : -EIO;
    }
    if (!(flags & O_CLOEXEC)) {
        fcntl(fd, F_SETFD, 0);
    }
    if (flags & O_NONBLOCK) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    keys_[fd] = static_cast<int>(r.extra);
    return fd;
}

bool RemoteDevices::is_node(int fd) {
    return key(fd) >= 0;
}

int RemoteDevices::ioctl(int fd, unsigned long request, void* arg) {
    const int k = key(fd);
    if (k < 0) {
        return -EBADF;
    }
    const std::size_t size = _IOC_SIZE(request);
    if (size > 0 && arg == nullptr) {
        return -EFAULT;
    }
    std::vector<uint8_t> payload(static_cast<const uint8_t*>(arg),
                                 static_cast<const uint8_t*>(arg) + size);
    const bool spi = is_spi_message(request);
    const auto* transfers = static_cast<const spi_ioc_transfer*>(arg);
    const std::size_t n = spi ? size / sizeof(spi_ioc_transfer) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (transfers[i].tx_buf != 0) {
            const auto* tx =
                reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(transfers[i].tx_buf));
            payload.insert(payload.end(), tx, tx + transfers[i].len);
        }
    }
    RequestHeader q{};
    q.op = Op::kIoctl;
    q.fd = k;
    q.start_ns = monotonic_ns();
    q.a = request;
    q.length = static_cast<uint32_t>(payload.size());
    ReplyHeader r{};
    std::vector<uint8_t> data;
    int made = -1;
    if (!call(q, payload.data(), r, data, &made)) {
        return -EIO;
    }
    if (spi) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < n && r.result >= 0; ++i) {
            if (transfers[i].rx_buf != 0 && at + transfers[i].len <= data.size()) {
                std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(transfers[i].rx_buf)),
                            data.data() + at, transfers[i].len);
                at += transfers[i].len;
            }
        }
    } else if ((_IOC_DIR(request) & _IOC_READ) && data.size() == size) {
        std::memcpy(arg, data.data(), size);
    }
    const long field = fd_field(request);
    if (made >= 0) {
        if (field >= 0) {
            std::memcpy(static_cast<uint8_t*>(arg) + field, &made, sizeof made);
            const std::lock_guard<std::mutex> lock(mutex_);
            keys_[made] = static_cast<int>(r.extra);
        } else {
            ::close(made);
        }
    }
    return static_cast<int>(r.result);
}

ssize_t RemoteDevices::read(int fd, void* buffer, std::size_t count, std::size_t& own_read) {
    own_read = 0;
    RequestHeader q{};
    q.op = Op::kRead;
    q.fd = key(fd);
    q.start_ns = monotonic_ns();
    q.a = count;
    ReplyHeader r{};
    std::vector<uint8_t> data;
    if (!call(q, nullptr, r, data)) {
        return -EIO;
    }
    own_read = static_cast<std::size_t>(r.extra);
    if (r.result > 0) {
        std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), count));
    }
    return static_cast<ssize_t>(r.result);
}

ssize_t RemoteDevices::write(int fd, const void* buffer, std::size_t count) {
    RequestHeader q{};
    q.op = Op::kWrite;
    q.fd = key(fd);
    q.start_ns = monotonic_ns();
    if (count > kMaxMessage - sizeof q) {
        return -EMSGSIZE;
    }
    q.length = static_cast<uint32_t>(count);
    ReplyHeader r{};
    std::vector<uint8_t> data;
    if (!call(q, buffer, r, data)) {
        return -EIO;
    }
    return static_cast<ssize_t>(r.result);
}

void RemoteDevices::close(int fd) {
    RequestHeader q{};
    q.op = Op::kClose;
    q.fd = key(fd);
    q.start_ns = monotonic_ns();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        keys_.erase(fd);
    }
    ReplyHeader r{};
    std::vector<uint8_t> data;
    call(q, nullptr, r, data);
}

PiFile RemoteDevices::pi_file(const char* path) {
    RequestHeader q{};
    q.op = Op::kPiFile;
    q.start_ns = monotonic_ns();
    q.length = static_cast<uint32_t>(std::strlen(path));
    ReplyHeader r{};
    std::vector<uint8_t> data;
    PiFile f;
    if (!call(q, path, r, data) ||
        !decode_pi_file(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                        f)) {
        f = PiFile{};  // no answer: the PC's own
    }
    return f;
}

std::vector<int> RemoteDevices::chips() {
    RequestHeader q{};
    q.op = Op::kChips;
    ReplyHeader r{};
    std::vector<uint8_t> data;
    std::vector<int> out;
    if (call(q, nullptr, r, data)) {
        out.resize(data.size() / sizeof(int));
        std::memcpy(out.data(), data.data(), out.size() * sizeof(int));
    }
    return out;
}

}  // namespace vhat::kernel
