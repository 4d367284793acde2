// Resource ids of quorvane.exe, shared by quorvane.rc and the C++ code.
// Plain #defines only: windres runs this through the C preprocessor too.
#ifndef QRV_BUILDER_RES_RESOURCE_H
#define QRV_BUILDER_RES_RESOURCE_H

// The framework's standard ids (title, File menu, recent files, indicators, ...).
#include "ui/ids.h"
// The extractor image, IDR_BINARY_EXTRACTOR (101), as the command line carries it too.
#include "pack/extractor_resource.h"

// Dialog templates and the document template's resources.
#define IDD_VERSIONINFO           100   // the version-information box
#define IDD_MYVIEW_FORM           102   // the settings form
#define IDR_MAINFRAME             128   // menu, accelerators, icon, document string
#define IDI_ICON2                 129   // same picture as IDR_MAINFRAME, unused

// Controls of the settings form.
#define IDC_EDIT_ARCHIVE          1000
#define IDC_EDIT_FOLDER           1001
#define IDC_EDIT_APPNAME          1002
#define IDC_EDIT_CMD              1003
#define IDC_ARCHIVE               1     // the "ARCHIVE" button, same id as IDOK
#ifndef IDC_STATIC
#define IDC_STATIC                (-1)
#endif

#endif
