// The file name File Save As proposes for a document that has no file yet: its title, less the
// characters a file name cannot hold.
//
//   ui::SaveNameOfTitle("a:b", lead)       // "ab"
//   ui::SaveNameOfTitle("ソフト", lead)     // "ソフト": ソ is 83 5C, a character of its own
//
// Portable: the title is walked by characters, `isLeadByte` telling the first byte of a
// double-byte character (IsDBCSLeadByte on Windows); the second byte of such a character may
// be 0x5C or 0x7C and is kept with it.
#pragma once
#include <string>

namespace ui {

using LeadBytePredicate = bool (*)(unsigned char);

std::string SaveNameOfTitle(const std::string& title, LeadBytePredicate isLeadByte);

}  // namespace ui
