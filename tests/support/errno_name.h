// The names the stand-in's probes print for the errno values the stand-in sets, so that both
// probes, and the suites that read them, spell them alike.
#pragma once

#include <cerrno>

namespace test {

// "ENOENT" and the like; nullptr for a value the probes do not name.
inline const char* errno_name(int e) {
    switch (e) {
        case ENOENT:
            return "ENOENT";
        case EACCES:
            return "EACCES";
        case EBUSY:
            return "EBUSY";
        case EINVAL:
            return "EINVAL";
        case EPERM:
            return "EPERM";
        case EMSGSIZE:
            return "EMSGSIZE";
        case EFAULT:
            return "EFAULT";
        case EBADF:
            return "EBADF";
        case EMFILE:
            return "EMFILE";
        case ENFILE:
            return "ENFILE";
        case ENOMEM:
            return "ENOMEM";
        case ENOTTY:
            return "ENOTTY";
        default:
            return nullptr;
    }
}

}  // namespace test
