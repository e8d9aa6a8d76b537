// hat-run's page of line values and the key reads' counters, as a program meets them: the page
// is the board's to write alone, and the board takes from a program's counter only what grew.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "virtual_hat/kernel/read_page.h"

namespace {

using vhat::kernel::BoardPage;
using vhat::kernel::KeyReadCounters;
using vhat::kernel::kPageBytes;
using vhat::kernel::PageEntry;
using vhat::kernel::PageView;

// Every way a program could write the page through the descriptor it is given is refused; it maps
// the page to read, which answers nothing before the board has published.
TEST(BoardPage, AProgramCanMapItOnlyToRead) {
    BoardPage page;
    ASSERT_TRUE(page.make()) << "the kernel cannot seal a memfd";
    const int fd = page.share();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    const char byte = 1;
    EXPECT_EQ(write(fd, &byte, 1), -1);
    EXPECT_EQ(pwrite(fd, &byte, 1, 0), -1);
    EXPECT_NE(ftruncate(fd, 0), 0);
    EXPECT_NE(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
    // Its own writable description, from the path of its descriptor, is refused as well.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int again = open(path.c_str(), O_RDWR);
    if (again >= 0) {
        EXPECT_EQ(write(again, &byte, 1), -1);
        EXPECT_EQ(mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, again, 0),
                  MAP_FAILED);
        close(again);
    }
    void* read_only = mmap(nullptr, kPageBytes, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(read_only, MAP_FAILED);
    EXPECT_NE(mprotect(read_only, kPageBytes, PROT_READ | PROT_WRITE), 0);
    munmap(read_only, kPageBytes);

    PageView view;
    ASSERT_TRUE(view.map(fd));
    PageEntry entry;
    EXPECT_FALSE(view.find(3, 0, entry)) << "an unpublished page answered a read";
    close(fd);
}

// The board sums what each process's counter grew by, never less than nothing, saturating; the
// program cannot shrink the page under the board's mapping.
TEST(KeyReadCounters, TheBoardTakesOnlyWhatACounterGrewBy) {
    KeyReadCounters counters;
    const int fd = counters.share(100);
    ASSERT_GE(fd, 0);
    std::atomic<uint64_t>* count = vhat::kernel::map_key_read_counter(fd);
    ASSERT_NE(count, nullptr);
    EXPECT_NE(ftruncate(fd, 0), 0) << "the program shrank the board's mapping";
    count->store(5);
    EXPECT_EQ(counters.sum(), 5u);
    EXPECT_EQ(counters.sum(), 0u);
    count->store(3);  // set back by the program: nothing
    EXPECT_EQ(counters.sum(), 0u);
    count->store(10);
    EXPECT_EQ(counters.sum(), 5u);

    // Another process's counter is its own; two huge counts saturate the sum.
    const int other_fd = counters.share(200);
    std::atomic<uint64_t>* other = vhat::kernel::map_key_read_counter(other_fd);
    ASSERT_NE(other, nullptr);
    other->store(std::numeric_limits<uint64_t>::max());
    count->store(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(counters.sum(), std::numeric_limits<uint64_t>::max());

    // A process that ended is summed a last time, then forgotten: asked again, its page is new.
    counters.ended(100);
    EXPECT_EQ(counters.sum(), 0u);
    const int anew = counters.share(100);
    std::atomic<uint64_t>* fresh = vhat::kernel::map_key_read_counter(anew);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->load(), 0u);
    // An exec's new program (the same process) counts on in the same page.
    fresh->store(2);
    const int exec = counters.share(100);
    std::atomic<uint64_t>* same = vhat::kernel::map_key_read_counter(exec);
    ASSERT_NE(same, nullptr);
    same->fetch_add(1);
    EXPECT_EQ(counters.sum(), 3u);
    for (int d : {fd, other_fd, anew, exec}) {
        close(d);
    }
}

}  // namespace
