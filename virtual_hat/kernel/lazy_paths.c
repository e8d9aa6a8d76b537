// The Pi's paths by their text, as the small preload tells them (lazy_paths.h).
#include "virtual_hat/kernel/lazy_paths.h"

#include <stddef.h>
#include <string.h>

static int starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Whether `rest` (after "/dev/") begins a device's name; cut short (not `whole`), whether it may.
static int names_a_device(const char* rest, int whole) {
    static const char* const kDevices[] = {"gpiochip", "spidev"};
    for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) {
        const size_t n = strlen(kDevices[i]);
        if (strncmp(rest, kDevices[i], whole ? n : strnlen(rest, n)) == 0) {
            return 1;
        }
    }
    return 0;
}

// Whether `path`, its "//" taken as "/" and trailing slashes dropped, is `target`.
static int names(const char* path, const char* target) {
    const char* p = path;
    const char* t = target;
    while (*p != '\0') {
        if (*p == '/' && p != path && p[-1] == '/') {
            ++p;
            continue;
        }
        if (*t == '\0') {
            break;
        }
        if (*p != *t) {
            return 0;
        }
        ++p;
        ++t;
    }
    if (*t != '\0') {
        return 0;
    }
    while (*p == '/') {
        ++p;
    }
    return *p == '\0';
}

static const char* const kPrefixes[] = {"/dev/gpiochip",      "/dev/spidev",
                                        "/sys/bus/gpio",      "/sys/class/gpio",
                                        "/sys/module/spidev", "/sys/firmware/devicetree",
                                        "/proc/device-tree",  "/proc/cpuinfo"};
static const char* const kParents[] = {"/sys/bus", "/sys/class", "/sys/module", "/sys/firmware",
                                       "/proc"};

// Whether the stand-in may answer for `text` (a path's first bytes, `whole` when that is all of
// it): never less than maybe_pi_path() in pi_files.cpp takes; a longer /sys or /proc path than
// was read counts as the stand-in's.
int hat_maybe_pi_path_text(const char* text, int whole) {
    if (text[0] != '/' || strlen(text) < 4) {
        return !whole && text[0] == '/';
    }
    if (text[1] == 'd') {  // /dev itself, or a device under it
        if (!starts_with(text, "/dev") || (text[4] != '\0' && text[4] != '/')) {
            return 0;
        }
        const char* rest = text + 4;
        while (*rest == '/') {
            ++rest;
        }
        // Cut short, the part read may still lead to a device (more slashes, a name begun).
        return *rest == '\0' || names_a_device(rest, whole);
    }
    if (text[1] != 's' && text[1] != 'p') {
        return 0;
    }
    if (!whole && (starts_with(text, "/sys") || starts_with(text, "/proc"))) {
        return 1;
    }
    for (size_t i = 0; i < sizeof kPrefixes / sizeof kPrefixes[0]; ++i) {
        if (starts_with(text, kPrefixes[i])) {
            return 1;
        }
    }
    for (size_t i = 0; i < sizeof kParents / sizeof kParents[0]; ++i) {
        if (names(text, kParents[i])) {
            return 1;
        }
    }
    return 0;
}
