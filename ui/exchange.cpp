/*
 * Copies text between a field and a member, and applies each length limit to the field the
 * preceding DDX_Text recorded.
 */
#include "ui/exchange.h"

namespace ui {

void DDX_Text(DataExchange* dx, int fieldId, std::string& value) {
  if (dx->failed()) return;
  dx->set_last_field(fieldId);
  if (dx->reading()) {
    value = dx->fields().GetFieldText(fieldId);
  } else {
    dx->fields().SetFieldText(fieldId, value);
  }
}

void DDV_MaxChars(DataExchange* dx, const std::string& value, size_t maxBytes) {
  if (dx->failed()) return;
  // Exactly maxBytes passes: with 63, a 64-byte value fails.
  if (dx->reading() && value.size() > maxBytes) {
    dx->fields().ReportTooLong(dx->last_field(), maxBytes);
    dx->Fail();
    return;
  }
  dx->fields().SetFieldLimit(dx->last_field(), maxBytes);
}

}  // namespace ui
