// The kernel-device stand-in's log's events (HAT_KERNEL_LOG, standin_log.h), declared once as an
// event table (core/event_table.h), as the trace's are in core/trace_events.h: the emitters name
// an event by its enumerator, the log writes its name, and the fields of each are written here.
//
// Chips are named by their number, lines by their offset on that chip, flags by the uAPI's names
// joined with `|` (`input|bias-pull-up`, `none` for no flag), errors by their errno name
// (`-EBUSY`). The machine's own events (key, frame, lcd_warn, stop) are the trace's, by the
// trace's names.
#pragma once

#include <array>
#include <cstdint>

#include "virtual_hat/core/event_table.h"
#include "virtual_hat/core/trace_events.h"

namespace vhat::kernel {

enum class KernelLogEvent : uint8_t {
    kOpen,
    kClose,
    kChipInfo,
    kLineInfo,
    kLineRequest,
    kSetConfig,
    kSetValues,
    kGetValues,
    kSpiMode,
    kSpiBits,
    kSpiSpeed,
    kSpiTransfer,
    kEdge,
    kSysfsWrite,
    kBoardWarn,
    // the machine's
    kKey,
    kFrame,
    kLcdWarn,
    kStop,
    kTruncated,  // the last line of a log cut at HAT_TRACE_MAX
};

using KernelLogEventInfo = EventInfo<KernelLogEvent>;

// In the order of the enumeration.
inline constexpr std::array kKernelLogEvents = {
    KernelLogEventInfo{KernelLogEvent::kOpen, "open", "path, the descriptor or the error"},
    KernelLogEventInfo{
        KernelLogEvent::kClose, "close",
        "descriptor, what it was (`chip N`, `request N`, `spidev B.C`, a sysfs attribute's path)"},
    KernelLogEventInfo{KernelLogEvent::kChipInfo, "chip_info", "chip"},
    KernelLogEventInfo{KernelLogEvent::kLineInfo, "line_info", "chip, offset, result"},
    KernelLogEventInfo{KernelLogEvent::kLineRequest, "line_request",
                       "chip, offsets (comma-separated), flags, output values or `-`, consumer, "
                       "the request's descriptor or the error"},
    KernelLogEventInfo{KernelLogEvent::kSetConfig, "set_config",
                       "chip, offsets, flags, output values or `-`, result"},
    KernelLogEventInfo{KernelLogEvent::kSetValues, "set_values",
                       "chip, `offset=level` for each line set, result"},
    // Logged only when the result differs from the request's last read (a key loop reads
    // millions of times).
    KernelLogEventInfo{KernelLogEvent::kGetValues, "get_values",
                       "chip, `offset=level` for each line read, result"},
    KernelLogEventInfo{KernelLogEvent::kSpiMode, "spi_mode", "device, mode (decimal), result"},
    KernelLogEventInfo{KernelLogEvent::kSpiBits, "spi_bits", "device, bits per word, result"},
    KernelLogEventInfo{KernelLogEvent::kSpiSpeed, "spi_speed", "device, Hz, result"},
    KernelLogEventInfo{KernelLogEvent::kSpiTransfer, "spi_transfer",
                       "device, bytes, Hz, bits per word, D/C level, chip select the panel saw, "
                       "result, the bytes sent in lowercase hex (`-` for none, or no send buffer)"},
    // An edge event sent to a request, at the edge's time.
    KernelLogEventInfo{KernelLogEvent::kEdge, "edge", "chip, offset, `rising` or `falling`"},
    KernelLogEventInfo{KernelLogEvent::kSysfsWrite, "sysfs_write",
                       "the attribute's path, the bytes taken or the error"},
    KernelLogEventInfo{KernelLogEvent::kBoardWarn, "board_warn",
                       "the board's warning: a line claimed for what it cannot do, a transfer in "
                       "a mode or at a clock the panel cannot take, D/C not driven"},
    KernelLogEventInfo{KernelLogEvent::kKey, trace_event_name(TraceEvent::kKey),
                       "key name, `down` or `up`"},
    KernelLogEventInfo{KernelLogEvent::kFrame, trace_event_name(TraceEvent::kFrame),
                       "frame number"},
    KernelLogEventInfo{KernelLogEvent::kLcdWarn, trace_event_name(TraceEvent::kLcdWarn),
                       "the controller's warning"},
    KernelLogEventInfo{KernelLogEvent::kStop, trace_event_name(TraceEvent::kStop), "(none)"},
    KernelLogEventInfo{KernelLogEvent::kTruncated, trace_event_name(TraceEvent::kTruncated),
                       "(none): the last line of a log cut at `HAT_TRACE_MAX`"},
};

static_assert(events_in_order(kKernelLogEvents, KernelLogEvent::kTruncated),
              "kKernelLogEvents lists every KernelLogEvent once, in order");

constexpr std::string_view kernel_log_event_name(KernelLogEvent event) {
    return event_name(kKernelLogEvents, event);
}

}  // namespace vhat::kernel
