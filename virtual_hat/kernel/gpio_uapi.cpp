// The GPIO character device's ioctls: chip info, line info, line requests, values and config, in
// uAPI v2 and v1, and the edge events of the lines requested with edge detection.
#include "virtual_hat/kernel/gpio_uapi.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "virtual_hat/kernel/sysfs_gpio.h"

namespace vhat::kernel {

namespace {

// Answers the ioctls made on chip descriptors and on line-request descriptors, and sends edge and
// line-info events to whoever reads them. v1 structures are turned into v2 ones first, so both
// versions share the same checks, line-core calls and log records. chip_ioctl leads to
// line_request, which checks the config and the lines, adds a descriptor node and enters the
// request under one id in s.requests and in s.lines; request_ioctl and report_edge find it again
// by that id. Events go out through the node's peer socket in the layout of the uAPI the
// descriptor uses, and event_size must name that same layout.
constexpr uint64_t kDirection = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
// Open drain and open source exclude each other, so flags_valid compares with the whole mask to
// catch both being set.
constexpr uint64_t kDrive = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr uint64_t kBias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                           GPIO_V2_LINE_FLAG_BIAS_DISABLED;
// Unlike the drive bits, both edge bits may be set together, which asks for events on rising and
// falling edges.
constexpr uint64_t kEdge = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
// With neither bit set, events carry the monotonic clock, the uAPI's default.
constexpr uint64_t kClock =
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
// GPIO_V2_LINE_FLAG_USED is left out: it is only reported to programs, so a config that sets it is
// refused.
constexpr uint64_t kValid =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | kDirection | kDrive | kBias | kEdge | kClock;

// The line core takes the uAPI's own flag values.
static_assert(line_flag::kUsed == GPIO_V2_LINE_FLAG_USED &&
              line_flag::kActiveLow == GPIO_V2_LINE_FLAG_ACTIVE_LOW &&
              line_flag::kInput == GPIO_V2_LINE_FLAG_INPUT &&
              line_flag::kOutput == GPIO_V2_LINE_FLAG_OUTPUT &&
              line_flag::kEdgeRising == GPIO_V2_LINE_FLAG_EDGE_RISING &&
              line_flag::kEdgeFalling == GPIO_V2_LINE_FLAG_EDGE_FALLING &&
              line_flag::kOpenDrain == GPIO_V2_LINE_FLAG_OPEN_DRAIN &&
              line_flag::kOpenSource == GPIO_V2_LINE_FLAG_OPEN_SOURCE &&
              line_flag::kPullUp == GPIO_V2_LINE_FLAG_BIAS_PULL_UP &&
              line_flag::kPullDown == GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN &&
              line_flag::kBiasDisabled == GPIO_V2_LINE_FLAG_BIAS_DISABLED &&
              line_flag::kClockRealtime == GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME &&
              line_flag::kClockHte == GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE);
// report_line_changes puts its type into event_type untranslated, so a LineChange value cast to an
// integer must already be the uAPI's number.
static_assert(static_cast<uint32_t>(LineChange::kRequested) == GPIO_V2_LINE_CHANGED_REQUESTED &&
              static_cast<uint32_t>(LineChange::kReleased) == GPIO_V2_LINE_CHANGED_RELEASED &&
              static_cast<uint32_t>(LineChange::kConfig) == GPIO_V2_LINE_CHANGED_CONFIG);

// Used on the uAPI's padding, which has to be zero. The array is taken by reference so that its
// length is deduced; a plain pointer would not compile.
template <typename T, std::size_t N>
bool all_zero(const T (&values)[N]) {
    return std::all_of(std::begin(values), std::end(values), [](T v) { return v == 0; });
}

// The kernel's checks of one line's flags.
bool flags_valid(uint64_t f) {
    if (f & ~kValid) {
        return false;
    }
    // Neither direction set passes: such a line is requested with its direction left as it is.
    if ((f & GPIO_V2_LINE_FLAG_INPUT) && (f & GPIO_V2_LINE_FLAG_OUTPUT)) {
        return false;
    }
    // Only the two clock bits together are refused; one or none is fine.
    if ((f & kClock) == kClock) {
        return false;
    }
    if ((f & kEdge) && !(f & GPIO_V2_LINE_FLAG_INPUT)) {
        return false;  // edge detection needs an input
    }
    if ((f & kDrive) == kDrive) {
        return false;
    }
    if ((f & kDrive) && !(f & GPIO_V2_LINE_FLAG_OUTPUT)) {
        return false;  // a drive needs an output
    }
    if ((f & kBias) && !(f & kDirection)) {
        return false;  // a bias needs a direction
    }
    // Pull-up, pull-down and disabled exclude each other. A count of 0 means that the config says
    // nothing about bias.
    return std::popcount(f & kBias) <= 1;
}

// The flags in force for the line at position `index` in the request, which is not its offset on
// the chip. The first flags attribute whose mask covers the position replaces the common flags
// entirely; nothing is merged. With common flags INPUT and an attribute of mask 0b10 holding
// OUTPUT, index 0 gives INPUT and index 1 gives OUTPUT.
uint64_t config_flags(const gpio_v2_line_config& c, unsigned index) {
    for (unsigned a = 0; a < c.num_attrs; ++a) {
        const gpio_v2_line_config_attribute& attr = c.attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (attr.mask >> index) & 1) {
            return attr.attr.flags;
        }
    }
    return c.flags;
}

// Tells a config without output values from one whose values are all 0, which config_value alone
// cannot; values_text needs the difference. The attribute's mask is not looked at.
bool has_values(const gpio_v2_line_config& c) {
    for (unsigned a = 0; a < c.num_attrs; ++a) {
        if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
            return true;
        }
    }
    return false;
}

