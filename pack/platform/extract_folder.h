// The folder an archive is unpacked into, and the paths of its entries: bare names of the
// program's own text (format 1), or relative UTF-8 paths with subfolders (format 2). Two
// halves: folder_posix.cpp and folder_win.cpp.
//
//   ExtractFolder folder;
//   if (Status s = folder.Open(path); !s) return Refuse(path, s.text());
//   std::unique_ptr<ExtractEntry> e;
//   if (!folder.CreateEntry(name, size, &e) || !e->Write(data, n) || !e->Close()) ...
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "pack/platform/status.h"

namespace qrv {

// A relative path resolved against the current directory; an empty path stays empty.
std::string AbsolutePath(const std::string& path);
// The same for a UTF-8 path (format 2's): on the host AbsolutePath; on Windows through the wide
// calls, so that a name outside the system code page stays whole.
std::string AbsoluteUtf8Path(const std::string& path);

// The full path of the file `name` inside `folder` (a relative folder taken against the
// current directory), as the platform spells it.
std::string FullPathOf(const std::string& folder, const std::string& name);

// Whether ExtractFolder can make the entry `name` inside `folder`: on Windows its full path
// holds fewer than MAX_PATH characters, the limit of the ANSI file calls (the fresh file written
// before it is reached by the wide calls); on the host the name is at most NAME_MAX bytes and
// the path shorter than PATH_MAX.
bool EntryPathFits(const std::string& folder, const std::string& name);

// Whether ExtractFolder can make the entry at `path` (a relative UTF-8 path, "/" between its
// components) inside `folder` (UTF-8), for format 2: on the host every component at most
// NAME_MAX bytes and the full path, and that of the fresh file written beside it, shorter than
// PATH_MAX; on Windows the same paths in their \\?\ form shorter than 32,767 UTF-16 units
// (the wide calls' limit: MAX_PATH does not apply).
bool Utf8PathFits(const std::string& folder, const std::string& path);

// Makes the folder and its missing parents; kNotFolder (with ENOTDIR's or ERROR_DIRECTORY's
// text) when something other than a folder has the name. The folders above it that are there
// are the caller's path, taken as they are, links and mount points included; the folder itself
// and those made on the way must be folders of their own: a link there is kLink.
Status MakeFolders(const std::string& path);

// The bytes free to this program on the volume of `path` (a folder, made or still to be made:
// then the nearest folder above it that exists is asked): statvfs, GetDiskFreeSpaceExW. The
// path in the system code page, or in UTF-8 (format 2's).
Status FreeSpaceOf(const std::string& path, uint64_t* bytes);
Status FreeSpaceOfUtf8(const std::string& path, uint64_t* bytes);

// One file being made by ExtractFolder::CreateEntry: Write..., then Close, which gives it its
// name. Until then it has none (Linux: O_TMPFILE) or a fresh one (beside the name on other
// POSIX file systems, in the run's staging folder on Windows), so a run that is killed leaves
// no file cut short under an entry's name. Destroyed without a successful Close (after a
// failure, or when the extraction stops), it removes only what it made, never a name that
// another program may have written meanwhile.
class ExtractEntry {
 public:
  virtual ~ExtractEntry() = default;
  virtual Status Write(const void* data, uint32_t n) = 0;  // a failure unless all n bytes went
  // Finishes the entry and gives it its name; a failure when the close or the naming failed,
  // and then nothing of it has the name. kAlias when the name leads to a file or folder this
  // run made (the file system takes it for another name of it); kNotPlainFile when a folder
  // has the name.
  virtual Status Close() = 0;
  // Format 2: the time of last write (100 ns since 1601-01-01 UTC) and the read-only mark the
  // file gets by Close: the time set before it has its name, the mark (POSIX: every write bit
  // cleared; Windows: FILE_ATTRIBUTE_READONLY) where it can no longer stand in the way of the
  // naming. A time the file system refuses or rounds (FAT's 2 seconds) is no failure.
  void KeepTime(uint64_t time, bool readOnly) {
    keepTime_ = true;
    time_ = time;
    readOnly_ = readOnly;
  }

 protected:
  bool keepTime_ = false;
  uint64_t time_ = 0;
  bool readOnly_ = false;
};

// Files are created inside the folder only, by bare name, and named when complete; a name that
// already exists is replaced by the move (a link of that name is replaced, never followed; the
// old file is never truncated or removed first). The identities of the files and folders made
// are kept: a name that leads to one of them is refused (kAlias), so one run never writes one
// file twice. CreateEntry may be called from several threads at once, each entry then written
// by one.
class ExtractFolder {
 public:
  ExtractFolder();
  virtual ~ExtractFolder();
  ExtractFolder(const ExtractFolder&) = delete;
  ExtractFolder& operator=(const ExtractFolder&) = delete;
  // Makes the folder (and its missing parents) if it does not exist, as MakeFolders. On
  // Windows each component of the path must be a name Windows makes as it stands (no device
  // name such as NUL or COM1, no stream's ':', no character Windows refuses; "." and ".."
  // move along the path), else ERROR_INVALID_NAME before anything is made; on the host any
  // name is a folder's name.
  Status Open(const std::string& path);
  // The path of an entry as the platform spells it (for messages).
  std::string PathOf(const std::string& name) const;
  // A new file for the entry of that name, nameless or of a fresh name until Close. `size` is
  // what will be written (large entries get their room at once). Virtual for tests to stand
  // in.
  virtual Status CreateEntry(const std::string& name, uint32_t size,
                             std::unique_ptr<ExtractEntry>* entry);

  // Format 2: the folder by a UTF-8 path (on Windows its full path in the \\?\ form, for the
  // wide calls), made with its missing parents; then entries by relative UTF-8 paths, "/"
  // between the components.
  Status OpenUtf8(const std::string& path);
  // One folder at `path`, its parent made already; a folder that exists is kept, unless this
  // run made it under another name (kAlias). Anything else of that name (a file, a link, a
  // junction) is kNotFolder and stays as it is: nothing is made through a link.
  virtual Status MakeSubfolder(const std::string& path);
  // A file at `path`, as CreateEntry makes one: the folders on the way are taken as they are
  // and never through a link (the host opens each with O_NOFOLLOW).
  virtual Status CreateFileAt(const std::string& path, uint64_t size,
                              std::unique_ptr<ExtractEntry>* entry);
  // Format 2: the time of last write of the folder at `path` (made by MakeSubfolder), set once
  // everything inside it is written; never through a link. A time the file system refuses is
  // no failure: nothing is reported.
  virtual void SetFolderTime(const std::string& path, uint64_t time);

  // Every file written under a fresh name beside its own and renamed, as where the file system
  // makes no file without a name (O_TMPFILE): for the tests of that way on file systems that
  // do. Called before the first entry; nothing changes on Windows, where every file is staged.
  void NameByRenaming();

 private:
  struct State;  // the platform's folder
  std::string path_;
  std::unique_ptr<State> state_;
};

}  // namespace qrv
