// The HAT's clock on CLOCK_MONOTONIC, or simulated.
#include "virtual_hat/model/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace vhat {

uint64_t Clock::system_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

namespace {

std::atomic<Clock::TimeSource> g_source{Clock::system_ns};

}  // namespace

void Clock::set_time_source(TimeSource source) {
    g_source.store(source != nullptr ? source : system_ns, std::memory_order_relaxed);
}

void Clock::start(bool virtual_clock) {
    virtual_ = virtual_clock;
    virtual_now_ = 0;
    source_ = g_source.load(std::memory_order_relaxed);
    real_start_ns_ = source_();
}

uint64_t Clock::real_now() const {
    return (source_() - real_start_ns_) / 1000;
}

bool Clock::sleep_toward(uint64_t until_us) const {
    const uint64_t now_us = now();
    if (now_us >= until_us) {
        return true;
    }
    const uint64_t wake_us = std::min(until_us, now_us + kChunkUs);
#ifdef __EMSCRIPTEN__
    // The browser's clock_nanosleep ignores TIMER_ABSTIME and spins; emscripten_sleep gives the
    // page its turn (ASYNCIFY) and comes back on a timer.
    emscripten_sleep(static_cast<unsigned>((wake_us - now_us + 999) / 1000));
#else
    if (source_ != system_ns) {
        // Another clock's time: sleep for the difference.
        const uint64_t ns = (wake_us - now_us) * 1000;
        timespec d{static_cast<time_t>(ns / 1000000000ULL), static_cast<long>(ns % 1000000000ULL)};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr);
        return now() >= until_us;
    }
    const uint64_t wake_ns = real_start_ns_ + wake_us * 1000;
    timespec at{};
    at.tv_sec = static_cast<time_t>(wake_ns / 1000000000ULL);
    at.tv_nsec = static_cast<long>(wake_ns % 1000000000ULL);
    // EINTR (a signal's handler ran) returns early: the caller looks at its flags at once.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
#endif
    return now() >= until_us;
}

}  // namespace vhat
