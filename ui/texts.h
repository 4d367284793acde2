// The framework's own texts (not the program's resources), in the system code page and in the
// language the program speaks (ChooseLanguage, strings.h).
//
//   ShowMessage(owner, title, Format(ui::UiTexts().cannotOpen, path.c_str()));
#pragma once

namespace ui {

struct Texts {
  const char* untitled;        // a new document's title
  const char* tooLong;         // printf: the limit in bytes
  const char* cannotOpen;      // printf: the path
  const char* cannotReadLine;  // printf: the path, the line (from 1)
  const char* cannotSave;      // printf: the path
  const char* outOfMemory;
  const char* unexpectedError;  // any other error that ends a message's handling
  const char* allFiles;        // the open and save dialogs' second filter
};

// Japanese (Shift_JIS) or English (ASCII); never allocates.
const Texts& UiTexts();

}  // namespace ui
