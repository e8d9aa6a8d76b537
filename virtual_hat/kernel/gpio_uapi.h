// The GPIO character device's ioctls (uAPI v2) on the stand-in's chips and line requests.
#pragma once

#include "virtual_hat/kernel/standin.h"

namespace vhat::kernel {

// An ioctl on a chip's descriptor: 0 or -errno. Called with the stand-in's mutex held.
int chip_ioctl(Standin& s, int chip, unsigned long request, void* arg);
// An ioctl on a line request's descriptor: 0 or -errno.
int request_ioctl(Standin& s, int request_id, unsigned long request, void* arg);

}  // namespace vhat::kernel
