// The lgpio program's board detection on a PC: it starts "cat /proc/cpuinfo | grep 'Pi 5'" with
// popen. /proc/cpuinfo reads as on the board HAT_BOARD chooses: the PC's processors, then the
// board's Revision, Serial and Model lines (model/pi_identity.h), so that a pi5 is found as a
// Raspberry Pi 5.
//
// A shell and two programs cost a run more time than everything else before its first frame
// (about 3 ms of 5), so that one pipeline is answered in the program's process when the `cat` and
// `grep` that the shell would find on PATH are the system's: the lines of that text that hold
// "Pi 5", and grep's exit status (0 with a line, 1 without). Any other command that names
// /proc/cpuinfo runs through the C library's popen on a memory file holding the text in its place
// (/proc/self/fd/N, which the shell and its programs inherit); a `cat` or `grep` of one's own first
// on PATH (a test's cpuinfo of a Compute Module 5) reads what it reads; every other command runs as
// before.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "virtual_hat/core/run.h"
#include "virtual_hat/model/pi_identity.h"

// Named by lgpio_api.cpp, so that this file is linked wherever the lgpio calls are.
extern "C" const int vhat_cpuinfo_answered = 1;

namespace {

constexpr const char* kPipeline = "cat /proc/cpuinfo | grep 'Pi 5'";

std::mutex answered_lock;
std::map<FILE*, int>& answered() {  // each stream answered here, and its exit status
    static std::map<FILE*, int> streams;
    return streams;
}

template <typename Function>
Function* next_in_the_c_library(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// Whether `path` names the same file as `other` does (a stat each: the links between /bin and
// /usr/bin followed without a readlink per part of the path).
bool same_file(const char* path, const char* other) {
    struct stat a {
    }, b{};
    return stat(path, &a) == 0 && stat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Whether the shell would run the system's `name` (/bin or /usr/bin) for the command word.
bool system_program_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return true;  // the shell's own default path is the system's
    }
    char bin[64], usr_bin[64];
    std::snprintf(bin, sizeof bin, "/bin/%s", name);
    std::snprintf(usr_bin, sizeof usr_bin, "/usr/bin/%s", name);
    for (const char* dir = path;;) {
        const char* end = std::strchr(dir, ':');
        const int length = static_cast<int>(end != nullptr ? end - dir : std::strlen(dir));
        char candidate[PATH_MAX];
        const int n =
            length == 0 ? std::snprintf(candidate, sizeof candidate, "./%s", name)
                        : std::snprintf(candidate, sizeof candidate, "%.*s/%s", length, dir, name);
        if (n > 0 && n < static_cast<int>(sizeof candidate) && access(candidate, X_OK) == 0) {
            return same_file(candidate, bin) || same_file(candidate, usr_bin);
        }
        if (end == nullptr) {
            return false;  // the shell would say "not found"
        }
        dir = end + 1;
    }
}

// /proc/cpuinfo as the board has it, or false when the PC's cannot be read.
bool board_cpuinfo(std::string& text) {
    FILE* cpuinfo = std::fopen("/proc/cpuinfo", "re");
    if (cpuinfo == nullptr) {
        return false;
    }
    std::string pc;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, cpuinfo)) > 0;) {
        pc.append(chunk, n);
    }
    std::fclose(cpuinfo);
    text = vhat::pi_cpuinfo(vhat::run().settings().board, pc);
    return true;
}

// Whether the PC's own /proc/cpuinfo may hold a board's model line: only where it has a device
// tree (a Pi, another ARM board), whose kernel adds the board's lines; a PC's processor lines
// name processors.
bool pc_may_name_a_board() {
    struct stat st {};
    return stat("/proc/device-tree", &st) == 0;
}

// The pipeline's output in a stream of its own, or nullptr where it must run after all.
FILE* answer_here() {
    if (!system_program_on_path("cat") || !system_program_on_path("grep")) {
        return nullptr;
    }
    std::string text;
    if (!pc_may_name_a_board()) {
        // Only the board's own lines can hold the model: the PC's processors are not read
        // (the kernel takes about a quarter of a millisecond to write them).
        if (access("/proc/cpuinfo", R_OK) != 0) {
            return nullptr;  // cat says why on standard error
        }
        text = vhat::pi_cpuinfo_tail(vhat::run().settings().board);
    } else if (!board_cpuinfo(text)) {
        return nullptr;  // cat says why on standard error
    }
    FILE* out = std::tmpfile();
    if (out == nullptr) {
        return nullptr;
    }
    bool matched = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.find("Pi 5") != std::string::npos) {
            matched = true;
            std::fputs((line + "\n").c_str(), out);
        }
        at = end + 1;
    }
    std::rewind(out);
    const std::lock_guard<std::mutex> hold(answered_lock);
    answered()[out] = matched ? 0 : 1 << 8;  // as wait() reports grep's 0 or 1
    return out;
}

}  // namespace

extern "C" FILE* popen(const char* command, const char* mode) {
    if (command != nullptr && mode != nullptr && std::strcmp(command, kPipeline) == 0 &&
        std::strcmp(mode, "r") == 0) {
        if (FILE* out = answer_here()) {
            return out;
        }
    }
    static auto* const c_popen = next_in_the_c_library<FILE*(const char*, const char*)>("popen");
    if (c_popen == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    constexpr std::string_view kCpuinfo = "/proc/cpuinfo";
    std::string text;
    if (command == nullptr || std::strstr(command, kCpuinfo.data()) == nullptr ||
        !board_cpuinfo(text)) {
        return c_popen(command, mode);
    }
    const int fd = memfd_create("cpuinfo", 0);  // no MFD_CLOEXEC: the pipeline inherits it
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        if (fd >= 0) {
            close(fd);
        }
        return c_popen(command, mode);  // the PC's own, rather than nothing
    }
    std::string changed(command);
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    for (std::size_t at = changed.find(kCpuinfo); at != std::string::npos;
         at = changed.find(kCpuinfo, at + file.size())) {
        changed.replace(at, kCpuinfo.size(), file);
    }
    FILE* out = c_popen(changed.c_str(), mode);
    const int saved = errno;
    close(fd);  // the shell has its copy once popen returns
    errno = saved;
    return out;
}

extern "C" int pclose(FILE* stream) {
    {
        const std::lock_guard<std::mutex> hold(answered_lock);
        const auto it = answered().find(stream);
        if (it != answered().end()) {
            const int status = it->second;
            answered().erase(it);
            std::fclose(stream);
            return status;
        }
    }
    static auto* const c_pclose = next_in_the_c_library<int(FILE*)>("pclose");
    if (c_pclose == nullptr) {
        errno = ECHILD;
        return -1;
    }
    return c_pclose(stream);
}
