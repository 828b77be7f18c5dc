/*
 * Edits one family-history entry in a modal dialog. SetEntry copies an entry into Code and into
 * the fields. btOKClick checks the fields and writes them back into Code before accepting. Edit
 * hands a form built on the stack to EditEntry, together with the caller's vector and index. The
 * ICD-10 combo is a TCodeList whose browse button opens TFrmCIM10 through BrowseInto.
 */
#include "UFrmAtcdFAM.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "UFrmCIM10.h"
#include "VCLPatches.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

TFrmAtcdFAM::TFrmAtcdFAM(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(SummaryTr::tr("Antécédents familiaux"));
  edDate = Named(new QLineEdit(this), "edDate", SummaryTr::tr("Date du problème"));
  cbProblem = ProblemCombo(this, FProblems);
  CIM10.Combo = Named(new QComboBox(this), "cbCIM10", SummaryTr::tr("Codification CIM10"));
  CIM10.PostBack = "add_pathos";
  btCIM10 = CIM10Button(this, "btCIM10", SummaryTr::tr("CIM10..."));
  cbParent = Named(new QComboBox(this), "cbParent", SummaryTr::tr("Lien de parenté"));
  // One item per TLienFamilial from lfPere to lfTante, in enum order; SetEntry and btOKClick
  // convert between the combo index and the enum by a plain int cast.
  for (int L = int(Vantrel::TLienFamilial::lfPere); L <= int(Vantrel::TLienFamilial::lfTante); ++L)
    cbParent->addItem(Vantrel::Q(Vantrel::LienFamilialLabel(Vantrel::TLienFamilial(L))));
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });
  auto* Form = new QFormLayout;
  Form->addRow(SummaryTr::tr("Date du problème"), edDate);
  Form->addRow(SummaryTr::tr("Nature du problème"), cbProblem);
  Form->addRow(SummaryTr::tr("Codification CIM10"), Beside(CIM10.Combo, btCIM10));
  Form->addRow(SummaryTr::tr("Lien de parenté"), cbParent);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Form);
  Layout->addLayout(DialogButtons(btOK, btCancel));
  connect(btCIM10, &QPushButton::clicked, this, [this] { btCIM10Click(); });

  CIM10.Load("patho", false);
  // This is the default kind for a dialog whose entry is never set; SetEntry replaces Code whole.
  Code.Problem = Vantrel::TProblem::Diagnostic;
}

void TFrmAtcdFAM::SetEntry(const Vantrel::TAntecedentFamilial& Entry) {
  // Code keeps the whole entry, so fields this dialog does not show come back unchanged from
  // btOKClick.
  Code = Entry;
  edDate->setText(EntryDate(Entry.Date));
  cbProblem->setCurrentIndex(Vantrel::IndexOfProblemKind(FProblems, Entry.Problem));
  CIM10.Show(Entry.CIM10);
  // A new entry names no relative until the user says which.
  cbParent->setCurrentIndex(Entry.CIM10.Code.empty() ? -1 : int(Entry.Parent));
}

void TFrmAtcdFAM::btCIM10Click() {
  BrowseInto(CIM10, [this](Vantrel::TSystemValue& V) { return TFrmCIM10::Edit(this, V); });
}

void TFrmAtcdFAM::btOKClick() {
  Vantrel::TDateTime Date;
  // Checks run in the order date, relative, ICD-10 code; the first failure returns with Code
  // untouched and the dialog still open.
  if (!ReadEntryDate(this, edDate, Date, true)) return;
  if (cbParent->currentIndex() < 0) {
    Refuse(this, cbParent, SummaryTr::tr("Veuillez indiquer le lien de parenté"));
    return;
  }
  const Vantrel::TSystemValue* Chosen = ChosenCIM10(this, CIM10);
  if (!Chosen) return;
  Code.Date = Date;
  Code.Problem = Vantrel::ProblemKindAt(FProblems, cbProblem->currentIndex());
  Code.Parent = Vantrel::TLienFamilial(cbParent->currentIndex());
  Code.CIM10 = *Chosen;
  accept();
}

bool TFrmAtcdFAM::Edit(QWidget* Sender, std::vector<Vantrel::TAntecedentFamilial>& AF, int ItemIndex) {
  TFrmAtcdFAM Form(Sender);
  return EditEntry(Form, AF, ItemIndex);
}

}  // namespace Carvelin
