// The lgpio calls on a kernel's devices, for a program of the virtual HAT under hat-run.
#include "virtual_hat/shims/lgpio_kernel.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vhat::kernel_lgpio {

namespace {

// Counts outside 1..65536 are LG_BAD_SPI_COUNT in spi_write; a count within that range but above
// kSpiBufferBytes, such as 5000, is a failed transfer instead.
constexpr int kMaxSpiCount = 65536;
constexpr int kSpiBufferBytes = 4096;  // spidev's, as in-process
constexpr int kI2cBus = 1;
constexpr int kMaxI2cAddress = 0x7F;
// What tx_pwm returns on success: 9 when the call starts a line's PWM thread, 8 when one already
// runs and only its timing changes.
constexpr int kPwmSlotsFirst = 9;
constexpr int kPwmSlotsLater = 8;

// A line's PWM: a thread of its own toggles it, as the library's does.
class Pwm {
  public:
    // The descriptor is borrowed from the LineUse that owns this object, so it has to stay open
    // until the destructor has joined the thread. The thread starts in the constructor's body,
    // once the mutex and the condition variable it uses exist.
    Pwm(int fd, uint64_t on_us, uint64_t off_us) : fd_(fd), on_us_(on_us), off_us_(off_us) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Pwm() {
        {
            // Setting the flag under the mutex keeps the stop from falling between the thread's
            // check of it and the start of its wait, where the notification would be lost. No
            // level is written on the way out: the line keeps the last one the thread set.
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Wakes nobody: the loop reads both times at the top of a cycle, so the cycle under way
    // finishes with its old times and the new ones apply together from the next.
    void change(uint64_t on_us, uint64_t off_us) {
        const std::lock_guard<std::mutex> lock(mutex_);
        on_us_ = on_us;
        off_us_ = off_us;
    }

  private:
    void set(int value) const {
        gpio_v2_line_values v{};
        // Bit 0 stands for the first line of the request, whatever its GPIO number; each request
        // here holds one line.
        v.mask = 1;
        v.bits = static_cast<uint64_t>(value);
        ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
    }
    // Waits until `at`; false once stopped.
    bool wait(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point at) {
        // The mutex is released while waiting, which is what lets change() and the destructor in.
        // The predicate makes a spurious wake-up go back to waiting.
        return !wake_.wait_until(lock, at, [this] { return stop_; });
    }
    // Each edge at its time from the start (a late wake-up does not delay the next edge), so
    // that the duty the board sees is the one asked for.
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto on = std::chrono::microseconds(on_us_);
            const auto off = std::chrono::microseconds(off_us_);
            // A part of zero length is skipped, so a duty of 100 never writes a low and a duty of
            // 0 never writes a high, rather than giving a brief pulse each cycle.
            if (on.count() > 0) {
                set(1);
                next += on;
                if (!wait(lock, next)) {
                    break;
                }
            }
            if (off.count() > 0) {
                set(0);
                next += off;
                if (!wait(lock, next)) {
                    break;
                }
            }
            // Far behind (a machine busy for a while): start again from now.
            const auto now = std::chrono::steady_clock::now();
            // With 250 us on and 750 us off, a thread up to 1000 us late catches up by shortening
            // its waits; later than that, the missed cycles are dropped instead of being sent as a
            // burst of edges.
            if (now > next + on + off) {
                next = now;
            }
        }
    }

