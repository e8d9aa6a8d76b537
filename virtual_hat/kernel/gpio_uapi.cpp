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

namespace vhat::kernel {

namespace {

constexpr uint64_t kDirection = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr uint64_t kDrive = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr uint64_t kBias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                           GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr uint64_t kEdge = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr uint64_t kClock =
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
constexpr uint64_t kValid =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | kDirection | kDrive | kBias | kEdge | kClock;

// The names of the header lines 0..27 on a Raspberry Pi 4 and a Pi 5 (the other lines of the
// header chip are left unnamed here).
constexpr const char* kPi4Names[kWiredLines] = {
    "ID_SDA",    "ID_SCL",    "SDA1",     "SCL1",     "GPIO_GCLK", "GPIO5",  "GPIO6",
    "SPI_CE1_N", "SPI_CE0_N", "SPI_MISO", "SPI_MOSI", "SPI_SCLK",  "GPIO12", "GPIO13",
    "TXD1",      "RXD1",      "GPIO16",   "GPIO17",   "GPIO18",    "GPIO19", "GPIO20",
    "GPIO21",    "GPIO22",    "GPIO23",   "GPIO24",   "GPIO25",    "GPIO26", "GPIO27"};
constexpr const char* kPi5Names[kWiredLines] = {
    "ID_SDA", "ID_SCL", "GPIO2",  "GPIO3",  "GPIO4",  "GPIO5",  "GPIO6",
    "GPIO7",  "GPIO8",  "GPIO9",  "GPIO10", "GPIO11", "GPIO12", "GPIO13",
    "GPIO14", "GPIO15", "GPIO16", "GPIO17", "GPIO18", "GPIO19", "GPIO20",
    "GPIO21", "GPIO22", "GPIO23", "GPIO24", "GPIO25", "GPIO26", "GPIO27"};

template <typename T, std::size_t N>
bool all_zero(const T (&values)[N]) {
    return std::all_of(std::begin(values), std::end(values), [](T v) { return v == 0; });
}

// The kernel's checks of one line's flags.
bool flags_valid(uint64_t f) {
    if (f & ~kValid) {
        return false;
    }
    if ((f & GPIO_V2_LINE_FLAG_INPUT) && (f & GPIO_V2_LINE_FLAG_OUTPUT)) {
        return false;
    }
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
    return std::popcount(f & kBias) <= 1;
}

uint64_t config_flags(const gpio_v2_line_config& c, unsigned index) {
    for (unsigned a = 0; a < c.num_attrs; ++a) {
        const gpio_v2_line_config_attribute& attr = c.attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (attr.mask >> index) & 1) {
            return attr.attr.flags;
        }
    }
    return c.flags;
}

bool has_values(const gpio_v2_line_config& c) {
    for (unsigned a = 0; a < c.num_attrs; ++a) {
        if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
            return true;
        }
    }
    return false;
}

bool config_value(const gpio_v2_line_config& c, unsigned index) {
    for (unsigned a = 0; a < c.num_attrs; ++a) {
        const gpio_v2_line_config_attribute& attr = c.attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attr.mask >> index) & 1) {
            return (attr.attr.values >> index) & 1;
        }
    }
    return false;
}

int validate_config(const gpio_v2_line_config& c, unsigned lines) {
    if (c.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !all_zero(c.padding)) {
        return -EINVAL;
    }
    for (unsigned i = 0; i < lines; ++i) {
        const uint64_t flags = config_flags(c, i);
        if (!flags_valid(flags)) {
            return -EINVAL;
        }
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

// Applies a line's new flags (and output value) as the kernel does on a request or new config.
void configure(ChipLine& line, uint64_t flags, bool value) {
    line.flags = flags;
    if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
        line.output = true;
        line.value = value;
    } else if (flags & GPIO_V2_LINE_FLAG_INPUT) {
        line.output = false;
    }
    if (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) {
        line.pad = Line::kPullUp;
    } else if (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) {
        line.pad = Line::kPullDown;
    } else if (flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED) {
        line.pad = Line::kPullNone;
    }
}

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
        if (config_flags(c, i) != c.flags) {
            out += ';' + std::to_string(offsets[i]) + ':' + line_flag_names(config_flags(c, i));
        }
    }
    return out;
}

