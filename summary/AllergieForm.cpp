/*
 * The allergy editor shared by the drug and the food or environmental forms. The constructor
 * builds its controls from a TAgentKind, loads the three coded lists and starts Code as a new
 * allergy of the given type, dated now. SetEntry copies an entry into Code and into the controls.
 * btOKClick, run by the OK button through the lambda given to MakeOKCancel, checks the fields,
 * writes them back into Code and accepts. Each browse button goes through BrowseInto, so a value
 * picked in a browser ends up selected in its combo.
 */
#include "AllergieForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "UFrmCIM10.h"
#include "UFrmSNOMED.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

// AgentKind is only a reference during construction, so the message for a missing agent is copied
// into FMissingAgent for later use by btOKClick.
TAllergieForm::TAllergieForm(QWidget* Parent, Vantrel::TTypeAllergie Type, const TAgentKind& AgentKind)
    : QDialog(Parent), FMissingAgent(AgentKind.Missing) {
  edDate = Named(new QLineEdit(this), "edDate", SummaryTr::tr("Date"));
  ckIntolerance = Named(new QCheckBox(SummaryTr::tr("Intolérance"), this), "ckIntolerance", SummaryTr::tr("Intolérance"));
  ckAllergie = Named(new QCheckBox(SummaryTr::tr("Allergie"), this), "ckAllergie", SummaryTr::tr("Allergie"));
  Clinic.Combo = Named(new QComboBox(this), "cbClinic", SummaryTr::tr("Description clinique"));
  Clinic.PostBack = "add_clinic";
  btClinic = CIM10Button(this, "btClinic", SummaryTr::tr("CIM10 ..."));
  Agent.Combo = Named(new QComboBox(this), AgentKind.ComboName, AgentKind.Caption);
  Agent.PostBack = AgentKind.PostBack;
  // An empty Unconfigured stands for a browser that needs no host, so a plain button is made and
  // nothing disables it; otherwise BrowseButton disables it when Host is empty.
  btAgent = AgentKind.Unconfigured.isEmpty()
                ? Named(new QPushButton(AgentKind.ButtonCaption, this), "btAgent", AgentKind.ButtonCaption)
                : BrowseButton(this, "btAgent", AgentKind.ButtonCaption, AgentKind.Host, AgentKind.Unconfigured);
  STATUS.Combo = Named(new QComboBox(this), "cbStatus", SummaryTr::tr("Status"));
  STATUS.PostBack = "add_snostatus";
  btStatus = Named(new QPushButton(SummaryTr::tr("SNOMED..."), this), "btStatus", SummaryTr::tr("SNOMED..."));
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });

  auto* Checks = new QHBoxLayout;
  Checks->addWidget(ckIntolerance);
  Checks->addWidget(ckAllergie);
  Checks->addStretch();
  auto* Form = new QFormLayout;
  Form->addRow(SummaryTr::tr("Date"), edDate);
  Form->addRow(QString(), Checks);
  Form->addRow(SummaryTr::tr("Description clinique"), Beside(Clinic.Combo, btClinic));
  Form->addRow(AgentKind.Caption, Beside(Agent.Combo, btAgent));
  Form->addRow(SummaryTr::tr("Status"), Beside(STATUS.Combo, btStatus));
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Form);
  Layout->addLayout(DialogButtons(btCancel, btOK));

  connect(btClinic, &QPushButton::clicked, this, [this] {
    BrowseInto(Clinic, [this](Vantrel::TSystemValue& V) { return TFrmCIM10::Edit(this, V); });
  });
  // Browse is copied into the outer lambda because AgentKind may be gone by the time of a click;
  // the inner lambda takes that copy by reference, which lives as long as the connection.
  connect(btAgent, &QPushButton::clicked, this, [this, Browse = AgentKind.Browse] {
    BrowseInto(Agent, [this, &Browse](Vantrel::TSystemValue& V) { return Browse(this, V); });
  });
  connect(btStatus, &QPushButton::clicked, this, [this] {
    BrowseInto(STATUS, [this](Vantrel::TSystemValue& V) { return TFrmSNOMED::Edit(this, V); });
  });

  // Only the status list gets an empty item, since the status is optional; clinic and agent must
  // be chosen.
  Clinic.Load("clinic", false);
  Agent.Load(AgentKind.List, false);
  STATUS.Load("snostatus", true);
  // These defaults are what EditEntry passes back to SetEntry for a new entry, so an Aucune entry
  // shows them unchanged.
  Code.TypeAllergie = Type;
  Code.Allergie = true;
  Code.Date = Vantrel::Now();
}

void TAllergieForm::SetEntry(const Vantrel::TAllergie& Entry) {
  // The form's own type is kept over the entry's: an entry of any other type opened here is shown
  // and saved with the type given to the constructor.
  if (Entry.TypeAllergie != Vantrel::TTypeAllergie::Aucune) {
    const Vantrel::TTypeAllergie Type = Code.TypeAllergie;
    Code = Entry;
    Code.TypeAllergie = Type;
  }
  edDate->setText(EntryDate(Code.Date));
  ckIntolerance->setChecked(Code.Intolerance);
  ckAllergie->setChecked(Code.Allergie);
  Clinic.Show(Code.CIM10);
  Agent.Show(Code.Value);
  STATUS.Show(Code.Status);
}

void TAllergieForm::btOKClick() {
  Vantrel::TDateTime Date;
  // A non-optional read: an empty or unparsable date is refused with its message and the dialog
  // stays open.
  if (!ReadEntryDate(this, edDate, Date)) return;
  if (!ckIntolerance->isChecked() && !ckAllergie->isChecked()) {
    Refuse(this, ckIntolerance, SummaryTr::tr("Veuillez choisir entre Intolérance et/ou Allergie"));
    return;
  }
  const Vantrel::TSystemValue* Manifestation = Clinic.Selected();
  if (!Manifestation) {
    Refuse(this, Clinic.Combo, SummaryTr::tr("Veuillez choisir une description clinique"));
    return;
  }
  const Vantrel::TSystemValue* Responsible = Agent.Selected();
  if (!Responsible) {
    Refuse(this, Agent.Combo, FMissingAgent);
    return;
  }
  const Vantrel::TSystemValue* Status = STATUS.Selected();
  // With no status selected, the first value of the list is taken; with an empty list, an empty
  // value is stored.
  if (!Status && !STATUS.Values.empty()) Status = &STATUS.Values.front();
  Code.Date = Date;
  Code.Intolerance = ckIntolerance->isChecked();
  Code.Allergie = ckAllergie->isChecked();
  Code.CIM10 = *Manifestation;
  Code.Value = *Responsible;
  Code.Status = Status ? *Status : Vantrel::TSystemValue();
  accept();
}

}  // namespace Carvelin
