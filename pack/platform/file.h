// Whole files, and files written fresh beside their name and moved over it when complete.
// Two halves side by side: file_posix.cpp (the host) and file_win.cpp (the Windows programs,
// ANSI calls in the system code page).
//
//   std::string bytes;
//   if (Status s = qrv::ReadWholeFile(path, &bytes); !s) return Refuse(path, s.text());
//   std::unique_ptr<qrv::OutputFile> out;
//   if (!qrv::CreateFreshFile(path, &out) || !out->Write(data, n) || !out->Commit())
//     return Fail();  // the old file stays
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "base/fresh_name.h"
#include "pack/platform/status.h"

namespace qrv {

// The whole file; a failure when it cannot be opened or read to its end, is no plain file on a
// disk (kNotPlainFile, with EISDIR's or ERROR_ACCESS_DENIED's text for a folder), holds
// 2^31 bytes or more, or more than this program can hold (kTooLarge).
Status ReadWholeFile(const std::string& path, std::string* bytes);

// A file being written under a fresh name; Commit moves it over the name it stands for.
// Destroyed without a successful Commit, it removes the fresh file.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual Status Write(const void* data, uint32_t n) = 0;  // a failure unless all n bytes went
  virtual Status Position(uint64_t* position) = 0;          // the write position
  virtual Status Commit() = 0;  // close, then replace the path; a failure on any failure
  // Room for `bytes` bytes set aside on the disk before they are written, where the platform
  // does that cheaply (fallocate on POSIX; nothing elsewhere). The file's length stays as it is.
  virtual void Reserve(uint64_t /*bytes*/) {}
  // The file's descriptor on POSIX hosts, for copies inside the kernel; -1 where there is none.
  virtual int Descriptor() const { return -1; }
  // Whether WriteAt works here: every fresh file on POSIX, the format-2 build's archive on
  // Windows (CreateFreshFileWide with writesAt). Several threads may then write the file at once.
  virtual bool WritesAt() const { return false; }
  // n bytes at `offset`, the write position left where it is; a failure unless all went.
  virtual Status WriteAt(uint64_t /*offset*/, const void* /*data*/, uint32_t /*n*/) {
    return Status::Of(StatusKind::kShort);
  }
};

// A new file of a fresh name in the folder of `path`, so that the final move stays on one
// volume. Commit replaces whatever has the name `path` (a link itself, never its target). On
// POSIX the fresh file takes the permissions of the plain file it replaces. A failure when
// `path` is empty or no fresh file can be made there.
Status CreateFreshFile(const std::string& path, std::unique_ptr<OutputFile>* out);

// The archive a build writes: as CreateFreshFile, under a build name (FreshBuildName) that
// the file holds for as long as it is written (POSIX: a lock on its descriptor; Windows: the
// file open without delete sharing, so that no one can remove it). First it removes the
// leftovers of builds killed in that folder: files of exactly that name's shape that no
// running build holds. Nothing else of the folder is touched: not another name, not a link,
// not a folder.
Status CreateBuildOutput(const std::string& path, std::unique_ptr<OutputFile>* out);

// Whether `path` may be replaced as writing it in place would allow: nothing has that name, or
// a plain file there could be opened for writing (not read-only, not held by another program).
Status MayReplace(const std::string& path);

// `bytes` as the file `path`, when MayReplace allows it: written fresh beside it and moved over
// the name only when every byte and the close went through. On any failure the old file stays
// as it was and the fresh file goes.
Status WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace qrv