// Mask and values share their bit positions. With mask 0b110 and values 0b010, index 1 gives 1,
// index 2 gives 0, and index 0, which no mask covers, falls through to 0.
bool config_value(const gpio_v2_line_config& c, unsigned index) {
    for (unsigned a = 0; a < c.num_attrs; ++a) {
        const gpio_v2_line_config_attribute& attr = c.attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attr.mask >> index) & 1) {
            return (attr.attr.values >> index) & 1;
        }
    }
    return false;
}

int validate_config_(const gpio_v2_line_config& c, unsigned lines) {
    // The attribute count has to be checked before anything else, because the loops below and in
    // config_flags index attrs up to it.
    if (c.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !all_zero(c.padding)) {
        return -EINVAL;
    }
    // Each line is judged by its own resulting flags, so an invalid combination in the common
    // flags goes unnoticed when attributes override it for every line.
    for (unsigned i = 0; i < lines; ++i) {
        const uint64_t flags = config_flags(c, i);
        if (!flags_valid(flags)) {
            return -EINVAL;
        }
        // Debounce lives in attributes rather than in the flag bits, so flags_valid cannot see it
        // and the input rule is checked here.
        for (unsigned a = 0; a < c.num_attrs; ++a) {
            const gpio_v2_line_config_attribute& attr = c.attrs[a];
            if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE && (attr.mask >> i) & 1 &&
                !(flags & GPIO_V2_LINE_FLAG_INPUT)) {
                return -EINVAL;  // debouncing needs an input
            }
        }
    }
    return 0;
}

// Offsets in request order for a log field, such as "17,27,22"; a count of 0 gives an empty
// string.
std::string offsets_text(const uint32_t* offsets, unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += std::to_string(offsets[i]);
    }
    return out;
}

// "v0,v1,..." of a config's output values, `-` without them.
std::string values_text(const gpio_v2_line_config& c, unsigned count) {
    if (!has_values(c)) {
        return "-";
    }
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += config_value(c, i) ? '1' : '0';
    }
    return out;
}

// Flags of a config as text: the common flags, then any per-line ones as offset:flags.
std::string config_flags_text(const gpio_v2_line_config& c, const uint32_t* offsets,
                              unsigned count) {
    std::string out = line_flag_names(c.flags);
    for (unsigned i = 0; i < count; ++i) {
        // The resulting flags are compared, not the presence of an attribute, so an override equal
        // to the common flags prints nothing.
        if (config_flags(c, i) != c.flags) {
            out += ';' + std::to_string(offsets[i]) + ':' + line_flag_names(config_flags(c, i));
        }
    }
    return out;
}

// Fills the chip's name, label and line count. The structure is cleared first so that no old bytes
// stay behind the strings, and snprintf cuts a label that is too long while keeping its
// terminator. It cannot fail, so the log record has no result field.
int chip_info(Standin& s, int chip, gpiochip_info* info) {
    const PiChip& c = s.lines.chip(chip);
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->name, sizeof info->name, "gpiochip%d", c.number);
    // The label's length is passed as the precision, so its text need not end in a zero byte.
    std::snprintf(info->label, sizeof info->label, "%.*s", static_cast<int>(c.label.size()),
                  c.label.data());
    info->lines = static_cast<uint32_t>(c.lines);
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kChipInfo);
        s.log.field(c.number);
        s.log.end();
    }
    return 0;
}

// Takes the offset from `info` and writes the answer over the same structure, so the offset and
// the padding have to be read before the memset. On -EINVAL the structure is left as the caller
// gave it. Nothing is logged here, which lets report_line_changes use it too.
int fill_line_info(const Standin& s, int chip, gpio_v2_line_info* info) {
    const uint32_t offset = info->offset;
    if (!all_zero(info->padding) || offset >= static_cast<uint32_t>(s.lines.lines(chip))) {
        return -EINVAL;
    }
    const LineCore::Info line = s.lines.info(chip, offset);
    std::memset(info, 0, sizeof *info);
    info->offset = offset;
    const std::string_view name = line_name(s, chip, offset);
    std::snprintf(info->name, sizeof info->name, "%.*s", static_cast<int>(name.size()),
                  name.data());
    std::snprintf(info->consumer, sizeof info->consumer, "%.*s",
                  static_cast<int>(line.consumer.size()), line.consumer.data());
    info->flags = line.flags;
    // Without a debounce period num_attrs stays 0 from the memset, and the reader sees no
    // attributes.
    if (const uint32_t period = s.lines.debounce_us(chip, offset); period > 0) {
        info->num_attrs = 1;  // as the kernel shows a debounced line
        info->attrs[0].id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
        info->attrs[0].debounce_period_us = period;
    }
    return 0;
}

