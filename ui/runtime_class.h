// How the framework makes a program's document, frame and view: one factory per class.
//
//   const ui::RuntimeClass<ui::View> CMyView::kRuntimeClass = {
//       []() -> ui::View* { return new CMyView; }};
#pragma once

namespace ui {

template <class Base>
struct RuntimeClass {
  Base* (*create)();
};

}  // namespace ui
