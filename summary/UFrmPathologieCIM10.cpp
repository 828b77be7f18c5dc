/*
 * Builds the pathology entry dialog: a date edit, the problem-kind combo, and an ICD-10 code list
 * loaded from the maker's "patho" list, with a button that opens the ICD-10 browser. btOKClick
 * reads the date and the chosen code before it writes Code and accepts. Edit runs the dialog
 * modally over one element of a vector through EditEntry. Display shows one entry without waiting.
 */
#include "UFrmPathologieCIM10.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "UFrmCIM10.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

TFrmPathologieCIM10::TFrmPathologieCIM10(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(SummaryTr::tr("Pathologie dans la classification CIM10"));
  edDate = Named(new QLineEdit(this), "edDate", SummaryTr::tr("Date du problème"));
  cbProblem = ProblemCombo(this, FProblems);
  CIM10.Combo = Named(new QComboBox(this), "cbCIM10", SummaryTr::tr("Codification CIM10"));
  // The request name under which a code new to the maker's list is reported; see PostSystemValue.
  CIM10.PostBack = "add_pathos";
  btCIM10 = CIM10Button(this, "btCIM10", SummaryTr::tr("CIM10..."));
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });
  auto* Form = new QFormLayout;
  Form->addRow(SummaryTr::tr("Date du problème"), edDate);
  Form->addRow(SummaryTr::tr("Nature du problème"), cbProblem);
  Form->addRow(SummaryTr::tr("Codification CIM10"), Beside(CIM10.Combo, btCIM10));
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Form);
  Layout->addLayout(DialogButtons(btOK, btCancel));
  connect(btCIM10, &QPushButton::clicked, this, [this] { btCIM10Click(); });

  CIM10.Load("patho", false);
  // Defaults for a new entry are the current date and a diagnosis. SetEntry replaces them when an
  // existing entry is shown.
  Code.Date = Vantrel::Now();
  Code.Problem = Vantrel::TProblem::Diagnostic;
}

void TFrmPathologieCIM10::SetEntry(const Vantrel::TPathologieCIM10& Entry) {
  Code = Entry;
  edDate->setText(EntryDate(Entry.Date));
  cbProblem->setCurrentIndex(Vantrel::IndexOfProblemKind(FProblems, Entry.Problem));
  CIM10.Show(Entry.CIM10);
}

void TFrmPathologieCIM10::btCIM10Click() {
  // The browser edits a value that BrowseInto passes in. TFrmCIM10::Edit returns false on Cancel.
  BrowseInto(CIM10, [this](Vantrel::TSystemValue& V) { return TFrmCIM10::Edit(this, V); });
}

void TFrmPathologieCIM10::btOKClick() {
  Vantrel::TDateTime Date;
  // Code is written only after both the date and the code have been read, so a refusal at either
  // step returns with Code unchanged and the dialog open.
  if (!ReadEntryDate(this, edDate, Date)) return;
  const Vantrel::TSystemValue* Chosen = ChosenCIM10(this, CIM10);
  if (!Chosen) return;
  Code.Date = Date;
  Code.Problem = Vantrel::ProblemKindAt(FProblems, cbProblem->currentIndex());
  Code.CIM10 = *Chosen;
  accept();
}

bool TFrmPathologieCIM10::Edit(QWidget* Sender, std::vector<Vantrel::TPathologieCIM10>& CIM10, int ItemIndex) {
  TFrmPathologieCIM10 Form(Sender);
  return EditEntry(Form, CIM10, ItemIndex);
}

void TFrmPathologieCIM10::Display(QWidget* Sender, const Vantrel::TPathologieCIM10& Entry) {
  auto* Form = new TFrmPathologieCIM10(Sender);
  // WA_DeleteOnClose frees this heap dialog when it is closed, as no caller keeps the pointer.
  Form->setAttribute(Qt::WA_DeleteOnClose);
  Form->SetEntry(Entry);
  Form->show();
}

}  // namespace Carvelin
