/*
 * Shows a record's administrative panel in a modal dialog with two tabs, one for the patient and
 * one for the legal representative. The constructor builds every control and records each text
 * edit, with its TVoletTexts member and typing limit, in FEdits. Execute then calls SetDossier and
 * Setup, which run the panel read as a host job, wait for it, convert the result with
 * TVoletTexts::From and fill the controls through ShowVolet. An update goes the other way:
 * GetVolet, then ToVolet, then a host job whose completion accepts the dialog. FEdits must be
 * filled by the constructor before ShowVolet or GetVolet run.
 */
#include "UVoletAdministratif.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "Carvelin.JobWait.h"
#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "UEditPhone.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using namespace Talven;
using Vantrel::Q;

namespace {

// Civility codes in the order of the M, Mme and Mlle buttons, as TVoletTexts documents them; code
// 0 stands for none.
constexpr int Civilites[] = {1, 2, 3};
// Sex codes in the order of the Masculin, Féminin and Indéterminé buttons; a blank stands for
// none.
constexpr char Sexes[] = {'M', 'F', 'U'};

// The button of Code among Buttons (given in the order of Codes) is ticked,
// every other one unticked: none at all for an unknown code.
template <class T, size_t N>
void SetChoice(std::initializer_list<QRadioButton*> Buttons, const T (&Codes)[N], T Code) {
  size_t I = 0;
  for (QRadioButton* Button : Buttons) {
    // A checked auto-exclusive Qt radio button refuses to be unchecked, so exclusivity is switched
    // off around setChecked to let every button end up clear.
    Button->setAutoExclusive(false);
    Button->setChecked(I < N && Codes[I] == Code);
    Button->setAutoExclusive(true);
    ++I;
  }
}

// Returns the code of the first ticked button, or None when no button paired with a code is
// ticked. Example: with Mme ticked, GetChoice({rbM, rbMme, rbMlle}, Civilites, 0) returns 2.
template <class T, size_t N>
T GetChoice(std::initializer_list<QRadioButton*> Buttons, const T (&Codes)[N], T None) {
  size_t I = 0;
  for (QRadioButton* Button : Buttons) {
    if (I < N && Button->isChecked()) return Codes[I];
    ++I;
  }
  return None;
}

// A row of radio buttons of its own (exclusive among themselves only).
QWidget* Choices(QWidget* Parent, std::initializer_list<std::pair<QRadioButton**, const char*>> Buttons,
                 std::initializer_list<QString> Captions) {
  // Each row gets its own parent widget because Qt groups auto-exclusive radio buttons by parent,
  // so the three rows of a tab stay independent.
  auto* Row = new QWidget(Parent);
  auto* Line = new QHBoxLayout(Row);
  Line->setContentsMargins(0, 0, 0, 0);
  // Captions are consumed in step with Buttons, so the caller must give at least as many captions
  // as buttons.
  auto Caption = Captions.begin();
  for (const auto& [Button, Name] : Buttons) {
    *Button = new QRadioButton(*Caption++, Row);
    (*Button)->setObjectName(QString::fromLatin1(Name));
    Line->addWidget(*Button);
  }
  Line->addStretch(1);
  return Row;
}

}  // namespace

// Aggregate initialisation is positional: the values follow the declaration order of TVoletTexts'
// members. The representative's country has no member and is dropped.
TVoletTexts TVoletTexts::From(const Talven::TVoletAdministratif& V) {
  const TIdentite& I = V.Identite;
  const TRepresentantLegal& R = V.Representant;
  return {I.Civilite,       I.NomUsage,         I.NomNaissance,      I.Prenom,      I.DateNaissance,
          I.Sexe,           V.Adresse.Adresse,  V.Adresse.Complement, V.Adresse.CodePostal,
          V.Adresse.Ville,  V.Adresse.Pays,     V.Telecom.Fixe,      V.Telecom.Mobile, V.Telecom.EMail,
          V.PaysNaissance,  R.Relation,         R.Civilite,          R.Nom,         R.Prenom,
          R.Adresse.Adresse, R.Adresse.Complement, R.Adresse.CodePostal, R.Adresse.Ville, R.Telecom.Fixe,
          R.Telecom.Mobile, R.Telecom.EMail};
}

