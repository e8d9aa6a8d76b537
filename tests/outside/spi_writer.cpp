// A panel driver that writes its SPI bytes without reading anything back, straight through the
// kernel's interfaces (no library): under hat-run those writes are sent without waiting for the
// board, so it shows whether they stay in order with the line writes around them.
//
//   spi_writer one-thread   draws the outside suite's test picture in 8 bands of 16 rows, D/C
//                           set before each command and each band's bytes (write(), each
//                           band's 4 times over: 32 frames)
//   spi_writer messages     the same with SPI_IOC_MESSAGE transfers that read nothing back
//   spi_writer two-threads  the bytes written on one thread, D/C and reset on another, each
//                           step handed over under a mutex after the one before it returned
//   spi_writer fork         the first half of the bands in the process (the last 20 times
//                           over), the next three in a forked child on the descriptors it
//                           inherited (its last 20 times over), the last in the process once
//                           the child has ended
//   spi_writer exec         the same with the rest drawn by a new program (an exec) on the
//                           descriptors the first left open
//   spi_writer spawn        the same with the rest drawn by a program it starts (posix_spawn)
//   spi_writer flood N      N writes of 4096 bytes of pixels, then how much hat-run's board (the
//                           parent) grew meanwhile: "board_growth_kib K"
//   spi_writer forever      writes pixels until it is stopped
//
// Prints "drawn" when the picture is sent; exits 1 naming a call that failed.
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kSide = 128;
constexpr int kBandRows = 16;
constexpr unsigned kDc = 25, kReset = 27, kBacklight = 24;
constexpr uint8_t kSwreset = 0x01, kSlpout = 0x11, kDispon = 0x29, kCaset = 0x2A, kRaset = 0x2B,
                  kRamwr = 0x2C, kMadctl = 0x36, kColmod = 0x3A;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "spi_writer: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// One step of the drawing: a line level, bytes on the bus, or a pause.
struct Step {
    enum Kind { kLine, kBytes, kPause } kind;
    unsigned line = 0;
    int level = 0;
    std::vector<uint8_t> bytes;
    int pause_ms = 0;
};

struct Panel {
    int spi = -1;
    int lines = -1;  // the request of D/C, reset and the backlight, in that order
    bool messages = false;

    void open_devices() {
        spi = open("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
        const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
        if (spi < 0 || chip < 0) {
            fail("open");
        }
        gpio_v2_line_request req{};
        req.offsets[0] = kDc;
        req.offsets[1] = kReset;
        req.offsets[2] = kBacklight;
        req.num_lines = 3;
        req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        req.config.num_attrs = 1;
        req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        req.config.attrs[0].attr.values = 1u << 1;  // reset high
        req.config.attrs[0].mask = 7;
        std::strcpy(req.consumer, "spi_writer");
        if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
            fail("line request");
        }
        lines = req.fd;
        close(chip);
        const uint32_t speed = 8000000;
        if (ioctl(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed) != 0) {
            fail("speed");
        }
    }

    void line(unsigned offset, int level) const {
        const int bit = offset == kDc ? 0 : offset == kReset ? 1 : 2;
        gpio_v2_line_values v{};
        v.mask = 1u << bit;
        v.bits = level ? v.mask : 0;
        if (ioctl(lines, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) != 0) {
            fail("line write");
        }
    }

