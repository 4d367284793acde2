// The settings form's and the settings document's state and logic, without any window: the
// order of the form's data exchange and its two limits, where the form's values come from at an
// initial update, the profile keys, and the settings file read into the document.
//
//   class CMyView : public ui::FormView, public qrv::SettingsForm { ... };
//   void CMyView::DoDataExchange(ui::DataExchange* dx) { ExchangeSettings(dx); }
//
//   class CQuorvaneDoc : public ui::Document, public qrv::SettingsDocument { ... };
//   LoadSettings(bytes);                         // File Open
//   EncodeSettings(form->values());              // File Save: the form's members
//
// Each holds its four strings itself, under the names the window program gives them; the
// exchange works on them in place. CMyView and CQuorvaneDoc add only their windows and files;
// the unit tests drive these with a fake field set, a map profile and byte strings.
#pragma once
#include <string>

#include "builder/res/resource.h"
#include "base/settings.h"
#include "ui/exchange.h"
#include "ui/profile.h"

namespace qrv {

constexpr int kFieldArchive = IDC_EDIT_ARCHIVE;
constexpr int kFieldFolder = IDC_EDIT_FOLDER;
constexpr int kFieldAppName = IDC_EDIT_APPNAME;
constexpr int kFieldCmd = IDC_EDIT_CMD;

extern const char kProfileSection[];  // "Environment"

// The document's values: the settings file read last.
class SettingsDocument {
 public:
  // Loading a settings file: the four lines as the settings file's one decoder reads them, and
  // the loaded flag. A value holding a NUL changes nothing: the number of its line (from 1) comes
  // back, else 0.
  unsigned LoadSettings(const std::string& bytes);

  int m_bLoaded = 0;  // a 32-bit BOOL: TRUE once a settings file has been read; never cleared
  std::string m_strAppName;
  std::string m_strFolder;
  std::string m_strArchive;
  std::string m_strCmd;
};

// The form's working copy: what its fields showed at the last exchange.
class SettingsForm {
 public:
  virtual ~SettingsForm() = default;

  // Fields 1001, 1000, 1002 with its limit, 1003 with its limit, always in this order.
  void ExchangeSettings(ui::DataExchange* dx);

  // The initial update's values: the document's when it has read a settings file, else the
  // profile's (keys AppName, Folder, Archive, Cmd, in this order, empty by default).
  void TakeInitialValues(const SettingsDocument* document, ui::Profile& profile);

  // The four profile writes of ARCHIVE, in the order AppName, Folder, Archive, Cmd.
  void RememberSettings(ui::Profile& profile) const;

  // What the build and a stored settings file take.
  Settings values() const;

  std::string m_strFolder;
  std::string m_strArchive;
  std::string m_strAppName;
  std::string m_strCmd;
};

}  // namespace qrv