int chip_info(Standin& s, const Chip& chip, gpiochip_info* info) {
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->name, sizeof info->name, "gpiochip%d", chip.number);
    std::snprintf(info->label, sizeof info->label, "%s", chip.label.c_str());
    info->lines = static_cast<uint32_t>(chip.lines.size());
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kChipInfo);
        s.log.field(chip.number);
        s.log.end();
    }
    return 0;
}

int fill_line_info(const Standin& s, const Chip& chip, gpio_v2_line_info* info) {
    int result = 0;
    const uint32_t offset = info->offset;
    if (!all_zero(info->padding) || offset >= chip.lines.size()) {
        result = -EINVAL;
    } else {
        const ChipLine& line = chip.lines[offset];
        std::memset(info, 0, sizeof *info);
        info->offset = offset;
        const std::string_view name = line_name(s, chip, offset);
        std::snprintf(info->name, sizeof info->name, "%.*s", static_cast<int>(name.size()),
                      name.data());
        if (line.holder != 0) {
            std::snprintf(info->consumer, sizeof info->consumer, "%s", line.consumer.c_str());
            info->flags = GPIO_V2_LINE_FLAG_USED | (line.flags & ~GPIO_V2_LINE_FLAG_USED);
            if (!(info->flags & kDirection)) {
                info->flags |= line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
            }
        } else {
            info->flags = line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
        }
    }
    return result;
}

int line_info(Standin& s, const Chip& chip, gpio_v2_line_info* info) {
    const uint32_t offset = info->offset;
    const int result = fill_line_info(s, chip, info);
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kLineInfo);
        s.log.field(chip.number);
        s.log.field(static_cast<long long>(offset));
        s.log.field(result_text(result));
        s.log.end();
    }
    return result;
}

// What the board says of a request of its lines: a key's line driven as an output shorts the key
// to ground when it is pressed; the panel's inputs claimed as inputs are left floating.
void board_line_checks(Standin& s, const Chip& chip, const Request& r) {
    if (!chip.header) {
        return;
    }
    for (uint32_t offset : r.offsets) {
        if (offset >= static_cast<uint32_t>(kWiredLines)) {
            continue;
        }
        const ChipLine& line = chip.lines[offset];
        const std::string name = "GPIO" + std::to_string(offset);
        for (const KeyInfo& key : kKeyLines) {
            if (key.bcm == static_cast<int>(offset) && line.output) {
                s.warning(KernelLogEvent::kBoardWarn,
                          name + " is " + std::string(key.name) +
                              "'s line, claimed as an output (the key needs an "
                              "input with its pull-up)");
            } else if (key.bcm == static_cast<int>(offset) &&
                       (line.flags & GPIO_V2_LINE_FLAG_INPUT) && line.pad != Line::kPullUp) {
                s.warning(KernelLogEvent::kBoardWarn,
                          name + " is " + std::string(key.name) +
                              "'s line, claimed without its pull-up (it floats and "
                              "reads as held)");
            }
        }
        const char* panel = offset == static_cast<uint32_t>(kDcLine)          ? "the panel's D/C"
                            : offset == static_cast<uint32_t>(kResetLine)     ? "the panel's reset"
                            : offset == static_cast<uint32_t>(kBacklightLine) ? "the backlight"
                                                                              : nullptr;
        if (panel != nullptr && !line.output && (line.flags & GPIO_V2_LINE_FLAG_INPUT)) {
            s.warning(KernelLogEvent::kBoardWarn,
                      name + " is " + panel + " line, claimed as an input (it needs an output)");
        }
    }
}