// The debounce periods a config gives its lines (its attributes by mask), to request `id`.
void apply_debounce(Standin& s, int id, const gpio_v2_line_config& c, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        uint32_t period = 0;
        for (unsigned a = 0; a < c.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
            if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE && (c.attrs[a].mask >> i) & 1) {
                period = c.attrs[a].attr.debounce_period_us;
            }
        }
        // A period of 0 is still passed on when the line has one from before, so that a new config
        // without debounce switches the old one off. A line with neither is left alone.
        if (period > 0 ||
            s.lines.debounce_us(s.lines.request_chip(id), (*s.lines.offsets(id))[i]) > 0) {
            s.lines.set_debounce(id, i, period);
        }
    }
}

// fill_line_info plus a log record, which is also written for a refused query, with the offset the
// caller asked for.
int line_info(Standin& s, int chip, gpio_v2_line_info* info) {
    const uint32_t offset = info->offset;
    const int result = fill_line_info(s, chip, info);
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kLineInfo);
        s.log.field(s.lines.chip(chip).number);
        s.log.field(static_cast<long long>(offset));
        s.log.field(result_text(result));
        s.log.end();
    }
    return result;
}

// Each line's flags and output value of a config, for the line core.
void line_config(const gpio_v2_line_config& c, unsigned count, std::vector<uint64_t>& flags,
                 std::vector<int>& values) {
    for (unsigned i = 0; i < count; ++i) {
        flags.push_back(config_flags(c, i));
        values.push_back(config_value(c, i) ? 1 : 0);
    }
}

// Requests lines for v2 and, through the v1 converters, for v1 as well; `api` records which of
// them asked and so decides how later ioctls and events are laid out. The checks run in order
// (structure, config, lines), each only if those before it passed, and a descriptor is made only
// after all of them. The new descriptor goes back in req->fd.
int line_request(Standin& s, int chip, gpio_v2_line_request* req, Request::Api api = Request::kV2) {
    // Clamped before num_lines is checked, because the copy of the offsets and the log record
    // below use it for refused requests too. A num_lines of 100 copies and logs 64 offsets, then
    // fails with -EINVAL.
    const unsigned count = std::min<unsigned>(req->num_lines, GPIO_V2_LINES_MAX);
    const std::vector<uint32_t> offsets(req->offsets, req->offsets + count);
    int result = 0;
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX || !all_zero(req->padding)) {
        result = -EINVAL;
    } else {
        result = check_line_config(req->config, count);
    }
    if (result == 0) {
        result = s.lines.check(chip, offsets);
    }
    if (result == 0) {
        // The id is taken before the line core makes the request, since the node and the
        // s.requests entry need it. s.lines.request() is not handed the id, yet apply_debounce
        // uses it right afterwards, so nothing may add another request in between.
        const int id = s.lines.next_id();
        // From here `result` is the new descriptor, or a negative errno that skips the rest of the
        // setup.
        result = s.add_node({Node::kRequest, id}, O_CLOEXEC);  // as the kernel makes it
        if (result >= 0) {
            // The peer socket is kept with the request so that report_edge can send an event
            // without looking for the node.
            s.requests[id] = Request{id, api, s.node(result)->peer};
            req->fd = result;
            std::vector<uint64_t> flags;
            std::vector<int> values;
            line_config(req->config, count, flags, values);
            // The consumer label may fill its array with no terminator, hence strnlen with the
            // array's size.
            s.lines.request(
                chip, offsets, flags, values,
                std::string_view(req->consumer, strnlen(req->consumer, sizeof req->consumer)));
            // Has to follow s.lines.request(), as it looks up the chip and offsets of the request
            // by id.
            apply_debounce(s, id, req->config, count);
        }
    }
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kLineRequest);
        s.log.field(s.lines.chip(chip).number);
        s.log.field(std::string_view(offsets_text(req->offsets, count)));
        s.log.field(std::string_view(config_flags_text(req->config, req->offsets, count)));
        s.log.field(std::string_view(values_text(req->config, count)));
        const std::string consumer(req->consumer, strnlen(req->consumer, sizeof req->consumer));
        s.log.field(std::string_view(consumer.empty() ? "?" : consumer));
        s.log.field(result_text(result));
        s.log.end();
    }
    // A success still holds the descriptor number in `result`, but the ioctl itself returns 0.
    return result < 0 ? result : 0;
}

// ---- uAPI v1: its structures turned into v2's, as the kernel does

constexpr uint32_t kV1HandleFlags =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
    GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE |
    GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
    GPIOHANDLE_REQUEST_BIAS_DISABLE;

