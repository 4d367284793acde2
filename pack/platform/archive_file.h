// An archive opened for reading at any offset, by the command line's list, verify and extract.
// Two halves: file_posix.cpp and file_win.cpp.
//
//   ArchiveFile f;
//   if (Status s = f.Open(path); !s) return Refuse(path, s.text());
//   OpenArchive(f.size(), ArchiveFile::ReadAtCallback, &f, ...);   // f.lastFailure() tells why
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "pack/platform/status.h"

namespace qrv {

class ArchiveFile {
 public:
  ArchiveFile();
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  // A plain file on a disk (kNotPlainFile, with the system's code for a folder, otherwise).
  Status Open(const std::string& path);
  uint64_t size() const { return size_; }
  // Exactly n bytes at `offset`; kEndOfFile where the file ends first. Several threads may read
  // at once.
  Status ReadAt(uint64_t offset, void* buffer, uint32_t n) const;

  // ReadAt as the archive reader's callback (the context is the ArchiveFile); the failure of
  // such a read stays on the file for the caller of the reader to tell.
  static bool ReadAtCallback(void* file, uint64_t offset, void* buffer, uint32_t n);
  const Status& lastFailure() const { return lastFailure_; }

 private:
  struct Handle;  // the platform's open file
  std::unique_ptr<Handle> handle_;
  uint64_t size_ = 0;
  Status lastFailure_;
};

}  // namespace qrv