    void send(const std::vector<uint8_t>& bytes) const {
        if (messages) {
            // Two transfers a message where there are bytes enough, as a driver sends a header
            // and its payload.
            spi_ioc_transfer t[2]{};
            const std::size_t first = bytes.size() > 1 ? bytes.size() / 2 : bytes.size();
            t[0].tx_buf = reinterpret_cast<uintptr_t>(bytes.data());
            t[0].len = static_cast<uint32_t>(first);
            t[1].tx_buf = reinterpret_cast<uintptr_t>(bytes.data() + first);
            t[1].len = static_cast<uint32_t>(bytes.size() - first);
            const int n = first < bytes.size() ? 2 : 1;
            const int sent =
                n == 2 ? ioctl(spi, SPI_IOC_MESSAGE(2), t) : ioctl(spi, SPI_IOC_MESSAGE(1), t);
            if (sent != static_cast<int>(bytes.size())) {
                fail("SPI message");
            }
        } else if (write(spi, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            fail("SPI write");
        }
    }

    void run(const Step& s) const {
        if (s.kind == Step::kLine) {
            line(s.line, s.level);
        } else if (s.kind == Step::kBytes) {
            send(s.bytes);
        } else {
            usleep(static_cast<useconds_t>(s.pause_ms) * 1000);
        }
    }
};

uint16_t pixel(int x, int y) {
    return static_cast<uint16_t>((x >> 2) << 11 | (y >> 1) << 5 | ((x + y) >> 3));
}

void command(std::vector<Step>& steps, uint8_t code, std::vector<uint8_t> data = {}) {
    steps.push_back({Step::kLine, kDc, 0, {}, 0});
    steps.push_back({Step::kBytes, 0, 0, {code}, 0});
    if (!data.empty()) {
        steps.push_back({Step::kLine, kDc, 1, {}, 0});
        steps.push_back({Step::kBytes, 0, 0, std::move(data), 0});
    }
}

std::vector<Step> start_steps() {
    std::vector<Step> steps;
    steps.push_back({Step::kLine, kReset, 0, {}, 0});
    steps.push_back({Step::kPause, 0, 0, {}, 1});
    steps.push_back({Step::kLine, kReset, 1, {}, 0});
    steps.push_back({Step::kPause, 0, 0, {}, 120});
    command(steps, kSwreset);
    steps.push_back({Step::kPause, 0, 0, {}, 120});
    command(steps, kSlpout);
    steps.push_back({Step::kPause, 0, 0, {}, 120});
    command(steps, kColmod, {0x05});
    command(steps, kMadctl, {0x68});
    command(steps, kDispon);
    steps.push_back({Step::kLine, kBacklight, 1, {}, 0});
    return steps;
}

// The bands from `first` (of 16 rows) up to `last`: each its window, then its bytes, 4096 in a
// write, `repeats` times (each a frame). The board takes such a write more slowly than the
// program sends it, so that writes are still on their way when the next D/C write comes.
std::vector<Step> band_steps(int first, int last, int repeats = 4) {
    std::vector<Step> steps;
    for (int band = first; band < last; ++band) {
        const int top = band * kBandRows;
        command(steps, kCaset, {0, 1, 0, kSide});
        command(steps, kRaset,
                {0, static_cast<uint8_t>(2 + top), 0, static_cast<uint8_t>(1 + top + kBandRows)});
        command(steps, kRamwr);
        steps.push_back({Step::kLine, kDc, 1, {}, 0});
        std::vector<uint8_t> bytes;
        for (int y = top; y < top + kBandRows; ++y) {
            for (int x = 0; x < kSide; ++x) {
                bytes.push_back(static_cast<uint8_t>(pixel(x, y) >> 8));
                bytes.push_back(static_cast<uint8_t>(pixel(x, y) & 0xFF));
            }
        }
        for (int i = 0; i < repeats; ++i) {
            steps.push_back({Step::kBytes, 0, 0, bytes, 0});
        }
    }
    return steps;
}

constexpr int kBands = kSide / kBandRows;

// `steps`, then the upper half of the picture, its last band many times over: its writes still on
// their way when the program goes on (a fork, an exec, a spawn).
void draw_first_half(const Panel& panel, std::vector<Step> steps) {
    const std::vector<Step> bands = band_steps(0, kBands / 2 - 1);
    steps.insert(steps.end(), bands.begin(), bands.end());
    const std::vector<Step> last = band_steps(kBands / 2 - 1, kBands / 2, 20);
    steps.insert(steps.end(), last.begin(), last.end());
    for (const Step& s : steps) {
        panel.run(s);
    }
}

// The bytes on one thread, the lines on another; each step starts once the one before it has
// returned, handed over under a mutex.
void two_threads(const Panel& panel, const std::vector<Step>& steps) {
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t next = 0;
    const auto worker = [&](bool bytes) {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            turn.wait(lock, [&] {
                return next == steps.size() || (steps[next].kind == Step::kBytes) == bytes;
            });
            if (next == steps.size()) {
                return;
            }
            panel.run(steps[next]);
            ++next;
            turn.notify_all();
        }
    };
    std::thread spi_thread(worker, true);
    std::thread line_thread(worker, false);
    spi_thread.join();
    line_thread.join();
}

