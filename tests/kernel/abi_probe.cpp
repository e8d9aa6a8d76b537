// Calls on the devices that a careless or hostile program makes, each printed as
// "case result" (the result, or the errno's name), for the tests to hold against the kernel's
// answers, in-process and under hat-run. Modes:
//   abi                 the bad requests' table
//   exec FLAGS          opens /dev/gpiochip0 (FLAGS "cloexec" or "inherit"), then runs itself
//                       as `after-exec FD`, which asks the chip for its label
//   fork                parent and forked child call the chip and a line request side by side
//   leak LIMIT          a child opens chips until its own limit LIMIT; then a sibling opens one
//   long BYTES          a forked child sends BYTES zeros (no buffers) while the parent calls on
//   foreign             a process names keys it was never given to hat-run's board directly
//   confused            a process's call on the board's socket counts writes it never sent
//   hog THREADS PROCS   PROCS processes, one after the other, each start THREADS threads that
//                       call and hold their connections; meanwhile the first process calls on
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/errno_name.h"
#include "virtual_hat/kernel/remote.h"

namespace {

const char* error_text(int e) {
    const char* name = test::errno_name(e);
    return name != nullptr ? name : "E?";
}

void say(const char* name, long result) {
    if (result < 0) {
        std::printf("%s %s\n", name, error_text(errno));
    } else {
        std::printf("%s %ld\n", name, result);
    }
    std::fflush(stdout);
}

void* const kBad = reinterpret_cast<void*>(1);
// The calls through pointers: the compiler's own checks of sizes and null buffers (and a
// fortified read's) would stop the very calls made here on purpose.
ssize_t (*volatile raw_read)(int, void*, size_t) = read;
ssize_t (*volatile raw_write)(int, const void*, size_t) = write;
int (*volatile raw_open)(const char*, int, ...) = open;
int (*volatile raw_stat)(const char*, struct stat*) = stat;
int (*volatile raw_access)(const char*, int) = access;

int spi_message(int spi, const spi_ioc_transfer* t, int n) {
    switch (n) {
        case 1:
            return ioctl(spi, SPI_IOC_MESSAGE(1), t);
        default:
            return ioctl(spi, SPI_IOC_MESSAGE(2), t);
    }
}

int request_line(int chip, uint32_t offset, void* where) {
    auto* r = static_cast<gpio_v2_line_request*>(where);
    std::memset(r, 0, sizeof *r);
    r->offsets[0] = offset;
    r->num_lines = 1;
    r->config.flags = GPIO_V2_LINE_FLAG_INPUT;
    std::snprintf(r->consumer, sizeof r->consumer, "probe");
    return ioctl(chip, GPIO_V2_GET_LINE_IOCTL, r);
}

int abi() {
    const int spi = open("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    if (spi < 0 || chip < 0) {
        say("open", -1);
        return 1;
    }
    static uint8_t buffer[8192];
    // Paths at bad pointers: the kernel's EFAULT, not a crash in the looks at the path.
    const char* const bad_path = static_cast<const char*>(kBad);
    struct stat st {};
    say("open_bad_path", raw_open(bad_path, O_RDONLY));
    say("stat_bad_path", raw_stat(bad_path, &st));
    say("access_bad_path", raw_access(bad_path, F_OK));
    say("read_1TiB", raw_read(spi, buffer, size_t{1} << 40));
    say("read_4097", raw_read(spi, buffer, 4097));
    say("read_bad_pointer", raw_read(spi, kBad, 16));
    say("read_4096", raw_read(spi, buffer, 4096));
    say("write_null_16", raw_write(spi, nullptr, 16));
    say("write_null_0", raw_write(spi, nullptr, 0));
    say("write_bad_pointer", raw_write(spi, kBad, 16));
    say("write_4097", raw_write(spi, buffer, 4097));
    say("write_null_4097", raw_write(spi, nullptr, 4097));
    say("write_chip", raw_write(chip, buffer, 4));
    auto pointer = [](void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
    spi_ioc_transfer t[2] = {};
    t[0].len = UINT32_MAX;
    t[0].rx_buf = pointer(buffer);
    say("message_rx_4GiB", spi_message(spi, t, 1));
    t[0] = {};
    t[0].len = UINT32_MAX;
    say("message_no_buffers_4GiB", spi_message(spi, t, 1));
    t[0] = {};
    t[0].len = INT_MAX;
    t[1].len = INT_MAX;
    say("message_total_past_INT_MAX", spi_message(spi, t, 2));
    t[0] = {};
    t[1] = {};
    t[0].len = 2048;
    t[0].tx_buf = pointer(buffer);
    t[1].len = 2049;
    t[1].tx_buf = pointer(buffer);
    say("message_tx_4097", spi_message(spi, t, 2));
    t[1] = {};
    t[0].len = 4;
    t[0].tx_buf = 1;
    say("message_tx_bad", spi_message(spi, t, 1));
    t[0].tx_buf = 0;
    t[0].rx_buf = 1;
    say("message_rx_bad", spi_message(spi, t, 1));
    t[0].rx_buf = pointer(buffer);
    t[0].bits_per_word = 9;
    t[0].len = 8192;
    say("message_rx_8192_bits_9", spi_message(spi, t, 1));
    say("message_bad_pointer", ioctl(spi, SPI_IOC_MESSAGE(1), kBad));
    say("rd_mode_bad_pointer", ioctl(spi, SPI_IOC_RD_MODE, kBad));
    say("wr_speed_null", ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, nullptr));
    say("chip_info_bad_pointer", ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, kBad));
    // Memory that can be read but not written: the call is made, its answer cannot be copied out.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    request_line(-1, 6, page);  // the request made ready (on no chip: EBADF)
    mprotect(page, 4096, PROT_READ);
    say("chip_info_read_only", ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, page));
    say("line_request_read_only", ioctl(chip, GPIO_V2_GET_LINE_IOCTL, page));
    // A request that could not be copied out is released: the line is free again.
    static gpio_v2_line_request again;
    const int held = request_line(chip, 6, &again);
    say("line_free_after", held < 0 ? -1 : 0);
    say("line_request_bad_pointer", ioctl(chip, GPIO_V2_GET_LINE_IOCTL, kBad));
    if (held >= 0) {
        gpio_v2_line_values values{};
        values.mask = 1;
        say("get_values_bad_pointer", ioctl(again.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, kBad));
        say("get_values", ioctl(again.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values));
    }
    return 0;
}

