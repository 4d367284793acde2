// The fresh file of the Windows half on UTF-16 paths: CreateFreshFile, CreateBuildOutput and
// MayReplace (file.h) convert their path from the system code page and come here, and so does
// the build's platform with the full paths it makes.
#pragma once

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

}  // namespace qrv
