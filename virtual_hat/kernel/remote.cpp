// hat-run's server and its clients: the calls on the devices as messages on a socket.
#include "virtual_hat/kernel/remote.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "virtual_hat/kernel/sysfs_gpio.h"

#include "virtual_hat/kernel/gpio_uapi.h"
#include "virtual_hat/kernel/spidev.h"
#include "virtual_hat/kernel/standin.h"
#include "virtual_hat/kernel/user_memory.h"

namespace vhat::kernel {

namespace {

// CLOCK_MONOTONIC is one clock for the whole system, so a client's stamp can be compared with the
// server's time. 2 s and 5 ns give 2000000005.
uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

// Sends header and payload as one message, with the descriptors `fds`.
bool send_message(int socket, const void* header, std::size_t header_size, const void* payload,
                  std::size_t length, const int* fds = nullptr, std::size_t fd_count = 0) {
    if (header_size + length > kMaxMessage || fd_count > kMaxAdopt) {
        return false;
    }
    iovec parts[2] = {{const_cast<void*>(header), header_size},
                      {const_cast<void*>(payload), length}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = length > 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxAdopt)];
    if (fd_count > 0) {
        std::memset(control, 0, sizeof control);
        m.msg_control = control;
        m.msg_controllen = CMSG_SPACE(sizeof(int) * fd_count);
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fd_count);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fd_count);
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket, &m, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(header_size + length);
}

// Receives one message into `buffer` (at most kMaxMessage bytes); its length, or -1 when the peer
// is gone (errno 0) or none is there (`flags` MSG_DONTWAIT: EAGAIN). The descriptors that came
// with it go to `fds` (closed when the caller wants none).
ssize_t receive_message(int socket, std::vector<uint8_t>& buffer, std::vector<int>* fds,
                        int flags = 0) {
    // One buffer a thread for the largest message, made once: clearing 128 KiB for each message
    // would cost more than the call.
    thread_local std::unique_ptr<uint8_t[]> space(new uint8_t[kMaxMessage]);
    iovec part{space.get(), kMaxMessage};
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxAdopt)];
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t got;
    do {
        errno = 0;
        got = recvmsg(socket, &m, MSG_CMSG_CLOEXEC | flags);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return -1;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < n; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (fds != nullptr) {
                    fds->push_back(fd);
                } else {
                    ::close(fd);
                }
            }
        }
    }
    buffer.assign(space.get(), space.get() + got);
    return got;
}

// An SPI write sent without waiting, which the board answers nothing.
bool is_queued(const RequestHeader& q) {
    return (q.flags & kQueued) && (q.op == Op::kWrite || q.op == Op::kIoctl);
}

// SPI_IOC_MESSAGE(n) encodes the size of its n transfers, so each n is a different request number.
// Type, number and direction are compared and the size is left out.
bool is_spi_message(unsigned long request) {
    return _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0)) &&
           _IOC_DIR(request) == _IOC_WRITE;
}

// An SPI message's transfers checked in order as spidev checks them, before any byte is copied:
// each length and their total within INT_MAX, the bytes sent and received each within the
// buffer. The number of transfers before the first that fails (n when all fit): spidev copies
// the bytes of those before it refuses the message.
std::size_t spi_transfers_that_fit(const spi_ioc_transfer* transfers, std::size_t n,
                                   std::size_t bufsiz) {
    uint64_t total = 0, tx = 0, rx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += transfers[i].len;
        tx += transfers[i].tx_buf != 0 ? transfers[i].len : 0;
        rx += transfers[i].rx_buf != 0 ? transfers[i].len : 0;
        if (total > INT_MAX || transfers[i].len > INT_MAX || tx > bufsiz || rx > bufsiz) {
            return i;
        }
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- the server

bool peer_of(int connection, Peer& peer) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return false;
    }
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    peer.groups.assign(NGROUPS_MAX, 0);
    socklen_t bytes = static_cast<socklen_t>(peer.groups.size() * sizeof(gid_t));
    if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &bytes) != 0) {
        bytes = 0;  // none known: its primary group alone
    }
    peer.groups.resize(bytes / sizeof(gid_t));
    return true;
}

int Server::admit(int connection, const Peer& peer) {
    int error = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = connections_.find(peer.pid);
        if (it != connections_.end() &&
            static_cast<std::size_t>(it->second) >= kProcessConnections) {
            error = EMFILE;
        } else if (peers_.size() >= kBoardConnections) {
            error = ENFILE;
        } else {
            peers_[connection] = peer;
            ++connections_[peer.pid];
        }
    }
    return error;
}

