// The settings form's and the settings document's logic, without any window: the order of the
// form's data exchange and its two limits, where the form's values come from at an initial
// update, the profile keys, and the four lines of a settings file.
//
//   qrv::SettingsRef form{m_strAppName, m_strFolder, m_strArchive, m_strCmd};
//   qrv::ExchangeSettingsForm(dx, form);
//
// CMyView and CQuorvaneDoc are thin Win32 shells around these; the unit tests drive them
// with a fake field set, a map profile and byte buffers.
#pragma once
#include <stddef.h>

#include <functional>
#include <string>

#include "ui/archive.h"
#include "ui/exchange.h"
#include "ui/profile.h"

namespace qrv {

// One less than the header fields that receive them (64 and 128 bytes).
constexpr size_t kAppNameLimit = 63;
constexpr size_t kCmdLimit = 127;

constexpr int kFieldArchive = 1000;
constexpr int kFieldFolder = 1001;
constexpr int kFieldAppName = 1002;
constexpr int kFieldCmd = 1003;

extern const char kProfileSection[];  // "Environment"

// The four settings as members of some object (the form's or the document's).
struct SettingsRef {
  std::string& appName;
  std::string& folder;
  std::string& archive;
  std::string& cmd;
};

// Fields 1001, 1000, 1002 with its limit, 1003 with its limit, always in this order.
void ExchangeSettingsForm(ui::DataExchange* dx, const SettingsRef& form);

// The initial update's values: the document's when a settings file has been read, else the
// profile's (keys AppName, Folder, Archive, Cmd, in this order, empty by default).
void ChooseInitialValues(bool documentLoaded, const SettingsRef& document, ui::Profile& profile,
                         const SettingsRef& form);

// The four profile writes of ARCHIVE, in the order AppName, Folder, Archive, Cmd.
void RememberSettings(ui::Profile& profile, const SettingsRef& form);

// ARCHIVE: read the form; only when that passed, remember the values and build.
// Returns false when the read failed (nothing written, no build).
bool RunArchiveCommand(const std::function<bool()>& readForm, ui::Profile& profile,
                       const SettingsRef& form, const std::function<void()>& build);

// Loading a settings file: the loaded flag (a BOOL) first, then lines 1 to 4.
void LoadSettingsDocument(ui::LineArchive& ar, int* loaded, const SettingsRef& document);
// Storing: the form's four values, each followed by CR LF.
void StoreSettingsDocument(ui::LineArchive& ar, const SettingsRef& form);

}  // namespace qrv
