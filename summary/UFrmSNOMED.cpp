/*
 * A small dialog in which the user types a SNOMED code and its label, in place of a terminology
 * lookup. Edit fills both edits from the value and runs the dialog. On OK it replaces the value
 * with the trimmed texts. btOKClick refuses an empty code or an empty label.
 */
#include "UFrmSNOMED.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SummaryCoding.h"
#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "VCLPatches.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

namespace {

// Codes are typed in capitals.
class TUpperValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the text in place and never rejects, so every keystroke is accepted in capitals:
  // typing "ab1" shows "AB1".
  State validate(QString& Input, int&) const override {
    Input = Input.toUpper();
    return Acceptable;
  }
};

}  // namespace

TFrmSNOMED::TFrmSNOMED(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(SummaryTr::tr("Codification SNOMED"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel(SummaryTr::tr("Carvelin ne dispose pas de la codification SNOMED-3.5FR réclamée par l'ANS"), this));
  Layout->addWidget(new QLabel(SummaryTr::tr("Pour coder l'information, veuillez fournir le code et le libellé SNOMED :"), this));
  auto* Form = new QFormLayout;
  edCode = Named(new QLineEdit(this), "edCode", SummaryTr::tr("Code"));
  // At most 10 characters for the code and 100 for the label.
  edCode->setMaxLength(10);
  edCode->setValidator(new TUpperValidator(edCode));
  edLibelle = Named(new QLineEdit(this), "edLibelle", SummaryTr::tr("Libellé"));
  edLibelle->setMaxLength(100);
  Form->addRow(SummaryTr::tr("Code"), edCode);
  Form->addRow(SummaryTr::tr("Libellé"), edLibelle);
  Layout->addLayout(Form);
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });
  // Cancel is laid out before OK here.
  Layout->addLayout(DialogButtons(btCancel, btOK));
}

void TFrmSNOMED::btOKClick() {
  // The trimmed texts are written back to the edits before the checks. A label of only spaces
  // therefore counts as empty, and Edit reads the trimmed values.
  edCode->setText(edCode->text().trimmed());
  edLibelle->setText(edLibelle->text().trimmed());
  if (edCode->text().isEmpty())
    Refuse(this, edCode, SummaryTr::tr("Le code est obligatoire"));
  else if (edLibelle->text().isEmpty())
    Refuse(this, edLibelle, SummaryTr::tr("Le libellé est oblitatoire"));
  else
    accept();
}

bool TFrmSNOMED::Edit(QWidget* Sender, Vantrel::TSystemValue& Value) {
  TFrmSNOMED Form(Sender);
  Form.edCode->setText(Vantrel::Q(Value.Code));
  Form.edLibelle->setText(Vantrel::Q(Value.Name));
  if (Form.exec() != Accepted) return false;
  Value = {Form.edCode->text().toStdString(), Form.edLibelle->text().toStdString()};
  return true;
}

}  // namespace Carvelin
