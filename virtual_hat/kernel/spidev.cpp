// The SPI device: mode, bits per word, speed and SPI_IOC_MESSAGE, as the Pi's spidev answers them.
#include "virtual_hat/kernel/spidev.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vhat::kernel {

namespace {

// The mode bits the Pi's SPI controller has.
constexpr uint32_t kModeBits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;

std::string device_name(const SpiDevice& d) {
    return std::to_string(d.bus) + "." + std::to_string(d.cs);
}

void log_setting(Standin& s, const SpiDevice& d, KernelLogEvent event, long long value,
                 int result) {
    if (s.log.on()) {
        s.log.begin(s.call_time, event);
        s.log.field(std::string_view(device_name(d)));
        s.log.field(value);
        s.log.field(result_text(result));
        s.log.end();
    }
}

int set_mode(Standin& s, SpiDevice& d, uint32_t mode) {
    const int result = (mode & ~kModeBits) ? -EINVAL : 0;
    if (result == 0) {
        d.mode = mode;
    }
    log_setting(s, d, KernelLogEvent::kSpiMode, mode, result);
    return result;
}

// The bytes a transfer sent, as lowercase hex; `-` for one refused.
std::string payload_text(const uint8_t* tx, uint32_t len, bool sent) {
    if (!sent || len == 0) {
        return "-";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (uint32_t i = 0; i < len; ++i) {
        const uint8_t b = tx != nullptr ? tx[i] : 0;
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// What the board says of a transfer that reaches the panel: the D/C line. (The controller itself
// says what it makes of the SPI mode and the clock.)
void check_transfer(Standin& s, int cs) {
    if (cs != 0) {
        return;  // the panel is not selected: whatever the bytes are, it ignores them
    }
    if (!s.dc_driven()) {
        s.warning(KernelLogEvent::kBoardWarn,
                  "SPI bytes with D/C (GPIO25) not driven (the panel takes each as a command)");
    }
}

// One transfer's bytes on the wire (`tx` null: zeros) at `speed`, what comes back into `rx`.
void transfer_bytes(Standin& s, const SpiDevice& d, const uint8_t* tx, uint8_t* rx, uint32_t len,
                    uint32_t speed, int cs) {
    if (len > 0) {
        check_transfer(s, cs);
    }
    std::vector<uint8_t> zeros;
    if (tx == nullptr) {
        zeros.assign(len, 0);
        tx = zeros.data();
    }
    s.transfer(d, tx, len, speed);  // D/C and chip select as above
    if (rx != nullptr) {
        for (uint32_t k = 0; k < len; ++k) {
            rx[k] = s.miso_byte();
        }
    }
}

void log_transfer(Standin& s, const SpiDevice& d, const uint8_t* tx, uint32_t len, long long speed,
                  long long bits, int dc, int cs, long long result) {
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kSpiTransfer);
        s.log.field(std::string_view(device_name(d)));
        s.log.field(static_cast<long long>(len));
        s.log.field(speed);
        s.log.field(bits);
        s.log.field(dc);
        s.log.field(cs);
        s.log.field(result_text(result));
        s.log.field(std::string_view(payload_text(tx, len, result >= 0)));
        s.log.end();
    }
}

// One message of transfers, as spidev and the SPI core run it: checked whole first (bits per
// word, the bytes sent and received each at most the buffer's size), then each transfer at its
// own speed, chip select held between them; a transfer with cs_change releases it after its
// bytes (before the next), which the panel sees only as a pause. D/C cannot change within a
// message: the program's GPIO calls wait for it.
int message(Standin& s, SpiDevice& d, const spi_ioc_transfer* transfers, std::size_t n) {
    std::size_t tx_total = 0, rx_total = 0, total = 0;
    int result = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += transfers[i].len;
        tx_total += transfers[i].tx_buf != 0 ? transfers[i].len : 0;
        rx_total += transfers[i].rx_buf != 0 ? transfers[i].len : 0;
        const uint8_t bits = transfers[i].bits_per_word ? transfers[i].bits_per_word : d.bits;
        if (bits != 8) {
            result = -EINVAL;
        }
    }
    if (result == 0 &&
        (tx_total > s.settings.spidev_bufsiz || rx_total > s.settings.spidev_bufsiz)) {
        result = -EMSGSIZE;
    }
    const auto [dc, cs] = s.spi_levels(d);
    for (std::size_t i = 0; i < n; ++i) {
        const spi_ioc_transfer& t = transfers[i];
        const uint32_t speed = t.speed_hz ? t.speed_hz : d.speed;
        if (result == 0) {
            transfer_bytes(s, d, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf)),
                           reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t.rx_buf)), t.len,
                           speed, cs);
        }
        log_transfer(s, d, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf)),
                     t.len, speed, t.bits_per_word ? t.bits_per_word : d.bits, dc, cs,
                     result == 0 ? static_cast<long long>(t.len) : result);
    }
    return result == 0 ? static_cast<int>(total) : result;
}

