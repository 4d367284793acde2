// The fresh file of the Windows half on UTF-16 paths: CreateFreshFile, CreateBuildOutput and
// MayReplace (file.h) convert their path from the system code page and come here, and so does
// the build's platform with the full paths it makes.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "pack/platform/file.h"

namespace qrv {

// As MayReplace and CreateFreshFile. With `writesAt`, the file takes writes at given offsets
// from several threads (OutputFile::WritesAt).
Status MayReplaceWide(const std::wstring& path);
Status CreateFreshFileWide(const std::wstring& path, bool writesAt, std::unique_ptr<OutputFile>* out);
// As CreateBuildOutput, on a UTF-16 path.
Status CreateBuildOutputWide(const std::wstring& path, bool writesAt,
                             std::unique_ptr<OutputFile>* out);

// As MakeFolders (extract_folder.h), on a full UTF-16 path (its \\?\ form or not).
Status MakeFoldersWide(const std::wstring& path);

// What a sweep of leftovers uses, on Vista and later.

// `name` in ASCII; "" where it has anything else.
std::string AsciiName(const std::wstring& name);

// The separator to put between `folder` and a name: none after one it ends with.
const wchar_t* JointOf(const std::wstring& folder);

// The calls of Vista and later that a sweep needs; false where the system lacks one.
struct SweepCalls {
  typedef BOOL(WINAPI* SetInformation)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  typedef DWORD(WINAPI* FinalPath)(HANDLE, LPWSTR, DWORD, DWORD);
  SetInformation setInformation;
  FinalPath finalPath;
};
bool LoadSweepCalls(SweepCalls* calls);

// The path the system gives the open file `h` (under Wine: the Unix link resolved); "" when
// it gives none.
std::wstring FinalPathOf(HANDLE h, const SweepCalls& calls);

// The leftover `name` of the folder `inFolder` (its final path `folder`) removed when no one
// has it open: opened with no sharing at all (a running program's handle refuses that), then
// marked for deletion through the handle. Only a plain file that is itself what the name
// stands for: Windows opens a link itself and marks it, and Wine, which follows a Unix link
// and gives no mark, names the file it reached.
void RemoveIfLeftover(const std::wstring& inFolder, const std::wstring& folder,
                      const std::wstring& name, const SweepCalls& calls);

}  // namespace qrv
