// The lgpio program's board detection on a PC: it starts "cat /proc/cpuinfo | grep 'Pi 5'" with
// popen, a shell and two programs that cost a run more time than everything else before its
// first frame (about 3 ms of 5). That one pipeline is answered in the program's process when the
// `cat` and `grep` that the shell would find on PATH are the system's: /proc/cpuinfo's lines that
// hold "Pi 5", and grep's exit status (0 with a line, 1 without). A `cat` or `grep` of one's own
// first on PATH (a test's cpuinfo of a Pi 5), an unreadable /proc/cpuinfo and every other
// command run through the C library's popen as before.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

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

// Whether `path` names the same file as `other` does.
bool same_file(const char* path, const char* other) {
    char a[PATH_MAX], b[PATH_MAX];
    return realpath(path, a) != nullptr && realpath(other, b) != nullptr && std::strcmp(a, b) == 0;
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

// The pipeline's output in a stream of its own, or nullptr where it must run after all.
FILE* answer_here() {
    if (!system_program_on_path("cat") || !system_program_on_path("grep")) {
        return nullptr;
    }
    FILE* cpuinfo = std::fopen("/proc/cpuinfo", "re");
    if (cpuinfo == nullptr) {
        return nullptr;  // cat says why on standard error
    }
    FILE* out = std::tmpfile();
    if (out == nullptr) {
        std::fclose(cpuinfo);
        return nullptr;
    }
    bool matched = false;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, cpuinfo) >= 0) {
        if (std::strstr(line, "Pi 5") != nullptr) {
            matched = true;
            std::fputs(line, out);
            if (line[std::strlen(line) - 1] != '\n') {
                std::fputc('\n', out);
            }
        }
    }
    std::free(line);
    std::fclose(cpuinfo);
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
    return c_popen(command, mode);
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
