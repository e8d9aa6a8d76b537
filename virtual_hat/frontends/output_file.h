// An output file written the careful way: created under a temporary name in its own directory
// (O_CREAT | O_EXCL | O_NOFOLLOW, so never through a link somebody planted, with mode 0666 less
// the umask), written, and renamed onto its name when whole. A reader finds the earlier file or
// the whole new one, never a part; a process killed half way leaves only a temporary
// `.NAME.PID.N.tmp` beside it.
//
// A stream (the trace, a capture's frames.tsv) is renamed onto its name as soon as it is created
// (publish()) and then appended to through its own descriptor, a whole line at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vhat {

// Whether `name` is an OutputFile's temporary name, `.NAME.PID.N.tmp` (so that a capture
// directory can shed what a killed run left).
bool is_temporary_name(const std::string& name);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();  // an uncommitted file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for `path`. False with `error` ("cannot create PATH: reason").
    bool create(const std::string& path, std::string& error);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Writes all of `data` (retrying short writes and EINTR). False with `error` ("cannot write
    // PATH: reason"); EFBIG (a file-size limit) is such a failure too.
    bool write(const void* data, std::size_t size, std::string& error);
    // Writes `data` at `offset` from the file's start (a size in a header, known at the end).
    bool write_at(uint64_t offset, const void* data, std::size_t size, std::string& error);

    // Closes the file and renames it onto its name, replacing whatever has that name (a link is
    // replaced, never followed). False with `error`; the temporary file is then removed.
    bool commit(std::string& error);
    // The same, but never replaces an existing name (a dangling link counts as existing):
    // false with `exists` set when the name is taken, the temporary file kept for another try
    // with commit_as_new().
    bool commit_as_new(const std::string& path, bool& exists, std::string& error);
    // Renames onto the name now and keeps the descriptor open for appending (a stream).
    bool publish(std::string& error);
    // Closes a published stream. False with `error` when the close reports a failed write.
    bool close(std::string& error);
    // Removes an uncommitted file (or forgets a published one) and closes the descriptor.
    void discard();
    // A published stream whose write failed: taken away from its name (where the name is still
    // this file's) and closed, so that no reader finds it cut short.
    void withdraw();

  private:
    bool rename_onto(const std::string& path, bool replace, bool& exists, std::string& error);

    int fd_ = -1;
    std::string path_;
    std::string temporary_;  // empty once renamed
};

}  // namespace vhat