void Server::greet(int connection, int error) const {
    ReplyHeader r{};
    r.result = -error;
    r.flags = error != 0 ? kRefused : (answer_writes_ ? kAnswersWrites : 0);
    // Never waits: the first message on a fresh socket always fits, and a client that reads
    // nothing cannot hold the board's loop.
    send(connection, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool Server::may_open(const Peer& peer, const std::string& path) const {
    if (peer.uid == 0 || peer.uid == owner_) {
        return true;
    }
    const char* const name = path.rfind("/dev/spidev", 0) == 0 ? "spi" : "gpio";
    // The group looked up at each open, as the kernel checks the device's group then.
    group entry{};
    group* found = nullptr;
    std::vector<char> text(4096);
    while (getgrnam_r(name, &entry, text.data(), text.size(), &found) == ERANGE &&
           text.size() < (1u << 20)) {
        text.resize(text.size() * 2);
    }
    if (found == nullptr) {
        return false;
    }
    return peer.gid == found->gr_gid ||
           std::find(peer.groups.begin(), peer.groups.end(), found->gr_gid) != peer.groups.end();
}

void Server::own(pid_t pid, int key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    owned_[pid].insert(key);
    keys_.insert(key);
}

bool Server::owns(pid_t pid, int key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = owned_.find(pid);
    return it != owned_.end() && it->second.count(key) > 0;
}

void Server::wake() {
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

bool Server::hung_up(pid_t pid, int except) {
    for (const auto& [connection, peer] : peers_) {
        if (connection == except || (pid != 0 && peer.pid != pid)) {
            continue;
        }
        pollfd p{connection, 0, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
            return true;
        }
    }
    return false;
}

void Server::drain(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Woken as each connection goes; polled besides, for one the board sees close meanwhile.
    while (hung_up(0, -1) && std::chrono::steady_clock::now() < until) {
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

bool Server::draining() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return hung_up(0, -1);
}

std::size_t Server::unread(int connection) {
    int bytes = 0;
    return ioctl(connection, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes)
                                                                 : 0;
}

uint64_t Server::mark(int connection) {
    return flows_[connection].received + unread(connection);
}

bool Server::reached(int connection, uint64_t mark) {
    const auto it = flows_.find(connection);
    const Flow flow = it != flows_.end() ? it->second : Flow{};
    if (peers_.count(connection) == 0 || flow.served >= mark) {
        return true;
    }
    if (flow.received > flow.served) {
        // A call in hand: what its thread sent before it is served, and nothing is behind it.
        return flow.call;
    }
    return unread(connection) == 0;
}

bool Server::busy(int connection) {
    return !reached(connection, mark(connection));
}

void Server::finished(int connection, uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = flows_.find(connection);
        if (it != flows_.end()) {
            it->second.served += bytes;
        }
    }
    changed_.notify_all();
}

void Server::wait_for_taken(pid_t pid, uint64_t fence) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Each write counted in `fence` was sent on one of the process's connections before this
    // call, so it is taken once those are served as far as they go; no time decides it, however
    // slowly the board goes. A fence beyond every write the process sent (a confused client's)
    // ends the wait once none of its connections has anything left to serve.
    const auto owed = [&] {
        for (const auto& [c, peer] : peers_) {
            if (peer.pid == pid && busy(c)) {
                return true;
            }
        }
        return false;
    };
    while (taken_[pid] < fence && owed()) {
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void Server::wait_for_writers(int connection) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A connection its process closed with writes still to serve: served to its end, which a
    // closed socket has; one whose last message is a call in hand has none left behind it.
    const auto ended = [&] {
        for (int w : writers_) {
            pollfd p{w, 0, 0};
            if (w != connection && poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) &&
                busy(w)) {
                return true;
            }
        }
        return false;
    };
    if (writers_.empty() || !ended()) {
        return;
    }
    // A caller that is gone too waits for nobody (two such would only wait for each other).
    pollfd self{connection, 0, 0};
    if (poll(&self, 1, 0) == 1 && (self.revents & (POLLHUP | POLLERR))) {
        return;
    }
    while (ended()) {
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

namespace {

// The parent of process `pid`, or 0.
pid_t parent_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return 0;
    }
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // "pid (name) state ppid ...": the name may hold anything but its last ')'.
    const char* end = std::strrchr(text, ')');
    int parent = 0;
    char state = 0;
    if (n == 0 || end == nullptr || std::sscanf(end + 1, " %c %d", &state, &parent) != 2) {
        return 0;
    }
    return parent;
}

}  // namespace

void Server::wait_for_image(pid_t pid, int connection) {
    bool others = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [c, peer] : peers_) {
            others = others || peer.pid != pid;
        }
    }
    const pid_t parent = others ? parent_of(pid) : 0;  // no other process is connected: none
    std::unique_lock<std::mutex> lock(mutex_);
    // The connections the process's old image held (closed by the exec: served to their end),
    // and those of its parent, each as far as it had sent when this call came: a program its
    // parent started (posix_spawn and vfork run no fork handlers, so the parent did not wait)
    // comes after the writes the parent made before starting it. Only so far: a parent that
    // writes on without pause holds its child back no longer than the board takes for what was
    // on its way. No time decides it: on a busy machine the board only takes longer.
    std::vector<std::pair<int, uint64_t>> marks;
    for (const auto& [c, peer] : peers_) {
        pollfd p{c, 0, 0};
        const bool closed = poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
        if (c != connection &&
            ((peer.pid == pid && closed) || (parent != 0 && peer.pid == parent))) {
            marks.emplace_back(c, mark(c));
        }
    }
    const auto waiting = [&] {
        for (const auto& [c, m] : marks) {
            if (!reached(c, m)) {
                return true;
            }
        }
        return false;
    };
    while (waiting()) {
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    taken_[pid] = 0;  // the new image counts its own writes from none
}

std::vector<int> Server::keys() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {keys_.begin(), keys_.end()};
}

bool Server::release_if_closed(int key) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (keys_.count(key) == 0) {
            return false;
        }
        // Closed in every process when the peer sees the hang-up.
        pollfd p{key, 0, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return false;
        }
        keys_.erase(key);
        for (auto& [pid, keys] : owned_) {
            keys.erase(key);
        }
    }
    devices_.close(key);
    publish();  // its lines released: a read of them is the board's answer
    return true;
}

void Server::publish() {
    if (page_.made()) {
        Standin& s = devices_.standin();
        const std::lock_guard<TurnLock> lock(s.mutex);
        page_.publish(s);
    }
}

void Server::publish_locked() {
    page_.publish(devices_.standin());
}

bool Server::release_if_settled(int key) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (hung_up(0, -1)) {
            return false;
        }
        for (const auto& [connection, peer] : peers_) {
            const auto owned = owned_.find(peer.pid);
            if (owned == owned_.end() || owned->second.count(key) == 0) {
                continue;
            }
            pollfd p{connection, POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
                return false;
            }
        }
    }
    return release_if_closed(key);
}

int Server::open(int connection, const RequestHeader& q, const uint8_t* payload, std::size_t length,
                 ReplyHeader& r) {
    const std::string path(reinterpret_cast<const char*>(payload), length);
    Peer peer;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = peers_.find(connection);
        if (it != peers_.end()) {
            peer = it->second;
        }
    }
    const pid_t pid = peer.pid;
    if (!may_open(peer, path)) {
        r.result = -EACCES;  // nothing opened, nothing in the log: the kernel stops at the mode
        return -1;
    }
    bool is_device = false;
    r.result = devices_.open(path.c_str(), static_cast<int>(q.a), is_device);
    if (!is_device) {
        r.result = -ENOENT;
    } else if (r.result >= 0) {
        r.extra = r.result;
        own(pid, static_cast<int>(r.result));
        return devices_.take_handoff(static_cast<int>(r.result));
    }
    return -1;
}

