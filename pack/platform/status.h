// What a call of the platform seam says of itself: done, or why not, as a value on its result.
// A failure the system reported keeps the system's code and its text, made once where the call
// failed ("No such file or directory" on POSIX, the system's FormatMessageA text in the system
// code page on Windows); a failure of our own (a file that is no plain file on a disk, the end
// of a file where bytes were asked for) has its kind and, where the system has a code for the
// same case, that code's text, the same on both halves.
//
//   Status s = qrv::ReadWholeFile(path, &bytes);
//   if (!s) return Fail(path + ": " + s.text());   // text() empty when there is nothing to add
#pragma once
#include <string>

namespace qrv {

enum class StatusKind {
  kOk,
  kSystem,        // the system refused: code() is errno (POSIX) or GetLastError() (Windows)
  kNotPlainFile,  // a folder (code() EISDIR / ERROR_ACCESS_DENIED), a pipe, a device
  kNotFolder,     // a folder was wanted and something else has the name (ENOTDIR / ERROR_DIRECTORY)
  kLink,          // a folder of its own was wanted and a link stands there (a symbolic link; on
                  // Windows also a junction or a volume mounted in a folder); no text
  kEndOfFile,     // the file ended before the bytes asked for
  kTooLarge,      // more than the format or this program can hold
  kShort,         // a write or read that the system took only in part, with no error of its own
  kAlias,         // the name leads to a file or folder this run made under another name (an
                  // alias the file system gives it, such as a short name)
};

class Status {
 public:
  Status() = default;  // done
  // The system's failure `code` (errno, or a Win32 error code), its text made now.
  static Status System(unsigned long code);
  // errno (POSIX) or GetLastError() (Windows), taken now.
  static Status LastSystemError();
  // A failure of our own; `code`, where given, is the system's code of the same case and
  // gives the text.
  static Status Of(StatusKind kind, unsigned long code = 0);

  bool ok() const { return kind_ == StatusKind::kOk; }
  explicit operator bool() const { return ok(); }
  StatusKind kind() const { return kind_; }
  unsigned long code() const { return code_; }
  // The system's reason, without a final line end or full stop; empty when it gave none.
  const std::string& text() const { return text_; }

 private:
  StatusKind kind_ = StatusKind::kOk;
  unsigned long code_ = 0;
  std::string text_;
};

// The system's text of `code`; "system error N" when it has none.
std::string SystemErrorText(unsigned long code);

}  // namespace qrv