    const int fd_;
    uint64_t on_us_, off_us_;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// How this process holds a line of a chip it opened.
struct LineUse {
    int fd = -1;  // the line request's descriptor, -1 while not held through this handle
    int flags = 0;
    bool output = false;
    // Set only while the line is held as an output. It uses fd, so it is reset before fd is closed
    // or the line turned round.
    std::unique_ptr<Pwm> pwm;
};

struct Handle {
    enum Kind : uint8_t { kClosed, kChip, kSpi, kI2c };
    Kind kind = kClosed;
    // Owned by the handle and closed by the close call of its kind; it stays -1 for I2C.
    int fd = -1;
    int baud = 0;
    std::vector<LineUse> lines;  // a chip's
};

// Guards g_handles and all it holds. The PWM threads never take it, so a call may hold it while it
// joins one of them or takes a Pwm's own mutex.
std::mutex g_mutex;
std::vector<Handle> g_handles;

// Takes the lowest closed slot before growing the table: with 0, 1 and 2 open, closing 1 makes the
// next open return 1, whatever its kind. The caller holds g_mutex.
int new_handle(Handle h) {
    for (std::size_t i = 0; i < g_handles.size(); ++i) {
        if (g_handles[i].kind == Handle::kClosed) {
            g_handles[i] = std::move(h);
            return static_cast<int>(i);
        }
    }
    g_handles.push_back(std::move(h));
    return static_cast<int>(g_handles.size()) - 1;
}

// Null for a number out of range, a closed slot or a handle of another kind. The pointer is good
// only while g_mutex is held, since a later open may reuse the slot or move the whole table.
Handle* find(int handle, Handle::Kind kind) {
    if (handle < 0 || handle >= static_cast<int>(g_handles.size())) {
        return nullptr;
    }
    Handle& h = g_handles[static_cast<std::size_t>(handle)];
    return h.kind == kind ? &h : nullptr;
}

// The line of a chip handle: LG_BAD_HANDLE, LG_BAD_GPIO_NUMBER or 0.
int find_line(int handle, int gpio, Handle*& chip, LineUse*& line) {
    chip = find(handle, Handle::kChip);
    if (chip == nullptr) {
        return LG_BAD_HANDLE;
    }
    if (gpio < 0 || gpio >= static_cast<int>(chip->lines.size())) {
        return LG_BAD_GPIO_NUMBER;
    }
    line = &chip->lines[static_cast<std::size_t>(gpio)];
    return 0;
}

// Conflicting bits are not sorted out here; if the kernel refuses the combination, claim reports
// it as LG_GPIO_BUSY.
uint64_t uapi_flags(int flags, bool output) {
    uint64_t f = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (flags & LG_SET_ACTIVE_LOW) {
        f |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    }
    if (flags & LG_SET_OPEN_DRAIN) {
        f |= GPIO_V2_LINE_FLAG_OPEN_DRAIN;
    }
    if (flags & LG_SET_OPEN_SOURCE) {
        f |= GPIO_V2_LINE_FLAG_OPEN_SOURCE;
    }
    if (flags & LG_SET_PULL_UP) {
        f |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    }
    if (flags & LG_SET_PULL_DOWN) {
        f |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    }
    if (flags & LG_SET_PULL_NONE) {
        f |= GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    }
    return f;
}

gpio_v2_line_config line_config(int flags, bool output, int level) {
    gpio_v2_line_config c{};
    c.flags = uapi_flags(flags, output);
    // The first level travels with the request itself, so the line becomes an output already at
    // that level, with no moment at another one before a separate write.
    if (output) {
        c.num_attrs = 1;
        c.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        c.attrs[0].attr.values = level != 0 ? 1 : 0;
        c.attrs[0].mask = 1;
    }
    return c;
}

// Claims the line as an input or an output: as the library does, the same direction again
// changes nothing, the other is a reconfiguration of the line's request, and a line held
// elsewhere (EBUSY, or any refusal of the request) is LG_GPIO_BUSY.
int claim(Handle& chip, int gpio, LineUse& line, int flags, bool output, int level) {
    // Neither flags nor level is looked at here, so a caller that wants a new level on a line
    // already an output has to use set_value, as gpio_write does.
    if (line.fd >= 0 && line.output == output) {
        return 0;
    }
    // Only an output has a PWM, and here the line is about to become an input; its thread must
    // have ended before the direction changes, or it would go on writing values.
    line.pwm.reset();
    gpio_v2_line_config config = line_config(flags, output, level);
    if (line.fd >= 0) {
        // On a refusal the recorded flags and direction stay as they were, matching the request
        // that is still held.
        if (ioctl(line.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) != 0) {
            return LG_GPIO_BUSY;
        }
    } else {
        gpio_v2_line_request request{};
        request.offsets[0] = static_cast<uint32_t>(gpio);
        request.num_lines = 1;
        // The name the kernel shows as the line's consumer, which line_info hands back as the
        // user.
        std::snprintf(request.consumer, sizeof request.consumer, "lg");
        request.config = config;
        if (ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
            return LG_GPIO_BUSY;
        }
        // The request has a descriptor of its own, apart from the chip's, and the line stays held
        // until release closes it.
        line.fd = request.fd;
    }
    line.flags = flags;
    line.output = output;
    return 0;
}

void release(LineUse& line) {
    // Joins the PWM thread before the close: otherwise it could write to a closed descriptor, or
    // to another file that was given the same number. A line never claimed passes through
    // unchanged.
    line.pwm.reset();
    if (line.fd >= 0) {
        ::close(line.fd);
    }
    line = LineUse{};
}

int set_value(const LineUse& line, int level) {
    gpio_v2_line_values v{};
    v.mask = 1;
    v.bits = level != 0 ? 1 : 0;
    return ioctl(line.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) == 0 ? 0 : LG_BAD_WRITE;
}

}  // namespace

int gpiochip_open(int device) {
    if (device < 0) {
        return LG_BAD_GPIOCHIP;
    }
    const std::string path = "/dev/gpiochip" + std::to_string(device);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return LG_CANNOT_OPEN_CHIP;
    }
    // Proves that the device is a GPIO chip, and gives the line count that sizes the handle's
    // table and so bounds the GPIO numbers find_line accepts.
    gpiochip_info info{};
    if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
        ::close(fd);
        return LG_NOT_A_GPIOCHIP;
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle h;
    h.kind = Handle::kChip;
    h.fd = fd;
    h.lines.resize(info.lines);
    return new_handle(std::move(h));
}