// Translated bit by bit because the two versions number their flags differently: v1's input is bit
// 0, v2's is bit 2. Bits it does not know are dropped silently, so callers have to refuse anything
// outside kV1HandleFlags beforehand.
uint64_t v2_flags(uint32_t v1) {
    uint64_t f = 0;
    f |= (v1 & GPIOHANDLE_REQUEST_INPUT) ? GPIO_V2_LINE_FLAG_INPUT : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_OUTPUT) ? GPIO_V2_LINE_FLAG_OUTPUT : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_ACTIVE_LOW) ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_OPEN_DRAIN) ? GPIO_V2_LINE_FLAG_OPEN_DRAIN : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_OPEN_SOURCE) ? GPIO_V2_LINE_FLAG_OPEN_SOURCE : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_BIAS_PULL_UP) ? GPIO_V2_LINE_FLAG_BIAS_PULL_UP : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_BIAS_PULL_DOWN) ? GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN : 0;
    f |= (v1 & GPIOHANDLE_REQUEST_BIAS_DISABLE) ? GPIO_V2_LINE_FLAG_BIAS_DISABLED : 0;
    return f;
}

// A v1 config: flags for every line and, for outputs, their values.
gpio_v2_line_config v2_config(uint32_t v1, const uint8_t* values, unsigned lines) {
    gpio_v2_line_config c{};
    c.flags = v2_flags(v1);
    // For an input or an as-is line the values are ignored and no attribute is made, so the log
    // shows `-` for them.
    if (c.flags & GPIO_V2_LINE_FLAG_OUTPUT) {
        c.num_attrs = 1;
        c.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        // One bit for each line: 3 lines give 0b111. Shifting a 64-bit value by 64 is undefined,
        // so a full request takes the all-ones mask directly.
        c.attrs[0].mask = lines >= 64 ? ~0ULL : (1ULL << lines) - 1;
        for (unsigned i = 0; i < lines; ++i) {
            // v1 carries one byte for each line, and any nonzero byte counts as 1.
            if (values[i]) {
                c.attrs[0].attr.values |= 1ULL << i;
            }
        }
    }
    return c;
}

// v1 has a single "kernel" flag for a line in use, so USED maps to it whoever holds the line. It
// has no input flag either: an input is a line without IS_OUT. Edge, clock and debounce settings
// have no place in the v1 structure and are lost.
void to_v1(const gpio_v2_line_info& v2, gpioline_info* info) {
    std::memset(info, 0, sizeof *info);
    info->line_offset = v2.offset;
    std::memcpy(info->name, v2.name, sizeof info->name);
    std::memcpy(info->consumer, v2.consumer, sizeof info->consumer);
    const uint64_t f = v2.flags;
    info->flags = ((f & GPIO_V2_LINE_FLAG_USED) ? GPIOLINE_FLAG_KERNEL : 0) |
                  ((f & GPIO_V2_LINE_FLAG_OUTPUT) ? GPIOLINE_FLAG_IS_OUT : 0) |
                  ((f & GPIO_V2_LINE_FLAG_ACTIVE_LOW) ? GPIOLINE_FLAG_ACTIVE_LOW : 0) |
                  ((f & GPIO_V2_LINE_FLAG_OPEN_DRAIN) ? GPIOLINE_FLAG_OPEN_DRAIN : 0) |
                  ((f & GPIO_V2_LINE_FLAG_OPEN_SOURCE) ? GPIOLINE_FLAG_OPEN_SOURCE : 0) |
                  ((f & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) ? GPIOLINE_FLAG_BIAS_PULL_UP : 0) |
                  ((f & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) ? GPIOLINE_FLAG_BIAS_PULL_DOWN : 0) |
                  ((f & GPIO_V2_LINE_FLAG_BIAS_DISABLED) ? GPIOLINE_FLAG_BIAS_DISABLE : 0);
}

// The v2 structure starts zeroed, so its padding check always passes and only a bad offset can
// fail. The caller's structure is written on success only.
int v1_line_info(Standin& s, int chip, gpioline_info* info) {
    gpio_v2_line_info v2{};
    v2.offset = info->line_offset;
    const int result = line_info(s, chip, &v2);
    if (result == 0) {
        to_v1(v2, info);
    }
    return result;
}

int v1_handle_request(Standin& s, int chip_index, gpiohandle_request* h) {
    // The line count must be checked before the memcpy below uses it as a length, and unknown
    // flags before v2_flags would drop them.
    if (h->lines == 0 || h->lines > GPIOHANDLES_MAX || (h->flags & ~kV1HandleFlags)) {
        return -EINVAL;
    }
    gpio_v2_line_request req{};
    std::memcpy(req.offsets, h->lineoffsets, sizeof(uint32_t) * h->lines);
    std::memcpy(req.consumer, h->consumer_label, sizeof req.consumer);
    req.num_lines = h->lines;
    req.config = v2_config(h->flags, h->default_values, h->lines);
    // The kV1Handle tag later sends this descriptor's ioctls through v1_request_ioctl and makes
    // event_size answer 0 for it.
    const int result = line_request(s, chip_index, &req, Request::kV1Handle);
    if (result == 0) {
        h->fd = req.fd;
    }
    return result;
}