// Each braced list is positional and follows the member order of the target structs. The
// representative's country is written as an empty string.
Talven::TVoletAdministratif TVoletTexts::ToVolet() const {
  Talven::TVoletAdministratif V;
  V.Identite = {Civilite, NomUsage, NomNaissance, Prenom, DateNaissance, Sexe};
  V.Adresse = {Adresse, Complement, CodePostal, Ville, Pays};
  V.Telecom = {TelephoneFixe, TelephoneMobile, EMail};
  V.PaysNaissance = PaysNaissance;
  V.Representant = {Relation,
                    CiviliteRL,
                    NomRL,
                    PrenomRL,
                    {AdresseRL, ComplementRL, CodePostalRL, VilleRL, ""},
                    {TelephoneFixeRL, TelephoneMobileRL, EMailRL}};
  return V;
}

// FHost is only a reference, so the host must outlive the dialog and every job it submits.
TVoletAdministratif::TVoletAdministratif(QWidget* Parent, IVoletAdministratifHost& Host)
    : QDialog(Parent), FHost(Host) {
  setObjectName(QStringLiteral("VoletAdministratif"));
  setWindowTitle(ScreensTr::tr("Données administratives"));
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));

  // One edit per text field of the panel, with its typing limit.
  const auto Edit = [this](QFormLayout* Form, const QString& Caption, const char* Name,
                           std::string TVoletTexts::*Field, int MaxLength, QLineEdit* E = nullptr) {
    // Plain fields get a new QLineEdit; Phone passes its own TEdit so that it is registered the
    // same way.
    if (!E) E = new QLineEdit(Form->parentWidget());
    E->setObjectName(QString::fromLatin1(Name));
    E->setMaxLength(MaxLength);
    Form->addRow(Caption, E);
    // This table is what ShowVolet and GetVolet walk, copying each value through the member
    // pointer Field.
    FEdits.push_back({E, Field, MaxLength});
    return E;
  };
  // A telephone field keeps a pasted number's digits, or refuses the paste whole and says so.
  const auto Phone = [this, &Edit](QFormLayout* Form, const QString& Caption, const char* Name,
                                   std::string TVoletTexts::*Field) {
    auto* E = new TEdit(Form->parentWidget());
    // When the telephone edit refuses a paste, the dialog warns the user and gives focus back to
    // that edit.
    connect(E, &TEdit::PasteRefused, this, [this, E] {
      QMessageBox::warning(this, windowTitle(),
                           ScreensTr::tr("Le texte collé n'est pas un numéro de téléphone de 10 chiffres : il n'a "
                                         "pas été collé. Saisissez le numéro en 10 chiffres, sans indicatif "
                                         "international (exemple : 0611223344)."));
      E->setFocus();
    });
    // Every telephone field is limited to 10 characters while typing.
    return Edit(Form, Caption, Name, Field, 10, E);
  };
  const QString EMailCaption = ScreensTr::tr("Adresse électronique (exemple : prenom.nom@exemple.fr)");
  const QString FixeCaption = ScreensTr::tr("Téléphone fixe (10 chiffres sans espace)");
  const QString MobileCaption = ScreensTr::tr("Téléphone mobile (10 chiffres sans espace)");
  const std::initializer_list<QString> CiviliteCaptions = {ScreensTr::tr("M"), ScreensTr::tr("Mme"),
                                                           ScreensTr::tr("Mlle")};

  auto* Patient = new QWidget;
  auto* Identite = new QGroupBox(ScreensTr::tr("  Données administratives du patient"), Patient);
  auto* F1 = new QFormLayout(Identite);
  edINS = new QLineEdit(Identite);
  edINS->setObjectName(QStringLiteral("edINS"));
  edINS->setReadOnly(true);
  F1->addRow(ScreensTr::tr("INS"), edINS);
  F1->addRow(ScreensTr::tr("Civilité"),
             Choices(Identite, {{&rbM, "rbM"}, {&rbMme, "rbMme"}, {&rbMlle, "rbMlle"}}, CiviliteCaptions));
  edNomUsage = Edit(F1, ScreensTr::tr("Nom d'usage"), "edNomUsage", &TVoletTexts::NomUsage, 80);
  edNomNaissance = Edit(F1, ScreensTr::tr("Nom de naissance"), "edNomNaissance", &TVoletTexts::NomNaissance, 80);
  edPrenom = Edit(F1, ScreensTr::tr("Prénom"), "edPrenom", &TVoletTexts::Prenom, 60);
  // 32767 is QLineEdit's own default maximum, so the date field has no practical typing limit.
  edDateNaissance =
      Edit(F1, ScreensTr::tr("Né(e) le (jj/mm/aaaaa)"), "edDateNaissance", &TVoletTexts::DateNaissance, 32767);
  F1->addRow(ScreensTr::tr("Sexe"),
             Choices(Identite, {{&rbMasculin, "rbMasculin"}, {&rbFeminin, "rbFeminin"}, {&rbIndetermine, "rbIndetermine"}},
                     {ScreensTr::tr("Masculin"), ScreensTr::tr("Féminin"), ScreensTr::tr("Indéterminé")}));
  edAdresse = Edit(F1, ScreensTr::tr("Adresse"), "edAdresse", &TVoletTexts::Adresse, 38);
  edComplement = Edit(F1, ScreensTr::tr("Complément d'adresse"), "edComplement", &TVoletTexts::Complement, 38);
  edCodePostal = Edit(F1, ScreensTr::tr("Code postal"), "edCodePostal", &TVoletTexts::CodePostal, 10);
  edVille = Edit(F1, ScreensTr::tr("Ville"), "edVille", &TVoletTexts::Ville, 38);
  edPays = Edit(F1, ScreensTr::tr("Pays"), "edPays", &TVoletTexts::Pays, 38);
  auto* Complements = new QGroupBox(ScreensTr::tr("  Informations complémentaires"), Patient);
  auto* F2 = new QFormLayout(Complements);
  edTelephoneFixe = Phone(F2, FixeCaption, "edTelephoneFixe", &TVoletTexts::TelephoneFixe);
  edTelephoneMobile = Phone(F2, MobileCaption, "edTelephoneMobile", &TVoletTexts::TelephoneMobile);
  edEMail = Edit(F2, EMailCaption, "edEMail", &TVoletTexts::EMail, 64);
  edPaysNaissance = Edit(F2, ScreensTr::tr("Pays de naissance"), "edPaysNaissance", &TVoletTexts::PaysNaissance, 38);
  auto* PatientColumn = new QVBoxLayout(Patient);
  PatientColumn->addWidget(Identite);
  PatientColumn->addWidget(Complements);
  PatientColumn->addStretch(1);
  PageControl->addTab(Patient, ScreensTr::tr("1/ PATIENT"));

  auto* Representant = new QWidget;
  auto* Legal = new QGroupBox(ScreensTr::tr("  Représentant légal"), Representant);
  auto* F3 = new QFormLayout(Legal);
  F3->addRow(ScreensTr::tr("Civilité"),
             Choices(Legal, {{&rbMRL, "rbMRL"}, {&rbMmeRL, "rbMmeRL"}, {&rbMlleRL, "rbMlleRL"}}, CiviliteCaptions));
  cbLienRL = new QComboBox(Legal);
  cbLienRL->setObjectName(QStringLiteral("cbLienRL"));
  // In the order of TRelation.
  cbLienRL->addItems({ScreensTr::tr("Pas de répresentant légal"), ScreensTr::tr("Père"), ScreensTr::tr("Mère"),
                      ScreensTr::tr("Beau-père - époux de la mère du patient"),
                      ScreensTr::tr("Belle-mère - épouse du père du patient"), ScreensTr::tr("Grand-père"),
                      ScreensTr::tr("Grand-mère"), ScreensTr::tr("Arrière-grand-père"),
                      ScreensTr::tr("Arriere-grand-mère"), ScreensTr::tr("Tante"), ScreensTr::tr("Oncle"),
                      ScreensTr::tr("Frère"), ScreensTr::tr("Soeur"), ScreensTr::tr("Autre réprésentant légal")});
  // Index 0 means no representative; ShowVolet also falls back to it.
  cbLienRL->setCurrentIndex(0);
  F3->addRow(ScreensTr::tr("Lien"), cbLienRL);
  edNomRL = Edit(F3, ScreensTr::tr("Nom"), "edNomRL", &TVoletTexts::NomRL, 80);
  edPrenomRL = Edit(F3, ScreensTr::tr("Prénom"), "edPrenomRL", &TVoletTexts::PrenomRL, 60);
  edAdresseRL = Edit(F3, ScreensTr::tr("Adresse"), "edAdresseRL", &TVoletTexts::AdresseRL, 38);
  edComplementRL = Edit(F3, ScreensTr::tr("Complément d'adresse"), "edComplementRL", &TVoletTexts::ComplementRL, 38);
  edCodePostalRL = Edit(F3, ScreensTr::tr("Code postal"), "edCodePostalRL", &TVoletTexts::CodePostalRL, 10);
  edVilleRL = Edit(F3, ScreensTr::tr("Ville"), "edVilleRL", &TVoletTexts::VilleRL, 38);
  edTelephoneFixeRL = Phone(F3, FixeCaption, "edTelephoneFixeRL", &TVoletTexts::TelephoneFixeRL);
  edTelephoneMobileRL = Phone(F3, MobileCaption, "edTelephoneMobileRL", &TVoletTexts::TelephoneMobileRL);
  edEMailRL = Edit(F3, EMailCaption, "edEMailRL", &TVoletTexts::EMailRL, 64);
  auto* RepresentantColumn = new QVBoxLayout(Representant);
  RepresentantColumn->addWidget(Legal);
  RepresentantColumn->addStretch(1);
  PageControl->addTab(Representant, ScreensTr::tr("2/ REPRESENTANT LEGAL"));

  btFermer = new QPushButton(ScreensTr::tr("Fermer"), this);
  btFermer->setObjectName(QStringLiteral("btFermer"));
  btFermer->setDefault(true);
  // Closing rejects the dialog, so Execute returns false for a plain close.
  connect(btFermer, &QPushButton::clicked, this, &QDialog::reject);
  btUpdateDMP = new QPushButton(ScreensTr::tr("Mettre à jour"), this);
  btUpdateDMP->setObjectName(QStringLiteral("btUpdateDMP"));
  // While hidden, the button cannot start btUpdateDMPClick; Setup still sets its enabled state.
  btUpdateDMP->hide();  // the panel is shown read-only
  connect(btUpdateDMP, &QPushButton::clicked, this, &TVoletAdministratif::btUpdateDMPClick);

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btUpdateDMP);
  Buttons->addWidget(btFermer);
  auto* Column = new QVBoxLayout(this);
  Column->addWidget(PageControl, 1);
  Column->addLayout(Buttons);
}

