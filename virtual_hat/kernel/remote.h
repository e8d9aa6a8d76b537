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
//
// An SPI write that reads nothing back (write() on /dev/spidevB.C, an SPI_IOC_MESSAGE whose
// transfers all send bytes and none receives) is checked in the program as spidev checks it (the
// descriptor, the sizes against spidev's buffer, bits per word, the bytes readable: a refusal is
// sent and answered as any call) and then sent without waiting (kQueued): its answer is known,
// and the program goes on while the board takes the bytes. No queue grows on either side: the
// socket's buffer is the board's pace, a full one keeps the program's write waiting. Each later
// call of the process comes after those writes, as on a Pi where a write returns once its bytes
// are out:
// - on the same thread, by the connection's order (the board serves a connection's messages one
//   after another): a single-threaded program pays no round trip for it;
// - on another thread, by the count of writes the process had sent when the call was made
//   (RequestHeader::fence): the board takes the call once it has taken as many of them;
// - a fork, a close (the board releases a node once its last copy is closed) and a thread's end
//   (the process's, for its main thread) first wait for the process's writes (kSync);
// - after a process ended or exec'd (a child its parent waited for, the new program, the end of
//   the run), the board first serves its connections to their end, and releases no node while
//   one is still served;
// - a new program's first call (kNewImage) waits for the writes its parent had sent by then (a
//   program started by posix_spawn or vfork, which run no fork handlers).
// These waits are bounded by what the processes sent, never by a time: on a busy machine the
// board takes longer and the order holds. A call in hand ends a wait on its connection (what its
// thread sent before is taken, and nothing is behind it), so that no two calls wait for each
// other, and a fence beyond every write a process sent (a confused client's) ends once its
// connections have nothing left to serve.
// Where the board records each write (the kernel log) its greeting says so (kAnswersWrites), and
// writes are sent and answered one by one. A queued write that the board fails anyway (which
// the checks leave to a program that races its own close) is told on hat-run's standard error.
// Sizes are checked on both sides before anything is allocated or copied: a message is at most
// kMaxMessage bytes, an SPI message's or a write's bytes at most spidev's buffer, a read's count
// never allocated beyond it.
//
// Each process holds at most kProcessConnections connections (one per thread that calls) and the
// board kBoardConnections in all, so that no program can make the board start threads without
// end: past either, the connection is refused with one reply (kRefused), and the call that made
// it is answered as the kernel answers a process out of resources (EMFILE or ENFILE for a call
// that makes a descriptor, ENOMEM for any other); the next call tries again.
//
// The devices answer each process as a Pi's do its users: /dev/gpiochipN is root:gpio and
// /dev/spidevB.C root:spi, both 0660, with hat-run's own user in the place of root; a process of
// another user outside the group is answered EACCES at the open.
//
// Line reads need no message: the board publishes its requests' line values in a page of shared
// memory (read_page.h), asked once by each program (Op::kReadPage, the page's descriptor by
// SCM_RIGHTS, mapped to read only), and a values get (and the size of a request's events, for
// their read from its descriptor) is answered from it where the board's answer would be the same;
// otherwise (a key or the stop due by then, the kernel log on, ...) it is a call as any other. The
// board publishes after each call it serves, before the answer, and after each look at its clock,
// so that a key of the script is in the page at its time. The key reads made from the page are
// counted in a page of the process's own, given with the board's (a forked child asks for its own,
// Op::kKeyReads), which the board sums for the live views.
//
// Descriptors are the programs' own: the server keeps one end of each (the node's key, where its
// events are written) and the program holds the other, so that it counts against the program's
// own limit and lives as long as a process holds it (after a fork, or across an exec when opened
// without O_CLOEXEC); the server releases the node when the last copy is closed, as the kernel
// releases a file. A process uses only the descriptors it holds: it shows each to the server once
// (SCM_RIGHTS) before it uses it under a key the server gave another process (a forked child,
// an exec's new program).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "virtual_hat/core/lifecycle.h"
#include "virtual_hat/kernel/devices.h"
#include "virtual_hat/kernel/read_page.h"