long board_hwm_kib() {
    std::ifstream status("/proc/" + std::to_string(getppid()) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    Panel panel;
    panel.messages = mode == "messages";
    if (mode == "exec-rest" && argc > 3) {
        // The new program, on the descriptors the old one left it.
        panel.spi = std::atoi(argv[2]);
        panel.lines = std::atoi(argv[3]);
        for (const Step& s : band_steps(kBands / 2, kBands)) {
            panel.run(s);
        }
        std::printf("drawn\n");
        return 0;
    }
    panel.open_devices();
    std::vector<Step> steps = start_steps();
    if (mode == "one-thread" || mode == "messages" || mode == "two-threads") {
        const std::vector<Step> bands = band_steps(0, kBands);
        steps.insert(steps.end(), bands.begin(), bands.end());
        if (mode == "two-threads") {
            two_threads(panel, steps);
        } else {
            for (const Step& s : steps) {
                panel.run(s);
            }
        }
    } else if (mode == "exec" || mode == "spawn") {
        draw_first_half(panel, steps);
        fcntl(panel.spi, F_SETFD, 0);
        fcntl(panel.lines, F_SETFD, 0);
        const std::string spi = std::to_string(panel.spi), lines = std::to_string(panel.lines);
        char* rest[] = {argv[0], const_cast<char*>("exec-rest"), const_cast<char*>(spi.c_str()),
                        const_cast<char*>(lines.c_str()), nullptr};
        if (mode == "exec") {
            execv("/proc/self/exe", rest);
            fail("exec");
        }
        // posix_spawn runs no fork handlers: the parent does not wait for its writes itself.
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, rest, environ) != 0 ||
            waitpid(child, &status, 0) != child || status != 0) {
            fail("the spawned program's bands");
        }
        return 0;  // the spawned program said "drawn"
    } else if (mode == "fork") {
        // The parent's last band many times over: its writes still on their way at the fork.
        draw_first_half(panel, steps);
        const pid_t child = fork();
        if (child == 0) {
            // Its last band many times over too, its writes still on their way at its end.
            std::vector<Step> mine = band_steps(kBands / 2, kBands - 2);
            const std::vector<Step> its_last = band_steps(kBands - 2, kBands - 1, 20);
            mine.insert(mine.end(), its_last.begin(), its_last.end());
            for (const Step& s : mine) {
                panel.run(s);
            }
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
            fail("the child's bands");
        }
        for (const Step& s : band_steps(kBands - 1, kBands)) {
            panel.run(s);
        }
    } else if ((mode == "flood" && argc > 2) || mode == "forever") {
        for (const Step& s : steps) {
            panel.run(s);
        }
        std::vector<Step> window;
        command(window, kCaset, {0, 1, 0, kSide});
        command(window, kRaset, {0, 2, 0, kSide + 1});
        command(window, kRamwr);
        window.push_back({Step::kLine, kDc, 1, {}, 0});
        for (const Step& s : window) {
            panel.run(s);
        }
        const std::vector<uint8_t> bytes(4096, 0x5A);
        const long before = board_hwm_kib();
        const long count = mode == "flood" ? std::atol(argv[2]) : -1;
        for (long i = 0; count < 0 || i < count; ++i) {
            panel.send(bytes);
        }
        uint8_t spi_mode = 0;
        ioctl(panel.spi, SPI_IOC_RD_MODE, &spi_mode);  // answered after every write is taken
        std::printf("board_growth_kib %ld\n", board_hwm_kib() - before);
        return 0;
    } else {
        std::fprintf(
            stderr,
            "usage: spi_writer one-thread|messages|two-threads|fork|exec|spawn|flood N|forever\n");
        return 2;
    }
    std::printf("drawn\n");
    return 0;
}
