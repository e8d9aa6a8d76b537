// Makes the GPIO character device's and spidev's calls its arguments name, straight through the
// kernel's interfaces (no library), and prints each call's result: what the kernel-device
// stand-in's own tests ask of it in every build that has it, with or without the real liblgpio.
//
//   open:PATH              open(PATH, O_RDWR): the descriptor's index (D0, D1, ...) or the errno
//   chip:D                 GPIO_GET_CHIPINFO_IOCTL: name, label and lines
//   req:D:OFFSET:FLAGS[:V] GPIO_V2_GET_LINE_IOCTL for one line, uAPI v2 FLAGS (decimal), output
//                          value V: the request's descriptor index, or the errno
//   get:D                  GPIO_V2_LINE_GET_VALUES_IOCTL: the line's value
//   set:D:V                GPIO_V2_LINE_SET_VALUES_IOCTL
//   reqs:D:OFFSETS:FLAGS[:AFLAGS:MASK]
//                          GPIO_V2_GET_LINE_IOCTL for the lines OFFSETS (a comma list), FLAGS
//                          for all, or AFLAGS in a flags attribute for the lines of MASK
//   events:D:N             N edge events read from a request (at most 5 s each): each as
//                          "OFFSET EDGE seqno S line L", separated by "; "
//   line:D:OFFSET          GPIO_V2_GET_LINEINFO_IOCTL: consumer (after user=) and flags
//   close:D                close()
//   xfer:D:COUNT           SPI_IOC_MESSAGE(1) of COUNT bytes: the bytes sent, or the errno
//   debounce:D:OFFSET:FLAGS:US  a request as req's, with a debounce period of US microseconds
//   edge:D[:MS]            the request's next edge event (waiting up to MS ms, 5 s if not given):
//                          rising or falling,
//                          the offset, seqno/line_seqno, and the clock its timestamp is on
//                          (monotonic or realtime: the one it is within 10 s of now), or "none"
//   getmask:D:MASK         GPIO_V2_LINE_GET_VALUES_IOCTL of the lines of MASK: the bits read
//   getbad:D               the same with a pointer to nothing
//   config:D:FLAGS         GPIO_V2_LINE_SET_CONFIG_IOCTL, FLAGS for every line
//   v1req:D:OFFSET:FLAGS   GPIO_GET_LINEHANDLE_IOCTL for one line, uAPI v1 FLAGS
//   v1get:D                GPIOHANDLE_GET_LINE_VALUES_IOCTL: the first line's value
//   sleep:MS               waits MS milliseconds
//   frozen:D               get, with the process that started the probe (hat-run's board)
//                          stopped meanwhile: the value, and " asked the board" where the read
//                          waited for it (the board is let go on after a second)
//   frozenedge:D           the request's next edge event once it is there (waiting up to 5 s),
//                          read with the board stopped, as frozen: rising or falling, and " asked
//                          the board" where the read waited for it
//   fork:D                 get in a forked child
//   thread:D               get on a thread of its own
//   atforkwrite            a fork handler of the program's own that writes in the child,
//                          registered now (before any device is opened)
//   forkbusy:D             100 children forked one by one while another thread gets without
//                          pause, each child getting too: "100 read", or "stuck at N" when
//                          the Nth child has read nothing within 3 s
//   forkasking:D           get in a child forked while another thread's read is waiting for
//                          the board (stopped meanwhile) to give this process its page: the
//                          child's value, or "stuck" when it has none within 3 s
//   page                   the board's page of line values in this process's memory: its mapping's
//                          permissions and mprotect's errno for making it writable, or "none"
//
// Each line of output: the argument, " = ", the result. The suite runs the GPIO calls in-process
// against the line core as well (line_core_test.cpp), in this same language.
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/standin/uapi_language.h"

using test::uapi::errno_text;
using test::uapi::flag_names;
using test::uapi::split;

