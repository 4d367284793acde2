/*
 * Builds failing status values, fetching the system's text for a code at once so that the value
 * carries it along.
 */
#include "pack/platform/status.h"

namespace qrv {

Status Status::System(unsigned long code) {
  Status s;
  s.kind_ = StatusKind::kSystem;
  s.code_ = code;
  s.text_ = SystemErrorText(code);
  return s;
}

Status Status::Of(StatusKind kind, unsigned long code) {
  Status s;
  s.kind_ = kind;
  s.code_ = code;
  if (code != 0) s.text_ = SystemErrorText(code);
  return s;
}

}  // namespace qrv