int after_exec(int fd) {
    gpiochip_info info{};
    const int result = ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info);
    if (result < 0) {
        say("chip_info_after_exec", -1);
    } else {
        std::printf("chip_info_after_exec %s\n", info.label);
    }
    return 0;
}

int exec_self(const char* self, bool cloexec) {
    const int chip = open("/dev/gpiochip0", O_RDWR | (cloexec ? O_CLOEXEC : 0));
    if (chip < 0) {
        say("open", -1);
        return 1;
    }
    const std::string fd = std::to_string(chip);
    execl("/proc/self/exe", self, "after-exec", fd.c_str(), static_cast<char*>(nullptr));
    say("exec", -1);
    return 1;
}

// Parent and child each check their answers 2000 times while the other calls too.
int fork_side_by_side() {
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    static gpio_v2_line_request request;
    if (chip < 0 || request_line(chip, 4, &request) < 0) {
        say("open", -1);
        return 1;
    }
    const pid_t child = fork();
    const bool parent = child != 0;
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        if (parent) {
            gpio_v2_line_info info{};
            info.offset = static_cast<uint32_t>(i % 28);
            if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0 || info.offset != i % 28u) {
                ++wrong;
            }
        } else {
            gpiochip_info info{};
            if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) != 0 || info.lines != 58) {
                ++wrong;
            }
        }
    }
    if (!parent) {
        // The child's copies closed: the parent's request still holds its line.
        close(request.fd);
        close(chip);
        _exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    say("parent_wrong", wrong);
    say("child_status", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    static gpio_v2_line_request second;
    say("line_held_after_child_closed", request_line(chip, 4, &second));
    gpio_v2_line_values values{};
    values.mask = 1;
    say("parent_request_works", ioctl(request.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values));
    return 0;
}

int leak(long limit) {
    int ready[2];
    if (pipe(ready) != 0) {
        return 1;
    }
    const pid_t leaker = fork();
    if (leaker == 0) {
        rlimit l{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_NOFILE, &l);
        int opened = 0;
        while (open("/dev/gpiochip0", O_RDWR | O_CLOEXEC) >= 0) {
            ++opened;
        }
        const int error = errno;
        std::printf("leaker_stopped_by %s\n", error_text(error));
        std::printf("leaker_opened_most %d\n", opened > limit - 16 ? 1 : 0);
        std::fflush(stdout);
        if (write(ready[1], "x", 1) != 1) {
            _exit(1);
        }
        pause();  // holds them until killed
        _exit(0);
    }
    char byte;
    if (read(ready[0], &byte, 1) != 1) {
        return 1;
    }
    const int mine = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    say("sibling_open", mine < 0 ? -1 : 0);
    kill(leaker, SIGKILL);
    waitpid(leaker, nullptr, 0);
    return 0;
}

int long_transfer(long bytes) {
    const int spi = open("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    int done[2];
    if (spi < 0 || chip < 0 || pipe2(done, O_NONBLOCK) != 0) {
        say("open", -1);
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        spi_ioc_transfer t{};
        t.len = static_cast<uint32_t>(bytes);
        const int result = ioctl(spi, SPI_IOC_MESSAGE(1), &t);
        say("long_transfer", result);
        if (write(done[1], "x", 1) != 1) {
            _exit(1);
        }
        _exit(0);
    }
    // Give the child's transfer time to start, then call on: each call answered while the
    // transfer runs.
    usleep(200000);
    int answered = 0;
    for (int i = 0; i < 100; ++i) {
        gpiochip_info info{};
        answered += ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 ? 1 : 0;
    }
    char byte;
    const bool transfer_over = read(done[0], &byte, 1) == 1;
    say("calls_answered", answered);
    say("before_the_transfer_ended", transfer_over ? 0 : 1);
    waitpid(child, nullptr, 0);
    return 0;
}

// Speaks hat-run's protocol itself, naming every key up to 4096 on a fresh connection: none
// is this process's, so every call is EBADF.
int foreign() {
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);  // some key exists
    const char* path = std::getenv(vhat::kernel::kServerVariable);
    if (chip < 0 || path == nullptr) {
        say("open", -1);
        return 1;
    }
    // A child, which has not shown the board the descriptor it inherited, tries every key.
    const pid_t child = fork();
    if (child == 0) {
        const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        vhat::kernel::ReplyHeader greeting{};
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            recv(s, &greeting, sizeof greeting, 0) != static_cast<ssize_t>(sizeof greeting)) {
            say("connect", -1);
            _exit(1);
        }
        int answered = 0;
        for (int key = -1; key < 4096; ++key) {
            struct {
                vhat::kernel::RequestHeader q;
                gpiochip_info info;
            } m{};
            m.q.op = vhat::kernel::Op::kIoctl;
            m.q.fd = key;
            m.q.a = GPIO_GET_CHIPINFO_IOCTL;
            m.q.length = sizeof m.info;
            if (send(s, &m, sizeof m, 0) != static_cast<ssize_t>(sizeof m)) {
                break;
            }
            uint8_t reply[1024];
            vhat::kernel::ReplyHeader r{};
            if (recv(s, reply, sizeof reply, 0) < static_cast<ssize_t>(sizeof r)) {
                break;
            }
            std::memcpy(&r, reply, sizeof r);
            answered += r.result != -EBADF ? 1 : 0;
        }
        say("foreign_keys_answered", answered);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    // The board goes on for its own programs.
    gpiochip_info info{};
    say("own_chip_info", ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info));
    return 0;
}