// read() and write(): one half-duplex transfer at the device's speed, as spidev's; `tx` for a
// write, `rx` for a read.
ssize_t half_duplex(Standin& s, int device, const uint8_t* tx, uint8_t* rx, std::size_t count) {
    SpiDevice& d = s.spi_devices[static_cast<std::size_t>(device)];
    const auto [dc, cs] = s.spi_levels(d);
    if (count > s.settings.spidev_bufsiz) {  // spidev's bufsiz
        log_transfer(s, d, nullptr, static_cast<uint32_t>(count), d.speed, d.bits, dc, cs,
                     -EMSGSIZE);
        return -EMSGSIZE;
    }
    const auto len = static_cast<uint32_t>(count);
    transfer_bytes(s, d, tx, rx, len, d.speed, cs);
    log_transfer(s, d, tx, len, d.speed, d.bits, dc, cs, len);
    return static_cast<ssize_t>(count);
}

}  // namespace

int spi_ioctl(Standin& s, int device, unsigned long request, void* arg) {
    SpiDevice& d = s.spi_devices[static_cast<std::size_t>(device)];
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
        return -ENOTTY;
    }
    if (arg == nullptr) {
        return -EFAULT;
    }
    switch (request) {
        case SPI_IOC_RD_MODE:
            *static_cast<uint8_t*>(arg) = static_cast<uint8_t>(d.mode);
            return 0;
        case SPI_IOC_RD_MODE32:
            *static_cast<uint32_t*>(arg) = d.mode;
            return 0;
        case SPI_IOC_WR_MODE:
            return set_mode(s, d, (d.mode & ~0xFFu) | *static_cast<uint8_t*>(arg));
        case SPI_IOC_WR_MODE32:
            return set_mode(s, d, *static_cast<uint32_t*>(arg));
        case SPI_IOC_RD_LSB_FIRST:
            *static_cast<uint8_t*>(arg) = 0;
            return 0;
        case SPI_IOC_WR_LSB_FIRST:
            return *static_cast<uint8_t*>(arg) ? -EINVAL : 0;  // the controller sends MSB first
        case SPI_IOC_RD_BITS_PER_WORD:
            *static_cast<uint8_t*>(arg) = d.bits;
            return 0;
        case SPI_IOC_WR_BITS_PER_WORD: {
            const uint8_t bits = *static_cast<uint8_t*>(arg);
            const int result = (bits == 0 || bits == 8) ? 0 : -EINVAL;
            if (result == 0) {
                d.bits = 8;
            }
            log_setting(s, d, KernelLogEvent::kSpiBits, bits, result);
            return result;
        }
        case SPI_IOC_RD_MAX_SPEED_HZ:
            *static_cast<uint32_t*>(arg) = d.speed;
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ: {
            const uint32_t speed = *static_cast<uint32_t*>(arg);
            const int result = speed == 0 ? -EINVAL : 0;
            if (result == 0) {
                d.speed = speed;
            }
            log_setting(s, d, KernelLogEvent::kSpiSpeed, speed, result);
            return result;
        }
        default:
            break;
    }
    if (_IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0)) && _IOC_DIR(request) == _IOC_WRITE) {
        const std::size_t size = _IOC_SIZE(request);
        if (size % sizeof(spi_ioc_transfer) != 0) {
            return -EINVAL;
        }
        return message(s, d, static_cast<const spi_ioc_transfer*>(arg),
                       size / sizeof(spi_ioc_transfer));
    }
    return -ENOTTY;
}

ssize_t spi_read(Standin& s, int device, void* buffer, std::size_t count) {
    return half_duplex(s, device, nullptr, static_cast<uint8_t*>(buffer), count);
}

ssize_t spi_write(Standin& s, int device, const void* buffer, std::size_t count) {
    return half_duplex(s, device, static_cast<const uint8_t*>(buffer), nullptr, count);
}

}  // namespace vhat::kernel
