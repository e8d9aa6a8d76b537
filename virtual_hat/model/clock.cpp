// The HAT's clock on CLOCK_MONOTONIC, or simulated.
#include "virtual_hat/model/clock.h"

#include <time.h>

#include <algorithm>

namespace vhat {

namespace {

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

void Clock::start(bool virtual_clock) {
    virtual_ = virtual_clock;
    virtual_now_ = 0;
    real_start_ns_ = monotonic_ns();
}

uint64_t Clock::real_now() const {
    return (monotonic_ns() - real_start_ns_) / 1000;
}

bool Clock::sleep_toward(uint64_t until_us) const {
    const uint64_t now_us = now();
    if (now_us >= until_us) {
        return true;
    }
    const uint64_t wake_us = std::min(until_us, now_us + kChunkUs);
    const uint64_t wake_ns = real_start_ns_ + wake_us * 1000;
    timespec at{};
    at.tv_sec = static_cast<time_t>(wake_ns / 1000000000ULL);
    at.tv_nsec = static_cast<long>(wake_ns % 1000000000ULL);
    // EINTR (a signal's handler ran) returns early: the caller looks at its flags at once.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    return now() >= until_us;
}

}  // namespace vhat
