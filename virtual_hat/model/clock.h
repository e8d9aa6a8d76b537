// The HAT's clock, in microseconds since the run started. Virtual: it stands still until the run
// advances it by the calls' costs. Real: the monotonic wall clock; sleeps really sleep, in
// chunks, so that the run can look at its front-ends and its stop flags in between.
//
// The real clock reads CLOCK_MONOTONIC unless a front-end gives it another time source: the web
// page's view gives the page's own clock, which leaves out the time the page was hidden (the
// program is held then, and a scene must not be cut short by a visit to another tab).
#pragma once

#include <cstdint>

namespace vhat {

class Clock {
  public:
    // Nanoseconds of a monotonic clock.
    using TimeSource = uint64_t (*)();
    // The real clock's source from the next start() on, for every clock of the process; null
    // gives CLOCK_MONOTONIC back.
    static void set_time_source(TimeSource source);

    // The longest piece of a real sleep before sleep_toward() returns for a look around.
    static constexpr uint64_t kChunkUs = 10000;

    void start(bool virtual_clock);  // the clock reads 0 now
    bool is_virtual() const { return virtual_; }
    uint64_t now() const { return virtual_ ? virtual_now_ : real_now(); }
    // The virtual clock's time (for an owner that knows the clock is virtual).
    uint64_t virtual_now() const { return virtual_now_; }
    // Virtual clock: sets the time.
    void set(uint64_t time_us) { virtual_now_ = time_us; }
    // Real clock: sleeps until `until_us` or for kChunkUs, whichever comes first, or until a
    // signal handler runs. True once the clock has reached `until_us`.
    bool sleep_toward(uint64_t until_us) const;
    // CLOCK_MONOTONIC (ns) when the clock read 0: for an owner that times events by that clock
    // (with the default source).
    uint64_t start_ns() const { return real_start_ns_; }
    // CLOCK_MONOTONIC in nanoseconds: the default source.
    static uint64_t system_ns();

  private:
    uint64_t real_now() const;

    TimeSource source_ = system_ns;
    bool virtual_ = false;
    uint64_t virtual_now_ = 0;
    uint64_t real_start_ns_ = 0;  // CLOCK_MONOTONIC at the start
};

}  // namespace vhat