int gpiochip_close(int handle) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = find(handle, Handle::kChip);
    if (chip == nullptr) {
        return LG_BAD_HANDLE;
    }
    // Closing the chip's descriptor does not give its lines back, as each has its own, so they are
    // released one by one first.
    for (LineUse& line : chip->lines) {
        release(line);
    }
    ::close(chip->fd);
    *chip = Handle{};
    return 0;
}

int chip_info(int handle, lgChipInfo_t* info) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const Handle* chip = find(handle, Handle::kChip);
    if (chip == nullptr) {
        return LG_BAD_HANDLE;
    }
    if (info == nullptr) {
        return LG_UNEGPECTED_ERROR;
    }
    gpiochip_info kernel{};
    if (ioctl(chip->fd, GPIO_GET_CHIPINFO_IOCTL, &kernel) != 0) {
        return LG_BAD_CHIPINFO_IOCTL;
    }
    std::memset(info, 0, sizeof *info);
    info->lines = kernel.lines;
    std::snprintf(info->name, sizeof info->name, "%s", kernel.name);
    std::snprintf(info->label, sizeof info->label, "%s", kernel.label);
    return 0;
}

int line_info(int handle, int gpio, lgLineInfo_t* info) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        return error;
    }
    if (info == nullptr) {
        return LG_UNEGPECTED_ERROR;
    }
    gpio_v2_line_info kernel{};
    // The offset is the query's input: it tells the kernel which line to describe.
    kernel.offset = static_cast<uint32_t>(gpio);
    if (ioctl(chip->fd, GPIO_V2_GET_LINEINFO_IOCTL, &kernel) != 0) {
        return LG_BAD_LINEINFO_IOCTL;
    }
    struct Bit {
        uint64_t uapi;
        uint32_t lg;
    };
    // The used bit is the kernel's view, set whoever holds the line, this process included; the
    // bits added after the loop tell what is held through this handle.
    static constexpr Bit kBits[] = {{GPIO_V2_LINE_FLAG_USED, LG_GPIO_IS_KERNEL},
                                    {GPIO_V2_LINE_FLAG_OUTPUT, LG_GPIO_IS_OUTPUT},
                                    {GPIO_V2_LINE_FLAG_INPUT, LG_GPIO_IS_INPUT},
                                    {GPIO_V2_LINE_FLAG_ACTIVE_LOW, LG_GPIO_IS_ACTIVE_LOW},
                                    {GPIO_V2_LINE_FLAG_OPEN_DRAIN, LG_GPIO_IS_OPEN_DRAIN},
                                    {GPIO_V2_LINE_FLAG_OPEN_SOURCE, LG_GPIO_IS_OPEN_SOURCE},
                                    {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, LG_GPIO_IS_PULL_UP},
                                    {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, LG_GPIO_IS_PULL_DOWN},
                                    {GPIO_V2_LINE_FLAG_BIAS_DISABLED, LG_GPIO_IS_PULL_NONE}};
    uint32_t flags = 0;
    for (const Bit& b : kBits) {
        flags |= (kernel.flags & b.uapi) ? b.lg : 0;
    }
    // Gives 0x100 for a line held here as an input and 0x200 for one held as an output; neither is
    // set while this handle does not hold it.
    if (line->fd >= 0) {
        flags |= (line->output ? 2u : 1u) << 8;
    }
    std::memset(info, 0, sizeof *info);
    info->offset = static_cast<uint32_t>(gpio);
    info->lFlags = flags;
    std::snprintf(info->name, sizeof info->name, "%s", kernel.name);
    std::snprintf(info->user, sizeof info->user, "%s", kernel.consumer);
    return 0;
}