ssize_t Server::take(int connection, std::vector<uint8_t>& in, std::vector<int>& fds) {
    for (;;) {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) {
            return -1;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        const ssize_t got = receive_message(connection, in, &fds, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got >= static_cast<ssize_t>(sizeof(RequestHeader))) {
            RequestHeader q;
            std::memcpy(&q, in.data(), sizeof q);
            Flow& flow = flows_[connection];
            flow.received += static_cast<uint64_t>(got);
            flow.call = !is_queued(q);
            if (!flow.call) {
                writers_.insert(connection);
            }
        }
        return got;
    }
}

bool Server::serve(int connection, bool& notice) {
    std::vector<uint8_t> in;
    std::vector<int> fds_in;
    const ssize_t got = take(connection, in, fds_in);
    if (got < static_cast<ssize_t>(sizeof(RequestHeader))) {
        for (int fd : fds_in) {
            ::close(fd);
        }
        return false;
    }
    // Served to its end however the call returns, and a call before its answer goes (the
    // program sends on once it has the answer): what waits for this connection sees it.
    struct Finished {
        Server& server;
        int connection;
        uint64_t bytes;
        void now() {
            server.finished(connection, bytes);
            bytes = 0;
        }
        ~Finished() {
            if (bytes > 0) {
                now();
            }
        }
    } finished{*this, connection, static_cast<uint64_t>(got)};
    pid_t pid = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = peers_.find(connection);
        pid = it != peers_.end() ? it->second.pid : 0;
    }
    RequestHeader q;
    std::memcpy(&q, in.data(), sizeof q);
    uint8_t* payload = in.data() + sizeof q;
    const std::size_t length = std::min<std::size_t>(q.length, in.size() - sizeof q);
    ReplyHeader r{};
    std::vector<uint8_t> out;
    int fd_out = -1;
    int fd_out2 = -1;  // a second descriptor, after fd_out (the page's counter of key reads)
    // A queued SPI write gets no answer; any other call comes after the writes the process
    // queued before it, on this connection (served in order) and on its other threads' (waited
    // for here).
    const bool queued = is_queued(q);
    if (q.flags & kNewImage) {
        wait_for_image(pid, connection);
    }
    if (!queued && q.fence > 0) {
        wait_for_taken(pid, q.fence);
    }
    if (!queued) {
        // A process that ended (a child the program waited for) had its writes out before.
        wait_for_writers(connection);
    }
    // A call on a descriptor: only on one the process holds.
    const bool on_node = q.op == Op::kIoctl || q.op == Op::kRead || q.op == Op::kWrite ||
                         q.op == Op::kFlock || q.op == Op::kLockHolder;
    if (on_node && !owns(pid, q.fd)) {
        r.result = -EBADF;
        for (int fd : fds_in) {
            ::close(fd);
        }
        if (queued) {
            taken(pid, q, r.result);
            return true;
        }
        finished.now();
        return send_message(connection, &r, sizeof r, nullptr, 0);
    }
    LocalDevices::set_call_time(q.start_ns);
    switch (q.op) {
        case Op::kOpen:
            fd_out = open(connection, q, payload, length, r);
            break;
        case Op::kIoctl: {
            const unsigned long request = q.a;
            const std::size_t size = _IOC_SIZE(request);
            if (q.flags & kUnreadable) {
                // The structure could not be read: as a null pointer, the device's EFAULT in its
                // own order of checks.
                r.result = devices_.ioctl(q.fd, request, nullptr);
                break;
            }
            if (length < size) {
                r.result = -EFAULT;
                break;
            }
            if (is_spi_message(request) && size % sizeof(spi_ioc_transfer) == 0) {
                // The transfers, then the bytes they send; each gets a buffer here for what it
                // receives, returned in order. Sizes first: a buffer is made only for a message
                // spidev takes (the stand-in then refuses the others with EMSGSIZE).
                const std::size_t n = size / sizeof(spi_ioc_transfer);
                auto* transfers = reinterpret_cast<spi_ioc_transfer*>(payload);
                const std::size_t checked =
                    spi_transfers_that_fit(transfers, n, devices_.spi_bufsiz());
                std::size_t rx_bytes = 0;
                for (std::size_t i = 0; i < checked; ++i) {
                    rx_bytes += transfers[i].rx_buf != 0 ? transfers[i].len : 0;
                }
                out.assign(rx_bytes, 0);
                // The bytes came for the transfers before the first one spidev refuses; a buffer
                // past them is never reached (the refusal comes first).
                std::size_t at = size, rx_at = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    spi_ioc_transfer& t = transfers[i];
                    if (t.tx_buf != 0 && t.tx_buf != kBadAddress) {
                        const bool here = i < checked && at + t.len <= length;
                        t.tx_buf = here ? reinterpret_cast<uintptr_t>(payload + at) : kBadAddress;
                        at += here ? t.len : 0;
                    }
                    if (t.rx_buf != 0) {
                        const bool here = i < checked && rx_at + t.len <= out.size();
                        t.rx_buf =
                            here ? reinterpret_cast<uintptr_t>(out.data() + rx_at) : kBadAddress;
                        rx_at += here ? t.len : 0;
                    }
                }
                r.result = devices_.ioctl(q.fd, request, payload);
                if (r.result < 0) {
                    out.clear();
                }
                break;
            }
            const long field = descriptor_field(request);
            r.result = devices_.ioctl(q.fd, request, size > 0 ? payload : nullptr);
            out.assign(payload, payload + size);
            if (r.result >= 0 && field >= 0) {
                int made = -1;
                std::memcpy(&made, payload + field, sizeof made);
                r.extra = made;
                own(pid, made);
                fd_out = devices_.take_handoff(made);
            }
            break;
        }
        case Op::kRead: {
            // The count is the program's: a buffer only as large as a read can fill (spidev's
            // larger ones are EMSGSIZE; the events' are read from the descriptor itself).
            const std::size_t count = q.a;
            out.assign(std::min<std::size_t>(count, devices_.spi_bufsiz()), 0);
            std::size_t own_read = 0;
            r.result = devices_.read(q.fd, out.data(), count, own_read);
            r.extra = static_cast<int64_t>(own_read);
            out.resize(r.result > 0
                           ? std::min<std::size_t>(static_cast<std::size_t>(r.result), out.size())
                           : 0);
            break;
        }
        case Op::kWrite: {
            const std::size_t count = q.a;
            // Bytes sent only for a write spidev takes; the others answered by their size or
            // their memory (a null buffer: EFAULT, in the device's order of checks).
            const bool sent =
                !(q.flags & kUnreadable) && count <= devices_.spi_bufsiz() && length == count;
            r.result = devices_.write(q.fd, sent ? payload : nullptr, count);
            break;
        }
        case Op::kClose: {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                owned_[pid].erase(q.fd);
            }
            // The program closed its end first: released here unless another process (a
            // forked child) still holds it, or one that ended has writes still to take.
            release_if_settled(q.fd);
            break;
        }
        case Op::kFlock:
            r.result = devices_.flock(q.fd, static_cast<int>(q.a));
            break;
        case Op::kLockHolder: {
            const int holder = devices_.lock_holder_key(q.fd);
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [process, keys] : owned_) {
                if (holder >= 0 && keys.count(holder) > 0) {
                    r.extra = process;
                    break;
                }
            }
            break;
        }
        case Op::kAdopt: {
            // Each descriptor shown: the node whose program end it is, now the process's too.
            std::vector<int32_t> keys;
            for (int fd : fds_in) {
                struct stat st {};
                int key = -1;
                if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
                    key = devices_.key_by_inode(static_cast<uint64_t>(st.st_ino));
                }
                if (key >= 0) {
                    own(pid, key);
                }
                keys.push_back(key);
                ::close(fd);
            }
            fds_in.clear();
            out.resize(keys.size() * sizeof(int32_t));
            std::memcpy(out.data(), keys.data(), out.size());
            break;
        }
        case Op::kSync:
            break;  // answered once the fence above is passed
        case Op::kBufsiz:
            r.extra = static_cast<int64_t>(devices_.spi_bufsiz());
            break;
        case Op::kReadPage:
            // The page, and the process's counter of key reads with it (one message for both).
            fd_out = page_.share();
            fd_out2 = fd_out >= 0 ? key_reads_.share(pid) : -1;
            break;
        case Op::kKeyReads:
            fd_out = key_reads_.share(pid);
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
            notice = true;
            return true;  // no answer until the stop
        default:
            r.result = -EINVAL;
            break;
    }
    for (int fd : fds_in) {
        ::close(fd);
    }
    LocalDevices::set_call_time(0);
    // What the call changed (a request made or reconfigured, an output set, the keys due at its
    // time) is in the page before the program hears the answer.
    publish();
    if (queued) {
        taken(pid, q, r.result);
        return true;
    }
    r.length = static_cast<uint32_t>(out.size());
    const int outs[2] = {fd_out, fd_out2};
    finished.now();
    const bool sent = send_message(connection, &r, sizeof r, out.data(), out.size(), outs,
                                   fd_out < 0    ? 0
                                   : fd_out2 < 0 ? 1
                                                 : 2);
    if (fd_out2 >= 0) {
        ::close(fd_out2);
    }
    if (fd_out >= 0) {
        // The program holds it now (or, gone, never will: the node is released at its hang-up).
        ::close(fd_out);
        wake();
    }
    return sent;
}

