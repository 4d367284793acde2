// The settings form's and the settings document's logic, without any window: the order of the
// form's data exchange and its two limits, where the form's values come from at an initial
// update, the profile keys, and the four lines of a settings file.
//
//   qrv::Settings form = qrv::SettingsOf(*this);   // CMyView's or CQuorvaneDoc's members
//   qrv::ExchangeSettingsForm(dx, &form);
//   qrv::SetSettings(this, form);
//
// CMyView and CQuorvaneDoc are thin Win32 shells around these; the unit tests drive them
// with a fake field set, a map profile and byte buffers.
#pragma once
#include <functional>
#include <string>

#include "builder/res/resource.h"
#include "pack/settings.h"
#include "ui/archive.h"
#include "ui/exchange.h"
#include "ui/profile.h"

namespace qrv {

constexpr int kFieldArchive = IDC_EDIT_ARCHIVE;
constexpr int kFieldFolder = IDC_EDIT_FOLDER;
constexpr int kFieldAppName = IDC_EDIT_APPNAME;
constexpr int kFieldCmd = IDC_EDIT_CMD;

extern const char kProfileSection[];  // "Environment"

// The window classes keep the four settings as members under their own names (the form's and
// the document's m_strAppName, m_strFolder, m_strArchive, m_strCmd); this pair is the one place
// where they become the value and back.
template <class Window>
Settings SettingsOf(const Window& window) {
  return {window.m_strAppName, window.m_strFolder, window.m_strArchive, window.m_strCmd};
}
template <class Window>
void SetSettings(Window* window, const Settings& settings) {
  window->m_strAppName = settings.appName;
  window->m_strFolder = settings.folder;
  window->m_strArchive = settings.archive;
  window->m_strCmd = settings.cmd;
}

// Fields 1001, 1000, 1002 with its limit, 1003 with its limit, always in this order.
void ExchangeSettingsForm(ui::DataExchange* dx, Settings* form);

// The initial update's values: the document's when a settings file has been read, else the
// profile's (keys AppName, Folder, Archive, Cmd, in this order, empty by default).
Settings ChooseInitialValues(bool documentLoaded, const Settings& document, ui::Profile& profile);

// The four profile writes of ARCHIVE, in the order AppName, Folder, Archive, Cmd.
void RememberSettings(ui::Profile& profile, const Settings& form);

// ARCHIVE: read the form into the value; only when that passed, remember the values and build
// them. Returns false when the read failed (nothing written, no build).
bool RunArchiveCommand(const std::function<bool(Settings*)>& readForm, ui::Profile& profile,
                       const std::function<void(const Settings&)>& build);

// Loading a settings file: the loaded flag (a BOOL) and lines 1 to 4. A value holding a NUL
// refuses its line and changes nothing.
void LoadSettingsDocument(ui::LineArchive& ar, int* loaded, Settings* document);
// Storing: the form's four values, each followed by CR LF.
void StoreSettingsDocument(ui::LineArchive& ar, const Settings& form);

}  // namespace qrv
