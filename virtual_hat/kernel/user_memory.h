// The program's memory as the kernel reaches it: a bad pointer is EFAULT for the call, never a
// crash of the program (or of hat-run's board). Copies in and out are checked page by page by
// the kernel itself (process_vm_readv and process_vm_writev on this process; where those are
// refused, a pipe, whose read and write check the memory as any system call does).
#pragma once

#include <cstddef>

namespace vhat::kernel {

// Copies `count` bytes of the program's memory at `from` into `to`; false when any of them
// cannot be read.
bool copy_from_user(void* to, const void* from, std::size_t count);
// Copies `count` bytes to the program's memory at `to`; false when any of them cannot be written
// (then the bytes before the bad one may have been written, as the kernel's copy leaves them).
bool copy_to_user(void* to, const void* from, std::size_t count);

// Whether the C string at `text` can be read to its end as far as a path needs it: its first byte,
// and where it runs into the next page without ending before it, that page too. A path the
// program passes is looked at only then; otherwise the C library's call gives the kernel's
// EFAULT.
bool readable_text(const char* text);

}  // namespace vhat::kernel