// Speaks hat-run's protocol itself: a process's first call says it comes after 1000 queued
// writes the process never sent. The board answers it once it has nothing of the process's left
// to take, rather than wait for writes that will never come.
int confused() {
    const char* path = std::getenv(vhat::kernel::kServerVariable);
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path != nullptr ? path : "");
    vhat::kernel::ReplyHeader greeting{};
    if (path == nullptr ||
        connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        recv(s, &greeting, sizeof greeting, 0) != static_cast<ssize_t>(sizeof greeting)) {
        say("connect", -1);
        return 1;
    }
    vhat::kernel::RequestHeader q{};
    q.op = vhat::kernel::Op::kChips;
    q.flags = vhat::kernel::kNewImage;
    q.fence = 1000;
    if (send(s, &q, sizeof q, 0) != static_cast<ssize_t>(sizeof q)) {
        say("send", -1);
        return 1;
    }
    uint8_t reply[1024];
    const ssize_t got = recv(s, reply, sizeof reply, 0);
    vhat::kernel::ReplyHeader r{};
    if (got >= static_cast<ssize_t>(sizeof r)) {
        std::memcpy(&r, reply, sizeof r);
    }
    say("fence_beyond_its_writes", got >= static_cast<ssize_t>(sizeof r) ? r.result : -1);
    return 0;
}