// ContactChanged is cleared first, so a caller gets false on every failure path. The form lives on
// the stack, and the only accept() here is in the update's completion.
bool TVoletAdministratif::Execute(QWidget* Sender, IVoletAdministratifHost& Host,
                                  std::shared_ptr<IDossierMedical> DOS, bool& ContactChanged) {
  ContactChanged = false;
  TVoletAdministratif Form(Sender, Host);
  // When loading fails, exec is skipped and the dialog never appears.
  if (!Form.SetDossier(std::move(DOS)) || Form.exec() != QDialog::Accepted) return false;
  ContactChanged = Form.ContactChanged;
  return true;
}

// A busy core is not reported as an error. Any other failure code goes to the host's ShowError.
bool TVoletAdministratif::SetDossier(std::shared_ptr<IDossierMedical> ADOS) {
  const int Error = Setup(std::move(ADOS));
  if (Error == ERR_OK) return true;
  if (Error != SetupBusy) FHost.ShowError(Error);
  setResult(QDialog::Rejected);
  return false;
}

int TVoletAdministratif::Setup(std::shared_ptr<IDossierMedical> ADOS) {
  DOS = std::move(ADOS);
  ContactChanged = false;
  // A null record gives ERR_PARAMETRE before any job is submitted.
  if (!DOS) return ERR_PARAMETRE;
  // The panel is read at the service as the window's job; a program that
  // quits meanwhile ends the wait without an outcome and the form does not
  // open.
  auto Read = std::make_shared<const Talven::TVoletAdministratif*>(nullptr);
  const std::optional<int> Outcome =
      WaitForJob([this](auto Proc, auto Done) { return FHost.Submit(std::move(Proc), std::move(Done)); },
                 [Dossier = DOS, Read] { return Dossier->GetVoletAdministratif(*Read); });
  // An empty outcome means the wait ended without a result; SetDossier keeps it silent.
  if (!Outcome) return SetupBusy;
  if (*Outcome != ERR_OK) return *Outcome;
  const TDossierInfo* Info = DOS->GetInfo();
  const Talven::TVoletAdministratif* Panel = *Read;
  // A successful call that still left the info or the panel null counts as empty data.
  if (!Info || !Panel) return ERR_DONNEES_VIDES;
  const TPatientInfo& P = Info->Patient;
  // The INSi code is shown when present, otherwise the INSC code.
  edINS->setText(Q(!P.INSi.Code.empty() ? P.INSi.Code : P.INSC.Code));
  Volet = TVoletTexts::From(*Panel);
  // This snapshot is the baseline the update compares against to set ContactChanged.
  OldTelecom = Volet.Telecom();
  ShowVolet();
  // Updating is disabled when the record's info has ENS set.
  btUpdateDMP->setEnabled(!Info->ENS);
  return ERR_OK;
}