int claim_output(int handle, int flags, int gpio, int level) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        // The claims answer a number beyond the chip's lines with LG_NOT_PERMITTED, while the
        // read, write, free and PWM calls pass LG_BAD_GPIO_NUMBER on.
        return error == LG_BAD_GPIO_NUMBER ? LG_NOT_PERMITTED : error;
    }
    return claim(*chip, gpio, *line, flags, true, level);
}

int claim_input(int handle, int flags, int gpio) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        return error == LG_BAD_GPIO_NUMBER ? LG_NOT_PERMITTED : error;
    }
    return claim(*chip, gpio, *line, flags, false, 0);
}

int gpio_free(int handle, int gpio) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        return error;
    }
    if (line->fd < 0) {
        return LG_GPIO_NOT_ALLOCATED;
    }
    release(*line);
    return 0;
}

int gpio_read(int handle, int gpio) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        return error;
    }
    // Reading a line not yet held claims it as a plain input, and it stays claimed afterwards. A
    // line held as an output is read as it is, without changing direction.
    if (line->fd < 0 && claim(*chip, gpio, *line, 0, false, 0) != 0) {
        return LG_GPIO_NOT_ALLOCATED;
    }
    gpio_v2_line_values v{};
    v.mask = 1;
    if (ioctl(line->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) != 0) {
        return LG_BAD_READ;
    }
    return static_cast<int>(v.bits & 1);
}

int gpio_write(int handle, int gpio, int level) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        return error;
    }
    if (line->fd >= 0 && line->output) {
        return set_value(*line, level);
    }
    // An unheld line or an input becomes an output without flags, so a pull asked for by an
    // earlier input claim is dropped. The level goes in with the claim.
    return claim(*chip, gpio, *line, 0, true, level);
}

int tx_pwm(int handle, int gpio, float frequency, float duty) {
    // A frequency of exactly 0 means stop, and the duty is then not checked.
    const bool stop = frequency == 0.0f;
    // Written as a negated range so that NaN, which fails every comparison, is refused too; the
    // duty check does the same.
    if (!stop && !(frequency >= 0.1f && frequency <= 10000.0f)) {
        return LG_BAD_PWM_FREQ;
    }
    if (!stop && !(duty >= 0.0f && duty <= 100.0f)) {
        return LG_BAD_PWM_DUTY;
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* chip = nullptr;
    LineUse* line = nullptr;
    if (const int error = find_line(handle, gpio, chip, line); error != 0) {
        return error;
    }
    // The line stays claimed as an output after a stop. Stopping where no PWM runs is an error,
    // not a no-op.
    if (stop) {
        const bool running = line->pwm != nullptr;
        line->pwm.reset();
        return running ? 0 : LG_BAD_PWM_MICROS;
    }
    // The library claims a line that is no output of its own as an open-drain output.
    if (!(line->fd >= 0 && line->output) &&
        claim(*chip, gpio, *line, LG_SET_OPEN_DRAIN, true, 0) != 0) {
        return LG_GPIO_NOT_AN_OUTPUT;
    }
    // Whole microseconds: 1000 Hz at 25 % gives a period of 1000, 250 on and 750 off. At 10000 Hz
    // the period is 100, so the duty moves in steps of 1 % and 0.4 % rounds to 0. The frequency
    // limits keep the period within 100..10000000, and a duty of at most 100 keeps on from
    // exceeding it, so the unsigned subtraction below cannot wrap.
    const auto period = static_cast<uint64_t>(std::llround(1e6 / frequency));
    const auto on = static_cast<uint64_t>(std::llround(duty / 100.0 * static_cast<double>(period)));
    if (line->pwm != nullptr) {
        line->pwm->change(on, period - on);
        return kPwmSlotsLater;
    }
    line->pwm = std::make_unique<Pwm>(line->fd, on, period - on);
    return kPwmSlotsFirst;
}

int spi_open(int device, int channel, int baud, int flags) {
    if (device < 0 || channel < 0 || baud < 1) {
        return LG_SPI_OPEN_FAILED;
    }
    const std::string path = "/dev/spidev" + std::to_string(device) + "." + std::to_string(channel);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return LG_SPI_OPEN_FAILED;
    }
    // Only the two low bits count, giving SPI modes 0..3; higher bits are dropped, so flags of 7
    // open mode 3.
    const uint8_t mode = static_cast<uint8_t>(flags & 3);
    const uint8_t bits = 8;
    const auto speed = static_cast<uint32_t>(baud);
    // All three settings must be accepted; a refusal of any closes the device again and looks to
    // the caller like a failed open.
    if (ioctl(fd, SPI_IOC_WR_MODE, &mode) != 0 || ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) != 0 ||
        ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) != 0) {
        ::close(fd);
        return LG_SPI_OPEN_FAILED;
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle h;
    h.kind = Handle::kSpi;
    h.fd = fd;
    h.baud = baud;
    return new_handle(std::move(h));
}

