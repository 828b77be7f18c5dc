/*
 * Builds the Covid-19 form and files its content as a plain-text summary document of the open
 * record. The fields and choice lists are read only when OK is pressed. BuildText joins them into
 * the text, and btOKClick fills the filing properties and hands the host a job that calls
 * AddDocument. The host's completion callback then closes the form or shows the error. FFiling
 * holds the form while the job runs, so a second OK or a Cancel does nothing until the callback
 * clears it.
 */
#include "UFrmCovid19.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SummaryTr.h"
#include "SummaryWidgets.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Objects.h"
#include "Talven.Carvelin.Hosts.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using Vantrel::Q;

namespace {

// Shared by the allergy and asthenia combos, where index 0 means not filled in. QT_TRANSLATE_NOOP
// only marks the texts; Choices translates them when a combo is built.
const char* const Renseigne[] = {QT_TRANSLATE_NOOP("Carvelin_summary", "(non renseigné)"),
                                 QT_TRANSLATE_NOOP("Carvelin_summary", "Oui"),
                                 QT_TRANSLATE_NOOP("Carvelin_summary", "Non")};
const char* const Categories[] = {QT_TRANSLATE_NOOP("Carvelin_summary", "(non renseigné)"),
                                  QT_TRANSLATE_NOOP("Carvelin_summary", "Comorbidité de niveau 1"),
                                  QT_TRANSLATE_NOOP("Carvelin_summary", "Comorbidité de niveau 2"),
                                  QT_TRANSLATE_NOOP("Carvelin_summary", "Comorbidité de niveau 3"),
                                  QT_TRANSLATE_NOOP("Carvelin_summary", "Comorbidité de niveau 4")};

// The array is taken by reference so that N is its item count: 3 for Renseigne, 5 for Categories.
template <size_t N>
QComboBox* Choices(QWidget* Parent, const char* Name, const QString& Spoken, const char* const (&Items)[N]) {
  auto* Combo = Named(new QComboBox(Parent), Name, Spoken);
  for (const char* Item : Items) Combo->addItem(SummaryTr::tr(Item));
  return Combo;
}

}  // namespace

TFrmCovid19::TFrmCovid19(QWidget* Parent, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> Dossier)
    : QDialog(Parent), FHost(Host), FDOS(std::move(Dossier)) {
  setWindowTitle(SummaryTr::tr("Dossier Covid-19"));
  resize(759, 481);
  lbPatient = Named(new QLabel(this), "lbPatient", SummaryTr::tr("Patient"));
  QFont Bold = lbPatient->font();
  Bold.setBold(true);
  lbPatient->setFont(Bold);
  // Writes the new edit through the member reference and adds it with its caption as a form row,
  // so each field is set up in one line.
  auto Field = [this](QFormLayout* Form, QLineEdit*& Member, const char* Name, const QString& Caption) {
    Member = Named(new QLineEdit(this), Name, Caption);
    Form->addRow(Caption, Member);
  };
  auto* Left = new QFormLayout;
  Field(Left, edTaille, "edTaille", SummaryTr::tr("Taille cm"));
  Field(Left, edPoids, "edPoids", SummaryTr::tr("Poids kg"));
  Field(Left, edTemp, "edTemp", SummaryTr::tr("Température"));
  Field(Left, edSA02, "edSA02", SummaryTr::tr("SaO2 %"));
  Field(Left, edTA, "edTA", SummaryTr::tr("TA mmHg"));
  Field(Left, edCC, "edCC", SummaryTr::tr("Clairance créatinine"));
  Field(Left, edPouls, "edPouls", SummaryTr::tr("Pouls"));
  auto* Right = new QFormLayout;
  Field(Right, edPollution, "edPollution", SummaryTr::tr("Indice de pollution"));
  cbAll = Choices(this, "cbAll", SummaryTr::tr("Terrain allergique"), Renseigne);
  Right->addRow(SummaryTr::tr("Terrain allergique"), cbAll);
  Field(Right, edTabac, "edTabac", SummaryTr::tr("Tabac"));
  cbAsthenie = Choices(this, "cbAsthenie", SummaryTr::tr("Asthénie"), Renseigne);
  Right->addRow(SummaryTr::tr("Asthénie"), cbAsthenie);
  mmClinique = Named(new QPlainTextEdit(this), "mmClinique", SummaryTr::tr("Examen clinique"));
  Right->addRow(SummaryTr::tr("Examen clinique"), mmClinique);
  cbCategorie = Choices(this, "cbCategorie", SummaryTr::tr("Catégorisation"), Categories);
  Right->addRow(SummaryTr::tr("Catégorisation"), cbCategorie);
  mmTTT = Named(new QPlainTextEdit(this), "mmTTT", SummaryTr::tr("Traitement au long cours"));
  cbCadreExercice = CadreExerciceCombo(this);
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });

  auto* Columns = new QHBoxLayout;
  Columns->addLayout(Left);
  // The right column takes the spare width; the left one keeps its fields' natural width.
  Columns->addLayout(Right, 1);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(lbPatient);
  // Stretch 2 against mmTTT's 1 gives the two columns two thirds of the spare height.
  Main->addLayout(Columns, 2);
  Main->addWidget(new QLabel(SummaryTr::tr("Traitement au long cours"), this));
  Main->addWidget(mmTTT, 1);
  Main->addLayout(BottomBar(this, cbCadreExercice, btOK, btCancel));

  // Title and type are fixed here. The patient comes from SetPatient, and the date, frame and
  // content come from btOKClick.
  FProps.Titre = "Synthèse Covid-19";
  FProps.TypeDocument = "SYNTH";
}