void TVoletAdministratif::ShowVolet() {
  // The limits hold for typing only: a longer value of the service is shown whole.
  for (const TEditField& E : FEdits) {
    const QString Text = Q(Volet.*E.Field);
    // The limit is raised before setText because QLineEdit truncates text longer than maxLength.
    // Example: a 45-character street with limit 38 gets limit 45 and is shown whole.
    E.Edit->setMaxLength(std::max(E.MaxLength, int(Text.size())));
    E.Edit->setText(Text);
  }
  SetChoice({rbM, rbMme, rbMlle}, Civilites, Volet.Civilite);
  SetChoice({rbMasculin, rbFeminin, rbIndetermine}, Sexes, Volet.Sexe);
  SetChoice({rbMRL, rbMmeRL, rbMlleRL}, Civilites, Volet.CiviliteRL);
  const auto Relation = int(Volet.Relation);
  // A relation index beyond the combo's items shows index 0, no representative.
  cbLienRL->setCurrentIndex(Relation < cbLienRL->count() ? Relation : 0);
}

void TVoletAdministratif::GetVolet() {
  // Texts are trimmed on both ends before they are stored.
  for (const TEditField& E : FEdits) Volet.*E.Field = E.Edit->text().trimmed().toStdString();
  Volet.Civilite = GetChoice({rbM, rbMme, rbMlle}, Civilites, 0);
  Volet.Sexe = GetChoice({rbMasculin, rbFeminin, rbIndetermine}, Sexes, ' ');
  Volet.CiviliteRL = GetChoice({rbMRL, rbMmeRL, rbMlleRL}, Civilites, 0);
  // currentIndex is -1 when nothing is selected, which is clamped to 0.
  Volet.Relation = TRelation(std::max(0, cbLienRL->currentIndex()));
}

// Panel and Dossier are copied by value, so the job running off the UI thread never reads the
// form.
void TVoletAdministratif::btUpdateDMPClick() {
  GetVolet();
  const Talven::TVoletAdministratif Panel = Volet.ToVolet();
  const std::shared_ptr<IDossierMedical> Dossier = DOS;
  // The form may be gone when the job ends.
  FHost.Submit([Dossier, Panel] { return Dossier->SetVoletAdministratif(Panel); },
               [Form = QPointer<TVoletAdministratif>(this)](int Error) {
                 // The QPointer turns null if the dialog was destroyed before the job ended, and
                 // the completion then does nothing.
                 if (!Form) return;
                 if (Error != ERR_OK) return Form->FHost.ShowError(Error);
                 const std::string Telecom = Form->Volet.Telecom();
                 if (Telecom != "|" && Telecom != Form->OldTelecom) Form->ContactChanged = true;
                 Form->accept();
               });
}

}  // namespace Carvelin
