// Output settings that would lose data or hang the run are refused before it starts.
#include "virtual_hat/core/outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "virtual_hat/frontends/capture.h"

namespace vhat {

namespace {

namespace fs = std::filesystem;

// Where a path leads: the file itself when it exists, else its resolved parent and name.
struct Target {
    // When this is false the three fields below stay 0 and say nothing about the file; only
    // `resolved` can then be compared.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    fs::path resolved;  // absolute, symbolic links of the existing part resolved
};

// stat() follows symbolic links, so a link comes back as the file it names. A caller that must
// refuse links has to ask is_link() about the path itself.
Target target_of(const std::string& path) {
    Target t;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        t.exists = true;
        t.device = st.st_dev;
        t.inode = st.st_ino;
        t.mode = st.st_mode;
    }
    std::error_code code;
    // Works for a file not created yet: the existing part has its links resolved and the rest is
    // tidied as text. With /tmp/a a plain directory, "/tmp/a/../b.txt" becomes "/tmp/b.txt".
    t.resolved = fs::weakly_canonical(fs::absolute(path, code), code);
    if (code) {
        // Where resolving fails, the path is tidied as text only and its links stay unresolved.
        t.resolved = fs::absolute(path).lexically_normal();
    }
    return t;
}

// Device and inode decide when both exist, so two hard links to one file count as the same
// although their paths differ. Otherwise only the resolved paths can tell.
bool same(const Target& a, const Target& b) {
    if (a.exists && b.exists) {
        return a.device == b.device && a.inode == b.inode;
    }
    return a.resolved == b.resolved;
}

// The words are set after "is" in the refusals, hence the article in each.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    return "not a regular file";
}

bool is_link(const std::string& path) {
    struct stat st {};
    // lstat() looks at the link itself, so a link to nothing is found too; a path that does not
    // exist is no link.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Descriptor `fd` (standard output or error) as a Target, when it is open.
Target target_of_descriptor(int fd) {
    // `resolved` stays empty here, so such a target can be matched by device and inode only.
    Target t;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        t.exists = true;
        t.device = st.st_dev;
        t.inode = st.st_ino;
        t.mode = st.st_mode;
    }
    return t;
}

}  // namespace

std::string check_outputs(const Settings& settings) {
    // The order shows in the message: when both name one file, HAT_RECORD is refused as being
    // HAT_TRACE's.
    return check_outputs({{"HAT_TRACE", settings.trace_path}, {"HAT_RECORD", settings.record_path}},
                         settings.capture_dir);
}

// Returns the first problem found, starting with the setting's name, or "" when there is none.
// Nothing is created or opened here.
std::string check_outputs(const std::vector<OutputPath>& files, const std::string& capture_dir) {
    // No output asked for: nothing to check (every run's start-up, two paths resolved part by
    // part spared).
    if (capture_dir.empty() && std::all_of(files.begin(), files.end(),
                                           [](const OutputPath& f) { return f.path.empty(); })) {
        return "";
    }
    const Target picture = target_of(kDemoPicture);
    const Target program = target_of("/proc/self/exe");
    const bool capturing = !capture_dir.empty();
    const Target capture = capturing ? target_of(capture_dir) : Target{};
    if (capturing) {
        // The directory itself a link (trailing slashes aside): refused as a file's link is, or
        // the captures would clear and fill whatever it names.
        std::string named = capture_dir;
        // With a trailing slash lstat() would follow the link and report the directory behind it.
        // The size test keeps "/" itself.
        while (named.size() > 1 && named.back() == '/') {
            named.pop_back();
        }
        if (is_link(named)) {
            return "HAT_CAPTURE: '" + capture_dir +
                   "' is a symbolic link; an output is never written through one";
        }
    }
    // A directory that does not exist yet passes.
    if (capturing && capture.exists && !S_ISDIR(capture.mode)) {
        return "HAT_CAPTURE: '" + capture_dir + "' is " + kind_of(capture.mode) +
               ", not a directory";
    }
    // Catches a shell redirection to the same file, as in HAT_TRACE=x with "> x".
    const Target standard[] = {target_of_descriptor(1), target_of_descriptor(2)};
    constexpr const char* kStandardNames[] = {"standard output", "standard error"};
    const auto is_standard = [&](const Target& t) -> const char* {
        for (int i = 0; i < 2; ++i) {
            if (t.exists && standard[i].exists && t.device == standard[i].device &&
                t.inode == standard[i].inode) {
                return kStandardNames[i];
            }
        }
        return nullptr;
    };
    if (capturing) {
        const std::string index = (fs::path(capture_dir) / "frames.tsv").string();
        if (const char* which = is_standard(target_of(index))) {
            return "HAT_CAPTURE: '" + index + "' is the program's " + which +
                   "; both would be spoilt";
        }
    }

    for (const OutputPath& f : files) {
        if (f.path.empty()) {
            continue;
        }
        const std::string quoted = "'" + f.path + "'";
        // Asked before target_of(), whose stat() would see only the file behind the link.
        if (is_link(f.path)) {
            // Maybe planted by somebody else, to have this run overwrite what the link names.
            return std::string(f.setting) + ": " + quoted +
                   " is a symbolic link; an output is never written through one";
        }
        const Target t = target_of(f.path);
        // Comes before the test for a regular file, so the run's own terminal is named as its
        // standard output, not as "a device".
        if (const char* which = is_standard(t)) {
            return std::string(f.setting) + ": " + quoted + " is the program's " + which +
                   "; both would be spoilt";
        }
        // A missing file passes. A FIFO does not: opening one for writing can wait for a reader
        // that never comes.
        if (t.exists && !S_ISREG(t.mode)) {
            return std::string(f.setting) + ": " + quoted + " is " + kind_of(t.mode) +
                   "; an output must be a regular file";
        }
        if (picture.exists && same(t, picture)) {
            return std::string(f.setting) + ": " + quoted +
                   " is the demo's picture; it would be overwritten";
        }
        if (program.exists && same(t, program)) {
            return std::string(f.setting) + ": " + quoted + " is the program itself";
        }
        // Resolved paths are compared, so "cap" and "./cap/x" meet in one directory. Other file
        // names in that directory are allowed.
        if (capturing && t.resolved.parent_path() == capture.resolved &&
            is_capture_file_name(t.resolved.filename().string())) {
            return std::string(f.setting) + ": " + quoted +
                   " is one of HAT_CAPTURE's files; the captures would overwrite it";
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // Unset paths are no clash. "a.txt" and "./a.txt" are one even before the file exists,
            // as both resolve to the same absolute path.
            if (!files[i].path.empty() && !files[j].path.empty() &&
                same(target_of(files[i].path), target_of(files[j].path))) {
                return std::string(files[i].setting) + ": '" + files[i].path + "' is also " +
                       files[j].setting + "'s file";
            }
        }
    }
    return "";
}

}  // namespace vhat
