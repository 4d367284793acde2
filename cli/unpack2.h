// The unpacked stream of a format-2 archive that passed its full check, cut into its files in
// directory order, for verify and extract alike: stored files read where they stand, an LZMA2
// stream decoded front to back through one window of its dictionary (or of the whole output
// when that is smaller) and a fixed input buffer, whatever the payload.
//
//   class Sink : public FileSink { ... };
//   Status status;
//   UnpackFault f = UnpackFiles2(archive, sink, &status);
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cli/cli.h"
#include "cli/open_archive.h"
#include "pack/platform/status.h"

namespace qrv {
namespace cli {

// What receives the files: Begin, the file's bytes in pieces, End with the CRC-32 of those
// bytes (a file of size 0: Begin, then End). A call that returns false stops the unpacking.
// Folders are not given.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual bool Begin(size_t entry) = 0;
  virtual bool Bytes(const uint8_t* data, uint32_t n) = 0;
  virtual bool End(size_t entry, uint32_t crc) = 0;
};

enum class UnpackFault {
  kNone,
  kNoMemory,    // no room for the window
  kCannotRead,  // the archive could not be read (*status says why)
  kDamaged,     // the stream does not decode to the files
  kStopped,     // the sink said stop
};

UnpackFault UnpackFiles2(OpenedArchive2& archive, FileSink& sink, Status* status);

// The window UnpackFiles2 decodes through: the stream's dictionary, or the whole output when
// that is smaller; 0 when stored.
uint64_t WindowSize2(const Layout2& layout);

// The data region's CRC-32 against the header's, read once before anything is unpacked: false
// (with the message) when it differs or cannot be read.
bool CheckDataCrc(const std::string& path, OpenedArchive2& archive, Console& console);

// The message of a fault of UnpackFiles2 (none for kStopped: the sink told its own).
void TellUnpackFault(const std::string& path, const Layout2& layout, UnpackFault fault,
                     const Status& status, Console& console);

}  // namespace cli
}  // namespace qrv
