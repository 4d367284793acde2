// Inside the platform seam, POSIX: the kernel's copy between two descriptors that the build
// uses (copy_file_range, Linux only). Tests make a platform with a call in its place that
// refuses as a file system without the copy does, to run the piece loop that takes over.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>

#include "pack/platform/platform.h"

namespace qrv {

// Copies up to n bytes from `in` at its position to `out` at *outOffset (moved on by the
// count), or at its position where outOffset is null; the count, or -1 with errno.
using KernelCopyCall = ssize_t (*)(int in, int out, off_t* outOffset, size_t n);

// The POSIX build platform of MakeBuildPlatform, copying by `call` (nullptr: the kernel's own).
std::unique_ptr<BuildPlatform> MakeBuildPlatformCopyingBy(uint32_t codePage, KernelCopyCall call);

}  // namespace qrv