int spi_close(int handle) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle* spi = find(handle, Handle::kSpi);
    if (spi == nullptr) {
        return LG_BAD_HANDLE;
    }
    ::close(spi->fd);
    *spi = Handle{};
    return 0;
}

int spi_write(int handle, const char* bytes, int count) {
    // The count is judged before the handle, so a bad count on a bad handle gives
    // LG_BAD_SPI_COUNT.
    if (count < 1 || count > kMaxSpiCount) {
        return LG_BAD_SPI_COUNT;
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    const Handle* spi = find(handle, Handle::kSpi);
    if (spi == nullptr) {
        return LG_BAD_HANDLE;
    }
    if (count > kSpiBufferBytes || bytes == nullptr) {
        return LG_SPI_XFER_FAILED;
    }
    // The receive buffer stays zero, so what comes back on the bus is discarded. The call returns
    // once the transfer is over, with g_mutex held throughout: other calls that need a handle
    // wait, while PWM threads run on.
    spi_ioc_transfer transfer{};
    transfer.tx_buf = reinterpret_cast<uintptr_t>(bytes);
    transfer.len = static_cast<uint32_t>(count);
    transfer.speed_hz = static_cast<uint32_t>(spi->baud);
    transfer.bits_per_word = 8;
    const int sent = ioctl(spi->fd, SPI_IOC_MESSAGE(1), &transfer);
    return sent < 0 ? LG_SPI_XFER_FAILED : sent;
}

int i2c_open(int bus, int address, int flags) {
    if (bus != kI2cBus) {
        return LG_BAD_I2C_BUS;
    }
    if (address < 0 || address > kMaxI2cAddress) {
        return LG_BAD_I2C_ADDR;
    }
    if (flags != 0) {
        return LG_BAD_I2C_FLAGS;
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    Handle h;
    h.kind = Handle::kI2c;
    // The handle has no descriptor, but takes a number from the same table as chips and SPI
    // devices; its kind makes their calls refuse it.
    return new_handle(std::move(h));  // nothing behind it, as in-process
}

void sleep(double seconds) {
    // Negated so that NaN returns at once, like zero and negative times.
    if (!(seconds > 0)) {
        return;
    }
    // The cap also takes infinity, and keeps the conversion to time_t in range.
    const double capped = std::min(seconds, 1e9);  // about 31 years
    const double whole = std::floor(capped);
    // 2.5 becomes 2 s and 500000000 ns; the fraction is below 1, so the nanoseconds stay below the
    // 1000000000 the call refuses.
    timespec left{static_cast<time_t>(whole), static_cast<long>((capped - whole) * 1e9)};
    // A signal ends the sleep early with EINTR and the time remaining in left, so the next round
    // sleeps just the rest. The error is the return value, not errno; any other result ends the
    // loop.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

}  // namespace vhat::kernel_lgpio
