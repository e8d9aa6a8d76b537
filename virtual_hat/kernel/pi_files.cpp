// The Pi's /dev entries, sysfs and procfs files, for the board chosen.
#include "virtual_hat/kernel/pi_files.h"

#include "virtual_hat/kernel/user_memory.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "virtual_hat/kernel/devices.h"
#include "virtual_hat/kernel/standin.h"
#include "virtual_hat/kernel/sysfs_gpio.h"
#include "virtual_hat/model/pi_identity.h"

namespace vhat::kernel {

namespace {

// Works out what a path looks like on the chosen board: a node, directory, file, link, absent, or
// not the Pi's at all. maybe_pi_path is a quick test of the text that may say yes too often;
// pi_file gives the real answer, normalising the path, rewriting /proc/device-tree to its target
// and handing the remainder to the builder for that subtree. The builders keep no state and ask
// the Standin afresh, so a listing and the answers for its entries agree only while both use the
// same Standin calls. encode_pi_file and decode_pi_file share one byte layout and must change
// together.
constexpr std::string_view kTreeLink = "/proc/device-tree";
constexpr std::string_view kClassGpio = "/sys/class/gpio";
constexpr std::string_view kTree = "/sys/firmware/devicetree/base";

// The prefixes of the Pi's paths (each a whole component or more), and the parents that list
// one of them among the PC's entries.
constexpr std::string_view kPrefixes[] = {
    "/dev/gpiochip",   "/dev/spidev",        "/sys/bus/gpio",
    "/sys/class/gpio", "/sys/module/spidev", "/sys/firmware/devicetree",
    kTreeLink,         "/proc/cpuinfo"};
struct Parent {
    std::string_view path;
    std::string_view entry;  // the Pi's entry it gains
    uint8_t type;
};
// Used twice: maybe_pi_path lets these exact paths through, and pi_file answers them with a
// directory of the one entry and pc_too set. The type must match what pi_file gives for the entry
// itself, hence DT_LNK for device-tree.
constexpr Parent kParents[] = {{"/sys/bus", "gpio", DT_DIR},
                               {"/sys/class", "gpio", DT_DIR},
                               {"/sys/module", "spidev", DT_DIR},
                               {"/sys/firmware", "devicetree", DT_DIR},
                               {"/proc", "device-tree", DT_LNK}};

// substr clamps to the text's length, so a text shorter than the prefix compares unequal. It
// compares characters, not path components: "/sys/class/gpiofoo" starts with "/sys/class/gpio",
// and callers that care check the next character.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "//" as "/", no trailing "/" (but for the root).
std::string normalised(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += c;
    }
    // The size test keeps "/" from becoming empty; "/dev//gpiochip0/" comes out as
    // "/dev/gpiochip0".
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// The decimal number `text` is, with no sign or leading zero; -1 otherwise.
int whole_number(std::string_view text) {
    // Six digits at most keeps n within 999999, so the int cannot overflow. Refusing leading zeros
    // gives each number one spelling: "0" is 0, but "00" and "04" are -1, so gpiochip04 is not
    // another name for gpiochip4.
    if (text.empty() || text.size() > 6 || (text.size() > 1 && text[0] == '0')) {
        return -1;
    }
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

PiFile directory(std::vector<PiFile::Entry> entries, bool pc_too = false) {
    PiFile f;
    f.kind = PiFile::kDirectory;
    f.mode = 0755;
    f.entries = std::move(entries);
    f.pc_too = pc_too;
    return f;
}

PiFile file(std::string text, uint32_t mode = 0444) {
    PiFile f;
    f.kind = PiFile::kFile;
    f.mode = mode;
    f.text = std::move(text);
    return f;
}

// Differs from a default PiFile, whose kNotPi leaves the path to the PC: kMissing claims the path
// and says it does not exist, so a PC's own gpiochip or spidev node stays hidden.
PiFile missing() {
    PiFile f;
    f.kind = PiFile::kMissing;
    return f;
}

PiFile char_device(uint32_t major, uint32_t minor) {
    PiFile f;
    f.kind = PiFile::kCharDevice;
    f.mode = 0660;
    f.major = major;
    f.minor = minor;
    return f;
}

PiFile make_link(std::string target) {
    PiFile f;
    f.kind = PiFile::kLink;
    f.mode = 0777;
    f.text = std::move(target);
    return f;
}

// The one switch for SPI: the /dev nodes, their listing and /sys/module/spidev all ask it, so they
// appear and vanish together.
bool spi_enabled(const Standin& s) {
    return !s.settings.faults.spidev_missing;
}

// The chips that exist (not gpiochip_missing), the board's order.
std::vector<const PiChip*> chips(const Standin& s) {
    std::vector<const PiChip*> out;
    for (const PiChip& c : s.board_chips().chips) {
        int link = -1;
        // A negative result means the number has no device. The link number it also reports is not
        // needed here.
        if (s.device_chip(c.number, link) >= 0) {
            out.push_back(&c);
        }
    }
    return out;
}

PiFile dev_entry(const Standin& s, std::string_view name) {
    if (starts_with(name, "gpiochip")) {
        const int n = whole_number(name.substr(8));
        int link = -1;
        if (n < 0 || s.device_chip(n, link) < 0) {
            return missing();
        }
        // A link number of 0 or more makes this name an alias: gpiochip4 with link 0 becomes a
        // link to the relative target "gpiochip0", which resolve_link turns into /dev/gpiochip0.
        // Otherwise the chip's number is its minor.
        return link >= 0 ? make_link("gpiochip" + std::to_string(link))
                         : char_device(kGpioMajor, static_cast<uint32_t>(n));
    }
    if (starts_with(name, "spidev")) {
        if (spi_enabled(s) && (name == "spidev0.0" || name == "spidev0.1")) {
            return char_device(kSpidevMajor, name == "spidev0.0" ? 0 : 1);
        }
        return missing();
    }
    // Neither prefix matched, so kNotPi: the name is the PC's to answer.
    return PiFile{};
}

PiFile dev_directory(const Standin& s) {
    std::vector<PiFile::Entry> entries;
    for (int n : s.device_chips()) {
        int link = -1;
        s.device_chip(n, link);
        // Both arms are made uint8_t because the choice is made at run time, and brace
        // initialisation refuses to narrow such a value into the entry's type.
        entries.push_back(
            {"gpiochip" + std::to_string(n), link >= 0 ? uint8_t{DT_LNK} : uint8_t{DT_CHR}});
    }
    if (spi_enabled(s)) {
        entries.push_back({"spidev0.0", DT_CHR});
        entries.push_back({"spidev0.1", DT_CHR});
    }
    return directory(std::move(entries), true);
}

// /sys/bus/gpio/...: `rest` after it.
PiFile bus_gpio(const Standin& s, std::string_view rest) {
    if (rest.empty()) {
        return directory({{"devices", DT_DIR}, {"drivers", DT_DIR}});
    }
    if (rest == "/drivers") {
        return directory({});
    }
    if (rest == "/devices") {
        std::vector<PiFile::Entry> entries;
        for (const PiChip* c : chips(s)) {
            entries.push_back({"gpiochip" + std::to_string(c->number), DT_DIR});
        }
        return directory(std::move(entries));
    }
    if (!starts_with(rest, "/devices/gpiochip")) {
        return missing();
    }
    // 17 is the length of "/devices/gpiochip", so "/devices/gpiochip0/dev" leaves "0/dev": the
    // number up to the slash, then the attribute with its slash. With no slash, find gives npos
    // and substr takes all of the rest.
    rest.remove_prefix(17);
    const std::size_t slash = rest.find('/');
    const int n = whole_number(rest.substr(0, slash));
    int link = -1;
    if (n < 0 || s.device_chip(n, link) < 0 || link >= 0) {
        return missing();  // sysfs names the chips themselves, not the links
    }
    const std::string_view attribute = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (attribute.empty()) {
        return directory({{"dev", DT_REG}, {"uevent", DT_REG}});
    }
    if (attribute == "/dev") {
        return file(sysfs_dev_text(n));
    }
    if (attribute == "/uevent") {
        return file("MAJOR=" + std::to_string(kGpioMajor) + "\nMINOR=" + std::to_string(n) +
                        "\nDEVNAME=gpiochip" + std::to_string(n) + "\n",
                    0644);
    }
    return missing();
}

PiFile module_spidev(const Standin& s, std::string_view rest) {
    if (!spi_enabled(s)) {
        return missing();
    }
    if (rest.empty()) {
        return directory({{"parameters", DT_DIR}});
    }
    if (rest == "/parameters") {
        return directory({{"bufsiz", DT_REG}});
    }
    if (rest == "/parameters/bufsiz") {
        return file(std::to_string(s.settings.spidev_bufsiz) + "\n");
    }
    return missing();
}

// /sys/class/gpio/...: the chips by their bases, export and unexport.
PiFile class_gpio(const Standin& s, std::string_view rest) {
    if (rest.empty()) {
        std::vector<PiFile::Entry> entries = {{"export", DT_REG}, {"unexport", DT_REG}};
        for (const PiChip* c : chips(s)) {
            entries.push_back({"gpiochip" + std::to_string(c->base), DT_DIR});
        }
        // Lines exported at this moment, so the listing changes as programs export and unexport.
        for (int n : sysfs_gpio_exported(s)) {
            entries.push_back({"gpio" + std::to_string(n), DT_DIR});
        }
        return directory(std::move(entries));
    }
    if (rest == "/export" || rest == "/unexport") {
        // Mode 0200 and no text: these take writes and have nothing to show a reader.
        return file("", 0200);
    }
    // "/gpiochip" also starts with "/gpio", so it is excluded here and handled below, where the
    // number is a chip's base and not a line.
    if (starts_with(rest, "/gpio") && !starts_with(rest, "/gpiochip")) {
        // The search starts at 1 to pass the leading slash. For "/gpio17/value" it finds 7, and
        // the 7 - 5 = 2 characters from 5 are "17".
        const std::size_t slash = rest.find('/', 1);
        const int n = whole_number(
            rest.substr(5, slash == std::string_view::npos ? std::string_view::npos : slash - 5));
        const std::vector<int> exported = sysfs_gpio_exported(s);
        if (n < 0 || std::find(exported.begin(), exported.end(), n) == exported.end()) {
            return missing();
        }
        if (slash == std::string_view::npos) {
            return directory({{"active_low", DT_REG},
                              {"direction", DT_REG},
                              {"edge", DT_REG},
                              {"value", DT_REG}});
        }
        std::string text;
        // The reader takes the whole path, so the prefix that pi_file cut off is put back. A
        // negative result, as for an attribute it does not know, is answered as missing.
        if (sysfs_gpio_read(s, std::string(kClassGpio) + std::string(rest), text) < 0) {
            return missing();
        }
        return file(std::move(text), 0644);
    }
    if (!starts_with(rest, "/gpiochip")) {
        return missing();
    }
    rest.remove_prefix(9);
    const std::size_t slash = rest.find('/');
    const int base = whole_number(rest.substr(0, slash));
    // The number in this directory's name is the chip's base, not its device number, so the chip
    // is found by comparing bases. The first match settles the answer, even for an unknown
    // attribute.
    for (const PiChip* c : chips(s)) {
        if (c->base != base) {
            continue;
        }
        const std::string_view attribute =
            slash == std::string_view::npos ? "" : rest.substr(slash);
        if (attribute.empty()) {
            return directory({{"base", DT_REG}, {"label", DT_REG}, {"ngpio", DT_REG}});
        }
        if (attribute == "/base") {
            return file(std::to_string(c->base) + "\n");
        }
        if (attribute == "/label") {
            return file(std::string(c->label) + "\n");
        }
        if (attribute == "/ngpio") {
            return file(std::to_string(c->lines) + "\n");
        }
        return missing();
    }
    return missing();
}

PiFile device_tree(const Standin& s, std::string_view rest) {
    const PiIdentity& id = pi_identity(s.settings.board);
    if (rest.empty()) {
        return directory({{"compatible", DT_REG}, {"model", DT_REG}});
    }
    if (rest == "/model") {
        // The NUL is added as a one-character string because a "\0" literal would be taken as an
        // empty C string and add nothing.
        return file(std::string(id.model) + std::string(1, '\0'));
    }
    if (rest == "/compatible") {
        return file(std::string(id.compatible));
    }
    return missing();
}

}  // namespace

bool maybe_pi_path(const char* path) {
    if (path == nullptr || !readable_text(path) || path[0] != '/') {
        return false;  // a bad pointer: the C library's call gives the kernel's EFAULT
    }
    const std::string_view p(path);
    if (p.size() < 4) {
        return false;
    }
    if (p[1] == 'd') {  // /dev
        // Only /dev itself, or a name in it beginning with gpiochip or spidev, passes. Extra
        // slashes are skipped in place, so "/dev//spidev0.0" passes without building a normalised
        // copy.
        return starts_with(p, "/dev") && (p.size() == 4 || p[4] == '/') &&
               (p.find_first_not_of('/', 4) == std::string_view::npos ||
                starts_with(p.substr(p.find_first_not_of('/', 4)), "gpiochip") ||
                starts_with(p.substr(p.find_first_not_of('/', 4)), "spidev"));
    }
    if (p[1] != 's' && p[1] != 'p') {
        return false;
    }
    // A bare prefix match may pass too much, such as "/proc/cpuinfo2"; that is harmless, as
    // pi_file then answers kNotPi.
    for (std::string_view prefix : kPrefixes) {
        if (starts_with(p, prefix)) {
            return true;
        }
    }
    const std::string n = normalised(p);
    for (const Parent& parent : kParents) {
        if (n == parent.path) {
            return true;
        }
    }
    return false;
}

PiFile pi_file(const Standin& s, std::string_view path) {
    std::string p = normalised(path);
    // Must come before the other tests: the tree is answered only under its sysfs path, so
    // "/proc/device-tree/model" becomes "/sys/firmware/devicetree/base/model". The bare name stays
    // a link, since a final link is not followed.
    if (starts_with(p, kTreeLink) && (p.size() == kTreeLink.size() || p[kTreeLink.size()] == '/')) {
        if (p.size() == kTreeLink.size()) {
            return make_link(std::string(kTree));
        }
        p = std::string(kTree) + p.substr(kTreeLink.size());
    }
    // Matches whole components only and leaves in `rest` what follows the prefix: empty for the
    // directory itself, "/export" for "/sys/class/gpio/export". `rest` is a view into p, so p must
    // not change after this point.
    const auto under = [&p](std::string_view prefix, std::string_view& rest) {
        if (!starts_with(p, prefix) || (p.size() > prefix.size() && p[prefix.size()] != '/')) {
            return false;
        }
        rest = std::string_view(p).substr(prefix.size());
        return true;
    };
    std::string_view rest;
    if (p == "/dev") {
        return dev_directory(s);
    }
    // Only direct children of /dev are looked at; a deeper path such as "/dev/pts/0" falls through
    // to kNotPi.
    if (starts_with(p, "/dev/") && p.find('/', 5) == std::string::npos) {
        return dev_entry(s, std::string_view(p).substr(5));
    }
    if (under("/sys/bus/gpio", rest)) {
        return bus_gpio(s, rest);
    }
    if (under("/sys/module/spidev", rest)) {
        return module_spidev(s, rest);
    }
    if (under("/sys/class/gpio", rest)) {
        return class_gpio(s, rest);
    }
    if (under("/sys/firmware/devicetree", rest)) {
        if (rest.empty()) {
            return directory({{"base", DT_DIR}});
        }
        if (rest == "/base" || starts_with(rest, "/base/")) {
            // Drops "/base", 5 characters, so device_tree sees an empty rest for the directory or
            // "/model" for the file.
            return device_tree(s, rest.substr(5));
        }
        return missing();
    }
    if (p == "/proc/cpuinfo") {
        PiFile f = file(pi_cpuinfo_tail(s.settings.board));
        f.pc_too = true;  // the processors are the PC's
        return f;
    }
    for (const Parent& parent : kParents) {
        if (p == parent.path) {
            return directory({{std::string(parent.entry), parent.type}}, true);
        }
    }
    return PiFile{};
}

std::string resolve_link(std::string_view link_path, std::string_view target) {
    if (!target.empty() && target[0] == '/') {
        return std::string(target);
    }
    const std::string p = normalised(link_path);
    // Keeps the link's directory with its slash. With no slash in the path, rfind gives npos, npos
    // + 1 wraps to 0, and the target is returned alone. A ".." in the target is kept as it stands.
    return p.substr(0, p.rfind('/') + 1) + std::string(target);
}

// kind, mode, major, minor, pc_too, the text's size, the text, then each entry: its type and
// its name, NUL-terminated.
std::string encode_pi_file(const PiFile& f) {
    std::string out;
    // Copies the four bytes in the machine's own order, so both ends must share it. Six of these
    // make the 24-byte header that decode_pi_file reads as v[6].
    const auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(f.kind);
    u32(f.mode);
    u32(f.major);
    u32(f.minor);
    u32(f.pc_too ? 1 : 0);
    // The text needs its size because it may hold NULs, as the device tree's model does. The
    // entries have no count: they run to the end of the message, so nothing can follow them.
    u32(static_cast<uint32_t>(f.text.size()));
    out += f.text;
    for (const PiFile::Entry& e : f.entries) {
        out += static_cast<char>(e.type);
        out += e.name;
        out += '\0';
    }
    return out;
}

bool decode_pi_file(std::string_view bytes, PiFile& out) {
    uint32_t v[6];
    if (bytes.size() < sizeof v) {
        return false;
    }
    std::memcpy(v, bytes.data(), sizeof v);
    bytes.remove_prefix(sizeof v);
    // Checked before the cast and the substr: the kind must be one the enum has, so kLink must
    // remain its last value, and the text must fit in what is left. Until here `out` is untouched;
    // a failure among the entries leaves it partly filled.
    if (v[0] > PiFile::kLink || v[5] > bytes.size()) {
        return false;
    }
    out = PiFile{};
    out.kind = static_cast<PiFile::Kind>(v[0]);
    out.mode = v[1];
    out.major = v[2];
    out.minor = v[3];
    out.pc_too = v[4] != 0;
    out.text = std::string(bytes.substr(0, v[5]));
    bytes.remove_prefix(v[5]);
    while (!bytes.empty()) {
        // The search starts at 1 because byte 0 is the type, which may itself be 0. For an entry
        // named "dev" the NUL is at 4, the name is the 3 bytes from 1, and 5 bytes are consumed.
        const std::size_t end = bytes.find('\0', 1);
        if (end == std::string_view::npos) {
            return false;
        }
        out.entries.push_back(
            {std::string(bytes.substr(1, end - 1)), static_cast<uint8_t>(bytes[0])});
        bytes.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace vhat::kernel
