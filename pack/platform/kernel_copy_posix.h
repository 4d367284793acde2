// Inside the platform seam, POSIX: the kernel's copy between two descriptors that the build
// uses (copy_file_range at both files' positions). Tests put a call in its place that refuses
// as a file system without the copy does, to run the piece loop that takes over.
#pragma once
#include <stddef.h>
#include <sys/types.h>

namespace qrv {

// Copies up to n bytes from `in` to `out` at their positions; the count, or -1 with errno.
using KernelCopyCall = ssize_t (*)(int in, int out, size_t n);

// Makes `call` the copy of every build platform made after it (nullptr: the kernel's own);
// gives back the one it replaces.
KernelCopyCall SetKernelCopyCall(KernelCopyCall call);

}  // namespace qrv