int v1_event_request(Standin& s, int chip_index, gpioevent_request* e) {
    const uint32_t kOutputs =
        GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE;
    // Drive flags are refused along with output, since both belong to outputs and this request is
    // always made an input.
    if ((e->handleflags & ~kV1HandleFlags) || (e->eventflags & ~GPIOEVENT_REQUEST_BOTH_EDGES) ||
        (e->handleflags & kOutputs)) {
        return -EINVAL;  // no events are looked for on an output
    }
    gpio_v2_line_request req{};
    req.offsets[0] = e->lineoffset;
    std::memcpy(req.consumer, e->consumer_label, sizeof req.consumer);
    req.num_lines = 1;
    // INPUT is added even when the caller left it out, because flags_valid refuses edges without
    // it. Empty handle flags with a rising edge become INPUT and EDGE_RISING.
    req.config.flags =
        v2_flags(e->handleflags) | GPIO_V2_LINE_FLAG_INPUT |
        ((e->eventflags & GPIOEVENT_REQUEST_RISING_EDGE) ? GPIO_V2_LINE_FLAG_EDGE_RISING : 0) |
        ((e->eventflags & GPIOEVENT_REQUEST_FALLING_EDGE) ? GPIO_V2_LINE_FLAG_EDGE_FALLING : 0);
    const int result = line_request(s, chip_index, &req, Request::kV1Event);
    if (result == 0) {
        e->fd = req.fd;
    }
    return result;
}

// Levels for the log, limited to the lines in `mask`. Offsets 17, 27, 22 with mask 0b101 and bits
// 0b001 give "17=1,22=0"; an empty mask gives "-".
std::string levels_text(const std::vector<uint32_t>& offsets, uint64_t mask, uint64_t bits) {
    std::string out;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if ((mask >> i) & 1) {
            if (!out.empty()) {
                out += ',';
            }
            out += std::to_string(offsets[i]) + '=' + (((bits >> i) & 1) ? '1' : '0');
        }
    }
    return out.empty() ? "-" : out;
}

}  // namespace

int check_line_config(const gpio_v2_line_config& config, unsigned lines) {
    return validate_config_(config, lines);
}

void build_kernel_lines(LineCore& lines, Board& board, const StandinSettings& settings) {
    // The SPI driver's chip selects, held while SPI is enabled, whether a spidev is open or not.
    struct KernelLine {
        uint32_t offset;
        const char* consumer;
        uint64_t flags;
    };
    static constexpr KernelLine kSpiHolds[] = {
        {7, "spi0 CS1",
         GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW},
        {8, "spi0 CS0",
         GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW},
        // MISO, MOSI and SCLK (9..11) are muxed to the SPI function, not requested: free
    };
    // The reset comes first, because the holds below are placed on the chips it sets up.
    lines.reset(pi_chips(settings.board, settings.gpiochip), board, settings.strict_gpiod);
    constexpr int kHeader = 0;  // pi_chips puts the header chip first
    // A missing spidev stands for SPI being disabled, so its chip selects stay free for programs.
    if (!settings.faults.spidev_missing) {
        for (const KernelLine& k : kSpiHolds) {
            lines.hold(kHeader, k.offset, k.consumer, k.flags);
        }
    }
    // Lines set as busy are held as inputs under the consumer name configured for them, so a
    // program's request meets a line already in use.
    for (int n = 0; n < kHeaderLines; ++n) {
        if (settings.faults.line_busy.test(static_cast<std::size_t>(n))) {
            lines.hold(kHeader, static_cast<uint32_t>(n), settings.faults.busy_consumer.at(n),
                       GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT);
        }
    }
}

// The number opened may lead to a chip whose own number is another, so each fault set is searched
// for both. If 4 led to the chip numbered 0, a fault naming either one would apply. Missing is
// tested before denied and wins when both are set.
int open_chip(const StandinSettings& settings, const PiChips& chips, int number) {
    const int chip = chips.index(number);
    const int target = chip < 0 ? number : chips.chips[static_cast<std::size_t>(chip)].number;
    const KernelFaults& f = settings.faults;
    if (chip < 0 || f.gpiochip_missing.contains(number) || f.gpiochip_missing.contains(target)) {
        return -ENOENT;
    }
    if (f.gpiochip_denied.contains(number) || f.gpiochip_denied.contains(target)) {
        return -EACCES;
    }
    return chip;
}

namespace {

// A watch on a line's info through `version`: EPERM on a descriptor that watches through the
// other uAPI, EBUSY for a line it already watches, as the kernel's.
int watch(Node& node, int lines, uint32_t offset, Node::Watch version) {
    // The watched lines are bits of a 64-bit word, so an offset of 64 or more cannot be recorded,
    // even on a chip with that many lines.
    if (offset >= static_cast<uint32_t>(lines) || offset >= 64) {
        return -EINVAL;
    }
    if (node.watch != Node::kNoWatch && node.watch != version) {
        return -EPERM;
    }
    // The first watch ties the descriptor to its uAPI version. Unwatching clears only the line's
    // bit, so the tie outlasts the last watch.
    node.watch = version;
    if ((node.watched >> offset) & 1) {
        return -EBUSY;
    }
    node.watched |= 1ULL << offset;
    return 0;
}

}  // namespace

