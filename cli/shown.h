// How the command line shows what is not plain text of its own: bytes as \xNN, header texts
// between quotes, JSON strings, counts of files and bytes, a message with the system's reason.
#pragma once
#include <stdint.h>

#include <string>

#include "pack/platform/status.h"

namespace qrv {
namespace cli {

// A failure the system reported: the message (which names its file) with the system's reason
// after it.
std::string WithReason(std::string message, const Status& status);

// extract's message where the folder `shown` (as the user can use it) cannot be had: a link
// that stands where a folder of its own was wanted is named as one; anything else is "cannot
// create the folder" with the system's reason.
std::string FolderRefusal(const std::string& shown, const Status& status);

bool IsControl(unsigned char c);

// `text` with every byte for which formatOf gives a printf format written in that format.
std::string EscapeBytes(const std::string& text, const char* (*formatOf)(unsigned char));

// Bytes that are not text of the program's encoding (control bytes, bytes from 0x80 and the
// backslash) as \xNN.
std::string Escaped(const std::string& bytes);

// "1 file" / "2 files", "1 byte" / "0 bytes".
std::string Files(unsigned n);
std::string Bytes(uint64_t n);

// A header text as list shows it: between double quotes, control characters as \xNN.
std::string Quoted(const std::string& text);

// A JSON string of UTF-8 text.
std::string JsonString(const std::string& utf8);

}  // namespace cli
}  // namespace qrv
