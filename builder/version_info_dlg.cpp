/*
 * Binds the dialog to its template; ui::Dialog supplies all its behaviour.
 */
#include "builder/version_info_dlg.h"

#include "builder/res/resource.h"

CVersionInfoDlg::CVersionInfoDlg() : ui::Dialog(IDD_VERSIONINFO) {}
