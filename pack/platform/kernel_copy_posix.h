// Inside the platform seam, POSIX: the kernel's copy between two descriptors that the build
// uses (copy_file_range). Tests put a call in its place that refuses
// as a file system without the copy does, to run the piece loop that takes over.
#pragma once
#include <stddef.h>
#include <sys/types.h>

namespace qrv {

// Copies up to n bytes from `in` at its position to `out` at *outOffset (moved on by the
// count), or at its position where outOffset is null; the count, or -1 with errno.
using KernelCopyCall = ssize_t (*)(int in, int out, off_t* outOffset, size_t n);

// Makes `call` the copy of every build platform made after it (nullptr: the kernel's own);
// gives back the one it replaces.
KernelCopyCall SetKernelCopyCall(KernelCopyCall call);

}  // namespace qrv
