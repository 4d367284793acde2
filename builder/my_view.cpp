#include "builder/my_view.h"

#include "pack/build.h"
#include "pack/platform/platform.h"
#include "pack/platform/resource_win.h"
#include "builder/quorvane_doc.h"
#include "builder/res/resource.h"

const ui::RuntimeClass<ui::View> CMyView::kRuntimeClass = {
    "CMyView", []() -> ui::View* { return new CMyView; }};

CMyView::CMyView() : ui::FormView(IDD_MYVIEW_FORM) {}
CMyView::~CMyView() = default;

CQuorvaneDoc* CMyView::GetDocument() const { return static_cast<CQuorvaneDoc*>(document()); }

void CMyView::DoDataExchange(ui::DataExchange* pDX) { qrv::ExchangeSettingsForm(pDX, Members()); }

void CMyView::OnInitialUpdate() {
  ui::FormView::OnInitialUpdate();  // fills the form from the members as they stand
  CQuorvaneDoc* doc = GetDocument();
  bool loaded = doc && doc->m_bLoaded;
  std::string none;
  qrv::SettingsRef docValues = doc ? qrv::SettingsRef{doc->m_strAppName, doc->m_strFolder,
                                                      doc->m_strArchive, doc->m_strCmd}
                                   : qrv::SettingsRef{none, none, none, none};
  qrv::ChooseInitialValues(loaded, docValues, *ui::App::Current(), Members());
  UpdateData(ui::Exchange::kFillFields);
}

bool CMyView::OnCmdMsg(UINT id, ui::CmdUI* update) {
  static const ui::CommandEntry<CMyView> kMap[] = {
      {IDC_ARCHIVE, IDC_ARCHIVE, &CMyView::OnArchive},
  };
  return ui::RouteCommand(this, kMap, id, update) || ui::FormView::OnCmdMsg(id, update);
}

void CMyView::OnArchive() {
  qrv::RunArchiveCommand([this] { return UpdateData(ui::Exchange::kReadFields); },
                         *ui::App::Current(), Members(), [this] { BuildAndReport(); });
}

void CMyView::BuildAndReport() {
  const qrv::ResourceBytes stub = qrv::LoadBinaryResource(IDR_BINARY_EXTRACTOR);
  qrv::ExtractorImage image;
  image.data = stub.data;
  image.size = stub.size;
  std::unique_ptr<qrv::BuildPlatform> platform = qrv::MakeBuildPlatform();
  qrv::BuildOutcome outcome =
      qrv::BuildArchive(m_strAppName, m_strFolder, m_strArchive, m_strCmd, image, *platform);
  std::string text = qrv::BuildMessageText(outcome.message);
  // The three outcomes every build can have keep their fixed texts; the others name the
  // file they concern.
  bool fixedText = outcome.message == qrv::BuildMessage::kCompleted ||
                   outcome.message == qrv::BuildMessage::kNoFiles ||
                   outcome.message == qrv::BuildMessage::kCannotOpenOutput;
  if (!fixedText && !outcome.file.empty()) text += "\n" + outcome.file;
  ui::MessageBox(text, MB_OK);
}
