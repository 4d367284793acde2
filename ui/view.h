// The view, and the form view: a scrolling view whose content is a dialog template,
// created as the view's child. Commands reach the view first, then its document.
//
//   class CMyForm : public ui::FormView {
//     CMyForm() : ui::FormView(102) {}
//     void DoDataExchange(ui::DataExchange* dx) override;
//     void OnInitialUpdate() override { ui::FormView::OnInitialUpdate(); ... }
//   };
//   UpdateData(ui::Exchange::kReadFields) -> false when a limit check failed.
#pragma once
#include <windows.h>

#include "ui/exchange.h"
#include "ui/wnd.h"

namespace ui {

class App;
class Document;
class FrameWnd;

class View : public Wnd {
 public:
  View() = default;
  Document* document() const { return document_; }
  // The application of the view's frame (its profile, its messages); null for a frame of its
  // own.
  App* app() const { return app_; }
  virtual bool Create(FrameWnd* frame, Document* document);
  virtual void OnInitialUpdate() {}
  virtual bool PreTranslateMessage(MSG* /*msg*/) { return false; }
  bool OnCmdMsg(UINT id, CmdUI* update) override;  // then the document's
  // The focus goes back where it was when the frame was last active.
  virtual void SaveFocus() {}
  virtual void RestoreFocus() { SetFocus(hwnd_); }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  Document* document_ = nullptr;
  App* app_ = nullptr;
};

class FormView : public View, private FieldAccess {
 public:
  explicit FormView(UINT templateId) : templateId_(templateId) {}
  bool Create(FrameWnd* frame, Document* document) override;
  void OnInitialUpdate() override;  // fills the form from the members
  bool PreTranslateMessage(MSG* msg) override;
  void SaveFocus() override;
  void RestoreFocus() override;

  bool UpdateData(Exchange direction);

 protected:
  virtual void DoDataExchange(DataExchange* /*dx*/) {}
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void SetFieldText(int id, const std::string& text) override;
  std::string GetFieldText(int id) override;
  void SetFieldLimit(int id, size_t maxBytes) override;
  void ReportTooLong(int id, size_t maxBytes) override;

  static INT_PTR CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void UpdateScrollBars();
  void Scroll(int bar, UINT request);

  UINT templateId_;
  HWND form_ = nullptr;
  HWND savedFocus_ = nullptr;
  SIZE formSize_ = {0, 0};
  POINT scroll_ = {0, 0};
};

}  // namespace ui
