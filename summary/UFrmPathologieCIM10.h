// An active pathology of the summary: its date, the nature of the problem and
// its ICD-10 code, chosen among the maker's known codes or in the browser.
#pragma once

#include <QDialog>

#include <vector>

#include "SummaryCoding.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace Carvelin {

class TFrmPathologieCIM10 : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmPathologieCIM10(QWidget* Parent);
  // ItemIndex 0 or more edits that element; a negative one appends on OK.
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TPathologieCIM10>& CIM10, int ItemIndex);
  // Shows Entry without waiting; the dialog frees itself when closed.
  static void Display(QWidget* Sender, const Vantrel::TPathologieCIM10& Entry);

  void SetEntry(const Vantrel::TPathologieCIM10& Entry);
  void btCIM10Click();
  void btOKClick();

  QLineEdit* edDate;
  QComboBox* cbProblem;
  TCodeList CIM10;
  QPushButton *btCIM10, *btOK, *btCancel;
  Vantrel::TPathologieCIM10 Code;

 private:
  Vantrel::TProblemKindList FProblems;
};

}  // namespace Carvelin
