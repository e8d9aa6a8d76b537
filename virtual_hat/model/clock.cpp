// The HAT's clock on CLOCK_MONOTONIC, or simulated.
#include "virtual_hat/model/clock.h"

#include <time.h>

#include <algorithm>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace vhat {

namespace {

#ifdef __EMSCRIPTEN__
// In the browser the real clock is the page's (Module.hatClockMs, page.js): its time less the
// time it was hidden. The page's front-end holds the program while nobody can see it and the
// HAT's clock stands still then, so a scene is not cut short by a visit to another tab. Under
// node (no page) it is the process's own.
EM_JS(double, page_clock_ms, (), {
    const clock = Module["hatClockMs"];
    return clock ? clock() : performance.now();
});
#endif

uint64_t monotonic_ns() {
#ifdef __EMSCRIPTEN__
    return static_cast<uint64_t>(page_clock_ms() * 1e6);
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
#endif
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
#ifdef __EMSCRIPTEN__
    // The browser's clock_nanosleep ignores TIMER_ABSTIME and spins; emscripten_sleep gives the
    // page its turn (ASYNCIFY) and comes back on a timer.
    emscripten_sleep(static_cast<unsigned>((wake_us - now_us + 999) / 1000));
#else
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
