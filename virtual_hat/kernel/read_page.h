// hat-run's page of line values: the board publishes, in a page of shared memory, what a read of
// a line request needs (each request's lines' values as a read would give them, its uAPI, which
// of its lines are keys), and the programs' stand-in answers a values read from it without a
// message to the board.
//
// The page is the board's alone: a memfd sealed against writes once the board has mapped it
// (F_SEAL_FUTURE_WRITE), so that a program, which gets it by SCM_RIGHTS, can map it only to read;
// the board never reads anything back from it. One writer at a time (the board, with the
// stand-in's lock held), with a sequence lock: the count is odd while the board writes, and a
// reader that sees it odd or changed reads again (a bounded number of times; then it asks the
// board).
//
// The page answers only where the board's answer would be the same:
// - the request is in the page (the board publishes up to kPageRequests of them; the others are
//   asked of the board), through its own uAPI's read (v2's values get, v1's handle values get);
// - nothing on the board changes on its own before the read's time (a key of the script, the
//   stop, a debounce period's end): the page says until when its values hold, and a read at or
//   after that time is made on the board, which applies what is due first;
// - the board has nothing to record or to take at a read (the kernel log on, sysfs attributes'
//   writes made past the stand-in): then the page says so and every read goes to the board.
//
// Reads of key lines are counted for the live views ("keys read"): each process has a counter
// page of its own (a memfd the board made, sealed against resizing so that the board's mapping
// cannot be cut short), which the program adds to and the board only sums, by how much it grew.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace vhat::kernel {

class Standin;

inline constexpr std::size_t kPageBytes = 4096;
// Requests the page holds at most.
inline constexpr std::size_t kPageRequests = 168;

// One request as the page gives it to a read.
struct PageEntry {
    uint8_t api = 0;         // Request::Api
    unsigned lines = 0;      // 1..64
    uint64_t values = 0;     // bit i: line i's value as a read gives it (active low inverted)
    uint64_t key_lines = 0;  // bit i: line i is a key's
};

// The board's side.
class BoardPage {
  public:
    BoardPage() = default;
    BoardPage(const BoardPage&) = delete;
    BoardPage& operator=(const BoardPage&) = delete;
    ~BoardPage();
    // The page made, mapped and sealed: false where the kernel cannot seal it (then there is no
    // page, and every read goes to the board).
    bool make();
    bool made() const { return words_ != nullptr; }
    // A descriptor of the page for a program (a new one, which the caller closes), or -1.
    int share() const;
    // The board as it is now, with the stand-in's lock held.
    void publish(Standin& s);

  private:
    std::atomic<uint64_t>* words_ = nullptr;
    int fd_ = -1;
    uint64_t sequence_ = 0;  // the page's sequence as last published (even)
};

// A program's side: the page mapped to read.
class PageView {
  public:
    // Maps the page of descriptor `fd` (not closed here) to read: false when it is no page.
    bool map(int fd);
    bool mapped() const { return words_.load(std::memory_order_acquire) != nullptr; }
    // The request of `key` as the board last published it, where the page answers a read made at
    // `monotonic_ns` (CLOCK_MONOTONIC); false where the board is to be asked.
    bool find(int key, uint64_t monotonic_ns, PageEntry& entry) const;

  private:
    std::atomic<const std::atomic<uint64_t>*> words_{nullptr};
};

// The board's side of the key reads' counters: one page a process.
class KeyReadCounters {
  public:
    KeyReadCounters() = default;
    KeyReadCounters(const KeyReadCounters&) = delete;
    KeyReadCounters& operator=(const KeyReadCounters&) = delete;
    ~KeyReadCounters();
    // A descriptor of process `pid`'s counter page (made at its first ask; a new descriptor,
    // which the caller closes), or -1.
    int share(pid_t pid);
    // The reads counted since the last sum, in all (the count of a process that ended with it).
    uint64_t sum();
    // Process `pid` ended: its count is summed at the next sum(), then its page dropped.
    void ended(pid_t pid);

  private:
    struct Counter {
        int fd = -1;
        const std::atomic<uint64_t>* count = nullptr;
        uint64_t seen = 0;
        bool ended = false;
    };
    std::mutex mutex_;
    std::map<pid_t, Counter> counters_;
};

// A program's counter of its key reads, in the page the board gave it (mapped to write).
std::atomic<uint64_t>* map_key_read_counter(int fd);

}  // namespace vhat::kernel