// Dispatches by ioctl number, each case casting `arg` to the structure that number implies. A null
// `arg` is refused before the number is looked at, so an unknown ioctl with null gives -EFAULT,
// not -EINVAL.
int chip_ioctl(Standin& s, Node& node, unsigned long request, void* arg) {
    const int chip = node.index;
    const int lines = s.lines.lines(chip);
    if (arg == nullptr) {
        return -EFAULT;
    }
    switch (request) {
        case GPIO_GET_CHIPINFO_IOCTL:
            return chip_info(s, chip, static_cast<gpiochip_info*>(arg));
        case GPIO_V2_GET_LINEINFO_IOCTL:
            return line_info(s, chip, static_cast<gpio_v2_line_info*>(arg));
        case GPIO_V2_GET_LINEINFO_WATCH_IOCTL: {
            auto* info = static_cast<gpio_v2_line_info*>(arg);
            // line_info checks the padding too, but only after the watch is set; checking here
            // keeps a refused call from leaving a watch behind.
            if (!all_zero(info->padding)) {
                return -EINVAL;
            }
            const int result = watch(node, lines, info->offset, Node::kWatchV2);
            return result != 0 ? result : line_info(s, chip, info);
        }
        // The info is read after the watch is set, so the caller gets the line's present state
        // together with the start of its change events.
        case GPIO_GET_LINEINFO_WATCH_IOCTL: {
            auto* info = static_cast<gpioline_info*>(arg);
            const int result = watch(node, lines, info->line_offset, Node::kWatchV1);
            return result != 0 ? result : v1_line_info(s, chip, info);
        }
        case GPIO_GET_LINEINFO_UNWATCH_IOCTL: {
            const uint32_t offset = *static_cast<uint32_t*>(arg);
            if (offset >= static_cast<uint32_t>(lines)) {
                return -EINVAL;
            }
            // The test for 64 also guards the shift, which would be undefined. Such an offset can
            // never have been watched, so it gets the same answer as any unwatched line.
            if (offset >= 64 || !((node.watched >> offset) & 1)) {
                return -EBUSY;
            }
            node.watched &= ~(1ULL << offset);
            return 0;
        }
        case GPIO_V2_GET_LINE_IOCTL:
            return line_request(s, chip, static_cast<gpio_v2_line_request*>(arg));
        case GPIO_GET_LINEINFO_IOCTL:
            return v1_line_info(s, chip, static_cast<gpioline_info*>(arg));
        case GPIO_GET_LINEHANDLE_IOCTL:
            return v1_handle_request(s, chip, static_cast<gpiohandle_request*>(arg));
        case GPIO_GET_LINEEVENT_IOCTL:
            return v1_event_request(s, chip, static_cast<gpioevent_request*>(arg));
        default:
            return -EINVAL;  // the kernel's answer to an ioctl it does not know
    }
}

// On a Pi each read is a call into the kernel, where the scheduler may run the machine's other
// threads; here it is a function call. A program that polls its lines without a pause (the key
// test) gives way to them every 50 us of reading, so that the threads beside it (lgpio's PWM, a
// program drawing, a neighbour on a busy machine) keep time; giving way at every read spent most
// of a read's time there. The clock is looked at every 16th read.
void give_way_now_and_then() {
    constexpr unsigned kReadsPerLook = 16;
    constexpr auto kReadingSpan = std::chrono::microseconds(50);
    // Both variables belong to the thread, so each reading thread keeps its own pace and no lock
    // is needed. `gave_way` starts at the clock's epoch, so a thread's first look normally yields.
    thread_local unsigned reads = 0;
    thread_local std::chrono::steady_clock::time_point gave_way;
    if (++reads % kReadsPerLook != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - gave_way >= kReadingSpan) {
        sched_yield();
        // The clock is read again after the yield, so that time spent off the processor does not
        // count towards the next 50 us.
        gave_way = std::chrono::steady_clock::now();
    }
}

