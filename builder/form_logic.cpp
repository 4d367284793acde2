/*
 * Moves the four settings between a settings file's bytes, the form's fields and the profile. A
 * loaded document outranks the profile when the form takes its first values; after that the form's
 * own strings are what gets exchanged, remembered and handed on.
 */
#include "builder/form_logic.h"

#include "container/layout.h"
#include "pack/settings_file.h"

namespace qrv {

const char kProfileSection[] = "Environment";

unsigned SettingsDocument::LoadSettings(const std::string& bytes) {
  Settings read;
  unsigned line = 0;
  // Decoding into a local leaves the members and the flag untouched when a NUL is found; any other
  // result is accepted.
  if (DecodeSettings(bytes, &read, &line) == SettingsFault::kNul) return line;
  m_bLoaded = 1;
  m_strAppName = read.appName;
  m_strFolder = read.folder;
  m_strArchive = read.archive;
  m_strCmd = read.cmd;
  return 0;
}

void SettingsForm::ExchangeSettings(ui::DataExchange* dx) {
  ui::DDX_Text(dx, kFieldFolder, m_strFolder);
  ui::DDX_Text(dx, kFieldArchive, m_strArchive);
  ui::DDX_Text(dx, kFieldAppName, m_strAppName);
  // The limit is checked on the member, so the exchange of the same field has to come first.
  ui::DDV_MaxChars(dx, m_strAppName, kMaxAppNameLength);
  ui::DDX_Text(dx, kFieldCmd, m_strCmd);
  ui::DDV_MaxChars(dx, m_strCmd, kMaxCommandLineLength);
}

void SettingsForm::TakeInitialValues(const SettingsDocument* document, ui::Profile& profile) {
  // The choice is for all four values together: an empty value in a loaded document stays empty
  // and is not filled from the profile.
  if (document && document->m_bLoaded) {
    m_strAppName = document->m_strAppName;
    m_strFolder = document->m_strFolder;
    m_strArchive = document->m_strArchive;
    m_strCmd = document->m_strCmd;
    return;
  }
  m_strAppName = profile.GetProfileString(kProfileSection, "AppName", "");
  m_strFolder = profile.GetProfileString(kProfileSection, "Folder", "");
  m_strArchive = profile.GetProfileString(kProfileSection, "Archive", "");
  m_strCmd = profile.GetProfileString(kProfileSection, "Cmd", "");
}

void SettingsForm::RememberSettings(ui::Profile& profile) const {
  // A failed write is not reported: the build goes ahead with the values it was given.
  profile.WriteProfileString(kProfileSection, "AppName", m_strAppName);
  profile.WriteProfileString(kProfileSection, "Folder", m_strFolder);
  profile.WriteProfileString(kProfileSection, "Archive", m_strArchive);
  profile.WriteProfileString(kProfileSection, "Cmd", m_strCmd);
}

Settings SettingsForm::values() const {
  // Filled by position, in the order Settings declares; as all four are strings, a swap would
  // still compile.
  return {m_strAppName, m_strFolder, m_strArchive, m_strCmd};
}

}  // namespace qrv
