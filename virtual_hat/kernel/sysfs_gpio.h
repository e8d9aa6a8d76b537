// The sysfs GPIO interface (/sys/class/gpio) as Raspberry Pi OS kernels still build it, over the
// line core: a line exported by its global number (its chip's base plus its offset: GPIO17 of a
// Pi 4 is 529) is requested with consumer "sysfs", and its gpioN directory's attributes read and
// set it as the kernel's do.
//
// - export N: EINVAL for a number no chip has, EBUSY for a line held (by a request, the kernel,
//   or an earlier export). unexport N: EINVAL unless exported. An export lasts until its
//   unexport or the end of the run (hat-run's: every program of the run sees it).
// - direction: "in" or "out"; "in", "out" (low), "low", "high" set it ("low" and "high" the
//   physical level, whatever active_low says), anything else EINVAL.
// - value: the logical value (active_low inverts it); a write sets an output (a whole number,
//   nonzero is 1) and is EPERM on an input, EINVAL for a number that is none.
// - active_low: 0 or 1 (a whole number, nonzero is 1).
// - edge: none, rising, falling, both (EINVAL otherwise; EIO on an output, and a direction of
//   out is EIO while it is set, as the line is the edge's interrupt). An edge of the value (the
//   logical one, active_low inverts it) signals each open value descriptor of the line with
//   POLLPRI, for poll, select's exceptfds and epoll, until its next read, as Linux's
//   sysfs_notify does; as there, a value descriptor is signalled from its open to its first
//   read. POLLERR, which Linux gives beside POLLPRI, is not (a socket has no such state): a
//   program that asks for POLLPRI is woken, one that waits for POLLERR alone is not.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vhat::kernel {

class Standin;
struct Node;

struct SysfsGpio {
    struct Export {
        int request;  // the line core's request id
        int chip;
        uint32_t offset;
        bool active_low = false;
        std::string edge = "none";
    };
    std::map<int, Export> exports;  // by global number
};

// Whether `path` is one of the interface's attributes that a descriptor reads live or writes.
bool sysfs_gpio_attribute(std::string_view path);
// The global numbers exported, in order.
std::vector<int> sysfs_gpio_exported(const Standin& s);
// An attribute's text, or -errno (ENOENT for none).
int sysfs_gpio_read(const Standin& s, std::string_view path, std::string& text);
// `text` without its newline, as the attributes take a word.
std::string_view sysfs_word(std::string_view text);
// A write of `text` to an attribute: its length, or -errno.
int sysfs_gpio_write(Standin& s, std::string_view path, std::string_view text);
// Whether `path` is an exported line's value attribute ("/sys/class/gpio/gpioN/value").
bool sysfs_gpio_value(std::string_view path);
// An edge on line core request `request`: true when it is an export's, whose value descriptors
// are then signalled.
bool sysfs_gpio_edge(Standin& s, int request);
// Signals a value descriptor's node (its socket's other end gets one urgent byte, POLLPRI on
// the program's end) unless it is signalled already.
void sysfs_gpio_signal(Node& n);

}  // namespace vhat::kernel