namespace vhat::kernel {

inline constexpr const char* kServerVariable = lifecycle::kHatRunServer;

enum class Op : uint32_t {
    kOpen = 1,
    kIoctl,
    kRead,
    kWrite,
    kClose,
    kPiFile,
    kChips,
    kNotice,
    kFlock,       // a: the operation
    kLockHolder,  // extra: the process that holds the lock against this descriptor, or 0
    kAdopt,   // descriptors the process holds (SCM_RIGHTS): their keys, -1 for none of the board's
    kBufsiz,  // extra: spidev's buffer size
    kReadPage,  // the board's page of line values and the process's counter of key reads
                // (SCM_RIGHTS), or none
    kKeyReads,  // the process's counter of key reads (SCM_RIGHTS), or none
    kSync,      // nothing: answered once the process's queued writes are taken
};

// RequestHeader::flags: the program's memory for the call could not be read (the server answers
// as the device does for a bad pointer).
inline constexpr uint32_t kUnreadable = 1;
// An SPI write sent without waiting: the server answers nothing (a write() or an SPI message
// that reads nothing back, checked by the program as the board would check it).
inline constexpr uint32_t kQueued = 2;
// The first call of a process image (after an exec, or in a forked child): the connections its
// pid held before (closed by the exec) are served to their end first.
inline constexpr uint32_t kNewImage = 4;
// An SPI transfer's tx_buf the program's memory could not be read at.
inline constexpr uint64_t kBadAddress = 1;

struct RequestHeader {
    Op op;
    int32_t fd;         // the server's key
    uint64_t start_ns;  // CLOCK_MONOTONIC when the program made the call
    uint64_t a;         // open: flags; ioctl: request; read, write: count
    uint64_t b;
    uint32_t length;  // bytes after the header
    uint32_t flags;
    // A call that is answered: the queued writes the process had sent before it, all taken by
    // the board before the call is.
    uint64_t fence;
};

struct ReplyHeader {
    int64_t result;  // >= 0 or -errno
    int64_t extra;   // open, ioctl: the server's key; read: own_read
    int64_t extra2;
    uint32_t length;
    uint32_t flags;  // kRefused
};

// ReplyHeader::flags: the connection was refused (the process's or the board's connections at
// their cap); `result` is -EMFILE or -ENFILE, and nothing more comes on it.
inline constexpr uint32_t kRefused = 1;
// The greeting's flags: the board may refuse or records each SPI write (the kernel log), so
// writes are sent and answered one by one.
inline constexpr uint32_t kAnswersWrites = 2;

// The largest message either side sends or takes.
inline constexpr std::size_t kMaxMessage = 1 << 17;
// Descriptors in one adopt message at most.
inline constexpr std::size_t kMaxAdopt = 64;
// Connections (each a thread on the board) of one process, and of the board in all, at most.
inline constexpr std::size_t kProcessConnections = 64;
inline constexpr std::size_t kBoardConnections = 512;

// The process at the other end of a connection, as the kernel saw it at the connect.
struct Peer {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;  // its supplementary groups
};
// The peer of a connected socket; false when it cannot be read.
bool peer_of(int connection, Peer& peer);

// The server's side: answers the clients' messages on `devices`, each connection on a thread of
// its own (a long call keeps only its caller waiting).
class Server {
  public:
    // `owner`: the user whose board it is (hat-run's), in the devices' owner's place.
    Server(LocalDevices& devices, uid_t owner) : devices_(devices), owner_(owner) {}
    // A connection accepted from `peer`: 0 when it is served (a thread of its own is to be
    // started for it), else the errno of the cap it meets (EMFILE: its process's; ENFILE: the
    // board's). The caller then greets it.
    int admit(int connection, const Peer& peer);
    // The connection's first message: served (`error` 0), or refused with `error` (and closed
    // by the caller), sent without waiting; it says whether SPI writes are to be answered.
    void greet(int connection, int error) const;
    // SPI writes sent and answered one by one (the board records each: the kernel log), rather
    // than queued; told to each connection in its greeting.
    void answer_writes(bool on) { answer_writes_ = on; }
    // Waits (at most `timeout_ms`) until every connection whose process has closed it is served
    // to its end: the queued writes of a program that has ended are taken.
    void drain(int timeout_ms);
    // Some connection is closed by its process but not yet served to its end (its queued writes
    // come before a release of the nodes it held).
    bool draining();
    // Answers one message from `connection`; false when the client is gone. `notice` is set for
    // the process's notice connection, which sends nothing more.
    bool serve(int connection, bool& notice);
    // A connection closed (its thread, or its process, ended).
    void gone(int connection);
    // The keys of the nodes the programs hold, for their hang-up to be watched.
    std::vector<int> keys();
    // The node of `key` whose last copy in the programs has been closed is released (true).
    bool release_if_closed(int key);
    // As release_if_closed, once the writes its holders queued are taken: not while a
    // connection closed by its process is still served, nor one of a holder's has a call unread.
    bool release_if_settled(int key);
    // Written to when the keys change (the watcher's wake-up), or -1.
    void set_wake(int fd) { wake_ = fd; }
    // The page of line values made for the programs to read (false: none, every read a call).
    bool make_page() { return page_.make(); }
    // The board as it is now, to the page; with the stand-in's lock held (publish_locked) or not.
    void publish();
    void publish_locked();
    // The programs' key reads from the page since the last look.
    uint64_t key_reads() { return key_reads_.sum(); }

