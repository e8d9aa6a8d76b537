// The name a run's end message gives a signal.
#include "virtual_hat/core/signal_name.h"

#include <string.h>

#include <csignal>

namespace vhat {

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        default:
#ifdef __GLIBC__
            return sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "a signal";
#else
            return "a signal";  // the browser build's C library has no short names
#endif
    }
}

}  // namespace vhat