namespace {

// Waits (up to a second) until every thread of process `pid` has stopped: a stop signal reaches a
// thread running on another processor a little later than kill() returns.
void wait_until_stopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int tries = 0; tries < 1000; ++tries) {
        bool all = true;
        if (DIR* dir = opendir(tasks.c_str())) {
            while (const dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') {
                    continue;
                }
                FILE* f = std::fopen((tasks + "/" + e->d_name + "/stat").c_str(), "r");
                char text[512] = {};
                const std::size_t n = f != nullptr ? std::fread(text, 1, sizeof text - 1, f) : 0;
                if (f != nullptr) {
                    std::fclose(f);
                }
                const char* end = std::strrchr(text, ')');
                if (n > 0 && end != nullptr && end[1] == ' ' && end[2] != 'T' && end[2] != 't') {
                    all = false;
                }
            }
            closedir(dir);
        }
        if (all) {
            return;
        }
        usleep(1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> fds;
    const auto fd_of = [&fds](const std::string& index) {
        const std::size_t i = std::strtoul(index.c_str() + 1, nullptr, 10);
        return index.size() > 1 && index[0] == 'D' && i < fds.size() ? fds[i] : -1;
    };
    const auto new_fd = [&fds](int fd) {
        fds.push_back(fd);
        return "D" + std::to_string(fds.size() - 1);
    };
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const std::vector<std::string> p = split(arg);
        const auto num = [&p](std::size_t i) { return std::strtoll(p[i].c_str(), nullptr, 10); };
        std::string result;
        errno = 0;
        if (p[0] == "open" && p.size() == 2) {
            const int fd = open(p[1].c_str(), O_RDWR | O_CLOEXEC);
            result = fd < 0 ? errno_text(errno) : new_fd(fd);
        } else if (p[0] == "chip" && p.size() == 2) {
            gpiochip_info info{};
            result =
                ioctl(fd_of(p[1]), GPIO_GET_CHIPINFO_IOCTL, &info) < 0
                    ? errno_text(errno)
                    : std::string(info.name) + " " + info.label + " " + std::to_string(info.lines);
        } else if (p[0] == "req" && (p.size() == 4 || p.size() == 5)) {
            gpio_v2_line_request req{};
            req.num_lines = 1;
            req.offsets[0] = static_cast<uint32_t>(num(2));
            req.config.flags = static_cast<uint64_t>(num(3));
            if (p.size() == 5) {
                req.config.num_attrs = 1;
                req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
                req.config.attrs[0].attr.values = static_cast<uint64_t>(num(4));
                req.config.attrs[0].mask = 1;
            }
            std::strcpy(req.consumer, "probe");
            result = ioctl(fd_of(p[1]), GPIO_V2_GET_LINE_IOCTL, &req) < 0 ? errno_text(errno)
                                                                          : new_fd(req.fd);
        } else if (p[0] == "debounce" && p.size() == 5) {
            gpio_v2_line_request req{};
            req.num_lines = 1;
            req.offsets[0] = static_cast<uint32_t>(num(2));
            req.config.flags = static_cast<uint64_t>(num(3));
            req.config.num_attrs = 1;
            req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
            req.config.attrs[0].attr.debounce_period_us = static_cast<uint32_t>(num(4));
            req.config.attrs[0].mask = 1;
            std::strcpy(req.consumer, "probe");
            result = ioctl(fd_of(p[1]), GPIO_V2_GET_LINE_IOCTL, &req) < 0 ? errno_text(errno)
                                                                          : new_fd(req.fd);
        } else if (p[0] == "edge" && (p.size() == 2 || p.size() == 3)) {
            pollfd ready{fd_of(p[1]), POLLIN, 0};
            gpio_v2_line_event e{};
            if (poll(&ready, 1, p.size() == 3 ? static_cast<int>(num(2)) : 5000) != 1) {
                result = "none";
            } else if (read(ready.fd, &e, sizeof e) != static_cast<ssize_t>(sizeof e)) {
                result = errno_text(errno);
            } else {
                const auto near = [&e](clockid_t clock) {
                    timespec t{};
                    clock_gettime(clock, &t);
                    const long long now = t.tv_sec * 1000000000LL + t.tv_nsec;
                    const long long stamp = static_cast<long long>(e.timestamp_ns);
                    return stamp - now < 10000000000LL && now - stamp < 10000000000LL;
                };
                result =
                    std::string(e.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? "rising" : "falling") +
                    " " + std::to_string(e.offset) + " " + std::to_string(e.seqno) + "/" +
                    std::to_string(e.line_seqno) + " " +
                    (near(CLOCK_MONOTONIC)  ? "monotonic"
                     : near(CLOCK_REALTIME) ? "realtime"
                                            : "neither");
            }
        } else if (p[0] == "reqs" && (p.size() == 4 || p.size() == 6)) {
            gpio_v2_line_request req{};
            for (const std::string& offset : test::uapi::split_list(p[2])) {
                req.offsets[req.num_lines++] = static_cast<uint32_t>(std::stoul(offset));
            }
            req.config.flags = static_cast<uint64_t>(num(3));
            if (p.size() == 6) {
                req.config.num_attrs = 1;
                req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
                req.config.attrs[0].attr.flags = static_cast<uint64_t>(num(4));
                req.config.attrs[0].mask = static_cast<uint64_t>(num(5));
            }
            std::strcpy(req.consumer, "probe");
            result = ioctl(fd_of(p[1]), GPIO_V2_GET_LINE_IOCTL, &req) < 0 ? errno_text(errno)
                                                                          : new_fd(req.fd);
        } else if (p[0] == "events" && p.size() == 3) {
            std::vector<test::uapi::Event> events;
            for (long long n = 0; n < num(2); ++n) {
                pollfd waiting{fd_of(p[1]), POLLIN, 0};
                gpio_v2_line_event e{};
                if (poll(&waiting, 1, 5000) != 1 || read(waiting.fd, &e, sizeof e) != sizeof e) {
                    break;
                }
                events.push_back(
                    {e.offset, e.id == GPIO_V2_LINE_EVENT_RISING_EDGE, e.seqno, e.line_seqno});
            }
            result = test::uapi::events_text(events);
        } else if (p[0] == "get" && p.size() == 2) {
            gpio_v2_line_values values{0, 1};
            result = ioctl(fd_of(p[1]), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0
                         ? errno_text(errno)
                         : std::to_string(values.bits & 1);
        } else if (p[0] == "getmask" && p.size() == 3) {
            gpio_v2_line_values values{0, static_cast<uint64_t>(num(2))};
            result = ioctl(fd_of(p[1]), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0
                         ? errno_text(errno)
                         : std::to_string(values.bits);
        } else if (p[0] == "getbad" && p.size() == 2) {
            result =
                ioctl(fd_of(p[1]), GPIO_V2_LINE_GET_VALUES_IOCTL, reinterpret_cast<void*>(8)) < 0
                    ? errno_text(errno)
                    : "0";
        } else if (p[0] == "config" && p.size() == 3) {
            gpio_v2_line_config config{};
            config.flags = static_cast<uint64_t>(num(2));
            result = ioctl(fd_of(p[1]), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) < 0
                         ? errno_text(errno)
                         : "0";
        } else if (p[0] == "v1req" && p.size() == 4) {
            gpiohandle_request req{};
            req.lines = 1;
            req.lineoffsets[0] = static_cast<uint32_t>(num(2));
            req.flags = static_cast<uint32_t>(num(3));
            std::strcpy(req.consumer_label, "probe");
            result = ioctl(fd_of(p[1]), GPIO_GET_LINEHANDLE_IOCTL, &req) < 0 ? errno_text(errno)
                                                                             : new_fd(req.fd);
        } else if (p[0] == "v1get" && p.size() == 2) {
            gpiohandle_data data{};
            data.values[0] = 7;
            result = ioctl(fd_of(p[1]), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) < 0
                         ? errno_text(errno)
                         : std::to_string(data.values[0]);
        } else if (p[0] == "sleep" && p.size() == 2) {
            usleep(static_cast<useconds_t>(num(1) * 1000));
            result = "0";
        } else if ((p[0] == "frozen" || p[0] == "frozenedge") && p.size() == 2) {
            static std::atomic<bool> woke{false};
            static pid_t board = 0;
            woke = false;
            board = getppid();
            signal(SIGALRM, [](int) {
                woke = true;
                kill(board, SIGCONT);
            });
            const bool edge = p[0] == "frozenedge";
            pollfd ready{fd_of(p[1]), POLLIN, 0};
            if (edge && poll(&ready, 1, 5000) != 1) {
                result = "none";
            } else {
                if (edge) {
                    usleep(100000);  // the board's page has what the edge's key changed
                }
                kill(board, SIGSTOP);
                wait_until_stopped(board);
                alarm(1);
                gpio_v2_line_values values{0, 1};
                gpio_v2_line_event e{};
                const bool got = edge
                                     ? read(ready.fd, &e, sizeof e) == sizeof e
                                     : ioctl(ready.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) == 0;
                const int error = errno;
                alarm(0);
                kill(board, SIGCONT);
                result = !got   ? errno_text(error)
                         : edge ? (e.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? "rising" : "falling")
                                : std::to_string(values.bits & 1);
                result += woke ? " asked the board" : "";
            }
        } else if ((p[0] == "fork" || p[0] == "thread") && p.size() == 2) {
            const int fd = fd_of(p[1]);
            const auto get = [fd] {
                gpio_v2_line_values values{0, 1};
                return ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0
                           ? errno_text(errno)
                           : std::to_string(values.bits & 1);
            };
            if (p[0] == "thread") {
                std::thread([&result, &get] { result = get(); }).join();
            } else {
                int ends[2];
                if (pipe(ends) != 0) {
                    return 1;
                }
                const pid_t child = fork();
                if (child == 0) {
                    const std::string text = get();
                    _exit(write(ends[1], text.data(), text.size()) > 0 ? 0 : 1);
                }
                close(ends[1]);
                char text[64] = {};
                pollfd answer{ends[0], POLLIN, 0};
                const bool came = poll(&answer, 1, 5000) == 1;
                const ssize_t got = came ? read(ends[0], text, sizeof text - 1) : 0;
                close(ends[0]);
                if (!came) {
                    kill(child, SIGKILL);
                }
                int status = 0;
                waitpid(child, &status, 0);
                result = !came     ? "stuck"
                         : got > 0 ? std::string(text, static_cast<std::size_t>(got))
                                   : "nothing";
            }
        } else if (p[0] == "atforkwrite" && p.size() == 1) {
            // A fork handler of the program's own, registered before any device is opened (and so
            // before the stand-in is loaded under hat-run), that writes in the child.
            static int null_fd = -1;
            null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
            result = pthread_atfork(nullptr, nullptr,
                                    [] {
                                        if (write(null_fd, "x", 1) != 1) {
                                            _exit(3);
                                        }
                                    }) == 0
                         ? "0"
                         : "failed";
        } else if (p[0] == "forkbusy" && p.size() == 2) {
            const int fd = fd_of(p[1]);
            const auto get = [fd] {
                gpio_v2_line_values values{0, 1};
                return ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) == 0;
            };
            std::atomic<bool> done{false};
            std::thread busy([&done, &get] {
                while (!done) {
                    get();
                }
            });
            int children = 0;
            for (; children < 100; ++children) {
                int ends[2];
                if (pipe(ends) != 0) {
                    return 1;
                }
                const pid_t child = fork();
                if (child == 0) {
                    _exit(get() && write(ends[1], "1", 1) == 1 ? 0 : 1);
                }
                close(ends[1]);
                pollfd answer{ends[0], POLLIN, 0};
                char byte = 0;
                const bool read_one = poll(&answer, 1, 3000) == 1 && read(ends[0], &byte, 1) == 1;
                close(ends[0]);
                if (!read_one) {
                    kill(child, SIGKILL);
                }
                waitpid(child, nullptr, 0);
                if (!read_one) {
                    break;
                }
            }
            done = true;
            busy.join();
            result = children == 100 ? "100 read" : "stuck at " + std::to_string(children + 1);
        } else if (p[0] == "forkasking" && p.size() == 2) {
            const int fd = fd_of(p[1]);
            const pid_t board = getppid();
            kill(board, SIGSTOP);
            wait_until_stopped(board);
            std::thread asking([fd] {
                gpio_v2_line_values values{0, 1};
                ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
            });
            usleep(100000);  // the read is waiting for the board's answer
            int ends[2];
            if (pipe(ends) != 0) {
                return 1;
            }
            pid_t child = -1;
            std::thread forking([&child, fd, &ends] {
                child = fork();
                if (child == 0) {
                    gpio_v2_line_values values{0, 1};
                    const std::string text = ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0
                                                 ? errno_text(errno)
                                                 : std::to_string(values.bits & 1);
                    _exit(write(ends[1], text.data(), text.size()) > 0 ? 0 : 1);
                }
            });
            usleep(100000);
            kill(board, SIGCONT);
            asking.join();
            forking.join();
            close(ends[1]);
            pollfd answer{ends[0], POLLIN, 0};
            char text[64] = {};
            const ssize_t got =
                poll(&answer, 1, 3000) == 1 ? read(ends[0], text, sizeof text - 1) : 0;
            close(ends[0]);
            if (got <= 0 && child > 0) {
                kill(child, SIGKILL);
            }
            int status = 0;
            waitpid(child, &status, 0);
            result = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "stuck";
        } else if (p[0] == "page" && p.size() == 1) {
            result = "none";
            FILE* maps = std::fopen("/proc/self/maps", "r");
            char line[512];
            while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
                if (std::strstr(line, "hat-run board page") == nullptr) {
                    continue;
                }
                unsigned long from = 0, to = 0;
                char perms[8] = {};
                if (std::sscanf(line, "%lx-%lx %7s", &from, &to, perms) == 3) {
                    const int made =
                        mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ | PROT_WRITE);
                    result =
                        std::string(perms) + " " + (made == 0 ? "writable" : errno_text(errno));
                }
            }
            if (maps != nullptr) {
                std::fclose(maps);
            }
        } else if (p[0] == "set" && p.size() == 3) {
            gpio_v2_line_values values{static_cast<uint64_t>(num(2)), 1};
            result = ioctl(fd_of(p[1]), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0
                         ? errno_text(errno)
                         : "0";
        } else if (p[0] == "line" && p.size() == 3) {
            gpio_v2_line_info info{};
            info.offset = static_cast<uint32_t>(num(2));
            result = ioctl(fd_of(p[1]), GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0
                         ? errno_text(errno)
                         : "user=" + std::string(info.consumer) + " " + flag_names(info.flags);
            for (uint32_t a = 0; a < info.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
                if (info.attrs[a].id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE) {
                    result += " debounce=" + std::to_string(info.attrs[a].debounce_period_us);
                }
            }
        } else if (p[0] == "close" && p.size() == 2) {
            result = close(fd_of(p[1])) < 0 ? errno_text(errno) : "0";
        } else if (p[0] == "xfer" && p.size() == 3) {
            const std::vector<uint8_t> bytes(static_cast<std::size_t>(num(2)), 0x5A);
            spi_ioc_transfer t{};
            t.tx_buf = reinterpret_cast<uintptr_t>(bytes.data());
            t.len = static_cast<uint32_t>(bytes.size());
            const int sent = ioctl(fd_of(p[1]), SPI_IOC_MESSAGE(1), &t);
            result = sent < 0 ? errno_text(errno) : std::to_string(sent);
        } else {
            std::fprintf(stderr, "uapi_probe: cannot read '%s'\n", arg.c_str());
            return 2;
        }
        std::printf("%s = %s\n", arg.c_str(), result.c_str());
    }
    return 0;
}