void Server::taken(pid_t pid, const RequestHeader& q, int64_t result) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++taken_[pid];
    }
    changed_.notify_all();
    if (result < 0) {
        // The program was told the write succeeded (it checked all it could before sending it):
        // the board says so where its user sees it rather than drop it unseen.
        std::fprintf(stderr,
                     "hat-run: an SPI %s of process %d that it did not wait for failed: %s\n",
                     q.op == Op::kWrite ? "write" : "message", static_cast<int>(pid),
                     std::strerror(static_cast<int>(-result)));
    }
}

void Server::gone(int connection) {
    std::vector<int> held;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = peers_.find(connection);
        if (it == peers_.end()) {
            return;
        }
        const pid_t pid = it->second.pid;
        peers_.erase(it);
        writers_.erase(connection);
        flows_.erase(connection);
        changed_.notify_all();
        if (--connections_[pid] == 0) {
            // The process ended, or exec'd a new program, which shows what it still holds.
            connections_.erase(pid);
            key_reads_.ended(pid);
            taken_.erase(pid);
            const auto owned = owned_.find(pid);
            if (owned != owned_.end()) {
                held.assign(owned->second.begin(), owned->second.end());
                owned_.erase(owned);
            }
        }
    }
    for (int key : held) {
        release_if_settled(key);  // else by the watcher, once the draining ends
    }
    wake();
}

// ---------------------------------------------------------------- the client

