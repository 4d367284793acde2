// The line archive a document is serialised through: loading reads lines from the file's
// bytes, storing collects bytes for the file.
//
//   void CMyDoc::Serialize(ui::LineArchive& ar) {
//     if (ar.IsLoading()) ar.ReadString(m_strName);
//     else ar.WriteString(m_strName + "\r\n");
//   }
//
// A line ends at CR LF, at a lone LF or at the end of the bytes; the line end is dropped.
// WriteString adds no line end and no NUL. Portable: no file is touched here.
#pragma once
#include <string>

#include "pack/platform/lines.h"

namespace ui {

class LineArchive {
 public:
  // Loading from bytes (which must outlive the archive).
  LineArchive(const char* data, size_t size) : loading_(true), reader_(data, size) {}
  // Storing into an empty buffer.
  LineArchive() : loading_(false), reader_(nullptr, 0) {}

  bool IsLoading() const { return loading_; }

  // False when no line was left (value then empty).
  bool ReadString(std::string& value) { return reader_.ReadLine(&value); }
  void WriteString(const std::string& bytes) { stored_ += bytes; }

  const std::string& stored() const { return stored_; }

 private:
  bool loading_;
  qrv::LineReader reader_;
  std::string stored_;
};

}  // namespace ui
