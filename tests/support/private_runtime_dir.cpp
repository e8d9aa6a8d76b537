// Every test process, and every program it starts, gets a runtime directory of its own
// (XDG_RUNTIME_DIR), where the demo programs take the lock that keeps two of them off one board:
// tests running side by side never see each other's programs as a second instance, while the
// programs one test starts share it. Linked into every suite and the benchmarks.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct PrivateRuntimeDir {
    std::string path;
    pid_t owner = 0;
    PrivateRuntimeDir() {
        char name[] = "/tmp/hat-runtime-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("hat tests: cannot make a runtime directory");
            return;
        }
        path = name;
        owner = getpid();
        setenv("XDG_RUNTIME_DIR", name, 1);
    }
    ~PrivateRuntimeDir() {
        if (!path.empty() && getpid() == owner) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

const PrivateRuntimeDir g_runtime_dir;

}  // namespace