void TFrmCovid19::Execute(QWidget* Sender, ISummaryHost& Host, std::shared_ptr<Talven::IDossierMedical> Dossier,
                          const QString& Patient, int64_t PatientId) {
  TFrmCovid19 Form(Sender, Host, std::move(Dossier));
  // SetPatient must come before exec, since it puts the patient id into FProps for the filing.
  Form.SetPatient(Patient, PatientId);
  Form.exec();
}

void TFrmCovid19::SetPatient(const QString& Patient, int64_t PatientId) {
  FProps.PatientId = std::to_string(PatientId);
  lbPatient->setText(SummaryTr::tr("Dossier Covid-19 de %1").arg(Patient));
}

std::string TFrmCovid19::BuildText() const {
  const QStringList Lines = {
      lbPatient->text(),
      QString(),
      SummaryTr::tr("Taille cm: ") + edTaille->text(),
      SummaryTr::tr("Poids Kg: ") + edPoids->text(),
      SummaryTr::tr("Température: ") + edTemp->text(),
      SummaryTr::tr("Pouls: ") + edPouls->text(),
      SummaryTr::tr("SaO2 %: ") + edSA02->text(),
      SummaryTr::tr("TA mmHg: ") + edTA->text(),
      SummaryTr::tr("Clairance créatinine: ") + edCC->text(),
      SummaryTr::tr("Asthénie: ") + cbAsthenie->currentText(),
      SummaryTr::tr("Tabac: ") + edTabac->text(),
      SummaryTr::tr("Terrain allergique: ") + cbAll->currentText(),
      SummaryTr::tr("Indice de pollution: ") + edPollution->text(),
      SummaryTr::tr("Examen clinique: "),
      MemoText(mmClinique),
      QString(),
      SummaryTr::tr("Catégorisation: ") + cbCategorie->currentText(),
      QString(),
      SummaryTr::tr("Traitement au long cours: "),
      MemoText(mmTTT),
      Q(Talven::HostsConfig().Maker),
  };
  // CR LF joins the entries: the 21 entries give 20 separators, and each empty QString becomes a
  // blank line. toStdString gives UTF-8.
  return Lines.join(QStringLiteral("\r\n")).toStdString();
}

void TFrmCovid19::btOKClick() {
  // A second OK while a job runs is ignored, so one form never submits two filings at once.
  if (FFiling) return;
  FDoc = BuildText();
  FProps.Document = {FDoc, Talven::TTypeMime::TextPlain};
  // The date and filing properties are computed again at each OK, so a retry after an error files
  // with the time of the retry.
  FDateNow = FilingDate(Vantrel::Now());
  SetFilingProperties(FProps, FDateNow, cbCadreExercice->currentIndex());
  // This document carries no attending doctor; the reset makes sure FProps holds none.
  FProps.MedecintTraitant.reset();
  // One id for this form's document, kept by its retries (see the filing journal).
  if (FProps.UniqueID.empty()) FProps.UniqueID = Talven::Objects::FilingUniqueID(FProps);
  FFiling = true;
  // The first lambda is the job's work; the second runs when the job ends, with its error code.
  // Both capture this, and the form cannot close meanwhile because reject refuses while FFiling is
  // set.
  const bool Started = FHost.SubmitFiling(FProps.UniqueID, FProps, FProps.Titre, [this] { return AddDocument(); },
                                          [this](int Error) {
                                            FFiling = false;
                                            // On an error the form stays open and unlocked, so OK
                                            // can be pressed again with the same UniqueID.
                                            if (Error != 0) return FHost.ShowError(Error);
                                            accept();
                                            FHost.ReloadDocuments();
                                          });
  // A job that was not started leaves the form usable again at once.
  if (!Started) FFiling = false;
}

int TFrmCovid19::AddDocument() {
  // Without a record the result is ERR_SESSION and no call is made.
  const int Result = FDOS ? FDOS->AddDocument(FProps, FUniqueID) : Talven::ERR_SESSION;
  FError = Result == 0 ? std::string() : ErrorMessage(FDOS.get(), Result);
  // A failed attempt leaves no id behind, so UniqueID() reads empty after an error.
  if (Result != 0) FUniqueID.clear();
  return Result;
}

void TFrmCovid19::reject() {
  // Cancel, Escape and the window's close button all go through reject, so none of them closes the
  // form while a filing runs.
  if (!FFiling) QDialog::reject();
}

}  // namespace Carvelin
