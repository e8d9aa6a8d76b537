// The trace's events, declared once (an event table, event_table.h): the emitters name an event
// by its enumerator, the HAT_TRACE_EVENTS check and the trace's filter look names up here, and
// the documentation of each event's fields sits beside its name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "virtual_hat/core/event_table.h"

namespace vhat {

enum class TraceEvent : uint8_t {
    // lgpio calls
    kGpiochipOpen,
    kGpiochipClose,
    kChipInfo,
    kLineInfo,
    kClaimOutput,
    kClaimInput,
    kGpioFree,
    kGpioRead,
    kGpioWrite,
    kTxPwm,
    kSpiOpen,
    kSpiClose,
    kSpiWrite,
    kI2cOpen,
    kSleep,
    // wiringPi calls
    kWiringpiSetup,
    kPinMode,
    kPull,
    kDigitalWrite,
    kDigitalRead,
    kSpiSetup,
    kSpiRw,
    kSoftpwmCreate,
    kSoftpwmWrite,
    kDelay,
    // the board and the run
    kKey,
    kFrame,
    kLcdWarn,
    kStop,
    kTruncated,
};

using TraceEventInfo = EventInfo<TraceEvent>;

// In the order of the enumeration, which is the order of the documentation.
inline constexpr std::array kTraceEvents = {
    TraceEventInfo{TraceEvent::kGpiochipOpen, "gpiochip_open", "chip, result"},
    TraceEventInfo{TraceEvent::kGpiochipClose, "gpiochip_close", "handle, result"},
    TraceEventInfo{TraceEvent::kChipInfo, "chip_info", "handle, result, label (- on a failure)"},
    TraceEventInfo{TraceEvent::kLineInfo, "line_info", "line, result"},
    TraceEventInfo{TraceEvent::kClaimOutput, "claim_output", "line, flags, level, result"},
    TraceEventInfo{TraceEvent::kClaimInput, "claim_input", "line, flags, result"},
    TraceEventInfo{TraceEvent::kGpioFree, "gpio_free", "line, result"},
    TraceEventInfo{TraceEvent::kGpioRead, "gpio_read", "line, result"},
    TraceEventInfo{TraceEvent::kGpioWrite, "gpio_write", "line, level, result"},
    TraceEventInfo{TraceEvent::kTxPwm, "tx_pwm", "line, frequency, duty, result"},
    TraceEventInfo{TraceEvent::kSpiOpen, "spi_open", "device, channel, baud, flags, result"},
    TraceEventInfo{TraceEvent::kSpiClose, "spi_close", "handle, result"},
    TraceEventInfo{TraceEvent::kSpiWrite, "spi_write",
                   "count, dc, cs, payload (- when refused), result"},
    TraceEventInfo{TraceEvent::kI2cOpen, "i2c_open", "bus, address, flags, result"},
    TraceEventInfo{TraceEvent::kSleep, "sleep", "microseconds"},
    TraceEventInfo{TraceEvent::kWiringpiSetup, "wiringpi_setup", "result"},
    TraceEventInfo{TraceEvent::kPinMode, "pin_mode", "line, mode"},
    TraceEventInfo{TraceEvent::kPull, "pull", "line, pud"},
    TraceEventInfo{TraceEvent::kDigitalWrite, "digital_write", "line, level"},
    TraceEventInfo{TraceEvent::kDigitalRead, "digital_read", "line, result"},
    TraceEventInfo{TraceEvent::kSpiSetup, "spi_setup", "channel, speed, result"},
    TraceEventInfo{TraceEvent::kSpiRw, "spi_rw", "count, dc, cs, payload (- when refused), result"},
    TraceEventInfo{TraceEvent::kSoftpwmCreate, "softpwm_create", "line, value, range, result"},
    TraceEventInfo{TraceEvent::kSoftpwmWrite, "softpwm_write", "line, value"},
    TraceEventInfo{TraceEvent::kDelay, "delay", "milliseconds"},
    TraceEventInfo{TraceEvent::kKey, "key", "key name, down or up"},
    TraceEventInfo{TraceEvent::kFrame, "frame", "frame number"},
    TraceEventInfo{TraceEvent::kLcdWarn, "lcd_warn", "the controller's warning, without newlines"},
    TraceEventInfo{TraceEvent::kStop, "stop", "(none)"},
    // The last line of a trace cut at HAT_TRACE_MAX, at the time of the first line left out.
    TraceEventInfo{TraceEvent::kTruncated, "truncated", "(none)"},
};

inline constexpr std::size_t kTraceEventCount = kTraceEvents.size();

static_assert(events_in_order(kTraceEvents, TraceEvent::kTruncated),
              "kTraceEvents lists every TraceEvent once, in order");

constexpr std::string_view trace_event_name(TraceEvent event) {
    return event_name(kTraceEvents, event);
}

constexpr std::optional<TraceEvent> trace_event_named(std::string_view name) {
    return event_named(kTraceEvents, name);
}

}  // namespace vhat
