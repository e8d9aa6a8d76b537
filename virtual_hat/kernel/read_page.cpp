// hat-run's page of line values and the key reads' counters.
#include "virtual_hat/kernel/read_page.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <thread>

#include "virtual_hat/kernel/standin.h"

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010  // Linux 5.1
#endif

namespace vhat::kernel {

namespace {

// The page's words: the sequence, the clock's start (CLOCK_MONOTONIC, ns), the HAT time until
// which the values hold (us; all ones for ever), the board's say (bit 0: every read to the
// board) with the number of requests above bit 32, then three words a request: its key, uAPI
// and line count; its values; its key lines.
constexpr std::size_t kSequence = 0, kStart = 1, kUntil = 2, kSay = 3, kFirst = 4, kSlot = 3;
constexpr uint64_t kAskBoard = 1;
constexpr std::size_t kWords = kFirst + kSlot * kPageRequests;
static_assert(kWords * sizeof(uint64_t) <= kPageBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
// A reader that finds the board writing this many times in a row asks the board.
constexpr int kReadTries = 64;

int make_memfd(const char* name) {
    return static_cast<int>(syscall(SYS_memfd_create, name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

uint64_t slot_head(int key, uint8_t api, unsigned lines) {
    return static_cast<uint32_t>(key) | uint64_t{api} << 32 | uint64_t{lines} << 40;
}

}  // namespace

// ---------------------------------------------------------------- the board's page

BoardPage::~BoardPage() {
    if (words_ != nullptr) {
        munmap(words_, kPageBytes);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool BoardPage::make() {
    const int fd = make_memfd("hat-run board page");
    if (fd < 0) {
        return false;
    }
    void* at = MAP_FAILED;
    if (ftruncate(fd, kPageBytes) == 0) {
        at = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // Sealed after the board's own mapping: no program can write it, map it to write, or change
    // its size under the board.
    if (at == MAP_FAILED ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) !=
            0) {
        if (at != MAP_FAILED) {
            munmap(at, kPageBytes);
        }
        ::close(fd);
        return false;
    }
    fd_ = fd;
    words_ = static_cast<std::atomic<uint64_t>*>(at);
    words_[kSay].store(kAskBoard, std::memory_order_relaxed);  // until the first publish
    return true;
}

int BoardPage::share() const {
    if (fd_ < 0) {
        return -1;
    }
    // A description of its own, opened to read only: the program's fcntl cannot touch the
    // board's, and its mmap cannot write even where the seal were lost.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

void BoardPage::publish(Standin& s) {
    if (words_ == nullptr) {
        return;
    }
    // The sequence is the board's own count: nothing is read back from the page.
    const uint64_t sequence = sequence_;
    sequence_ += 2;
    words_[kSequence].store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Whatever is due on its own (a key of the script, the stop, a debounce period's end) is
    // applied by a call to the board at its time: the values hold until then.
    const std::optional<uint64_t> change = s.next_change();
    words_[kStart].store(s.event_ns(0, false), std::memory_order_relaxed);
    words_[kUntil].store(change ? *change : std::numeric_limits<uint64_t>::max(),
                         std::memory_order_relaxed);
    // The log records reads, and sysfs writes made past the stand-in are taken at each call: the
    // board answers every read then.
    uint64_t say = s.log.on() || s.takes_sysfs_writes() ? kAskBoard : 0;
    std::size_t count = 0;
    for (const auto& [id, request] : s.requests) {
        const std::vector<uint32_t>* offsets = s.lines.offsets(id);
        if (offsets == nullptr || offsets->empty() || offsets->size() > 64 || request.peer < 0) {
            continue;
        }
        if (count == kPageRequests) {
            break;  // the rest are asked of the board
        }
        const unsigned lines = static_cast<unsigned>(offsets->size());
        const uint64_t all = lines >= 64 ? ~0ULL : (1ULL << lines) - 1;
        uint64_t values = 0;
        s.lines.get(id, all, values);
        uint64_t keys = 0;
        if (s.lines.request_chip(id) == Standin::kHeaderChip) {
            for (unsigned i = 0; i < lines; ++i) {
                const uint32_t offset = (*offsets)[i];
                keys |= Board::is_key_line(static_cast<int>(offset)) ? 1ULL << i : 0;
            }
        }
        std::atomic<uint64_t>* slot = words_ + kFirst + kSlot * count;
        slot[0].store(slot_head(request.peer, static_cast<uint8_t>(request.api), lines),
                      std::memory_order_relaxed);
        slot[1].store(values, std::memory_order_relaxed);
        slot[2].store(keys, std::memory_order_relaxed);
        ++count;
    }
    say |= uint64_t{count} << 32;
    words_[kSay].store(say, std::memory_order_relaxed);
    words_[kSequence].store(sequence + 2, std::memory_order_release);
}

// ---------------------------------------------------------------- a program's view

bool PageView::map(int fd) {
    void* at = mmap(nullptr, kPageBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        return false;
    }
    const std::atomic<uint64_t>* expected = nullptr;
    if (!words_.compare_exchange_strong(expected, static_cast<const std::atomic<uint64_t>*>(at))) {
        munmap(at, kPageBytes);  // another thread's came first
    }
    return true;
}

bool PageView::find(int key, uint64_t monotonic_ns, PageEntry& entry) const {
    const std::atomic<uint64_t>* words = words_.load(std::memory_order_acquire);
    if (words == nullptr || key < 0) {
        return false;
    }
    for (int tries = 0; tries < kReadTries; ++tries) {
        const uint64_t before = words[kSequence].load(std::memory_order_acquire);
        if (before & 1) {
            if (tries % 8 == 7) {
                std::this_thread::yield();  // the board is writing it
            }
            continue;
        }
        const uint64_t start = words[kStart].load(std::memory_order_relaxed);
        const uint64_t until = words[kUntil].load(std::memory_order_relaxed);
        const uint64_t say = words[kSay].load(std::memory_order_relaxed);
        const std::size_t count = std::min<std::size_t>(say >> 32, kPageRequests);
        bool found = false;
        for (std::size_t i = 0; i < count && !found; ++i) {
            const std::atomic<uint64_t>* slot = words + kFirst + kSlot * i;
            const uint64_t head = slot[0].load(std::memory_order_relaxed);
            if (static_cast<int32_t>(head & 0xffffffffu) == key) {
                entry.api = static_cast<uint8_t>(head >> 32);
                entry.lines = static_cast<unsigned>((head >> 40) & 0xff);
                entry.values = slot[1].load(std::memory_order_relaxed);
                entry.key_lines = slot[2].load(std::memory_order_relaxed);
                found = true;
            }
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (words[kSequence].load(std::memory_order_relaxed) != before) {
            continue;  // written meanwhile: read again
        }
        const uint64_t now_us = monotonic_ns > start ? (monotonic_ns - start) / 1000 : 0;
        return found && !(say & kAskBoard) && now_us < until && entry.lines >= 1 &&
               entry.lines <= 64;
    }
    return false;
}

// ---------------------------------------------------------------- key reads

KeyReadCounters::~KeyReadCounters() {
    for (auto& [pid, c] : counters_) {
        munmap(const_cast<std::atomic<uint64_t>*>(c.count), kPageBytes);
        ::close(c.fd);
    }
}

int KeyReadCounters::share(pid_t pid) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = counters_.find(pid);
    if (it == counters_.end()) {
        const int fd = make_memfd("hat-run key reads");
        void* at = MAP_FAILED;
        if (fd >= 0 && ftruncate(fd, kPageBytes) == 0 &&
            fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
            at = mmap(nullptr, kPageBytes, PROT_READ, MAP_SHARED, fd, 0);
        }
        if (at == MAP_FAILED) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        it = counters_.emplace(pid, Counter{fd, static_cast<const std::atomic<uint64_t>*>(at)})
                 .first;
    }
    it->second.ended = false;  // an exec's new program counts on
    return fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
}

uint64_t KeyReadCounters::sum() {
    const std::lock_guard<std::mutex> lock(mutex_);
    uint64_t total = 0;
    for (auto it = counters_.begin(); it != counters_.end();) {
        Counter& c = it->second;
        // The program's number: taken only by how much it grew, the total saturating.
        const uint64_t now = c.count->load(std::memory_order_relaxed);
        const uint64_t grown = now > c.seen ? now - c.seen : 0;
        c.seen = now > c.seen ? now : c.seen;
        total = grown > std::numeric_limits<uint64_t>::max() - total
                    ? std::numeric_limits<uint64_t>::max()
                    : total + grown;
        if (c.ended) {
            munmap(const_cast<std::atomic<uint64_t>*>(c.count), kPageBytes);
            ::close(c.fd);
            it = counters_.erase(it);
        } else {
            ++it;
        }
    }
    return total;
}

void KeyReadCounters::ended(pid_t pid) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counters_.find(pid);
    if (it != counters_.end()) {
        it->second.ended = true;
    }
}

std::atomic<uint64_t>* map_key_read_counter(int fd) {
    void* at = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(at);
}

}  // namespace vhat::kernel
