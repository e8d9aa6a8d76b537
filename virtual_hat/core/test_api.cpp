// The in-process test API over the run.
#include "virtual_hat/core/test_api.h"

#include "virtual_hat/core/run.h"

namespace vhat {

std::string restart(const std::map<std::string, std::string>& settings, bool keep_trace) {
    // Even a refused restart raises the run's generation, so the shims rebuild their state either
    // way.
    return run().restart(settings, keep_trace);
}

std::vector<std::string> trace_lines() {
    return run().trace().kept();
}

// Reads the clock without begin_call(), so asking the time applies no due key event and cannot end
// the run.
uint64_t now_us() {
    return run().now();
}

const Controller& controller() {
    return run().controller();
}

int backlight_percent() {
    return run().board().backlight_percent();
}

int line_level(int bcm) {
    // A number off the header gives 0, the same as a low line.
    if (bcm < 0 || bcm >= kHeaderLines) {
        return 0;
    }
    return run().board().level(bcm);
}

bool key_held(std::string_view name) {
    for (std::size_t i = 0; i < kKeyLines.size(); ++i) {
        if (name == kKeyLines[i].name) {
            return run().board().key_down(static_cast<int>(i));
        }
    }
    // An unknown name reads like a released key, so a misspelt one goes unnoticed.
    return false;
}

int frames() {
    return run().frames();
}

uint64_t last_frame_wire_us() {
    return run().machine().last_frame_wire_us();
}

std::string warning_summary() {
    return run().machine().warning_summary();
}

void flush() {
    run().flush();
}

}  // namespace vhat
