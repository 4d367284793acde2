// The settings file: four lines (application name, source folder, archive path, command
// line), each the value's bytes followed by CR LF, nothing after the last.
//
// Reading: lines as LineReader reads them; a missing line is empty; whatever follows line
// four is ignored.
#pragma once
#include <string>

#include "pack/settings.h"

namespace qrv {

std::string EncodeSettings(const Settings& settings);
Settings DecodeSettings(const std::string& bytes);

}  // namespace qrv
