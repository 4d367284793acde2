// The framework's own texts (not the program's resources), in the system code page.
#pragma once

namespace ui {

extern const char kTextUntitled[];      // a new document's title
extern const char kTextTooLong[];       // printf: the limit in bytes
extern const char kTextCannotOpen[];    // printf: the path
extern const char kTextCannotReadLine[];  // printf: the path, the line (from 1)
extern const char kTextCannotSave[];    // printf: the path
extern const char kTextOutOfMemory[];
extern const char kTextUnexpectedError[];  // any other error that ends a message's handling
extern const char kTextAllFiles[];      // the open and save dialogs' second filter

}  // namespace ui