int line_request(Standin& s, int chip_index, gpio_v2_line_request* req,
                 Request::Api api = Request::kV2) {
    Chip& chip = s.chips[static_cast<std::size_t>(chip_index)];
    const unsigned count = std::min<unsigned>(req->num_lines, GPIO_V2_LINES_MAX);
    int result = 0;
    if (req->num_lines == 0 || req->num_lines > GPIO_V2_LINES_MAX || !all_zero(req->padding)) {
        result = -EINVAL;
    } else {
        result = validate_config(req->config, count);
    }
    for (unsigned i = 0; result == 0 && i < count; ++i) {
        const uint32_t offset = req->offsets[i];
        if (offset >= chip.lines.size()) {
            result = -EINVAL;
        } else if (chip.lines[offset].holder != 0 ||
                   std::find(req->offsets, req->offsets + i, offset) != req->offsets + i) {
            result = -EBUSY;
        }
    }
    if (result == 0) {
        const int id = s.next_request++;
        result = s.add_node({Node::kRequest, id}, O_CLOEXEC);  // as the kernel makes it
        if (result >= 0) {
            std::string consumer(req->consumer, strnlen(req->consumer, sizeof req->consumer));
            if (consumer.empty()) {
                consumer = "?";
            }
            Request r{};
            r.id = id;
            r.chip = chip_index;
            r.api = api;
            r.peer = s.node(result)->peer;
            for (unsigned i = 0; i < count; ++i) {
                ChipLine& line = chip.lines[req->offsets[i]];
                line.holder = id;
                line.consumer = consumer;
                configure(line, config_flags(req->config, i), config_value(req->config, i));
                r.offsets.push_back(req->offsets[i]);
            }
            r.line_seqno.assign(count, 0);
            Request& made = s.requests.emplace(id, std::move(r)).first->second;
            req->fd = result;
            s.lines_changed();
            for (unsigned i = 0; i < count; ++i) {
                made.values.push_back(s.read_value(chip, static_cast<int>(made.offsets[i])));
            }
            board_line_checks(s, chip, made);
            report_line_changes(s, chip_index, made.offsets, GPIO_V2_LINE_CHANGED_REQUESTED);
        }
    }
    if (s.log.on()) {
        s.log.begin(s.call_time, KernelLogEvent::kLineRequest);
        s.log.field(chip.number);
        s.log.field(std::string_view(offsets_text(req->offsets, count)));
        s.log.field(std::string_view(config_flags_text(req->config, req->offsets, count)));
        s.log.field(std::string_view(values_text(req->config, count)));
        const std::string consumer(req->consumer, strnlen(req->consumer, sizeof req->consumer));
        s.log.field(std::string_view(consumer.empty() ? "?" : consumer));
        s.log.field(result_text(result));
        s.log.end();
    }
    return result < 0 ? result : 0;
}

// ---- uAPI v1: its structures turned into v2's, as the kernel does

constexpr uint32_t kV1HandleFlags =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
    GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE |
    GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
    GPIOHANDLE_REQUEST_BIAS_DISABLE;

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
    if (c.flags & GPIO_V2_LINE_FLAG_OUTPUT) {
        c.num_attrs = 1;
        c.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        c.attrs[0].mask = lines >= 64 ? ~0ULL : (1ULL << lines) - 1;
        for (unsigned i = 0; i < lines; ++i) {
            if (values[i]) {
                c.attrs[0].attr.values |= 1ULL << i;
            }
        }
    }
    return c;
}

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

int v1_line_info(Standin& s, const Chip& chip, gpioline_info* info) {
    gpio_v2_line_info v2{};
    v2.offset = info->line_offset;
    const int result = line_info(s, chip, &v2);
    if (result == 0) {
        to_v1(v2, info);
    }
    return result;
}

int v1_handle_request(Standin& s, int chip_index, gpiohandle_request* h) {
    if (h->lines == 0 || h->lines > GPIOHANDLES_MAX || (h->flags & ~kV1HandleFlags)) {
        return -EINVAL;
    }
    gpio_v2_line_request req{};
    std::memcpy(req.offsets, h->lineoffsets, sizeof(uint32_t) * h->lines);
    std::memcpy(req.consumer, h->consumer_label, sizeof req.consumer);
    req.num_lines = h->lines;
    req.config = v2_config(h->flags, h->default_values, h->lines);
    const int result = line_request(s, chip_index, &req, Request::kV1Handle);
    if (result == 0) {
        h->fd = req.fd;
    }
    return result;
}

