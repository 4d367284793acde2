#include "builder/form_logic.h"

namespace qrv {

const char kProfileSection[] = "Environment";

void ExchangeSettingsForm(ui::DataExchange* dx, const SettingsRef& form) {
  ui::DDX_Text(dx, kFieldFolder, form.folder);
  ui::DDX_Text(dx, kFieldArchive, form.archive);
  ui::DDX_Text(dx, kFieldAppName, form.appName);
  ui::DDV_MaxChars(dx, form.appName, kAppNameLimit);
  ui::DDX_Text(dx, kFieldCmd, form.cmd);
  ui::DDV_MaxChars(dx, form.cmd, kCmdLimit);
}

void ChooseInitialValues(bool documentLoaded, const SettingsRef& document, ui::Profile& profile,
                         const SettingsRef& form) {
  if (documentLoaded) {
    form.appName = document.appName;
    form.folder = document.folder;
    form.archive = document.archive;
    form.cmd = document.cmd;
    return;
  }
  form.appName = profile.GetProfileString(kProfileSection, "AppName", "");
  form.folder = profile.GetProfileString(kProfileSection, "Folder", "");
  form.archive = profile.GetProfileString(kProfileSection, "Archive", "");
  form.cmd = profile.GetProfileString(kProfileSection, "Cmd", "");
}

void RememberSettings(ui::Profile& profile, const SettingsRef& form) {
  // A failed write is not reported: the build goes ahead with the values it was given.
  profile.WriteProfileString(kProfileSection, "AppName", form.appName);
  profile.WriteProfileString(kProfileSection, "Folder", form.folder);
  profile.WriteProfileString(kProfileSection, "Archive", form.archive);
  profile.WriteProfileString(kProfileSection, "Cmd", form.cmd);
}

bool RunArchiveCommand(const std::function<bool()>& readForm, ui::Profile& profile,
                       const SettingsRef& form, const std::function<void()>& build) {
  if (!readForm()) return false;
  RememberSettings(profile, form);
  build();
  return true;
}

void LoadSettingsDocument(ui::LineArchive& ar, int* loaded, const SettingsRef& document) {
  *loaded = 1;  // before anything is read
  ar.ReadString(document.appName);
  ar.ReadString(document.folder);
  ar.ReadString(document.archive);
  ar.ReadString(document.cmd);
}

void StoreSettingsDocument(ui::LineArchive& ar, const SettingsRef& form) {
  ar.WriteString(form.appName + "\r\n");
  ar.WriteString(form.folder + "\r\n");
  ar.WriteString(form.archive + "\r\n");
  ar.WriteString(form.cmd + "\r\n");
}

}  // namespace qrv
