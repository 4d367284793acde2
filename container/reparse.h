// What a folder's reparse point means to a program that unpacks into it on Windows (the
// format-2 stub, quorvane-cli.exe): the system gives the tag (FindFirstFileW's dwReserved0,
// FileAttributeTagInfo), this says whether the folder is one of its own. No OS calls.
#pragma once
#include <stdint.h>

namespace qrv {

constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction, or a volume in a folder
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseNameSurrogate = 0x20000000;  // the tag's bit: a name for another

// Whether a folder whose reparse point carries `tag` leads elsewhere: a name surrogate (a
// symbolic link, a junction, a volume mounted in a folder, and every other tag with the bit),
// or the reserved tag 0, which no reparse point carries: what a system that shows the
// attribute without a tag gives (Wine, for its links and every mount point), taken as a link.
// Any other tag (a cloud file's placeholder, as a synced Documents folder is; deduplicated or
// compressed data) leaves the folder a folder of its own.
constexpr bool IsLinkReparseTag(uint32_t tag) {
  return tag == 0 || (tag & kReparseNameSurrogate) != 0;
}

}  // namespace qrv
