#include "builder/quorvane_app.h"

#include "builder/main_frame.h"
#include "builder/my_view.h"
#include "builder/quorvane_doc.h"
#include "builder/version_info_dlg.h"
#include "builder/res/resource.h"

// The one application object; the framework's WinMain finds it through TheApp. Nothing else
// refers to it: the windows get the application from the template that made them.
CQuorvaneApp theApp;

ui::App& ui::TheApp() { return theApp; }

CQuorvaneApp::CQuorvaneApp() = default;

bool CQuorvaneApp::InitInstance() {
  Enable3dControls();  // its result is not looked at
  LoadStdProfileSettings(4);
  AddDocTemplate(new ui::SingleDocTemplate(IDR_MAINFRAME, CQuorvaneDoc::kRuntimeClass,
                                           CMainFrame::kRuntimeClass, CMyView::kRuntimeClass));
  EnableShellOpen();
  RegisterShellFileTypes();  // every start, before the command line is looked at

  ui::CommandLineInfo cmdInfo;
  ParseCommandLine(cmdInfo);
  if (!ProcessShellCommand(cmdInfo)) return false;

  ShowWindow(main_wnd(), SW_SHOW);
  UpdateWindow(main_wnd());
  return true;
}

bool CQuorvaneApp::OnCmdMsg(UINT id, ui::CmdUI* update) {
  static const ui::CommandEntry<CQuorvaneApp> kMap[] = {
      {ID_APP_ABOUT, ID_APP_ABOUT, &CQuorvaneApp::OnVersionInfo},
      {ID_FILE_NEW, ID_FILE_NEW, &CQuorvaneApp::OnFileNew},
      {ID_FILE_OPEN, ID_FILE_OPEN, &CQuorvaneApp::OnFileOpen},
  };
  return ui::RouteCommand(this, kMap, id, update) || ui::App::OnCmdMsg(id, update);
}

void CQuorvaneApp::OnVersionInfo() {
  CVersionInfoDlg dlg;
  dlg.DoModal(message_owner(), title());
}
