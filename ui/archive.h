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
//
// A document that decodes the loaded bytes itself (loaded()) and finds a line it cannot take
// refuses it (RefuseLine); the document's open then reports the file and that line and fails.
#pragma once
#include <string>

#include "pack/platform/lines.h"

namespace ui {

class LineArchive {
 public:
  // Loading from bytes (which must outlive the archive).
  LineArchive(const char* data, size_t size)
      : loading_(true), data_(data), size_(size), reader_(data, size) {}
  // Storing into an empty buffer.
  LineArchive() : loading_(false), reader_(nullptr, 0) {}

  bool IsLoading() const { return loading_; }

  // False when no line was left (value then empty).
  bool ReadString(std::string& value) { return reader_.ReadLine(&value); }
  void WriteString(const std::string& bytes) { stored_ += bytes; }

  // Every byte being loaded, from the first.
  std::string loaded() const { return std::string(data_, size_); }
  // Line `line` (from 1) cannot be read: the open fails and names it.
  void RefuseLine(unsigned line) { refusedLine_ = line; }
  unsigned refusedLine() const { return refusedLine_; }

  const std::string& stored() const { return stored_; }

 private:
  bool loading_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  qrv::LineReader reader_;
  unsigned refusedLine_ = 0;
  std::string stored_;
};

}  // namespace ui
