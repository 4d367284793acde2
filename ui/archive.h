// The archive a document is serialised through: loading hands the document the file's bytes,
// storing collects bytes for the file.
//
//   void CMyDoc::Serialize(ui::LineArchive& ar) {
//     if (ar.IsLoading()) m_strName = DecodeMyFile(ar.loaded_bytes());
//     else ar.WriteString(m_strName + "\r\n");
//   }
//
// The document's own codec reads the bytes (for a text file, by its line rule). WriteString adds
// no line end and no NUL. Portable: no file is touched here.
//
// A document that finds a line it cannot take refuses it (RefuseLine); the document's open then
// reports the file and that line and fails.
#pragma once
#include <string>

namespace ui {

class LineArchive {
 public:
  // Loading from bytes (which must outlive the archive).
  explicit LineArchive(const std::string& bytes) : loaded_(&bytes) {}
  // Storing into an empty buffer.
  LineArchive() = default;

  bool IsLoading() const { return loaded_ != nullptr; }

  // The whole file being loaded; only while IsLoading().
  const std::string& loaded_bytes() const { return *loaded_; }
  void WriteString(const std::string& bytes) { stored_ += bytes; }

  // Line `line` (from 1) cannot be read: the open fails and names it.
  void RefuseLine(unsigned line) { refusedLine_ = line; }
  unsigned refusedLine() const { return refusedLine_; }

  const std::string& stored() const { return stored_; }

 private:
  const std::string* loaded_ = nullptr;
  unsigned refusedLine_ = 0;
  std::string stored_;
};

}  // namespace ui
