// A family-history entry of the summary: an optional date, the nature of the
// problem, its ICD-10 code and the relative concerned.
#pragma once

#include <QDialog>

#include <vector>

#include "SummaryCoding.h"
#include "Vantrel.XML.XDSb.Synthese.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace Carvelin {

class TFrmAtcdFAM : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmAtcdFAM(QWidget* Parent);
  // ItemIndex 0 or more edits that element; a negative one appends on OK.
  static bool Edit(QWidget* Sender, std::vector<Vantrel::TAntecedentFamilial>& AF, int ItemIndex);

  void SetEntry(const Vantrel::TAntecedentFamilial& Entry);
  void btCIM10Click();
  void btOKClick();

  QLineEdit* edDate;
  QComboBox *cbProblem, *cbParent;
  TCodeList CIM10;
  QPushButton *btCIM10, *btOK, *btCancel;
  Vantrel::TAntecedentFamilial Code;

 private:
  Vantrel::TProblemKindList FProblems;
};

}  // namespace Carvelin