namespace {

// Every thread's connection, so that a forked child closes its parent's (only the forking
// thread's is its own thread-local; the others' would stay open in the child unseen).
constexpr std::size_t kSlots = 256;
std::atomic<int> g_sockets[kSlots];
pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;
// Forks made so far, counted in the child: a process's own things (its key reads' counter) are
// known to be its parent's after one.
std::atomic<uint64_t> g_forks{0};

void forget_socket(int s);

// The SPI writes this process queued, and of those the ones known taken by the board (all that
// were queued before an answered call are taken before it).
std::atomic<uint64_t> g_queued{0};
std::atomic<uint64_t> g_acked{0};
// What the board's greeting said of SPI writes: 0 not yet greeted, 1 queued, 2 answered.
std::atomic<int> g_board_writes{0};
RemoteDevices* g_remote = nullptr;

void acked(uint64_t fence) {
    uint64_t seen = g_acked.load();
    while (seen < fence && !g_acked.compare_exchange_weak(seen, fence)) {
    }
}

bool sync_on(int socket);

// A thread's connection, closed when the thread ends (the board's thread for it ends too).
struct Connection {
    int socket = -1;
    pid_t pid = 0;
    int refused = 0;        // the errno of the board's last refusal of a connection, or 0
    bool announce = false;  // its next call is the process image's first
    ~Connection() {
        if (socket >= 0 && pid == getpid()) {
            // The thread's end (the process's, for its main thread) comes after its writes.
            sync_on(socket);
            forget_socket(socket);
            syscall(SYS_close, socket);
        }
    }
};
thread_local Connection t_connection;

// The fence (and the first call's mark) of an answered call.
void stamp(RequestHeader& q) {
    q.fence = g_queued.load();
    if (t_connection.announce) {
        q.flags |= kNewImage;
        t_connection.announce = false;
    }
}

// Waits on `socket` until the board has taken every write the process queued; at once when all
// are known taken.
bool sync_on(int socket) {
    if (g_queued.load() <= g_acked.load()) {
        return true;
    }
    RequestHeader q{};
    q.op = Op::kSync;
    stamp(q);
    ReplyHeader r{};
    // Its answer is a header alone: read here without the thread's receive buffer, which may be
    // gone already at the thread's end.
    ssize_t got = -1;
    if (send_message(socket, &q, sizeof q, nullptr, 0)) {
        do {
            got = recv(socket, &r, sizeof r, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (got != static_cast<ssize_t>(sizeof r)) {
        return false;
    }
    acked(q.fence);
    return true;
}

// A fork's child starts after its parent's writes, as on a Pi.
extern "C" void sync_before_fork() {
    if (g_remote != nullptr) {
        g_remote->sync();
        g_remote->before_fork();
    }
}

extern "C" void parent_after_fork() {
    if (g_remote != nullptr) {
        g_remote->after_fork();
    }
}

void keep_socket(int s) {
    for (std::atomic<int>& slot : g_sockets) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, s + 1)) {
            return;
        }
    }
}

void forget_socket(int s) {
    for (std::atomic<int>& slot : g_sockets) {
        int mine = s + 1;
        if (slot.compare_exchange_strong(mine, 0)) {
            return;
        }
    }
}

extern "C" void close_parent_sockets() {
    if (g_remote != nullptr) {
        g_remote->after_fork();
    }
    for (std::atomic<int>& slot : g_sockets) {
        const int s = slot.exchange(0);
        if (s > 0) {
            syscall(SYS_close, s - 1);
        }
    }
    t_connection.socket = -1;
    t_connection.pid = 0;
    t_connection.refused = 0;
    g_forks.fetch_add(1, std::memory_order_relaxed);
    t_connection.announce = false;
    // The child's writes are its own, counted from none.
    g_queued.store(0);
    g_acked.store(0);
}

// A connection to the board, once the board has answered that it serves it; -1 when not, with
// `refused` the errno of the board's refusal (0 when the board could not be reached).
int connect_to(const std::string& path, int& refused) {
    refused = 0;
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        syscall(SYS_close, s);
        return -1;
    }
    ReplyHeader greeting{};
    ssize_t got;
    do {
        got = recv(s, &greeting, sizeof greeting, 0);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof greeting) && !(greeting.flags & kRefused)) {
        g_board_writes.store((greeting.flags & kAnswersWrites) ? 2 : 1);
    }
    if (got != static_cast<ssize_t>(sizeof greeting) || (greeting.flags & kRefused)) {
        if (got == static_cast<ssize_t>(sizeof greeting) && greeting.result < 0) {
            refused = static_cast<int>(-greeting.result);
        }
        syscall(SYS_close, s);
        return -1;
    }
    return s;
}

}  // namespace

RemoteDevices::RemoteDevices(std::string path) : path_(std::move(path)) {
    g_remote = this;
    pthread_once(&g_atfork_once,
                 [] { pthread_atfork(sync_before_fork, parent_after_fork, close_parent_sockets); });
    // Sockets that came through an exec: a device opened without O_CLOEXEC among them is still
    // the process's (the server is asked at the first use of one).
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            struct stat st {};
            if (end != e->d_name && *end == '\0' && fd != own &&
                fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) {
                inherited_.insert(static_cast<int>(fd));
            }
        }
        closedir(dir);
    }
}

void RemoteDevices::start_notice() {
    int refused = 0;
    const int s = connect_to(path_, refused);
    if (s < 0) {
        return;
    }
    RequestHeader q{};
    q.op = Op::kNotice;
    if (!send_message(s, &q, sizeof q, nullptr, 0)) {
        syscall(SYS_close, s);
        return;
    }
    keep_socket(s);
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
    if (t_connection.pid != pid || t_connection.socket < 0) {
        if (t_connection.socket >= 0) {
            forget_socket(t_connection.socket);
            syscall(SYS_close, t_connection.socket);  // the parent's, inherited through a fork
        }
        t_connection.socket = connect_to(path_, t_connection.refused);
        t_connection.pid = pid;
        if (t_connection.socket < 0) {
            return -1;
        }
        keep_socket(t_connection.socket);
        const std::lock_guard lock(mutex_);
        if (notice_pid_ != pid) {
            notice_pid_ = pid;
            t_connection.announce = true;
            start_notice();
            // A forked child: the descriptors it got from its parent are shown as its own.
            std::vector<int> fds;
            for (const auto& [fd, key] : keys_) {
                fds.push_back(fd);
            }
            adopt(t_connection.socket, fds);
        }
    }
    return t_connection.socket;
}

void RemoteDevices::adopt(int socket, const std::vector<int>& fds) {
    // Called with mutex_ held.
    for (std::size_t at = 0; at < fds.size(); at += kMaxAdopt) {
        const std::size_t n = std::min(kMaxAdopt, fds.size() - at);
        RequestHeader q{};
        q.op = Op::kAdopt;
        ReplyHeader r{};
        std::vector<uint8_t> in;
        if (!send_message(socket, &q, sizeof q, nullptr, 0, fds.data() + at, n) ||
            receive_message(socket, in, nullptr) < static_cast<ssize_t>(sizeof r)) {
            return;
        }
        std::memcpy(&r, in.data(), sizeof r);
        for (std::size_t i = 0; i < n; ++i) {
            int32_t key = -1;
            if (sizeof r + (i + 1) * sizeof key <= in.size()) {
                std::memcpy(&key, in.data() + sizeof r + i * sizeof key, sizeof key);
            }
            if (key >= 0) {
                keys_[fds[at + i]] = key;
            } else {
                keys_.erase(fds[at + i]);
            }
        }
    }
}

