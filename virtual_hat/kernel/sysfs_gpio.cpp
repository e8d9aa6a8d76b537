// The sysfs GPIO interface over the line core.
#include "virtual_hat/kernel/sysfs_gpio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "virtual_hat/kernel/standin.h"
#include "virtual_hat/model/line_core.h"

namespace vhat::kernel {

namespace {

// Answers reads and writes on /sys/class/gpio paths by turning them into calls on the line core. A
// number written to export is matched to a chip and offset, requested there and recorded in
// s.sysfs.exports; attribute paths are later parsed back to that number and looked up. Direction
// and level live in the line core, while active_low and edge are kept in the export and made into
// flags again for each reconfigure, so a change to either must reach both. Edges travel the other
// way, from a request id to its export and on to the open value descriptors.
constexpr std::string_view kRoot = "/sys/class/gpio";
constexpr std::string_view kAttributes[] = {"active_low", "direction", "edge", "value"};

// The kernel's kstrtol: an optional sign, decimal digits, an optional newline at the end.
bool whole_number(std::string_view text, long& out) {
    // Programs often write a number with a newline after it, as echo does. Just one is removed, so
    // a second one fails the digit test below.
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A sign alone ends up empty here and is refused. Leading zeros count towards the twelve
    // digits.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    out = negative ? -n : n;
    return true;
}

// The chip and offset of global number `n`.
bool line_of(const Standin& s, long n, int& chip, uint32_t& offset) {
    for (int c = 0; c < s.lines.chips(); ++c) {
        const PiChip& pc = s.lines.chip(c);
        int link = -1;
        if (s.device_chip(pc.number, link) < 0) {
            continue;  // gpiochip_missing
        }
        // The range is half open. On a Pi 4 GPIO17 is 529, so the chip's base is 512 and the
        // offset comes out as 529 - 512 = 17.
        if (n >= pc.base && n < pc.base + pc.lines) {
            chip = c;
            offset = static_cast<uint32_t>(n - pc.base);
            return true;
        }
    }
    return false;
}

// "/sys/class/gpio/gpioN/ATTRIBUTE": N and the attribute, or false.
bool parse_attribute(std::string_view path, int& number, std::string_view& attribute) {
    if (path.substr(0, kRoot.size() + 5) != "/sys/class/gpio/gpio") {
        return false;
    }
    // Drops the root and the five characters of "/gpio", so "/sys/class/gpio/gpio529/value"
    // becomes "529/value".
    path.remove_prefix(kRoot.size() + 5);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    long n = 0;
    // "017" is refused for its leading zero, while "0" passes because its slash is at 1. path[0]
    // is read only after whole_number has found a digit, so the text is not empty by then.
    if (!whole_number(path.substr(0, slash), n) || n < 0 || (path[0] == '0' && slash > 1)) {
        return false;
    }
    number = static_cast<int>(n);
    // A view into `path`, so it must not outlive the caller's string. The whole rest has to equal
    // a known name, which rules out deeper paths such as "value/x".
    attribute = path.substr(slash + 1);
    for (std::string_view a : kAttributes) {
        if (a == attribute) {
            return true;
        }
    }
    return false;
}

// The export an attribute's path names, with the attribute's name; null when it names none.
template <typename Exports>
auto find_export(Exports& exports, std::string_view path, std::string_view& attribute)
    -> decltype(&exports.begin()->second) {
    // As a template this serves both callers: a const map gives the reader a pointer to const, the
    // writer's map one it can change the export through.
    int number = 0;
    if (!parse_attribute(path, number, attribute)) {
        return nullptr;
    }
    const auto it = exports.find(number);
    return it == exports.end() ? nullptr : &it->second;
}

uint64_t edge_flags(std::string_view edge) {
    const bool rising = edge == "rising" || edge == "both";
    const bool falling = edge == "falling" || edge == "both";
    return (rising ? line_flag::kEdgeRising : 0) | (falling ? line_flag::kEdgeFalling : 0);
}

// An input detects the export's edges; an output none.
uint64_t flags_of(bool output, bool active_low, std::string_view edge = "none") {
    return (output ? line_flag::kOutput : line_flag::kInput) |
           (active_low ? line_flag::kActiveLow : 0) | (output ? 0 : edge_flags(edge));
}

// A number outside the chips' ranges gives EINVAL before anything is asked about the line; after
// that, a line already exported or held gives EBUSY.
int export_line(Standin& s, long n) {
    int chip = 0;
    uint32_t offset = 0;
    if (!line_of(s, n, chip, offset)) {
        return -EINVAL;
    }
    if (s.sysfs.exports.count(static_cast<int>(n)) != 0 || s.lines.check(chip, {offset}) != 0) {
        return -EBUSY;
    }
    // Exported as the line is: an output still driven stays one.
    const bool output = s.lines.is_output(chip, offset);
    // The line is requested with its present direction and value and without active-low, so
    // exporting a driven output does not change its level.
    const int id = s.lines.request(chip, {offset}, {flags_of(output, false)},
                                   {s.lines.value(chip, offset)}, "sysfs");
    if (id < 0) {
        return id;
    }
    // active_low and edge are left to their defaults, false and "none", so a line exported again
    // does not inherit earlier settings.
    s.sysfs.exports[static_cast<int>(n)] = {id, chip, offset};
    return 0;
}

int unexport_line(Standin& s, long n) {
    const auto it = s.sysfs.exports.find(static_cast<int>(n));
    if (it == s.sysfs.exports.end()) {
        return -EINVAL;
    }
    // The request id is read from the entry, so the release must come before the erase. Both are
    // needed: a request left behind would keep the line busy.
    s.lines.release(it->second.request);
    s.sysfs.exports.erase(it);
    return 0;
}

int logical_value(const Standin& s, const SysfsGpio::Export& e) {
    uint64_t bits = 0;
    // An export's request holds a single line, so it is bit 0 and the mask is 1.
    s.lines.get(e.request, 1, bits);
    return static_cast<int>(bits & 1);
}

}  // namespace

std::string_view sysfs_word(std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return text;
}

bool sysfs_gpio_attribute(std::string_view path) {
    int number = 0;
    std::string_view attribute;
    // Judged by the path's form alone: the attribute of a line that is not exported still counts,
    // and reading or writing it then gives ENOENT.
    return path == "/sys/class/gpio/export" || path == "/sys/class/gpio/unexport" ||
           parse_attribute(path, number, attribute);
}

std::vector<int> sysfs_gpio_exported(const Standin& s) {
    std::vector<int> out;
    for (const auto& [n, e] : s.sysfs.exports) {
        out.push_back(n);
    }
    return out;
}

int sysfs_gpio_read(const Standin& s, std::string_view path, std::string& text) {
    if (path == "/sys/class/gpio/export" || path == "/sys/class/gpio/unexport") {
        return -EACCES;  // write only
    }
    std::string_view attribute;
    const SysfsGpio::Export* const found = find_export(s.sysfs.exports, path, attribute);
    if (found == nullptr) {
        return -ENOENT;
    }
    const SysfsGpio::Export& e = *found;
    // Asked of the line core each time, since the export itself stores no direction.
    if (attribute == "direction") {
        text = s.lines.is_output(e.chip, e.offset) ? "out\n" : "in\n";
    } else if (attribute == "value") {
        text = logical_value(s, e) ? "1\n" : "0\n";
    } else if (attribute == "active_low") {
        text = e.active_low ? "1\n" : "0\n";
    } else {
        // Only edge is left here, because parse_attribute accepts no names beyond the four in
        // kAttributes.
        text = e.edge + "\n";
    }
    return 0;
}

int sysfs_gpio_write(Standin& s, std::string_view path, std::string_view text) {
    // The full length, newline included: a successful write reports all its bytes as taken, so the
    // program does not send the rest again.
    const int length = static_cast<int>(text.size());
    long n = 0;
    if (path == "/sys/class/gpio/export" || path == "/sys/class/gpio/unexport") {
        if (!whole_number(text, n)) {
            return -EINVAL;
        }
        // Both paths end in "t", so the eighth character from the end decides: it is the "u" of
        // "unexport", but the "o" of "gpio" in "/sys/class/gpio/export".
        const int result = path.back() == 't' && path[path.size() - 8] == 'u' ? unexport_line(s, n)
                                                                              : export_line(s, n);
        return result < 0 ? result : length;
    }
    std::string_view attribute;
    SysfsGpio::Export* const found = find_export(s.sysfs.exports, path, attribute);
    if (found == nullptr) {
        return -ENOENT;
    }
    SysfsGpio::Export& e = *found;
    const std::string_view w = sysfs_word(text);
    if (attribute == "direction") {
        const bool output = w == "out" || w == "high" || w == "low";
        if (!output && w != "in") {
            return -EINVAL;
        }
        if (output && e.edge != "none") {
            return -EIO;  // the line is the edge's interrupt
        }
        // "high" and "low" are levels, as the kernel sets them raw; "out" is low
        const int value = (w == "high" ? 1 : 0) ^ (e.active_low ? 1 : 0);
        // The line core takes logical values, hence the XOR above: with active_low set, "high"
        // passes 0 and "out" passes 1, which the inversion turns back into physical 1 and 0.
        s.lines.reconfigure(e.request, {flags_of(output, e.active_low, e.edge)}, {value});
        return length;
    }
    if (attribute == "value") {
        // Tested before the text is parsed, so even a malformed number written to an input gives
        // EPERM and not EINVAL.
        if (!s.lines.is_output(e.chip, e.offset)) {
            return -EPERM;
        }
        if (!whole_number(text, n)) {
            return -EINVAL;
        }
        s.lines.set(e.request, 1, n != 0 ? 1 : 0);
        return length;
    }
    if (attribute == "active_low") {
        if (!whole_number(text, n)) {
            return -EINVAL;
        }
        // the line keeps its physical level; its logical value is read through the new polarity
        const int physical = logical_value(s, e) ^ (e.active_low ? 1 : 0);
        // Must stay below the computation of `physical`, which needs the old polarity. An output
        // at logical 1 with active_low off is physically 1; switching active_low on passes 1 ^ 1 =
        // 0 as its new logical value, and the pin stays high.
        e.active_low = n != 0;
        const bool output = s.lines.is_output(e.chip, e.offset);
        s.lines.reconfigure(e.request, {flags_of(output, e.active_low, e.edge)},
                            {physical ^ (e.active_low ? 1 : 0)});
        return length;
    }
    // The remaining attribute is edge. The word is checked before the direction, so an unknown
    // word gives EINVAL on an output too.
    if (w != "none" && w != "rising" && w != "falling" && w != "both") {
        return -EINVAL;
    }
    if (s.lines.is_output(e.chip, e.offset)) {
        return -EIO;  // no interrupt on an output
    }
    if (w != e.edge) {
        // Stored before the reconfigure because flags_of reads it back from the export, and as an
        // owned string because `w` only views the caller's text.
        e.edge = std::string(w);
        s.lines.reconfigure(e.request, {flags_of(false, e.active_low, e.edge)},
                            {logical_value(s, e)});
    }
    return length;
}

bool sysfs_gpio_value(std::string_view path) {
    int number = 0;
    std::string_view attribute;
    return parse_attribute(path, number, attribute) && attribute == "value";
}

void sysfs_gpio_signal(Node& n) {
    if (n.edge_pending) {
        return;  // one urgent byte at a time: a second would turn the first into plain data
    }
    const char mark = '!';
    n.edge_pending = send(n.peer, &mark, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL) == 1;
}

bool sysfs_gpio_edge(Standin& s, int request) {
    // Exports are keyed by global number, not by request, so finding one by request id takes a
    // walk through the map.
    for (const auto& [number, e] : s.sysfs.exports) {
        if (e.request != request) {
            continue;
        }
        const std::string value = std::string(kRoot) + "/gpio" + std::to_string(number) + "/value";
        s.for_each_node([&](Node& n) {
            // Nodes are matched by the full attribute path, so when a program has opened the same
            // value file several times, each descriptor is signalled.
            if (n.kind == Node::kSysfs && n.attribute == value) {
                sysfs_gpio_signal(n);
            }
        });
        // True even when no value descriptor is open: the answer says whose request it is, not
        // whether anyone was woken.
        return true;
    }
    return false;
}

}  // namespace vhat::kernel
