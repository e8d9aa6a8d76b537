// The GPIO character device's ioctls: chip info, line info, line requests, values and config.
#include "virtual_hat/kernel/gpio_uapi.h"

#include <linux/gpio.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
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
        s.log.begin(s.call_time, "chip_info");
        s.log.field(chip.number);
        s.log.end();
    }
    return 0;
}

int line_info(Standin& s, const Chip& chip, gpio_v2_line_info* info) {
    int result = 0;
    const uint32_t offset = info->offset;
    if (!all_zero(info->padding) || offset >= chip.lines.size()) {
        result = -EINVAL;
    } else {
        const ChipLine& line = chip.lines[offset];
        std::memset(info, 0, sizeof *info);
        info->offset = offset;
        if (chip.header && offset < static_cast<uint32_t>(kWiredLines)) {
            std::snprintf(info->name, sizeof info->name, "GPIO%u", offset);
        }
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
    if (s.log.on()) {
        s.log.begin(s.call_time, "line_info");
        s.log.field(chip.number);
        s.log.field(static_cast<long long>(offset));
        s.log.field(result_text(result));
        s.log.end();
    }
    return result;
}

int line_request(Standin& s, int chip_index, gpio_v2_line_request* req) {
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
        result = s.add_node({Node::kRequest, id}, EFD_CLOEXEC);  // as the kernel makes it
        if (result >= 0) {
            std::string consumer(req->consumer, strnlen(req->consumer, sizeof req->consumer));
            if (consumer.empty()) {
                consumer = "?";
            }
            Request r{id, chip_index, {}, false, 0};
            for (unsigned i = 0; i < count; ++i) {
                ChipLine& line = chip.lines[req->offsets[i]];
                line.holder = id;
                line.consumer = consumer;
                configure(line, config_flags(req->config, i), config_value(req->config, i));
                r.offsets.push_back(req->offsets[i]);
            }
            s.requests.emplace(id, std::move(r));
            req->fd = result;
            s.lines_changed();
        }
    }
    if (s.log.on()) {
        s.log.begin(s.call_time, "line_request");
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

int chip_ioctl(Standin& s, int chip_index, unsigned long request, void* arg) {
    Chip& chip = s.chips[static_cast<std::size_t>(chip_index)];
    if (arg == nullptr) {
        return -EFAULT;
    }
    switch (request) {
        case GPIO_GET_CHIPINFO_IOCTL:
            return chip_info(s, chip, static_cast<gpiochip_info*>(arg));
        case GPIO_V2_GET_LINEINFO_IOCTL:
        case GPIO_V2_GET_LINEINFO_WATCH_IOCTL:
            return line_info(s, chip, static_cast<gpio_v2_line_info*>(arg));
        case GPIO_GET_LINEINFO_UNWATCH_IOCTL:
            return *static_cast<uint32_t*>(arg) < chip.lines.size() ? 0 : -EINVAL;
        case GPIO_V2_GET_LINE_IOCTL:
            return line_request(s, chip_index, static_cast<gpio_v2_line_request*>(arg));
        default:
            return -EINVAL;  // the kernel's answer to an ioctl it does not know
    }
}

int request_ioctl(Standin& s, int request_id, unsigned long request, void* arg) {
    const auto found = s.requests.find(request_id);
    if (found == s.requests.end()) {
        return -EBADF;
    }
    Request& r = found->second;
    Chip& chip = s.chips[static_cast<std::size_t>(r.chip)];
    if (arg == nullptr) {
        return -EFAULT;
    }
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
            }
            if (s.log.on() && (!r.read_logged || bits != r.last_read || result != 0)) {
                r.read_logged = true;
                r.last_read = bits;
                s.log.begin(s.call_time, "get_values");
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
                s.log.begin(s.call_time, "set_values");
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
            }
            if (s.log.on()) {
                s.log.begin(s.call_time, "set_config");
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

}  // namespace vhat::kernel