bool RemoteDevices::call(const RequestHeader& request, const void* payload, ReplyHeader& reply,
                         std::vector<uint8_t>& data, int* fd_in, int* fd_in2) {
    const int s = connection();
    RequestHeader q = request;
    stamp(q);
    if (s < 0 || !send_message(s, &q, sizeof q, payload, q.length)) {
        return false;
    }
    std::vector<uint8_t> in;
    std::vector<int> fds;
    if (receive_message(s, in, &fds) < static_cast<ssize_t>(sizeof(ReplyHeader))) {
        for (int fd : fds) {
            syscall(SYS_close, fd);
        }
        return false;
    }
    acked(q.fence);
    std::memcpy(&reply, in.data(), sizeof reply);
    data.assign(in.begin() + sizeof reply, in.end());
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (i == 0 && fd_in != nullptr) {
            *fd_in = fds[i];
        } else if (i == 1 && fd_in2 != nullptr) {
            *fd_in2 = fds[i];
        } else {
            syscall(SYS_close, fds[i]);
        }
    }
    return true;
}

void RemoteDevices::sync() {
    if (g_queued.load() > g_acked.load()) {
        const int s = connection();
        if (s >= 0) {
            sync_on(s);
        }
    }
}

bool RemoteDevices::queue(RequestHeader& request, const void* payload) {
    const int s = connection();
    if (s < 0 || g_board_writes.load() != 1) {
        return false;
    }
    stamp(request);
    request.flags |= kQueued;
    // Waits only while the socket's buffer is full: the board takes the bytes at its pace, and
    // neither side holds more than the buffer.
    if (!send_message(s, &request, sizeof request, payload, request.length)) {
        return false;
    }
    g_queued.fetch_add(1);
    return true;
}

bool RemoteDevices::is_spi(int fd) {
    const std::lock_guard lock(mutex_);
    return spi_.count(fd) > 0;
}

int RemoteDevices::key(int fd) {
    bool ask = false;
    {
        const std::lock_guard lock(mutex_);
        const auto it = keys_.find(fd);
        if (it != keys_.end()) {
            return it->second;
        }
        ask = inherited_.erase(fd) > 0;
    }
    if (!ask) {
        return -1;
    }
    const int s = connection();
    const std::lock_guard lock(mutex_);
    if (s >= 0) {
        adopt(s, {fd});
    }
    const auto it = keys_.find(fd);
    return it == keys_.end() ? -1 : it->second;
}

int RemoteDevices::failed(bool makes_descriptor) {
    // Refused by the board at its cap of connections: a call that makes a descriptor is answered
    // as at a descriptor limit (the process's EMFILE, the board's ENFILE), any other as out of
    // the kernel's memory.
    const int refused = t_connection.socket < 0 ? t_connection.refused : 0;
    if (refused == 0) {
        return -EIO;
    }
    return makes_descriptor ? -refused : -ENOMEM;
}

std::size_t RemoteDevices::bufsiz() {
    // The board's, asked once; the bytes a message carries at most, where that is less.
    std::size_t known = bufsiz_.load();
    if (known == 0) {
        RequestHeader q{};
        q.op = Op::kBufsiz;
        ReplyHeader r{};
        std::vector<uint8_t> data;
        if (!call(q, nullptr, r, data)) {
            return 4096;  // spidev's default; asked again at the next call
        }
        known = r.extra > 0 ? static_cast<std::size_t>(r.extra) : 4096;
        bufsiz_.store(known);
    }
    return std::min(known, kMaxMessage - sizeof(RequestHeader) - (1 << 14));
}

int RemoteDevices::open(const char* path, int flags, bool& is_device) {
    const std::string_view text(path);
    is_device = text.rfind("/dev/gpiochip", 0) == 0 || text.rfind("/dev/spidev", 0) == 0 ||
                sysfs_gpio_attribute(text);
    if (!is_device) {
        return 0;
    }
    if (text.size() > kMaxMessage - sizeof(RequestHeader)) {
        return -ENAMETOOLONG;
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
        return failed(true);
    }
    if (r.result < 0) {
        return static_cast<int>(r.result);
    }
    if (fd < 0) {
        // Made, but not received: this process has no descriptor left for it (the node is
        // released with the message).
        return -EMFILE;
    }
    if (!(flags & O_CLOEXEC)) {
        fcntl(fd, F_SETFD, 0);
    }
    if (flags & O_NONBLOCK) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    keep(fd, static_cast<int>(r.extra));
    if (text.rfind("/dev/spidev", 0) == 0) {
        const std::lock_guard lock(mutex_);
        spi_.insert(fd);
    }
    return fd;
}

void RemoteDevices::keep(int fd, int key) {
    int stale = -1;
    {
        const std::lock_guard lock(mutex_);
        const auto it = keys_.find(fd);
        if (it != keys_.end()) {
            stale = it->second;
        }
        keys_[fd] = key;
        inherited_.erase(fd);
        spi_.erase(fd);
    }
    if (stale >= 0) {
        release(stale);
    }
}

void RemoteDevices::release(int key) {
    // As a close: the server releases the node when no process holds it any more.
    RequestHeader q{};
    q.op = Op::kClose;
    q.fd = key;
    q.start_ns = monotonic_ns();
    ReplyHeader r{};
    std::vector<uint8_t> data;
    call(q, nullptr, r, data);
}

// Runs for each intercepted ioctl, read, write and close, so it only looks in the map and sends
// nothing.
bool RemoteDevices::is_node(int fd) {
    return key(fd) >= 0;
}

