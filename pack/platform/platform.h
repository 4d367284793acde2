// The file system as the build sees it. Two implementations: platform_posix.cpp (the host; names
// converted between UTF-8 and the archive's code page with iconv) and platform_win.cpp (the
// Windows programs; ANSI calls, the folder listed in UTF-16 and converted to the system's code
// page exactly; or, for format 2, UTF-8 paths through the wide calls). Tests wrap a platform to
// count the reads and writes or to make the output fail.
//
//   std::unique_ptr<BuildPlatform> platform = MakeBuildPlatform(932);
//   BuildOutcome o = BuildArchive(settings, image, *platform, *MakeFormat1Writer());
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/platform/file.h"
#include "pack/platform/status.h"

namespace qrv {

// Which file a path names: equal identities are the same file, however it is spelt.
struct FileIdentity {
  bool exists = false;
  uint64_t volume = 0;  // st_dev, or the volume serial number
  uint64_t index = 0;   // st_ino, or the file index
  uint64_t size = 0;
  bool SameFileAs(const FileIdentity& other) const {
    return exists && other.exists && volume == other.volume && index == other.index;
  }
};

// What an entry of a folder is. Only plain files are packed (a symbolic link to a plain file
// counts as one on POSIX); the build names every other entry it leaves out.
enum class ItemKind { kPlainFile, kFolder, kLink, kSpecial };

// One entry of the build's folder, as the enumeration yields it.
struct ListedFile {
  std::string diskName;     // the name to open it by (not encodable: only for messages)
  std::string archiveName;  // its name in the archive's code page (valid when encodable)
  bool encodable = true;    // false: the code page cannot hold the name
  uint64_t size = 0;
  ItemKind kind = ItemKind::kPlainFile;  // anything else is listed only to be named as left out
  // Its time of last write (100 ns since 1601-01-01 UTC, container/file_time.h; 0 where the
  // file system tells none) and, for a plain file, its read-only mark (POSIX: no write bit at
  // all; Windows: FILE_ATTRIBUTE_READONLY).
  uint64_t time = 0;
  bool readOnly = false;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to n bytes, *got of them (fewer only at the end of the file or on an error).
  virtual Status Read(void* buffer, uint32_t n, uint32_t* got) = 0;
  // The last `n` bytes of a file listed with that many left: asks for n + 1 into `buffer`
  // (room for n + 1 bytes), so that a file that has grown gives n + 1. A file that holds
  // exactly n more gives n, in one call where the platform can tell the end from a short read.
  virtual Status ReadToEnd(void* buffer, uint32_t n, uint32_t* got) {
    return Read(buffer, n + 1, got);
  }
  // Exactly n bytes at `offset`; kEndOfFile when the file ends before them. Where the read
  // position is afterwards is the platform's: for files read no other way.
  virtual Status ReadAt(uint64_t /*offset*/, void* /*buffer*/, uint32_t /*n*/) {
    return Status::Of(StatusKind::kEndOfFile);
  }
};

// What a copy inside the kernel did (BuildPlatform::CopyToEndInKernel).
enum class KernelCopy {
  kCopied,   // *copied bytes went across, and the input ended there (or gave one more)
  kRefused,  // the rest, from *copied on, is to be copied in pieces
};

class BuildPlatform {
 public:
  virtual ~BuildPlatform() = default;
  // The folder the build works from: from here on a relative path given to ListFolderAt,
  // Identify, OpenInput and CreateOutput is taken inside it (a relative `folder` itself against
  // the working directory). The process's working directory stays as it is. A failure when the
  // folder cannot be opened and searched (missing, no folder, no access).
  virtual Status OpenFolder(const std::string& folder) = 0;
  // The entries of the opened folder in the file system's order, the dot entries left out:
  // plain files, and the folders, links and special files marked by their kind (POSIX: a link
  // whose target is a plain file is a plain file; Windows: a folder that is a reparse point is
  // a link). A failure when the folder cannot be read to its end.
  virtual Status ListFolder(std::vector<ListedFile>* files) = 0;
  // The same for `folder`, a path inside the opened folder ("" for itself); each diskName is
  // then JoinPath(folder, name). kNotFolder where the platform cannot list subfolders.
  virtual Status ListFolderAt(const std::string& folder, std::vector<ListedFile>* files) {
    return folder.empty() ? ListFolder(files) : Status::Of(StatusKind::kNotFolder);
  }
  virtual FileIdentity Identify(const std::string& path) = 0;
  // A plain file on a disk, opened for reading (kNotPlainFile for anything else).
  virtual Status OpenInput(const std::string& diskName, std::unique_ptr<InputFile>* in) = 0;
  // The archive being written: a fresh file beside the output path (CreateFreshFile), moved
  // over it by Commit; the output's folder is made first where it is missing, with the
  // folders above it. A failure when the output path cannot be written (empty, a file where
  // a folder must be, no access, in use: MayReplace).
  virtual Status CreateOutput(const std::string& path, std::unique_ptr<OutputFile>* out) = 0;
  // The code page of the archive's names.
  virtual uint32_t CodePage() = 0;
  // The rest of `in`, listed as n bytes, copied from its read position to the write position
  // of `out` (or to *at, where `at` is given: *at moves on, the write position stays) inside
  // the kernel, both positions moving on. Asks for n + 1, as ReadToEnd does: a
  // file that has grown gives n + 1 (the extra byte is then in `out`, which the caller
  // abandons). Refused where the platform has no such copy, for files it did not open, and
  // once the kernel refused it (every later call is then refused at once). A failure part way
  // is reported as a refusal after *copied bytes: the piece loop goes on from there, meets the
  // failure itself and tells a read from a write.
  virtual KernelCopy CopyToEndInKernel(InputFile& /*in*/, OutputFile& /*out*/, uint32_t /*n*/,
                                       uint64_t* /*at*/, uint32_t* copied) {
    *copied = 0;
    return KernelCopy::kRefused;
  }
};

// A name inside `folder` ("" for the opened folder itself), as the listing gives it and the
// archive's paths are written: the parts joined by '/'.
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// A path of a build (a name the listing gave, or the archive's path) as the user can use it from
// the working directory: a relative one is taken inside `folder`, which is itself taken against
// the working directory, as the build takes them.
std::string PathFromWorkingDirectory(const std::string& folder, const std::string& path);
// The same for the format-2 build's UTF-8 folder and path, as the console shows text: on
// Windows taken through the wide calls, then in the system code page (what it cannot hold as
// \xNN); on the host as PathFromWorkingDirectory gives it.
std::string ShownPathFromWorkingDirectoryUtf8(const std::string& folder, const std::string& path);

// The platform of this build: POSIX with names converted to `codePage` (932 by default), or
// Win32 with the system's code page, or with every path in UTF-8 through the wide calls where
// `codePage` is 65001 (the format-2 build).
std::unique_ptr<BuildPlatform> MakeBuildPlatform(uint32_t codePage = 932);

}  // namespace qrv
