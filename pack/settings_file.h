// The settings file: four lines (application name, source folder, archive path, command
// line), each the value's bytes followed by CR LF, nothing after the last.
//
// Reading: lines as LineReader reads them; a missing line is empty; whatever follows line
// four is ignored. A value is text: a NUL byte in one of the four lines is an error that names
// the line.
//
//   Settings s;
//   unsigned line = 0;
//   if (DecodeSettings(bytes, &s, &line) == SettingsFault::kNul) return Refuse(path, line);
#pragma once
#include <string>

#include "base/settings.h"

namespace qrv {

enum class SettingsFault {
  kNone,
  kNul,       // a value holds a NUL byte: it would be cut there, or carry hidden bytes
  kNoValues,  // the file is nothing but CR and LF bytes (or empty): no value at all
};

std::string EncodeSettings(const Settings& settings);

// The four values into *settings, whatever the fault (which the caller decides on; the
// window program opens a file of zero bytes without reading it). On kNul, *line is the first
// line (1 to 4) that holds one.
SettingsFault DecodeSettings(const std::string& bytes, Settings* settings, unsigned* line);

}  // namespace qrv