bool RemoteDevices::page_ready() {
    int state = page_state_.load(std::memory_order_acquire);
    if (state != 0) {
        return state > 0;
    }
    const std::lock_guard lock(page_mutex_);  // one thread asks
    state = page_state_.load(std::memory_order_acquire);
    if (state == 0) {
        // Asked once per program (a forked child shares the parent's mapping, an exec's new
        // program asks again).
        RequestHeader q{};
        q.op = Op::kReadPage;
        ReplyHeader r{};
        std::vector<uint8_t> data;
        int fd = -1, counter = -1;
        if (!call(q, nullptr, r, data, &fd, &counter)) {
            return false;  // not reached this time: asked again at the next read
        }
        const bool mapped = fd >= 0 && page_.map(fd);
        if (mapped && counter >= 0) {
            key_reads_forks_.store(g_forks.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
            key_reads_.store(map_key_read_counter(counter), std::memory_order_release);
        }
        for (const int d : {fd, counter}) {
            if (d >= 0) {
                syscall(SYS_close, d);
            }
        }
        state = mapped ? 1 : -1;
        page_state_.store(state, std::memory_order_release);
    }
    return state > 0;
}

void RemoteDevices::ask_key_reads() {
    // This process's own counter (a forked child counts into its parent's until it has its own,
    // asked at its next call on the board).
    const uint64_t forks = g_forks.load(std::memory_order_relaxed);
    RequestHeader q{};
    q.op = Op::kKeyReads;
    ReplyHeader r{};
    std::vector<uint8_t> data;
    int fd = -1;
    key_reads_forks_.store(forks, std::memory_order_relaxed);
    if (call(q, nullptr, r, data, &fd) && fd >= 0) {
        if (std::atomic<uint64_t>* counter = map_key_read_counter(fd)) {
            key_reads_.store(counter, std::memory_order_release);
        }
    }
    if (fd >= 0) {
        syscall(SYS_close, fd);
    }
}

void RemoteDevices::count_key_reads(uint64_t reads) {
    if (std::atomic<uint64_t>* counter = key_reads_.load(std::memory_order_acquire)) {
        counter->fetch_add(reads, std::memory_order_relaxed);
    }
}

bool RemoteDevices::read_from_page(int key, unsigned long request, void* arg, int& result) {
    const uint64_t start = monotonic_ns();
    PageEntry e;
    if (!page_ready() || !page_.find(key, start, e)) {
        return false;
    }
    const uint64_t all = e.lines >= 64 ? ~0ULL : (1ULL << e.lines) - 1;
    uint64_t read = 0;
    result = 0;
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        gpio_v2_line_values values{};
        // A v1 request's, memory that cannot be read, a mask of none of its lines: the board's
        // answer (and its errors' order).
        if (e.api != Request::kV2 || !copy_from_user(&values, arg, sizeof values) ||
            (values.mask & all) == 0) {
            return false;
        }
        read = values.mask & all;
        const uint64_t bits = e.values & read;
        if (bits != values.bits) {
            values.bits = bits;
            if (!copy_to_user(arg, &values, sizeof values)) {
                result = -EFAULT;
            }
        }
    } else {
        gpiohandle_data data{};
        if (e.api == Request::kV2 || !copy_from_user(&data, arg, sizeof data)) {
            return false;
        }
        gpiohandle_data out{};
        for (unsigned i = 0; i < e.lines && i < GPIOHANDLES_MAX; ++i) {
            out.values[i] = static_cast<uint8_t>((e.values >> i) & 1);
        }
        read = all;
        if (std::memcmp(&out, &data, sizeof out) != 0 && !copy_to_user(arg, &out, sizeof out)) {
            result = -EFAULT;
        }
    }
    if (result == 0) {
        if (const uint64_t keys = e.key_lines & read; keys != 0) {
            count_key_reads(static_cast<uint64_t>(std::popcount(keys)));
        }
        give_way_now_and_then();
    }
    return true;
}

int RemoteDevices::ioctl(int fd, unsigned long request, void* arg) {
    const int k = key(fd);
    if (k < 0) {
        return -EBADF;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL || request == GPIOHANDLE_GET_LINE_VALUES_IOCTL) {
        // A line read: from the board's page where it answers as the board would.
        int result = 0;
        if (read_from_page(k, request, arg, result)) {
            return result;
        }
    }
    if (page_state_.load(std::memory_order_relaxed) > 0 &&
        key_reads_forks_.load(std::memory_order_relaxed) !=
            g_forks.load(std::memory_order_relaxed)) {
        ask_key_reads();  // a forked child's own, now that it calls the board anyway
    }
    RequestHeader q{};
    q.op = Op::kIoctl;
    q.fd = k;
    q.start_ns = monotonic_ns();
    q.a = request;
    // The structure copied from the program's memory (EFAULT where it cannot be read, answered by
    // the server in the device's order of checks); an SPI message's sizes checked before its
    // bytes are, each transfer's bytes then copied after it.
    const std::size_t size = _IOC_SIZE(request);
    std::vector<uint8_t> payload(size);
    if (size > 0 && !copy_from_user(payload.data(), arg, size)) {
        payload.clear();
        q.flags |= kUnreadable;
    }
    const bool spi =
        is_spi_message(request) && !(q.flags & kUnreadable) && size % sizeof(spi_ioc_transfer) == 0;
    const std::size_t n = spi ? size / sizeof(spi_ioc_transfer) : 0;
    std::vector<spi_ioc_transfer> transfers(n);
    if (n > 0) {
        std::memcpy(transfers.data(), payload.data(), size);
    }
    if (spi) {
        const std::size_t checked = spi_transfers_that_fit(transfers.data(), n, bufsiz());
        for (std::size_t i = 0; i < checked; ++i) {
            const spi_ioc_transfer& t = transfers[i];
            if (t.tx_buf == 0) {
                continue;
            }
            const std::size_t at = payload.size();
            payload.resize(at + t.len);
            if (!copy_from_user(payload.data() + at,
                                reinterpret_cast<const void*>(static_cast<uintptr_t>(t.tx_buf)),
                                t.len)) {
                payload.resize(at);
                reinterpret_cast<spi_ioc_transfer*>(payload.data())[i].tx_buf = kBadAddress;
            }
        }
    }
    q.length = static_cast<uint32_t>(payload.size());
    if (spi && n > 0 && q.fd >= 0) {
        // A message of bytes to send that reads nothing back, checked here as spidev checks it
        // (sizes, bits per word, the bytes readable): its answer is known, so it is sent without
        // waiting. (Zeros clocked out with no buffer, up to INT_MAX of them, keep their caller
        // waiting as on a Pi.)
        const auto* sent = reinterpret_cast<const spi_ioc_transfer*>(payload.data());
        bool known = spi_transfers_that_fit(transfers.data(), n, bufsiz()) == n;
        uint64_t total = 0;
        for (std::size_t i = 0; i < n && known; ++i) {
            known = transfers[i].rx_buf == 0 && transfers[i].tx_buf != 0 &&
                    sent[i].tx_buf != kBadAddress &&
                    (transfers[i].bits_per_word == 0 || transfers[i].bits_per_word == 8);
            total += transfers[i].len;
        }
        if (known && is_spi(fd) && queue(q, payload.data())) {
            return static_cast<int>(total);
        }
    }
    ReplyHeader r{};
    std::vector<uint8_t> data;
    int made = -1;
    if (!call(q, payload.data(), r, data, &made)) {
        return failed(descriptor_field(request) >= 0);
    }
    int result = static_cast<int>(r.result);
    const long field = descriptor_field(request);
    if (made >= 0) {
        if (field >= 0 && data.size() == size) {
            std::memcpy(data.data() + field, &made, sizeof made);
            keep(made, static_cast<int>(r.extra));
        } else {
            syscall(SYS_close, made);
            made = -1;
        }
    } else if (result >= 0 && field >= 0) {
        result = -EMFILE;  // made, but not received: no descriptor left here
    }
    if (result < 0) {
        return result;
    }
    bool copied = true;
    if (spi) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < n && copied; ++i) {
            const spi_ioc_transfer& t = transfers[i];
            if (t.rx_buf != 0 && at + t.len <= data.size()) {
                copied = copy_to_user(reinterpret_cast<void*>(static_cast<uintptr_t>(t.rx_buf)),
                                      data.data() + at, t.len);
                at += t.len;
            }
        }
    } else if ((_IOC_DIR(request) & _IOC_READ) && data.size() == size &&
               std::memcmp(data.data(), payload.data(), size) != 0) {
        copied = copy_to_user(arg, data.data(), size);
    }
    if (!copied) {
        if (made >= 0) {
            close(made);  // the kernel releases a request whose structure it cannot copy out
        }
        return -EFAULT;
    }
    return result;
}