// One hog: `threads` threads each ask the chip for its info (a connection of its own each) and
// hold on until `release` is closed; a refused one then tries an open. Reports on `report`: the
// number answered, then each refusal's errno for the call and the open.
void hog(int chip, int threads, int release, int report) {
    std::vector<std::thread> all;
    std::vector<int> call(threads, 0), opened(threads, 0);
    int ready[2];
    if (pipe(ready) != 0) {
        _exit(1);
    }
    for (int i = 0; i < threads; ++i) {
        all.emplace_back([&, i] {
            gpiochip_info info{};
            call[i] = ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 ? 0 : errno;
            if (call[i] != 0) {
                const int fd = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
                opened[i] = fd >= 0 ? 0 : errno;
                if (fd >= 0) {
                    close(fd);
                }
            }
            [[maybe_unused]] const ssize_t n = write(ready[1], "x", 1);
            char byte;
            [[maybe_unused]] const ssize_t held = read(release, &byte, 1);  // until released
        });
        char byte;
        [[maybe_unused]] const ssize_t n = read(ready[0], &byte, 1);  // one at a time, in order
    }
    std::string text;
    int answered = 0;
    for (int i = 0; i < threads; ++i) {
        answered += call[i] == 0 ? 1 : 0;
    }
    text += std::to_string(answered);
    for (int i = 0; i < threads; ++i) {
        if (call[i] != 0) {
            text += std::string(" ") + error_text(call[i]) + "/" + error_text(opened[i]);
        }
    }
    text += "\n";
    [[maybe_unused]] const ssize_t n = write(report, text.data(), text.size());
    for (std::thread& t : all) {
        t.join();
    }
    // Its threads ended: their connections with them, so a new one is served once the board
    // has seen them go (and the other hogs let theirs go).
    gpiochip_info info{};
    int again = -1;
    for (int tries = 0; tries < 500 && (again = ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info)) != 0;
         ++tries) {
        usleep(10000);
    }
    _exit(again == 0 ? 0 : 3);
}

int hogs(int threads, int processes) {
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    int release[2];
    if (chip < 0 || pipe2(release, O_CLOEXEC) != 0) {
        say("open", -1);
        return 1;
    }
    std::vector<pid_t> pids;
    int most = 0;
    std::set<std::string> refusals;
    for (int p = 0; p < processes; ++p) {
        int report[2];
        if (pipe(report) != 0) {
            return 1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(release[1]);
            close(report[0]);
            hog(chip, threads, release[0], report[1]);
        }
        close(report[1]);
        pids.push_back(pid);
        char text[1 << 16];
        std::size_t got = 0;
        for (ssize_t n; got < sizeof text - 1 &&
                        (n = read(report[0], text + got, sizeof text - 1 - got)) > 0;) {
            got += static_cast<std::size_t>(n);
            if (text[got - 1] == '\n') {
                break;
            }
        }
        text[got] = '\0';
        close(report[0]);
        char* rest = nullptr;
        most = std::max(most, static_cast<int>(std::strtol(text, &rest, 10)));
        for (char* word = std::strtok(rest, " \n"); word != nullptr;
             word = std::strtok(nullptr, " \n")) {
            refusals.insert(word);
        }
    }
    std::printf("most_answered_in_one_process %d\n", most);
    for (const std::string& r : refusals) {
        std::printf("refused %s\n", r.c_str());
    }
    // The board goes on meanwhile: this process's own connection is answered, and a new thread
    // of it is served or refused as the hogs left room for it.
    gpiochip_info info{};
    say("first_process_calls", ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info));
    int fresh = 0;
    std::thread([&] {
        fresh = ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 ? 0 : errno;
    }).join();
    std::printf("first_process_new_thread %s\n", fresh == 0 ? "0" : error_text(fresh));
    std::fflush(stdout);
    close(release[1]);
    bool hogs_served_again = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        hogs_served_again = hogs_served_again && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    say("hogs_served_after_their_threads_ended", hogs_served_again ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "abi") {
        return abi();
    }
    if (mode == "exec" && argc > 2) {
        return exec_self(argv[0], std::string(argv[2]) == "cloexec");
    }
    if (mode == "after-exec" && argc > 2) {
        return after_exec(std::atoi(argv[2]));
    }
    if (mode == "fork") {
        return fork_side_by_side();
    }
    if (mode == "leak" && argc > 2) {
        return leak(std::atol(argv[2]));
    }
    if (mode == "long" && argc > 2) {
        return long_transfer(std::atol(argv[2]));
    }
    if (mode == "foreign") {
        return foreign();
    }
    if (mode == "confused") {
        return confused();
    }
    if (mode == "hog" && argc > 3) {
        return hogs(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: abi_probe abi|exec cloexec|inherit|fork|leak N|long "
                 "N|foreign|confused|hog THREADS PROCS\n");
    return 2;
}
