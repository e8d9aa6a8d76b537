// The SPI device: mode, bits per word, speed and SPI_IOC_MESSAGE, as the Pi's spidev answers them.
#include "virtual_hat/kernel/spidev.h"

#include <linux/spi/spidev.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "virtual_hat/kernel/user_memory.h"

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

// The wide transfers the controller lacks: the SPI core drops them from a mode (saying so only in
// the kernel's log), rather than refusing it.
constexpr uint32_t kWideBits =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;

int set_mode(Standin& s, SpiDevice& d, uint32_t mode) {
    // The SPI core's checks: no two widths for one direction, none with three wires; then a bit
    // the controller lacks is refused, but for the widths and a chip select per word (which the
    // core does itself).
    const bool two_widths = (mode & (SPI_TX_DUAL | SPI_TX_QUAD)) == (SPI_TX_DUAL | SPI_TX_QUAD) ||
                            (mode & (SPI_RX_DUAL | SPI_RX_QUAD)) == (SPI_RX_DUAL | SPI_RX_QUAD);
    const bool wide_three_wire = (mode & SPI_3WIRE) && (mode & kWideBits);
    const bool lacking = (mode & ~(kModeBits | kWideBits | SPI_CS_WORD)) != 0;
    const int result = (two_widths || wide_three_wire || lacking) ? -EINVAL : 0;
    if (result == 0) {
        d.mode = mode & ~kWideBits;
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

// Bytes of zeros a transfer with no send buffer clocks out at a time: between two, the board's
// other calls (another process's lines, the keys, the frames) have their turn, however long the
// transfer (up to INT_MAX bytes, as spidev takes).
constexpr std::size_t kZeroChunk = 4096;

// One transfer's bytes on the wire (`tx` null: zeros) at `speed`, what comes back into `rx`.
void transfer_bytes(Standin& s, const SpiDevice& d, const uint8_t* tx, uint8_t* rx, uint32_t len,
                    uint32_t speed) {
    if (tx != nullptr) {
        s.transfer(d, tx, len, speed);  // D/C and chip select as above
    } else {
        static const uint8_t kZeros[kZeroChunk] = {};
        for (std::size_t at = 0; at < len; at += kZeroChunk) {
            if (at > 0) {
                s.yield_turn();
            }
            s.transfer(d, kZeros, std::min<std::size_t>(kZeroChunk, len - at), speed);
        }
    }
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
        s.log.field(std::string_view(payload_text(tx, len, result >= 0 && tx != nullptr)));
        s.log.end();
    }
}

// One message of transfers, as spidev and the SPI core run it: checked whole first, in spidev's
// order (each length and the total within INT_MAX, the bytes sent and received each at most the
// buffer's size: EMSGSIZE; the bytes to send copied in: EFAULT; then bits per word: EINVAL),
// then each transfer at its own speed, chip select held between them; a transfer with cs_change
// releases it after its bytes (before the next), which the panel sees only as a pause. D/C
// cannot change within a message: the program's GPIO calls wait for it. The bytes received are
// copied out last (EFAULT, the transfer made).
int message(Standin& s, SpiDevice& d, const spi_ioc_transfer* transfers, std::size_t n) {
    uint64_t total = 0;
    std::size_t tx_total = 0, rx_total = 0;
    int result = 0;
    // What is sent and received, in the buffer's bounds: the program's memory is read and
    // written only through the checked copies.
    std::vector<uint8_t> tx_bytes, rx_bytes;
    std::vector<std::size_t> tx_at(n, 0), rx_at(n, 0);
    for (std::size_t i = 0; i < n && result == 0; ++i) {
        const spi_ioc_transfer& t = transfers[i];
        total += t.len;
        if (total > INT_MAX || t.len > INT_MAX) {
            result = -EMSGSIZE;
            break;
        }
        if (t.rx_buf != 0) {
            rx_at[i] = rx_total;
            rx_total += t.len;
            if (rx_total > s.settings.spidev_bufsiz) {
                result = -EMSGSIZE;
                break;
            }
        }
        if (t.tx_buf != 0) {
            tx_at[i] = tx_total;
            tx_total += t.len;
            if (tx_total > s.settings.spidev_bufsiz) {
                result = -EMSGSIZE;
                break;
            }
            tx_bytes.resize(tx_total);
            if (!copy_from_user(tx_bytes.data() + tx_at[i],
                                reinterpret_cast<const void*>(static_cast<uintptr_t>(t.tx_buf)),
                                t.len)) {
                result = -EFAULT;
            }
        }
    }
    for (std::size_t i = 0; i < n && result == 0; ++i) {
        const uint8_t bits = transfers[i].bits_per_word ? transfers[i].bits_per_word : d.bits;
        if (bits != 8) {
            result = -EINVAL;
        }
    }
    rx_bytes.resize(result == 0 ? rx_total : 0);
    // One message on the bus at a time: a long one gives the board's other calls their turn, but
    // not another transfer.
    while (s.spi_busy) {
        s.yield_turn();
    }
    s.spi_busy = true;
    const auto [dc, cs] = s.spi_levels(d);
    for (std::size_t i = 0; i < n; ++i) {
        const spi_ioc_transfer& t = transfers[i];
        const uint32_t speed = t.speed_hz ? t.speed_hz : d.speed;
        const uint8_t* tx = t.tx_buf != 0 && result == 0 ? tx_bytes.data() + tx_at[i] : nullptr;
        if (result == 0) {
            transfer_bytes(s, d, tx, t.rx_buf != 0 ? rx_bytes.data() + rx_at[i] : nullptr, t.len,
                           speed);
        }
        log_transfer(s, d, tx, t.len, speed, t.bits_per_word ? t.bits_per_word : d.bits, dc, cs,
                     result == 0 ? static_cast<long long>(t.len) : result);
    }
    s.spi_busy = false;
    for (std::size_t i = 0; i < n && result == 0; ++i) {
        const spi_ioc_transfer& t = transfers[i];
        if (t.rx_buf != 0 &&
            !copy_to_user(reinterpret_cast<void*>(static_cast<uintptr_t>(t.rx_buf)),
                          rx_bytes.data() + rx_at[i], t.len)) {
            result = -EFAULT;
        }
    }
    return result == 0 ? static_cast<int>(total) : result;
}

// read() and write(): one half-duplex transfer at the device's speed, as spidev's; `tx` for a
// write, `rx` for a read (the program's memory, copied in before and out after: EFAULT).
ssize_t half_duplex(Standin& s, int device, bool sending, const uint8_t* tx, uint8_t* rx,
                    std::size_t count) {
    SpiDevice& d = s.spi_devices[static_cast<std::size_t>(device)];
    const auto [dc, cs] = s.spi_levels(d);
    if (count > s.settings.spidev_bufsiz) {  // spidev's bufsiz
        log_transfer(s, d, nullptr, static_cast<uint32_t>(std::min<std::size_t>(count, UINT32_MAX)),
                     d.speed, d.bits, dc, cs, -EMSGSIZE);
        return -EMSGSIZE;
    }
    const auto len = static_cast<uint32_t>(count);
    std::vector<uint8_t> buffer(len);
    uint8_t* bytes = buffer.data();
    if (sending && !copy_from_user(bytes, tx, len)) {
        log_transfer(s, d, nullptr, len, d.speed, d.bits, dc, cs, -EFAULT);
        return -EFAULT;
    }
    while (s.spi_busy) {
        s.yield_turn();
    }
    transfer_bytes(s, d, sending ? bytes : nullptr, sending ? nullptr : bytes, len, d.speed);
    log_transfer(s, d, sending ? bytes : nullptr, len, d.speed, d.bits, dc, cs, len);
    if (!sending && !copy_to_user(rx, bytes, len)) {
        return -EFAULT;
    }
    return static_cast<ssize_t>(count);
}

}  // namespace

