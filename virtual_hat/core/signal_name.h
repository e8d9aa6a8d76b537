// The name a run's end message gives a signal: the virtual HAT's run and hat-run word it alike.
#pragma once

namespace vhat {

// "SIGINT", "SIGTERM", "SIGHUP" and "SIGPIPE"; any other signal by the C library's short name
// ("KILL"), or "a signal" where
// it has none.
const char* signal_name(int signal);

}  // namespace vhat
