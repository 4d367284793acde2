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

// Whether ExtractFolder can make the entry `name` inside `folder`: on Windows its full path and
// that of the fresh file written before it hold fewer than MAX_PATH characters, the limit of
// the ANSI file calls; on the host the name is at most NAME_MAX bytes and the path shorter
// than PATH_MAX.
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

// One file being made by ExtractFolder::CreateEntry: Write..., then Close. Destroyed without a
// successful Close (after a failure, or when the extraction stops), it removes the partial
// file.
class ExtractEntry {
 public:
  virtual ~ExtractEntry() = default;
  virtual Status Write(const void* data, uint32_t n) = 0;  // a failure unless all n bytes went
  // Finishes the entry; a failure when the close (or the move into place) failed, and then
  // the file is gone.
  virtual Status Close() = 0;
};

// Files are created inside the folder only, by bare name; a name that already exists is
// replaced by a fresh file moved over it when complete (a link of that name is replaced, never
// followed; the old file is never truncated or removed first). CreateEntry may be called from
// several threads at once, each entry then written by one.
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
  // A new file of that name, created exclusively: one name and one create where nothing has
  // the name. `size` is what will be written (large entries get their room at once). Virtual
  // for tests to stand in.
  virtual Status CreateEntry(const std::string& name, uint32_t size,
                             std::unique_ptr<ExtractEntry>* entry);

  // Format 2: the folder by a UTF-8 path (on Windows its full path in the \\?\ form, for the
  // wide calls), made with its missing parents; then entries by relative UTF-8 paths, "/"
  // between the components.
  Status OpenUtf8(const std::string& path);
  // One folder at `path`, its parent made already; a folder that exists is kept. Anything else
  // of that name (a file, a link, a junction) is kNotFolder and stays as it is: nothing is
  // made through a link.
  virtual Status MakeSubfolder(const std::string& path);
  // A file at `path`, as CreateEntry makes one: the folders on the way are taken as they are
  // and never through a link (the host opens each with O_NOFOLLOW).
  virtual Status CreateFileAt(const std::string& path, uint64_t size,
                              std::unique_ptr<ExtractEntry>* entry);

 private:
  struct State;  // the platform's folder
  std::string path_;
  std::unique_ptr<State> state_;
};

}  // namespace qrv
