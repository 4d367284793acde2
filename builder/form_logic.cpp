#include "builder/form_logic.h"

#include "container/layout.h"
#include "pack/settings_file.h"

namespace qrv {

const char kProfileSection[] = "Environment";

void ExchangeSettingsForm(ui::DataExchange* dx, Settings* form) {
  ui::DDX_Text(dx, kFieldFolder, form->folder);
  ui::DDX_Text(dx, kFieldArchive, form->archive);
  ui::DDX_Text(dx, kFieldAppName, form->appName);
  ui::DDV_MaxChars(dx, form->appName, kMaxAppNameLength);
  ui::DDX_Text(dx, kFieldCmd, form->cmd);
  ui::DDV_MaxChars(dx, form->cmd, kMaxCommandLineLength);
}

Settings ChooseInitialValues(bool documentLoaded, const Settings& document, ui::Profile& profile) {
  if (documentLoaded) return document;
  Settings s;
  s.appName = profile.GetProfileString(kProfileSection, "AppName", "");
  s.folder = profile.GetProfileString(kProfileSection, "Folder", "");
  s.archive = profile.GetProfileString(kProfileSection, "Archive", "");
  s.cmd = profile.GetProfileString(kProfileSection, "Cmd", "");
  return s;
}

void RememberSettings(ui::Profile& profile, const Settings& form) {
  // A failed write is not reported: the build goes ahead with the values it was given.
  profile.WriteProfileString(kProfileSection, "AppName", form.appName);
  profile.WriteProfileString(kProfileSection, "Folder", form.folder);
  profile.WriteProfileString(kProfileSection, "Archive", form.archive);
  profile.WriteProfileString(kProfileSection, "Cmd", form.cmd);
}

bool RunArchiveCommand(const std::function<bool(Settings*)>& readForm, ui::Profile& profile,
                       const std::function<void(const Settings&)>& build) {
  Settings form;
  if (!readForm(&form)) return false;
  RememberSettings(profile, form);
  build(form);
  return true;
}

void LoadSettingsDocument(ui::LineArchive& ar, int* loaded, Settings* document) {
  Settings read;
  unsigned line = 0;
  if (DecodeSettings(ar.loaded(), &read, &line) == SettingsFault::kNul) {
    ar.RefuseLine(line);  // the open fails: flag and values stay as they were
    return;
  }
  *loaded = 1;
  *document = read;
}

void StoreSettingsDocument(ui::LineArchive& ar, const Settings& form) {
  ar.WriteString(EncodeSettings(form));
}

}  // namespace qrv
