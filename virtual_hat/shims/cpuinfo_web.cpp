// The board detection's look at /proc/cpuinfo in the WebAssembly build. The browser has no
// shell and no /proc, and emscripten's popen fails with ENOSYS; the pipeline the lgpio program
// starts, "cat /proc/cpuinfo | grep 'Pi 5'", is answered here from HAT_BOARD instead: the model
// line of a Raspberry Pi 5 for pi5, nothing (grep's status 1) for pi4. Any other command fails
// as before, with ENOSYS.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "virtual_hat/core/run.h"
#include "virtual_hat/model/pi_identity.h"

// Named by lgpio_api.cpp, so that this file is linked wherever the lgpio calls are.
extern "C" const int vhat_cpuinfo_answered = 1;

namespace {

std::map<FILE*, int>& statuses() {  // each open pipeline's exit status, for pclose
    static std::map<FILE*, int> open;
    return open;
}

}  // namespace

extern "C" FILE* popen(const char* command, const char* mode) {
    if (command == nullptr || mode == nullptr || std::strcmp(mode, "r") != 0 ||
        std::strstr(command, "/proc/cpuinfo") == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    const bool pi5 = vhat::run().settings().board == vhat::BoardKind::kPi5;
    FILE* out = std::tmpfile();
    if (out == nullptr) {
        return nullptr;
    }
    if (pi5) {
        const std::string model(vhat::pi_identity(vhat::BoardKind::kPi5).model);
        std::fputs(("Model\t\t: " + model + "\n").c_str(), out);
    }
    std::rewind(out);
    statuses()[out] = pi5 ? 0 : 1 << 8;  // as wait() reports grep's 0 or 1
    return out;
}

extern "C" int pclose(FILE* stream) {
    const auto it = statuses().find(stream);
    if (it == statuses().end()) {
        errno = ECHILD;
        return -1;
    }
    const int status = it->second;
    statuses().erase(it);
    std::fclose(stream);
    return status;
}
