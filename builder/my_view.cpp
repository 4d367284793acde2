#include "builder/my_view.h"

#include "builder/quorvane_doc.h"
#include "builder/res/resource.h"
#include "pack/format1_writer.h"
#include "pack/platform/platform.h"
#include "pack/platform/resource_win.h"
#include "ui/app.h"
#include "ui/strings.h"

const ui::RuntimeClass<ui::View> CMyView::kRuntimeClass = {
    []() -> ui::View* { return new CMyView; }};

CMyView::CMyView() : ui::FormView(IDD_MYVIEW_FORM) {}
CMyView::~CMyView() = default;

CQuorvaneDoc* CMyView::GetDocument() const { return static_cast<CQuorvaneDoc*>(document()); }

void CMyView::DoDataExchange(ui::DataExchange* pDX) { ExchangeSettings(pDX); }

void CMyView::OnInitialUpdate() {
  ui::FormView::OnInitialUpdate();  // fills the form from the members as they stand
  TakeInitialValues(GetDocument(), app()->profile());
  UpdateData(ui::Exchange::kFillFields);
}

bool CMyView::OnCmdMsg(UINT id, ui::CmdUI* update) {
  static const ui::CommandEntry<CMyView> kMap[] = {
      {IDC_ARCHIVE, IDC_ARCHIVE, &CMyView::OnArchive},
  };
  return ui::RouteCommand(this, kMap, id, update) || ui::FormView::OnCmdMsg(id, update);
}

void CMyView::OnArchive() {
  // A failed read has shown its warning and put the focus in the field: nothing is written.
  if (!UpdateData(ui::Exchange::kReadFields)) return;
  RememberSettings(app()->profile());

  const qrv::ResourceBytes stub = qrv::LoadBinaryResource(IDR_BINARY_EXTRACTOR);
  qrv::ExtractorImage image;
  image.data = stub.data;
  image.size = stub.size;
  std::unique_ptr<qrv::BuildPlatform> platform = qrv::MakeBuildPlatform();
  const std::unique_ptr<qrv::LayoutWriter> writer = qrv::MakeFormat1Writer();
  const qrv::BuildOutcome outcome = qrv::BuildArchive(values(), image, *platform, *writer);
  // The source folder stays the working directory between presses: a relative folder or
  // archive in the next one is taken from it. Entered after the build, which took a relative
  // folder from the one before; a folder that cannot be entered leaves it where it was.
  SetCurrentDirectoryA(values().folder.c_str());
  // In English the box's first line starts as a sentence does ("Completed").
  const bool english = !ui::SpeaksJapanese();
  const std::vector<std::string> lines =
      qrv::OutcomeLines(outcome, qrv::OutcomeView::kMessageBox, english);
  std::string text = lines[0];  // then the file and the system's reason, a line each
  if (english && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  for (size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
  app()->ShowMessage(text, MB_OK);
}
