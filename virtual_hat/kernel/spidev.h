// The SPI device's ioctls and reads (/dev/spidevB.C) on the stand-in's bus.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "virtual_hat/kernel/standin.h"

namespace vhat::kernel {

// An ioctl on an SPI device's descriptor: >= 0 or -errno. Called with the mutex held.
int spi_ioctl(Standin& s, int device, unsigned long request, void* arg);
// read(): a half-duplex transfer receiving `count` bytes; the count or -errno.
ssize_t spi_read(Standin& s, int device, void* buffer, std::size_t count);
// write(): a half-duplex transfer sending `count` bytes; the count or -errno.
ssize_t spi_write(Standin& s, int device, const void* buffer, std::size_t count);

}  // namespace vhat::kernel
