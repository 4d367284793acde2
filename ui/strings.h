// The program's resources in the language it speaks: Japanese (0x0411) where the user reads
// Japanese, English (0x0409) elsewhere, chosen once at start. A resource missing in that
// language is taken in whatever language the program has it (the keys, the icons).
//
//   ui::ChooseLanguage(qrv::UserReadsJapanese());        // WinMain, before any window
//   std::string title = ui::LoadResString(IDS_APP_TITLE);
//   HMENU menu = ui::LoadResMenu(IDR_MAINFRAME);
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// Japanese where `japanese`, else English.
void ChooseLanguage(bool japanese);
bool SpeaksJapanese();

// The string resource `id` of the executable (empty when absent), in the system code page.
std::string LoadResString(UINT id);

// Menu `id` (null when absent); the caller owns it.
HMENU LoadResMenu(UINT id);

// The template of dialog `id` (null when absent), for the ...IndirectParam calls.
const DLGTEMPLATE* ResDialogTemplate(UINT id);

}  // namespace ui