int spi_ioctl(Standin& s, int device, unsigned long request, void* arg) {
    SpiDevice& d = s.spi_devices[static_cast<std::size_t>(device)];
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
        return -ENOTTY;
    }
    // spidev reads or writes the argument only for a request it knows: another number or
    // direction is ENOTTY and a message of part of a transfer EINVAL, whatever the pointer, and
    // a message of no transfer does nothing.
    const bool message_request =
        _IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0)) && _IOC_DIR(request) == _IOC_WRITE;
    switch (request) {
        case SPI_IOC_RD_MODE:
        case SPI_IOC_RD_MODE32:
        case SPI_IOC_WR_MODE:
        case SPI_IOC_WR_MODE32:
        case SPI_IOC_RD_LSB_FIRST:
        case SPI_IOC_WR_LSB_FIRST:
        case SPI_IOC_RD_BITS_PER_WORD:
        case SPI_IOC_WR_BITS_PER_WORD:
        case SPI_IOC_RD_MAX_SPEED_HZ:
        case SPI_IOC_WR_MAX_SPEED_HZ:
            break;
        default:
            if (!message_request) {
                return -ENOTTY;
            }
            if (_IOC_SIZE(request) % sizeof(spi_ioc_transfer) != 0) {
                return -EINVAL;
            }
            if (_IOC_SIZE(request) == 0) {
                return 0;
            }
            break;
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
    return message(s, d, static_cast<const spi_ioc_transfer*>(arg),
                   _IOC_SIZE(request) / sizeof(spi_ioc_transfer));
}

ssize_t spi_read(Standin& s, int device, void* buffer, std::size_t count) {
    return half_duplex(s, device, false, nullptr, static_cast<uint8_t*>(buffer), count);
}

ssize_t spi_write(Standin& s, int device, const void* buffer, std::size_t count) {
    return half_duplex(s, device, true, static_cast<const uint8_t*>(buffer), nullptr, count);
}

}  // namespace vhat::kernel
