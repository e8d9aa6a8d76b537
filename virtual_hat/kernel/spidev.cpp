// The SPI device: mode, bits per word, speed and SPI_IOC_MESSAGE, as the Pi's spidev answers them.
#include "virtual_hat/kernel/spidev.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vhat::kernel {

namespace {

constexpr std::size_t kBufferBytes = 4096;  // spidev's bufsiz
// The mode bits the Pi's SPI controller has.
constexpr uint32_t kModeBits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;

std::string device_name(const SpiDevice& d) {
    return std::to_string(d.bus) + "." + std::to_string(d.cs);
}

void log_setting(Standin& s, const SpiDevice& d, const char* event, long long value, int result) {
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
    log_setting(s, d, "spi_mode", mode, result);
    return result;
}

// The bytes a transfer sent, as lowercase hex; `-` for one refused.
std::string payload_text(const spi_ioc_transfer& t, bool sent) {
    const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf));
    if (!sent || t.len == 0) {
        return "-";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * t.len);
    for (uint32_t i = 0; i < t.len; ++i) {
        const uint8_t b = tx != nullptr ? tx[i] : 0;
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// One message of transfers.
int message(Standin& s, SpiDevice& d, const spi_ioc_transfer* transfers, std::size_t n) {
    std::size_t total = 0;
    int result = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += transfers[i].len;
        const uint8_t bits = transfers[i].bits_per_word ? transfers[i].bits_per_word : d.bits;
        if (bits != 8) {
            result = -EINVAL;
        }
    }
    if (result == 0 && total > kBufferBytes) {
        result = -EMSGSIZE;
    }
    const int dc = s.dc_level();
    const int cs = s.panel_cs(d);
    std::vector<uint8_t> zeros;
    for (std::size_t i = 0; i < n; ++i) {
        const spi_ioc_transfer& t = transfers[i];
        if (result == 0) {
            const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf));
            if (tx == nullptr) {
                zeros.assign(t.len, 0);
                tx = zeros.data();
            }
            s.transfer(tx, t.len, dc, cs);
            if (t.rx_buf != 0) {
                auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t.rx_buf));
                for (uint32_t k = 0; k < t.len; ++k) {
                    rx[k] = s.miso_byte();
                }
            }
        }
        if (s.log.on()) {
            s.log.begin(s.call_time, "spi_transfer");
            s.log.field(std::string_view(device_name(d)));
            s.log.field(static_cast<long long>(t.len));
            s.log.field(static_cast<long long>(t.speed_hz ? t.speed_hz : d.speed));
            s.log.field(static_cast<long long>(t.bits_per_word ? t.bits_per_word : d.bits));
            s.log.field(dc);
            s.log.field(cs);
            s.log.field(result_text(result == 0 ? static_cast<long long>(t.len) : result));
            s.log.field(std::string_view(payload_text(t, result == 0)));
            s.log.end();
        }
    }
    return result == 0 ? static_cast<int>(total) : result;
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
            log_setting(s, d, "spi_bits", bits, result);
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
            log_setting(s, d, "spi_speed", speed, result);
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
    SpiDevice& d = s.spi_devices[static_cast<std::size_t>(device)];
    if (count > kBufferBytes) {
        return -EMSGSIZE;
    }
    std::vector<uint8_t> zeros(count, 0);
    s.transfer(zeros.data(), count, s.dc_level(), s.panel_cs(d));
    auto* out = static_cast<uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = s.miso_byte();
    }
    return static_cast<ssize_t>(count);
}

}  // namespace vhat::kernel
