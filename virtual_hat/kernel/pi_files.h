// What a Raspberry Pi shows at the paths a PC lacks, for programs that look before they open:
// /dev's device nodes, the sysfs directories and attributes of GPIO and spidev, the device tree's
// model and /proc/cpuinfo, for the board chosen (HAT_BOARD, HAT_GPIOCHIP, HAT_KERNEL_FAULTS,
// HAT_KERNEL_CMDLINE). interpose.cpp answers stat, lstat, statx, access, readlink, realpath,
// opendir and readdir, scandir and the opens of the files from it.
//
// - /dev: the PC's own entries less its gpiochip* and spidev* ones, and the board's: each
//   /dev/gpiochipN a character device 254:N (crw-rw---- as Raspberry Pi OS's udev rule makes
//   it), /dev/gpiochip4 a link to gpiochip0 where the board has it (a Pi 5 on current kernels),
//   /dev/spidev0.0 and 0.1 character devices 153:0 and 153:1 (crw-rw----), unless spidev_missing.
// - /sys/bus/gpio: devices/ with a directory per chip (its dev attribute "254:N", its uevent),
//   drivers/.
// - /sys/module/spidev/parameters/bufsiz: the spidev module's buffer, "4096" unless
//   spidev.bufsiz=N on the command line (HAT_KERNEL_CMDLINE); no /sys/module/spidev without SPI.
// - /sys/class/gpio: the sysfs GPIO interface as Raspberry Pi OS kernels still build it:
//   gpiochipB for each chip (B its base: base, label, ngpio), export and unexport (write only),
//   gpioN for each line exported (sysfs_gpio.h: active_low, direction, edge, value).
// - /proc/device-tree (a link to /sys/firmware/devicetree/base): model and compatible, NUL
//   terminated, as the device tree has them.
// - /proc/cpuinfo: the PC's processors, then the board's Revision, Serial and Model lines.
// - The parents (/sys/bus, /sys/class, /sys/module, /sys/firmware, /proc) list the PC's entries
//   and these. Paths are absolute; "//" and a trailing "/" are read as the kernel reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vhat::kernel {

class Standin;

inline constexpr unsigned kSpidevMajor = 153;

struct PiFile {
    enum Kind : uint8_t {
        kNotPi,    // not one of the Pi's paths: the PC's own answer
        kMissing,  // one of them, not on this board (ENOENT)
        kCharDevice,
        kDirectory,
        kFile,
        kLink,
    };
    struct Entry {
        std::string name;
        uint8_t type;  // DT_CHR, DT_DIR, DT_REG, DT_LNK
    };
    Kind kind = kNotPi;
    uint32_t mode = 0;  // the permission bits
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string text;            // a file's content, a link's target
    std::vector<Entry> entries;  // a directory's
    // A directory that lists the PC's entries too (those it does not replace); a file that is the
    // PC's, followed by `text`.
    bool pc_too = false;
};

// Whether `path` may be one of the Pi's: a look at its text alone, for every path the program
// names, so that the PC's other paths cost nothing more.
bool maybe_pi_path(const char* path);

// The Pi's answer for `path` (not following a link it ends in), with the stand-in's lock held.
PiFile pi_file(const Standin& s, std::string_view path);

// A link's target resolved against the link's own directory.
std::string resolve_link(std::string_view link_path, std::string_view target);

// The file as one message (hat-run's server to its clients) and back; false for a message that
// is not one.
std::string encode_pi_file(const PiFile& f);
bool decode_pi_file(std::string_view bytes, PiFile& out);

}  // namespace vhat::kernel
