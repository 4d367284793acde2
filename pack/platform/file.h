// Whole files, and files written fresh beside their name and moved over it when complete.
// Two halves side by side: file_posix.cpp (the host) and file_win.cpp (the Windows programs,
// ANSI calls in the system code page).
//
//   std::string bytes;
//   if (!qrv::ReadWholeFile(path, &bytes)) return Refuse(path);
//   std::unique_ptr<qrv::OutputFile> out = qrv::CreateFreshFile(path);
//   if (!out || !out->Write(data, n) || !out->Commit()) return Fail();  // the old file stays
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

namespace qrv {

// The whole file; false when it cannot be opened or read to its end, is no plain file on a
// disk, holds 2^31 bytes or more, or more than this program can hold.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// A file being written under a fresh name; Commit moves it over the name it stands for.
// Destroyed without a successful Commit, it removes the fresh file.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual bool Write(const void* data, uint32_t n) = 0;  // false unless all n bytes were written
  virtual uint64_t Position() = 0;                        // the write position
  virtual bool Commit() = 0;  // close, then replace the path; false on any failure
  // Room for `bytes` bytes set aside on the disk before they are written, where the platform
  // does that cheaply (fallocate on POSIX; nothing elsewhere). The file's length stays as it is.
  virtual void Reserve(uint64_t /*bytes*/) {}
  // The file's descriptor on POSIX hosts, for copies inside the kernel; -1 where there is none.
  virtual int Descriptor() const { return -1; }
  // Whether WriteAt works here (POSIX); several threads may then write the file at once.
  virtual bool WritesAt() const { return false; }
  // n bytes at `offset`, the write position left where it is; false unless all went through.
  virtual bool WriteAt(uint64_t /*offset*/, const void* /*data*/, uint32_t /*n*/) { return false; }
};

// The shape of a fresh file's name: "~qrv", 8 hexadecimal digits, ".tmp".
constexpr const char kFreshNameShape[] = "~qrv00000000.tmp";

// A new file of a fresh name in the folder of `path`, so that the final move stays on one
// volume. Commit replaces whatever has the name `path` (a link itself, never its target). On
// POSIX the fresh file takes the permissions of the plain file it replaces. Null when `path`
// is empty or no fresh file can be made there.
std::unique_ptr<OutputFile> CreateFreshFile(const std::string& path);

// Whether `path` may be replaced as writing it in place would allow: nothing has that name, or
// a plain file there could be opened for writing (not read-only, not held by another program).
bool MayReplace(const std::string& path);

// `bytes` as the file `path`, when MayReplace allows it: written fresh beside it and moved over
// the name only when every byte and the close went through. On any failure the old file stays
// as it was and the fresh file goes.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace qrv
