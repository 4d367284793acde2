// Data exchange between a form's members and its fields, in one of two named directions.
//
//   void CMyForm::DoDataExchange(ui::DataExchange* dx) {
//     ui::DDX_Text(dx, IDC_NAME, m_strName);
//     ui::DDV_MaxChars(dx, m_strName, 63);
//   }
//   form.UpdateData(ui::Exchange::kFillFields);   // members -> fields
//   form.UpdateData(ui::Exchange::kReadFields);   // fields -> members, checks limits
//
// A failed check ends the exchange: every later DDX_/DDV_ call of the same run does nothing,
// and the run reports failure. Portable: the fields are reached through FieldAccess.
#pragma once
#include <stddef.h>

#include <string>

namespace ui {

enum class Exchange { kFillFields, kReadFields };

// What the exchange needs of a form's fields; the form view implements it over Win32.
class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  virtual void SetFieldText(int id, const std::string& text) = 0;
  virtual std::string GetFieldText(int id) = 0;
  virtual void SetFieldLimit(int id, size_t maxBytes) = 0;
  // Tells the user that at most maxBytes may be entered, then puts the focus in the field
  // with its whole text selected.
  virtual void ReportTooLong(int id, size_t maxBytes) = 0;
};

class DataExchange {
 public:
  DataExchange(FieldAccess& fields, Exchange direction) : fields_(fields), direction_(direction) {}

  bool reading() const { return direction_ == Exchange::kReadFields; }
  bool failed() const { return failed_; }
  FieldAccess& fields() { return fields_; }
  int last_field() const { return lastField_; }

  void set_last_field(int id) { lastField_ = id; }
  void Fail() { failed_ = true; }

 private:
  FieldAccess& fields_;
  Exchange direction_;
  int lastField_ = 0;
  bool failed_ = false;
};

// The field's whole text <-> value.
void DDX_Text(DataExchange* dx, int fieldId, std::string& value);
// At most maxBytes in the field last exchanged: sets its typing limit, and when reading a
// longer value reports it and fails the exchange.
void DDV_MaxChars(DataExchange* dx, const std::string& value, size_t maxBytes);

}  // namespace ui