ssize_t RemoteDevices::read(int fd, void* buffer, std::size_t count, std::size_t& own_read) {
    own_read = 0;
    const int k = key(fd);
    const uint64_t start = monotonic_ns();
    // A line request's events: whole ones, their size by the request's uAPI in the board's page,
    // read from the descriptor itself (a v1 line handle's read, or one too short for an event,
    // is the board's EINVAL).
    if (PageEntry e; k >= 0 && page_ready() && page_.find(k, start, e)) {
        const std::size_t event = e.api == Request::kV2        ? sizeof(gpio_v2_line_event)
                                  : e.api == Request::kV1Event ? sizeof(gpioevent_data)
                                                               : 0;
        if (event != 0 && count >= event) {
            own_read = count / event * event;
            return 0;
        }
    }
    RequestHeader q{};
    q.op = Op::kRead;
    q.fd = k;
    q.start_ns = start;
    q.a = count;
    ReplyHeader r{};
    std::vector<uint8_t> data;
    if (!call(q, nullptr, r, data)) {
        return failed(false);
    }
    own_read = static_cast<std::size_t>(r.extra);
    if (r.result > 0) {
        if (static_cast<std::size_t>(r.result) > data.size() ||
            !copy_to_user(buffer, data.data(), static_cast<std::size_t>(r.result))) {
            return -EFAULT;
        }
    }
    return static_cast<ssize_t>(r.result);
}

ssize_t RemoteDevices::write(int fd, const void* buffer, std::size_t count) {
    RequestHeader q{};
    q.op = Op::kWrite;
    q.fd = key(fd);
    q.start_ns = monotonic_ns();
    q.a = count;
    // Only the bytes of a write spidev takes are copied and sent; a longer one is answered by
    // its count alone.
    std::vector<uint8_t> bytes;
    if (count <= bufsiz()) {
        bytes.resize(count);
        if (!copy_from_user(bytes.data(), buffer, count)) {
            bytes.clear();
            q.flags |= kUnreadable;
        }
    }
    q.length = static_cast<uint32_t>(bytes.size());
    // A write spidev takes, its bytes read: its answer is its count, so it is sent without
    // waiting.
    if (q.fd >= 0 && count > 0 && bytes.size() == count && is_spi(fd) && queue(q, bytes.data())) {
        return static_cast<ssize_t>(count);
    }
    ReplyHeader r{};
    std::vector<uint8_t> data;
    if (!call(q, bytes.data(), r, data)) {
        return failed(false);
    }
    return static_cast<ssize_t>(r.result);
}

int RemoteDevices::close(int fd) {
    RequestHeader q{};
    q.op = Op::kClose;
    q.fd = key(fd);
    q.start_ns = monotonic_ns();
    {
        const std::lock_guard lock(mutex_);
        keys_.erase(fd);
        spi_.erase(fd);
    }
    // The board may release the node as soon as our end is closed: the writes queued before
    // are taken first.
    sync();
    // Our end first: the server releases the node when no process holds it any more.
    const int result = static_cast<int>(syscall(SYS_close, fd));
    const int error = errno;
    ReplyHeader r{};
    std::vector<uint8_t> data;
    call(q, nullptr, r, data);
    errno = error;
    return result;
}

void RemoteDevices::forget(int fd) {
    const int k = key(fd);
    {
        const std::lock_guard lock(mutex_);
        keys_.erase(fd);
        spi_.erase(fd);
    }
    if (k >= 0) {
        release(k);
    }
}

int RemoteDevices::flock(int fd, int operation) {
    RequestHeader q{};
    q.op = Op::kFlock;
    q.fd = key(fd);
    q.start_ns = monotonic_ns();
    q.a = static_cast<uint64_t>(operation);
    ReplyHeader r{};
    std::vector<uint8_t> data;
    if (!call(q, nullptr, r, data)) {
        return failed(false);
    }
    return static_cast<int>(r.result);
}

pid_t RemoteDevices::lock_holder(int fd) {
    RequestHeader q{};
    q.op = Op::kLockHolder;
    q.fd = key(fd);
    ReplyHeader r{};
    std::vector<uint8_t> data;
    if (!call(q, nullptr, r, data)) {
        return 0;
    }
    return static_cast<pid_t>(r.extra);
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
    // If the call fails the list stays empty, and scandir then shows /dev without chips.
    if (call(q, nullptr, r, data)) {
        out.resize(data.size() / sizeof(int));
        std::memcpy(out.data(), data.data(), out.size() * sizeof(int));
    }
    return out;
}

}  // namespace vhat::kernel