namespace {

// A read of request `r`'s lines in `mask`: the key lines among them counted for the live views.
void count_key_reads(Standin& s, const std::vector<uint32_t>& offsets, int chip, uint64_t mask) {
    if (chip != Standin::kHeaderChip) {
        return;
    }
    uint64_t reads = 0;
    for (std::size_t i = 0; i < offsets.size() && i < 64; ++i) {
        // Adds one for each key line, not for each call: a single read covering three key lines
        // counts as three.
        reads += (mask >> i) & 1 && Board::is_key_line(static_cast<int>(offsets[i]));
    }
    if (reads > 0) {
        s.count_key_reads(reads);
    }
}

// Serves v2 descriptors directly and v1 ones after conversion, so values, config and their log
// records are handled in one place. Bit i of every mask and value word means the i-th line of the
// request.
int v2_request_ioctl(Standin& s, Request& r, unsigned long request, void* arg) {
    const std::vector<uint32_t>& offsets = *s.lines.offsets(r.id);
    const int number = s.lines.chip(s.lines.request_chip(r.id)).number;
    const unsigned count = static_cast<unsigned>(offsets.size());
    // Mask bits beyond the request's lines are cut off. With 3 lines this is 0b111, so a mask of
    // 0b11000 becomes 0 and gets -EINVAL.
    const uint64_t all = count >= 64 ? ~0ULL : (1ULL << count) - 1;
    switch (request) {
        case GPIO_V2_LINE_GET_VALUES_IOCTL: {
            auto* values = static_cast<gpio_v2_line_values*>(arg);
            const uint64_t mask = values->mask & all;
            int result = 0;
            uint64_t bits = 0;
            if (mask == 0) {
                result = -EINVAL;
            } else {
                s.lines.get(r.id, mask, bits);
                values->bits = bits;
                count_key_reads(s, offsets, s.lines.request_chip(r.id), mask);
                give_way_now_and_then();
            }
            // A polling program would flood the log, so a read is recorded only if it is the
            // first, differs from the last one recorded, or failed. Reads of 0, 0, 1, 1, 0 leave
            // three records.
            if (s.log.on() && (!r.read_logged || bits != r.last_read || result != 0)) {
                r.read_logged = true;
                r.last_read = bits;
                s.log.begin(s.call_time, KernelLogEvent::kGetValues);
                s.log.field(number);
                s.log.field(std::string_view(levels_text(offsets, mask, bits)));
                s.log.field(result_text(result));
                s.log.end();
            }
            return result;
        }
        case GPIO_V2_LINE_SET_VALUES_IOCTL: {
            auto* values = static_cast<gpio_v2_line_values*>(arg);
            const uint64_t mask = values->mask & all;
            // The record below shows the levels asked for, with the result beside them, so a
            // refused write can be seen in the log as well.
            const int result = mask == 0 ? -EINVAL : s.lines.set(r.id, mask, values->bits);
            if (s.log.on()) {
                s.log.begin(s.call_time, KernelLogEvent::kSetValues);
                s.log.field(number);
                s.log.field(std::string_view(levels_text(offsets, mask, values->bits)));
                s.log.field(result_text(result));
                s.log.end();
            }
            return result;
        }
        case GPIO_V2_LINE_SET_CONFIG_IOCTL: {
            auto* config = static_cast<gpio_v2_line_config*>(arg);
            // Checked in full before the line core is touched, so a refused config leaves the
            // lines as they were.
            const int result = check_line_config(*config, count);
            if (result == 0) {
                std::vector<uint64_t> flags;
                std::vector<int> line_values;
                line_config(*config, count, flags, line_values);
                s.lines.reconfigure(r.id, flags, line_values);
                // Run after every accepted config, since a config without a debounce attribute has
                // to clear the periods set earlier.
                apply_debounce(s, r.id, *config, count);
            }
            if (s.log.on()) {
                s.log.begin(s.call_time, KernelLogEvent::kSetConfig);
                s.log.field(number);
                s.log.field(std::string_view(offsets_text(offsets.data(), count)));
                s.log.field(std::string_view(config_flags_text(*config, offsets.data(), count)));
                s.log.field(std::string_view(values_text(*config, count)));
                s.log.field(result_text(result));
                s.log.end();
            }
            return result;
        }
        default:
            return -EINVAL;
    }
}

// A v1 line handle's or line event request's ioctl, through v2's.
int v1_request_ioctl(Standin& s, Request& r, unsigned long request, void* arg) {
    const unsigned count = static_cast<unsigned>(s.lines.offsets(r.id)->size());
    const uint64_t all = count >= 64 ? ~0ULL : (1ULL << count) - 1;
    if (request == GPIOHANDLE_GET_LINE_VALUES_IOCTL) {
        // v1 has no mask: each read covers every line of the request.
        gpio_v2_line_values values{0, all};
        const int result = v2_request_ioctl(s, r, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
        if (result == 0) {
            auto* data = static_cast<gpiohandle_data*>(arg);
            // The v1 array is of fixed size, so entries past the request's lines read as 0. A
            // failed read leaves the caller's data untouched.
            std::memset(data, 0, sizeof *data);
            for (unsigned i = 0; i < count; ++i) {
                data->values[i] = (values.bits >> i) & 1;
            }
        }
        return result;
    }
    // Placed after the read above, which both v1 kinds may do, and before the writes, which only a
    // handle may.
    if (r.api != Request::kV1Handle) {
        return -EINVAL;  // a line event request only reads
    }
    if (request == GPIOHANDLE_SET_LINE_VALUES_IOCTL) {
        const auto* data = static_cast<const gpiohandle_data*>(arg);
        gpio_v2_line_values values{0, all};
        for (unsigned i = 0; i < count; ++i) {
            values.bits |= data->values[i] ? 1ULL << i : 0;
        }
        return v2_request_ioctl(s, r, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    }
    if (request == GPIOHANDLE_SET_CONFIG_IOCTL) {
        const auto* config = static_cast<const gpiohandle_config*>(arg);
        // Repeats the request's flag check, because v2_config would drop unknown bits and accept
        // the rest.
        if (config->flags & ~kV1HandleFlags) {
            return -EINVAL;
        }
        gpio_v2_line_config c = v2_config(config->flags, config->default_values, count);
        return v2_request_ioctl(s, r, GPIO_V2_LINE_SET_CONFIG_IOCTL, &c);
    }
    return -EINVAL;
}

}  // namespace

namespace {

// Stamped with the edge's own time rather than the current call's, since the edge may have
// happened at another moment.
void log_edge(Standin& s, const LineCore::Edge& edge) {
    if (s.log.on()) {
        s.log.begin(edge.time_us, KernelLogEvent::kEdge);
        s.log.field(s.lines.chip(s.lines.request_chip(edge.id)).number);
        s.log.field(static_cast<long long>(edge.offset));
        s.log.field(std::string_view(edge.rising ? "rising" : "falling"));
        s.log.end();
    }
}

}  // namespace

// Finds the request by id and picks the path by the uAPI that made it. An id without an entry
// gives -EBADF, ahead of the null check.
int request_ioctl(Standin& s, int request_id, unsigned long request, void* arg) {
    const auto found = s.requests.find(request_id);
    if (found == s.requests.end()) {
        return -EBADF;
    }
    if (arg == nullptr) {
        return -EFAULT;
    }
    // A reference, not a copy: the read handler keeps read_logged and last_read in the stored
    // request between calls.
    Request& r = found->second;
    return r.api == Request::kV2 ? v2_request_ioctl(s, r, request, arg)
                                 : v1_request_ioctl(s, r, request, arg);
}

// Sends one edge to its request's descriptor and logs it. An id that is not in s.requests may
// belong to a sysfs export; if sysfs_gpio_edge does not take it either, the edge is dropped
// without a record.
void report_edge(Standin& s, const LineCore::Edge& edge) {
    const auto found = s.requests.find(edge.id);
    if (found == s.requests.end()) {
        if (sysfs_gpio_edge(s, edge.id)) {
            log_edge(s, edge);  // a sysfs export's
        }
        return;
    }
    const Request& r = found->second;
    // The clock is chosen per line from its present flags, so a reconfigured line changes clocks
    // with its next event.
    const bool realtime = (s.lines.flags(s.lines.request_chip(edge.id), edge.offset) &
                           GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME) != 0;
    const uint64_t ns = s.event_ns(edge.time_us, realtime);
    if (r.api == Request::kV2) {
        gpio_v2_line_event e{};
        e.timestamp_ns = ns;
        e.id = edge.rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        e.offset = edge.offset;
        e.seqno = edge.seqno;
        e.line_seqno = edge.line_seqno;
        // A full socket loses the event instead of blocking the caller, and a closed reader raises
        // no SIGPIPE. The result is ignored, so the edge is logged either way.
        send(r.peer, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        // The v1 event has no offset or sequence numbers; a v1 event request holds exactly one
        // line, so the descriptor already tells which.
        gpioevent_data e{};
        e.timestamp = ns;
        e.id = edge.rising ? GPIOEVENT_EVENT_RISING_EDGE : GPIOEVENT_EVENT_FALLING_EDGE;
        send(r.peer, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    log_edge(s, edge);
}

// Walks all nodes and sends each watching chip descriptor one event for every changed line it
// watches. The info is read when the event is built, so call this after the line core has taken
// the change; otherwise watchers would get the old state.
void report_line_changes(Standin& s, int chip, const std::vector<uint32_t>& offsets,
                         uint32_t type) {
    s.for_each_node([&](Node& n) {
        if (n.kind != Node::kChip || n.index != chip || n.watched == 0) {
            return;
        }
        for (uint32_t offset : offsets) {
            // The test for 64 keeps the shift defined; lines that high cannot be watched.
            if (offset >= 64 || !((n.watched >> offset) & 1)) {
                continue;
            }
            gpio_v2_line_info info{};
            info.offset = offset;
            fill_line_info(s, chip, &info);
            if (n.watch == Node::kWatchV1) {
                gpioline_info_changed e{};
                e.timestamp = s.event_ns(s.call_time, false);
                e.event_type = type;
                to_v1(info, &e.info);
                send(n.peer, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
            } else {
                gpio_v2_line_info_changed e{};
                e.info = info;
                e.timestamp_ns = s.event_ns(s.call_time, false);
                e.event_type = type;
                send(n.peer, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
    });
}

// Has to agree with the structures that report_edge and report_line_changes send, or a reader
// would split events in the wrong place. A chip descriptor that watches nothing yet gets the v2
// size, and so does a request no longer in s.requests.
std::size_t event_size(const Standin& s, const Node& node) {
    if (node.kind == Node::kChip) {
        return node.watch == Node::kWatchV1 ? sizeof(gpioline_info_changed)
                                            : sizeof(gpio_v2_line_info_changed);
    }
    const auto r = s.requests.find(node.index);
    if (r == s.requests.end()) {
        return sizeof(gpio_v2_line_event);
    }
    switch (r->second.api) {
        case Request::kV2:
            return sizeof(gpio_v2_line_event);
        case Request::kV1Event:
            return sizeof(gpioevent_data);
        case Request::kV1Handle:
            break;
    }
    return 0;
}

// Turns the chip index into its description and calls the outer namespace's function of the same
// name; the vhat:: prefix says which one is meant.
std::string_view line_name(const Standin& s, int chip, uint32_t offset) {
    return vhat::line_name(s.lines.chip(chip), static_cast<int>(offset));  // the device tree's
}

}  // namespace vhat::kernel