  private:
    int open(int connection, const RequestHeader& q, const uint8_t* payload, std::size_t length,
             ReplyHeader& r);
    void own(pid_t pid, int key);
    bool owns(pid_t pid, int key);
    // Whether `peer` may open the device at `path` (its mode and group as on a Pi).
    bool may_open(const Peer& peer, const std::string& path) const;
    void wake();
    // A queued write of `pid` taken with `result`: counted, and a failure told on hat-run's
    // standard error.
    void taken(pid_t pid, const RequestHeader& q, int64_t result);
    // Until no connection that queued writes, but `connection`, is closed and still has
    // messages to serve.
    void wait_for_writers(int connection);
    // Until the process of `pid` has had `fence` queued writes taken (or has nothing left to
    // serve on any connection).
    void wait_for_taken(pid_t pid, uint64_t fence);
    // Until the connections of `pid` but `connection` closed by an exec are served to their end,
    // and its parent's as far as they had come.
    void wait_for_image(pid_t pid, int connection);
    // The next message of `connection`, taken off its socket with mutex_ held (a look at the
    // connection never falls between the two): its length, or -1 when the client is gone.
    ssize_t take(int connection, std::vector<uint8_t>& in, std::vector<int>& fds);
    // The message of `bytes` taken from `connection` is served to its end.
    void finished(int connection, uint64_t bytes);
    // Called with mutex_ held. The bytes unread on `connection`'s socket; the point its messages
    // have come to (taken or on their way); whether it has been served to `mark`, or is at a
    // call in hand (what its thread sent before is served, and nothing is behind it), or is
    // gone; whether it is not (messages to serve now).
    std::size_t unread(int connection);
    uint64_t mark(int connection);
    bool reached(int connection, uint64_t mark);
    bool busy(int connection);
    // A connection of `pid` (any when `pid` is 0) other than `except` closed by its process and
    // not yet gone; called with mutex_ held.
    bool hung_up(pid_t pid, int except);

    LocalDevices& devices_;
    const uid_t owner_;
    std::mutex mutex_;
    std::map<int, Peer> peers_;             // connection -> its process
    std::map<pid_t, int> connections_;      // process -> its open connections
    std::map<pid_t, std::set<int>> owned_;  // process -> the keys it has shown or been given
    std::set<int> keys_;                    // every node handed out
    std::map<pid_t, uint64_t> taken_;       // process -> its queued writes taken
    std::set<int> writers_;                 // connections that have queued writes
    // A connection's messages as the board has them: the bytes taken off its socket and of those
    // served to their end, and whether the one in hand is a call that is answered (its thread
    // waits for the answer).
    struct Flow {
        uint64_t received = 0;
        uint64_t served = 0;
        bool call = false;
    };
    std::map<int, Flow> flows_;
    std::condition_variable changed_;  // taken_ or peers_ changed
    bool answer_writes_ = false;
    int wake_ = -1;
    BoardPage page_;
    KeyReadCounters key_reads_;
};

// A mutex held by the forking thread while the process is copied, let go after it in the parent
// and in the child. Another library's fork handler may call in before the child's handler has run
// (the C library runs them in the order they were registered, and a program registers its own
// before this library is loaded): the child's first lock lets it go then.
class ForkHeldMutex {
  public:
    void lock() {
        release_if_forked();
        mutex_.lock();
    }
    bool try_lock() {
        release_if_forked();
        return mutex_.try_lock();
    }
    void unlock() { mutex_.unlock(); }
    void hold_for_fork() {
        mutex_.lock();
        held_for_fork_.store(getpid(), std::memory_order_release);
    }
    // In the parent and in the child alike (the child's copy of the forking thread holds it).
    void release_after_fork() {
        if (held_for_fork_.exchange(0) != 0) {
            mutex_.unlock();
        }
    }

