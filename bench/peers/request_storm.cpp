// The board's bad-request storm, run under hat-run (board_storm_bench.cpp): COUNT rounds of the
// requests a careless or hostile program makes (a 1 TiB read, a 4 GiB receive, a write from a
// null buffer, a line request at a bad pointer, a device opened and closed), then 1000 threads
// at once that each call and hold their connection (the board serves its share for one process
// and refuses the rest with ENOMEM), then one line: the seconds the rounds took and the board's
// peak memory (hat-run's VmHWM, in KiB; hat-run is the parent), or nothing when a call was not
// answered as the kernel answers it.
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The calls through pointers: the compiler's own checks of sizes and null buffers would stop
// the very calls made here on purpose.
ssize_t (*volatile raw_read)(int, void*, size_t) = read;
ssize_t (*volatile raw_write)(int, const void*, size_t) = write;

long peak_kib(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = -1;
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                kib = std::atol(line + 6);
            }
        }
        std::fclose(status);
    }
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000;
    const int spi = open("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    if (spi < 0 || chip < 0) {
        return 1;
    }
    static uint8_t buffer[4096];
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        spi_ioc_transfer t{};
        t.len = UINT32_MAX;
        t.rx_buf = reinterpret_cast<uintptr_t>(buffer);
        if (raw_read(spi, buffer, size_t{1} << 40) != -1 ||
            ioctl(spi, SPI_IOC_MESSAGE(1), &t) != -1 || raw_write(spi, nullptr, 16) != -1 ||
            ioctl(chip, GPIO_V2_GET_LINE_IOCTL, reinterpret_cast<void*>(1)) != -1) {
            return 1;  // each is refused, as the kernel refuses it
        }
        const int again = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
        if (again < 0) {
            return 1;
        }
        close(again);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A storm of threads: each a connection, held until all have called.
    int release[2];
    if (pipe(release) != 0) {
        return 1;
    }
    std::atomic<int> served{0}, refused{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 1000; ++i) {
        threads.emplace_back([&] {
            gpiochip_info info{};
            const int result = ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info);
            (result == 0 ? served : errno == ENOMEM ? refused : wrong)++;
            char byte;
            [[maybe_unused]] const ssize_t n = read(release[0], &byte, 1);
        });
    }
    while (served + refused + wrong < 1000) {
        std::this_thread::yield();
    }
    close(release[1]);
    for (std::thread& t : threads) {
        t.join();
    }
    if (wrong != 0 || refused == 0 || served == 0) {
        return 1;
    }
    std::printf("%.6f %ld\n", seconds, peak_kib(getppid()));
    return 0;
}
