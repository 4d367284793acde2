// The version block an archive's own program carries (VS_VERSIONINFO), made from the texts the
// author gives for the seven keys.
//
//   std::vector<uint8_t> block;
//   ResourceError e = MakeVersionBlock({{VersionKey::kFileVersion, "1.2"}}, &block);
//   if (!e.ok()) ... e.key ...;   // the text a fault concerns
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pack/resource_error.h"

namespace qrv {

enum class VersionKey {
  kFileDescription,
  kProductName,
  kCompanyName,
  kFileVersion,
  kProductVersion,
  kLegalCopyright,
  kOriginalFilename,
  kCount
};
const char* VersionKeyName(VersionKey key);
bool FindVersionKey(const std::string& name, VersionKey* key);

// One to four numbers from 0 to 65535, separated by dots ("1.2.3.4", "1.2" is 1.2.0.0) or by
// commas with blanks after them ("1, 0, 0, 1"). Anything else is refused.
bool ParseVersionNumbers(const std::string& text, uint32_t* ms, uint32_t* ls);

struct VersionText {
  VersionKey key;
  std::string utf8;
};

// VS_VERSIONINFO: the fixed part (the numbers of FileVersion and ProductVersion, 0.0.0.0 for
// one not given; flags mask 0x3F, VOS_NT_WINDOWS32, VFT_APP) and one string table "041104b0"
// holding the given texts in the order of VersionKey, and the translation 0x0411, 1200.
// Refused: a FileVersion or ProductVersion that is no version, a text that is not UTF-8 (both
// with their key), a block that would pass 65535 bytes.
ResourceError MakeVersionBlock(const std::vector<VersionText>& texts, std::vector<uint8_t>* block);

}  // namespace qrv