int v1_event_request(Standin& s, int chip_index, gpioevent_request* e) {
    const uint32_t kOutputs =
        GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE;
    if ((e->handleflags & ~kV1HandleFlags) || (e->eventflags & ~GPIOEVENT_REQUEST_BOTH_EDGES) ||
        (e->handleflags & kOutputs)) {
        return -EINVAL;  // no events are looked for on an output
    }
    gpio_v2_line_request req{};
    req.offsets[0] = e->lineoffset;
    std::memcpy(req.consumer, e->consumer_label, sizeof req.consumer);
    req.num_lines = 1;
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

std::string levels_text(const Request& r, uint64_t mask, uint64_t bits) {
    std::string out;
    for (std::size_t i = 0; i < r.offsets.size(); ++i) {
        if ((mask >> i) & 1) {
            if (!out.empty()) {
                out += ',';
            }
            out += std::to_string(r.offsets[i]) + '=' + (((bits >> i) & 1) ? '1' : '0');
        }
    }
    return out.empty() ? "-" : out;
}

}  // namespace

namespace {

// A watch on a line's info through `version`: EPERM on a descriptor that watches through the
// other uAPI, EBUSY for a line it already watches, as the kernel's.
int watch(Node& node, const Chip& chip, uint32_t offset, Node::Watch version) {
    if (offset >= chip.lines.size() || offset >= 64) {
        return -EINVAL;
    }
    if (node.watch != Node::kNoWatch && node.watch != version) {
        return -EPERM;
    }
    node.watch = version;
    if ((node.watched >> offset) & 1) {
        return -EBUSY;
    }
    node.watched |= 1ULL << offset;
    return 0;
}

}  // namespace

int chip_ioctl(Standin& s, Node& node, unsigned long request, void* arg) {
    const int chip_index = node.index;
    Chip& chip = s.chips[static_cast<std::size_t>(chip_index)];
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
            if (!all_zero(info->padding)) {
                return -EINVAL;
            }
            const int result = watch(node, chip, info->offset, Node::kWatchV2);
            return result != 0 ? result : line_info(s, chip, info);
        }
        case GPIO_GET_LINEINFO_WATCH_IOCTL: {
            auto* info = static_cast<gpioline_info*>(arg);
            const int result = watch(node, chip, info->line_offset, Node::kWatchV1);
            return result != 0 ? result : v1_line_info(s, chip, info);
        }
        case GPIO_GET_LINEINFO_UNWATCH_IOCTL: {
            const uint32_t offset = *static_cast<uint32_t*>(arg);
            if (offset >= chip.lines.size()) {
                return -EINVAL;
            }
            if (offset >= 64 || !((node.watched >> offset) & 1)) {
                return -EBUSY;
            }
            node.watched &= ~(1ULL << offset);
            return 0;
        }
        case GPIO_V2_GET_LINE_IOCTL:
            return line_request(s, chip_index, static_cast<gpio_v2_line_request*>(arg));
        case GPIO_GET_LINEINFO_IOCTL:
            return v1_line_info(s, chip, static_cast<gpioline_info*>(arg));
        case GPIO_GET_LINEHANDLE_IOCTL:
            return v1_handle_request(s, chip_index, static_cast<gpiohandle_request*>(arg));
        case GPIO_GET_LINEEVENT_IOCTL:
            return v1_event_request(s, chip_index, static_cast<gpioevent_request*>(arg));
        default:
            return -EINVAL;  // the kernel's answer to an ioctl it does not know
    }
}