  private:
    void release_if_forked() {
        const pid_t held = held_for_fork_.load(std::memory_order_acquire);
        if (held != 0 && held != getpid()) [[unlikely]] {
            release_after_fork();
        }
    }

    std::mutex mutex_;
    std::atomic<pid_t> held_for_fork_{0};
};

// The client's side, in the program: the calls sent to the server.
class RemoteDevices : public Devices {
  public:
    explicit RemoteDevices(std::string path);
    int open(const char* path, int flags, bool& is_device) override;
    bool is_node(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t read(int fd, void* buffer, std::size_t count, std::size_t& own_read) override;
    ssize_t write(int fd, const void* buffer, std::size_t count) override;
    int close(int fd) override;
    void forget(int fd) override;
    int flock(int fd, int operation) override;
    pid_t lock_holder(int fd) override;
    PiFile pi_file(const char* path) override;
    std::vector<int> chips() override;

    // Until every SPI write this process queued is taken by the board (a round trip only when
    // some is not known taken).
    void sync();
    // Around a fork: the page's first asking, and another thread's look at the descriptors'
    // table, are not under way while the process is copied (the child would inherit their locks
    // held by a thread it does not have).
    void before_fork() {
        page_mutex_.hold_for_fork();
        mutex_.hold_for_fork();
    }
    void after_fork() {
        mutex_.release_after_fork();
        page_mutex_.release_after_fork();
    }

  private:
    // A values read answered from the board's page (true, `result` set), or to be made on the
    // board (false).
    bool read_from_page(int key, unsigned long request, void* arg, int& result);
    bool page_ready();
    void ask_key_reads();
    void count_key_reads(uint64_t reads);
    int connection();  // this thread's, connected on first use (again after a fork)
    // Sends an SPI write without waiting for its answer; false when it is to be sent as a call
    // (the board answers writes, or no connection).
    bool queue(RequestHeader& request, const void* payload);
    // Whether descriptor `fd` is an SPI device this process opened (its writes may be queued).
    bool is_spi(int fd);
    // Sends a request and waits for its reply (with a descriptor in `fd_in` if one came, a
    // second in `fd_in2`).
    bool call(const RequestHeader& request, const void* payload, ReplyHeader& reply,
              std::vector<uint8_t>& data, int* fd_in = nullptr, int* fd_in2 = nullptr);
    int key(int fd);  // the server's key for ours, -1 if none
    // Our descriptor `fd` now names the node of `key`: a node still under its number (closed
    // past the stand-in) is released.
    void keep(int fd, int key);
    void release(int key);  // the board's node of `key`, whose descriptor here is closed
    std::size_t bufsiz();   // spidev's buffer size on the board
    // The answer to a call that could not be sent: the board's refusal of this thread's
    // connection, as the kernel answers a process out of resources, or EIO.
    int failed(bool makes_descriptor);
    // Shows the server descriptors this process holds; their keys go to keys_.
    void adopt(int socket, const std::vector<int>& fds);
    void start_notice();

    std::string path_;
    ForkHeldMutex mutex_;
    std::map<int, int> keys_;  // our descriptor -> the server's key
    std::set<int> spi_;        // our descriptors of SPI devices opened here
    // Sockets inherited through an exec: each maybe a device opened without O_CLOEXEC, shown to
    // the server at its first use.
    std::set<int> inherited_;
    pid_t notice_pid_ = 0;
    std::atomic<std::size_t> bufsiz_{0};
    // The board's page: 0 not asked yet, 1 mapped, -1 none. The key reads' counter: the
    // process's own, given with the page (a forked child's asked at its next call on the
    // board).
    std::atomic<int> page_state_{0};
    ForkHeldMutex page_mutex_;
    PageView page_;
    std::atomic<std::atomic<uint64_t>*> key_reads_{nullptr};
    std::atomic<uint64_t> key_reads_forks_{0};  // the forks counted when it was asked
};

}  // namespace vhat::kernel
