// Output files under a temporary name, renamed when whole.
#include "virtual_hat/frontends/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vhat {

namespace {

// Fills an output file under a hidden temporary name and gives it its real name only when asked,
// so that an unfinished file does not appear there by accident. create() opens the temporary and
// the write calls fill it; commit() and commit_as_new() close it before naming it, while publish()
// names it and leaves it open until close(). Two members carry the state: fd_ is at least 0 while
// the file is open, and temporary_ is non-empty while there is a temporary name to remove.
// discard(), also run by the destructor, clears whatever is left of the two.
constexpr std::string_view kTemporarySuffix = ".tmp";

// Temporary names within this process; the PID keeps two processes apart.
std::atomic<unsigned> g_counter{0};

// The path out/a.png gives out/.a.png.42.0.tmp for PID 42 and counter 0. It stays in the target's
// directory because rename() cannot cross file systems.
std::string temporary_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + "." + std::to_string(getpid()) + "." +
           std::to_string(g_counter.fetch_add(1)) + std::string(kTemporarySuffix);
}

// Writes all of `data` to `fd`, retrying short writes and EINTR: at `*offset` (advanced) where
// given, else at the file's position (a stream has none).
bool write_all(int fd, const void* data, std::size_t size, uint64_t* offset,
               const std::string& path, std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = offset != nullptr ? ::pwrite(fd, p, size, static_cast<off_t>(*offset))
                                            : ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        if (offset != nullptr) {
            *offset += static_cast<uint64_t>(n);
        }
    }
    return true;
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_temporary_name(const std::string& name) {
    // .NAME.PID.N.tmp
    if (name.size() < 1 + 1 + 4 + kTemporarySuffix.size() || name[0] != '.' ||
        name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(),
                     kTemporarySuffix) != 0) {
        return false;
    }
    // For .a.png.42.0.tmp this is a.png.42.0: the last dot splits off 0, the one before it 42, and
    // the rest is a name that may itself contain dots.
    const std::string_view inner(name.data() + 1, name.size() - 1 - kTemporarySuffix.size());
    const std::size_t last = inner.rfind('.');
    if (last == std::string_view::npos || !all_digits(inner.substr(last + 1))) {
        return false;
    }
    const std::size_t pid = inner.rfind('.', last - 1);
    // When last is 0, last - 1 wraps to npos and the search finds the same dot at 0; pid > 0
    // rejects that, as it does an empty name.
    return pid != std::string_view::npos && pid > 0 &&
           all_digits(inner.substr(pid + 1, last - pid - 1));
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::create(const std::string& path, std::string& error) {
    discard();
    // Each try takes a new counter value, so just a name collision is worth repeating; O_EXCL
    // reports one as EEXIST instead of opening the file already there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name(path);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            temporary_ = temporary;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::write(const void* data, std::size_t size, std::string& error) {
    return write_all(fd_, data, size, nullptr, path_, error);
}

bool OutputFile::write_at(uint64_t offset, const void* data, std::size_t size, std::string& error) {
    return write_all(fd_, data, size, &offset, path_, error);
}

bool OutputFile::rename_onto(const std::string& path, bool replace, bool& exists,
                             std::string& error) {
    // Set to true only when the name is taken and `replace` is false; the temporary then stays, so
    // another name can be tried. On success temporary_ is cleared, which keeps discard() from
    // deleting the file.
    exists = false;
    if (replace) {
        if (::rename(temporary_.c_str(), path.c_str()) == 0) {
            temporary_.clear();
            path_ = path;
            return true;
        }
    } else {
        // A new name only: renameat2's RENAME_NOREPLACE, or a hard link where the file system
        // lacks it. Both treat a dangling link at the name as taken.
#ifdef __EMSCRIPTEN__
        // The WebAssembly build's file system has neither renameat2 nor hard links, and no
        // other process to race with: a name that exists is taken.
        struct stat at_name {};
        int result = -1;
        if (::lstat(path.c_str(), &at_name) == 0) {
            errno = EEXIST;
        } else {
            result = ::rename(temporary_.c_str(), path.c_str());
        }
#else
        int result =
            ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        // link() also fails with EEXIST on a taken name, but on success leaves the file with two
        // names, so the temporary one is removed.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = ::link(temporary_.c_str(), path.c_str());
            if (result == 0) {
                ::unlink(temporary_.c_str());
            }
        }
#endif
        if (result == 0) {
            temporary_.clear();
            path_ = path;
            return true;
        }
        if (errno == EEXIST) {
            exists = true;
            return false;
        }
    }
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_ + ": not open";
        return false;
    }
    const int fd = fd_;
    // Forgotten before close(), since on Linux the descriptor is released even when close()
    // reports an error; discard() must not close it again.
    fd_ = -1;
    if (::close(fd) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    bool exists = false;
    if (!rename_onto(path_, true, exists, error)) {
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit_as_new(const std::string& path, bool& exists, std::string& error) {
    // After a call that found the name taken, the file is already closed and the temporary kept,
    // so a repeat with another path skips this step.
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            discard();
            return false;
        }
    }
    if (temporary_.empty()) {
        error = "cannot write " + path + ": not open";
        return false;
    }
    if (!rename_onto(path, false, exists, error)) {
        if (!exists) {
            discard();
        }
        return false;
    }
    return true;
}

bool OutputFile::publish(std::string& error) {
    bool exists = false;
    // The descriptor stays open across the rename and still refers to the same file, so later
    // writes land under the real name.
    if (!rename_onto(path_, true, exists, error)) {
        discard();
        return false;
    }
    return true;
}

bool OutputFile::close(std::string& error) {
    if (fd_ < 0) {
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::withdraw() {
    // Open with no temporary name left means published. The real name is removed just when device
    // and inode match the open file, so another file put there since is left alone; lstat() looks
    // at a link itself, not its target.
    if (fd_ >= 0 && temporary_.empty()) {
        struct stat mine {};
        struct stat named {};
        if (fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &named) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
            ::unlink(path_.c_str());
        }
    }
    discard();
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Empty after a successful rename, so the named file survives this and the destructor.
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace vhat