namespace {

// On a Pi each read is a call into the kernel, where the scheduler may run the machine's other
// threads; here it is a function call. A program that polls its lines without a pause (the key
// test) gives way to them every 50 us of reading, so that the threads beside it (lgpio's PWM, a
// program drawing, a neighbour on a busy machine) keep time; giving way at every read spent most
// of a read's time there. The clock is looked at every 16th read.
void give_way_now_and_then() {
    constexpr unsigned kReadsPerLook = 16;
    constexpr auto kReadingSpan = std::chrono::microseconds(50);
    thread_local unsigned reads = 0;
    thread_local std::chrono::steady_clock::time_point gave_way;
    if (++reads % kReadsPerLook != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - gave_way >= kReadingSpan) {
        sched_yield();
        gave_way = std::chrono::steady_clock::now();
    }
}

int v2_request_ioctl(Standin& s, Request& r, unsigned long request, void* arg) {
    Chip& chip = s.chips[static_cast<std::size_t>(r.chip)];
    const uint64_t all = r.offsets.size() >= 64 ? ~0ULL : (1ULL << r.offsets.size()) - 1;
    switch (request) {
        case GPIO_V2_LINE_GET_VALUES_IOCTL: {
            auto* values = static_cast<gpio_v2_line_values*>(arg);
            const uint64_t mask = values->mask & all;
            int result = 0;
            uint64_t bits = 0;
            if (mask == 0) {
                result = -EINVAL;
            } else {
                for (std::size_t i = 0; i < r.offsets.size(); ++i) {
                    if ((mask >> i) & 1 && s.read_value(chip, static_cast<int>(r.offsets[i]))) {
                        bits |= 1ULL << i;
                    }
                }
                values->bits = bits;
                give_way_now_and_then();
            }
            if (s.log.on() && (!r.read_logged || bits != r.last_read || result != 0)) {
                r.read_logged = true;
                r.last_read = bits;
                s.log.begin(s.call_time, KernelLogEvent::kGetValues);
                s.log.field(chip.number);
                s.log.field(std::string_view(levels_text(r, mask, bits)));
                s.log.field(result_text(result));
                s.log.end();
            }
            return result;
        }
        case GPIO_V2_LINE_SET_VALUES_IOCTL: {
            auto* values = static_cast<gpio_v2_line_values*>(arg);
            const uint64_t mask = values->mask & all;
            int result = mask == 0 ? -EINVAL : 0;
            for (std::size_t i = 0; result == 0 && i < r.offsets.size(); ++i) {
                if ((mask >> i) & 1 && !chip.lines[r.offsets[i]].output) {
                    result = -EPERM;  // only outputs can be set
                }
            }
            if (result == 0) {
                for (std::size_t i = 0; i < r.offsets.size(); ++i) {
                    if ((mask >> i) & 1) {
                        chip.lines[r.offsets[i]].value = (values->bits >> i) & 1;
                    }
                }
                s.lines_changed();
            }
            if (s.log.on()) {
                s.log.begin(s.call_time, KernelLogEvent::kSetValues);
                s.log.field(chip.number);
                s.log.field(std::string_view(levels_text(r, mask, values->bits)));
                s.log.field(result_text(result));
                s.log.end();
            }
            return result;
        }
        case GPIO_V2_LINE_SET_CONFIG_IOCTL: {
            auto* config = static_cast<gpio_v2_line_config*>(arg);
            const unsigned count = static_cast<unsigned>(r.offsets.size());
            const int result = validate_config(*config, count);
            if (result == 0) {
                for (unsigned i = 0; i < count; ++i) {
                    configure(chip.lines[r.offsets[i]], config_flags(*config, i),
                              config_value(*config, i));
                }
                s.lines_changed();
                report_line_changes(s, r.chip, r.offsets, GPIO_V2_LINE_CHANGED_CONFIG);
            }
            if (s.log.on()) {
                s.log.begin(s.call_time, KernelLogEvent::kSetConfig);
                s.log.field(chip.number);
                s.log.field(std::string_view(offsets_text(r.offsets.data(), count)));
                s.log.field(std::string_view(config_flags_text(*config, r.offsets.data(), count)));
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
    const unsigned count = static_cast<unsigned>(r.offsets.size());
    const uint64_t all = count >= 64 ? ~0ULL : (1ULL << count) - 1;
    if (request == GPIOHANDLE_GET_LINE_VALUES_IOCTL) {
        gpio_v2_line_values values{0, all};
        const int result = v2_request_ioctl(s, r, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
        if (result == 0) {
            auto* data = static_cast<gpiohandle_data*>(arg);
            std::memset(data, 0, sizeof *data);
            for (unsigned i = 0; i < count; ++i) {
                data->values[i] = (values.bits >> i) & 1;
            }
        }
        return result;
    }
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
        if (config->flags & ~kV1HandleFlags) {
            return -EINVAL;
        }
        gpio_v2_line_config c = v2_config(config->flags, config->default_values, count);
        return v2_request_ioctl(s, r, GPIO_V2_LINE_SET_CONFIG_IOCTL, &c);
    }
    return -EINVAL;
}

}  // namespace

int request_ioctl(Standin& s, int request_id, unsigned long request, void* arg) {
    const auto found = s.requests.find(request_id);
    if (found == s.requests.end()) {
        return -EBADF;
    }
    if (arg == nullptr) {
        return -EFAULT;
    }
    Request& r = found->second;
    return r.api == Request::kV2 ? v2_request_ioctl(s, r, request, arg)
                                 : v1_request_ioctl(s, r, request, arg);
}

void report_edges(Standin& s, uint64_t time_us) {
    for (auto& [id, r] : s.requests) {
        if (r.values.size() != r.offsets.size()) {
            continue;  // being made
        }
        const Chip& chip = s.chips[static_cast<std::size_t>(r.chip)];
        for (std::size_t i = 0; i < r.offsets.size(); ++i) {
            const uint32_t offset = r.offsets[i];
            const int value = s.read_value(chip, static_cast<int>(offset));
            if (value == r.values[i]) {
                continue;
            }
            r.values[i] = value;
            const uint64_t edge =
                value ? GPIO_V2_LINE_FLAG_EDGE_RISING : GPIO_V2_LINE_FLAG_EDGE_FALLING;
            if (!(chip.lines[offset].flags & edge)) {
                continue;
            }
            const bool realtime =
                (chip.lines[offset].flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME) != 0;
            const uint64_t ns = s.event_ns(time_us, realtime);
            ++r.line_seqno[i];
            ++r.seqno;
            if (r.api == Request::kV2) {
                gpio_v2_line_event e{};
                e.timestamp_ns = ns;
                e.id = value ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
                e.offset = offset;
                e.seqno = r.seqno;
                e.line_seqno = r.line_seqno[i];
                send(r.peer, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
            } else {
                gpioevent_data e{};
                e.timestamp = ns;
                e.id = value ? GPIOEVENT_EVENT_RISING_EDGE : GPIOEVENT_EVENT_FALLING_EDGE;
                send(r.peer, &e, sizeof e, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            if (s.log.on()) {
                s.log.begin(time_us, KernelLogEvent::kEdge);
                s.log.field(chip.number);
                s.log.field(static_cast<long long>(offset));
                s.log.field(std::string_view(value ? "rising" : "falling"));
                s.log.end();
            }
        }
    }
}

void report_line_changes(Standin& s, int chip_index, const std::vector<uint32_t>& offsets,
                         uint32_t type) {
    const Chip& chip = s.chips[static_cast<std::size_t>(chip_index)];
    s.for_each_node([&](Node& n) {
        if (n.kind != Node::kChip || n.index != chip_index || n.watched == 0) {
            return;
        }
        for (uint32_t offset : offsets) {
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

std::string_view line_name(const Standin& s, const Chip& chip, uint32_t offset) {
    if (!chip.header || offset >= static_cast<uint32_t>(kWiredLines)) {
        return {};
    }
    return s.settings.board == BoardKind::kPi5 ? kPi5Names[offset] : kPi4Names[offset];
}

}  // namespace vhat::kernel
