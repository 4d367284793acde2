/*
 * Supplies the main window's frame: a factory that creates it on request, and a creation step that
 * adds a status bar with lock key indicators along the bottom edge.
 */
#include "builder/main_frame.h"

#include "builder/res/resource.h"

namespace {

// The message pane, then the kana, caps, num and scroll lock indicators.
const UINT kIndicators[] = {
    0,
    ID_INDICATOR_KANA,
    ID_INDICATOR_CAPS,
    ID_INDICATOR_NUM,
    ID_INDICATOR_SCRL,
};

constexpr DWORD kStatusBarStyle = WS_CHILD | WS_VISIBLE | ui::kBarAlignBottom | ui::kBarBorderTop;

}  // namespace

const ui::RuntimeClass<ui::FrameWnd> CMainFrame::kRuntimeClass = {
    []() -> ui::FrameWnd* { return new CMainFrame; }};

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

int CMainFrame::OnCreate(CREATESTRUCTA* lpCreateStruct) {
  // The base goes first, as the bar is made a child of this window; -1 makes Windows abandon the
  // creation.
  if (ui::FrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
  if (!m_statusBar.Create(this, kStatusBarStyle, IDW_STATUS_BAR)) return -1;
  if (!m_statusBar.SetIndicators(kIndicators, sizeof kIndicators / sizeof kIndicators[0])) {
    return -1;
  }
  return 0;
}
