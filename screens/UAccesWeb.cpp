/*
 * Creates or changes a patient's web access to the shared record, then produces the letter that
 * carries its codes. TAccesWebData holds the typed channels, the record and the access the service
 * returns. The dialog and the function that Steps hands out share it through a shared_ptr, so
 * JobRuns can tell that a step is still running from the use count. btAccesClick only checks the
 * input and calls FOnSubmit; the caller then runs Process with asCreerAcces or a TaskDialog
 * result. BuildPDF turns the access held into a saved, opened letter and wipes the codes.
 */
#include "UAccesWeb.h"

#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "Carvelin.Letters.h"
#include "ScreensTr.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Utils.h"
#include "UEditPhone.h"
#include "VCLPatches.h"
#include "Vantrel.JSON.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.Winapi.BCrypt.h"

namespace Carvelin {

using Talven::ERR_OK;
using Talven::TActionCanal;
using Vantrel::Q;

namespace {

// Bounds both the edit's maxLength and the validator's digit count, so typing stops at 10
// characters.
constexpr int MobileLength = 10;

// 10 digits beginning with 06 or 07; the others are the service's to check.
bool MobileValide(const QString& Mobile) {
  // \A and \z anchor the whole text: "0612345678" matches, while "0512345678" and the nine-digit
  // "061234567" do not. Being static, the expression is built once, on the first call.
  static const QRegularExpression Digits(QStringLiteral("\\A0[67][0-9]{8}\\z"));
  return Digits.match(Mobile).hasMatch();
}

// Shows Value whole: the edit's maximum limits typing only.
void SetText(QLineEdit* Edit, const std::string& Value) {
  const QString Text = Q(Value);
  // setText cuts a text to maxLength, so the limit is raised first: a stored 12-character phone
  // with a limit of 10 raises the limit to 12.
  Edit->setMaxLength(std::max<int>(Edit->maxLength(), int(Text.size())));
  Edit->setText(Text);
}

// Opens the letter over the form's owner: the form is gone by then. The
// letter holds the patient's codes: without a PDF viewer the doctor is told
// where it is.
void OpenLetter(QWidget* Form, const QString& Path) { OpenSaying(Form->parentWidget(), Path, LetterNotOpened(Path)); }

}  // namespace

// ---- Work steps ----

void TAccesWebData::ClearAcces() {
  // With nothing held this does nothing, so it can run at the start of any step and again in the
  // destructor.
  if (!FAcces) return;
  // The bytes are overwritten before reset, so the codes do not linger in the memory the optional
  // releases.
  Vantrel::WipeBytes(FAcces->login);
  Vantrel::WipeBytes(FAcces->password);
  FAcces.reset();
}

// With a channel the service creates the access on it; with null it renews the existing one.
// FAcces takes a copy only on ERR_OK with a non-null pointer, so a failed call leaves FAcces as it
// was.
int TAccesWebData::NewAcces(const std::string* Canal) {
  const Talven::TAccesPatient* Acces = nullptr;
  const int Error = Canal ? DOS->CreerAccesPatient(*Canal, Acces) : DOS->NouvelAccesPatient(Acces);
  if (Error == ERR_OK && Acces) FAcces = *Acces;
  return Error;
}

int TAccesWebData::AjoutCanal(const std::string& Canal) {
  const int Error = DOS->ModifierCanal(Canal, TActionCanal::Ajout);
  // Any code other than ERR_CANAL_EXISTE, ERR_OK included, is returned as it is; only that code
  // retries the channel as a Modification.
  return Error == Talven::ERR_CANAL_EXISTE ? DOS->ModifierCanal(Canal, TActionCanal::Modification) : Error;
}

int TAccesWebData::CreerAccesPatient() {
  if (!FExists) {
    // btAccesClick refuses both fields empty, so with no e-mail the mobile is the creating
    // channel.
    if (FEMail.empty()) return NewAcces(&FMobile);
    if (const int Error = NewAcces(&FEMail); Error != ERR_OK) return Error;
    return FMobile.empty() ? ERR_OK : DOS->ModifierCanal(FMobile, TActionCanal::Ajout);
  }
  // For an existing access, each channel that was filled in is added or changed before a renewal,
  // so new codes go to the current channels.
  if (!FEMail.empty())
    if (const int Error = AjoutCanal(FEMail); Error != ERR_OK) return Error;
  if (!FMobile.empty())
    if (const int Error = AjoutCanal(FMobile); Error != ERR_OK) return Error;
  // New codes: the channels left empty are kept.
  if (FRenew) return NouvelAcces();
  // Without renewal, a field the user emptied removes the channel the record had at the start, as
  // SetDossier stored it in FOldMail or FOldPhone.
  if (FEMail.empty() && !FOldMail.empty())
    if (const int Error = DOS->ModifierCanal(FOldMail, TActionCanal::Suppression); Error != ERR_OK) return Error;
  if (FMobile.empty() && !FOldPhone.empty()) return DOS->ModifierCanal(FOldPhone, TActionCanal::Suppression);
  return ERR_OK;
}

// A null channel asks the service for new codes on the existing access.
int TAccesWebData::NouvelAcces() { return NewAcces(nullptr); }

int TAccesWebData::MajAcces() {
  if (!FEMail.empty())
    if (const int Error = AjoutCanal(FEMail); Error != ERR_OK) return Error;
  if (!FMobile.empty())
    if (const int Error = AjoutCanal(FMobile); Error != ERR_OK) return Error;
  // The service removes the channel of a kind by these texts.
  if (FEMail.empty())
    if (const int Error = DOS->ModifierCanal("@", TActionCanal::Suppression); Error != ERR_OK) return Error;
  if (FMobile.empty()) return DOS->ModifierCanal("", TActionCanal::Suppression);
  return ERR_OK;
}

// The channels are updated only if the new codes were obtained; otherwise the renewal's error code
// is returned and the channels stay untouched.
int TAccesWebData::RecreerAcces() {
  const int Error = NouvelAcces();
  return Error == ERR_OK ? MajAcces() : Error;
}

// Without a record every step answers ERR_PARAMETRE before any access is cleared.
int TAccesWebData::Process(int Step) {
  if (!DOS) return Talven::ERR_PARAMETRE;
  // An unknown Step also clears the access held before it answers ERR_PARAMETRE.
  if (Step != asCreerAcces) ClearAcces();
  switch (Step) {
    case asCreerAcces: return CreerAccesPatient();
    case asNouvelAcces: return NouvelAcces();
    case asMajAcces: return MajAcces();
    case asRecreerAcces: return RecreerAcces();
    default: return Talven::ERR_PARAMETRE;
  }
}

// ---- Form ----

TAccesWeb::TAccesWeb(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("AccesWeb"));
  setWindowTitle(ScreensTr::tr("Création d'un Accès Web"));
  lbExplication = new QLabel(
      ScreensTr::tr("Pour des raisons de sécurité, les patients qui désirent accéder à leur DMP par Internet doivent "
                    "saisir à chaque connexion un mot de passe à usage unique qui leur est envoyé sur leur téléphone "
                    "ou sur leur adresse électronique."),
      this);
  lbExplication->setWordWrap(true);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(QPixmap::fromImage(AccesWebLogo()));
  edEMail = new QLineEdit(this);
  edEMail->setObjectName(QStringLiteral("edEMail"));
  edEMail->setAccessibleName(ScreensTr::tr("Adresse électronique"));
  // Digits only, as the number goes to the service: a typed space or
  // letter is dropped, a paste keeps its digits.
  auto* Mobile = new TEdit(this);
  // The pointer is kept as a TEdit in Mobile only for its PasteRefused signal below.
  edMobile = Mobile;
  edMobile->setObjectName(QStringLiteral("edMobile"));
  edMobile->setAccessibleName(ScreensTr::tr("Numéro de téléphone mobile"));
  edMobile->setMaxLength(MobileLength);
  // Any run of up to 10 digits is accepted while typing; the 06/07 rule is checked only when the
  // button is pressed, by MobileValide.
  edMobile->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(MobileLength)), edMobile));
  cbRenew = new QCheckBox(ScreensTr::tr("Demander de nouveaux codes d'accès au DMP (codes perdus ou oubliés)"), this);
  cbRenew->setObjectName(QStringLiteral("cbRenew"));
  // Shown only by SetDossier, when the record already has a web access.
  cbRenew->hide();
  btAcces = new QPushButton(ScreensTr::tr("Créer l'accès Internet"), this);
  btAcces->setObjectName(QStringLiteral("btAcces"));
  btAcces->setDefault(true);
  btAnnuler = new QPushButton(ScreensTr::tr("Annuler"), this);
  btAnnuler->setObjectName(QStringLiteral("btAnnuler"));
  connect(btAcces, &QPushButton::clicked, this, &TAccesWeb::btAccesClick);
  // A refused paste gets the same warning and focus as an invalid number on a press.
  connect(Mobile, &TEdit::PasteRefused, this, &TAccesWeb::RefuseMobile);
  connect(btAnnuler, &QPushButton::clicked, this, &TAccesWeb::reject);

  auto* Fields = new QFormLayout;
  // An address is read back whole before the access is made.
  Fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Wide enough for the long sample address plus a margin of two average characters.
  edEMail->setMinimumWidth(edEMail->fontMetrics().horizontalAdvance(QStringLiteral("prenom.nom-de-famille@exemple-long.fr")) +
                           edEMail->fontMetrics().averageCharWidth() * 2);
  auto* LabelEMail = new QLabel(ScreensTr::tr("Adresse é&lectronique"), this);
  LabelEMail->setBuddy(edEMail);
  Fields->addRow(LabelEMail, edEMail);
  auto* LabelMobile = new QLabel(ScreensTr::tr("Numéro de téléphone &mobile"), this);
  LabelMobile->setBuddy(edMobile);
  Fields->addRow(LabelMobile, edMobile);
  auto* Right = new QVBoxLayout;
  Right->addWidget(lbExplication);
  Right->addLayout(Fields);
  Right->addWidget(cbRenew);
  auto* Top = new QHBoxLayout;
  Top->addWidget(Image1, 0, Qt::AlignTop);
  Top->addLayout(Right, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(btAcces);
  Buttons->addWidget(btAnnuler);
  auto* Column = new QVBoxLayout(this);
  Column->addLayout(Top);
  Column->addLayout(Buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 80);
}

void TAccesWeb::Execute(QWidget* Sender, std::shared_ptr<Talven::IDossierMedical> DOS, TNotifyEvent OnSubmit,
                        const std::string& eMail, const std::string& Phone, bool Auto) {
  // The form lives on the stack: exec blocks until it closes, and FOnSubmit runs from inside that
  // loop.
  TAccesWeb Form(Sender);
  Form.SetDossier(std::move(DOS), eMail, Phone);
  Form.FOnSubmit = std::move(OnSubmit);
  // Queued, the click is delivered only once exec's event loop runs, so the form is shown and
  // filled before btAccesClick.
  if (Auto) QMetaObject::invokeMethod(Form.btAcces, &QPushButton::click, Qt::QueuedConnection);
  Form.exec();
}

void TAccesWeb::SetDossier(std::shared_ptr<Talven::IDossierMedical> Dossier, const std::string& eMail,
                           const std::string& Phone) {
  TAccesWebData& D = *Data;
  D.DOS = std::move(Dossier);
  const Talven::TDossierInfo* Info = D.DOS ? D.DOS->GetInfo() : nullptr;
  // No record, or no info for it, counts as a new access: the button keeps its creation caption
  // and cbRenew stays hidden.
  D.FExists = Info && Info->AccesWeb;
  if (D.FExists) {
    btAcces->setText(ScreensTr::tr("Modifier l'accès Internet"));
    cbRenew->show();
    // The old channels are stored only for an existing access; CreerAccesPatient uses them to
    // remove the channels the user emptied.
    D.FOldMail = eMail;
    D.FOldPhone = Phone;
  }
  SetText(edEMail, eMail);
  SetText(edMobile, Phone);
}

void TAccesWeb::btAccesClick() {
  // A job works on the channels of the first press: it stays the only one.
  if (JobRuns()) return;
  TAccesWebData& D = *Data;
  // Only the e-mail is trimmed; the validator already keeps spaces out of the mobile.
  D.FEMail = edEMail->text().trimmed().toStdString();
  D.FMobile = edMobile->text().toStdString();
  D.FRenew = cbRenew->isChecked();
  // RefuseMobile returns void, so this line warns and ends the handler: "061234" is refused before
  // the empty-fields check.
  if (!edMobile->text().isEmpty() && !MobileValide(edMobile->text())) return RefuseMobile();
  if (D.FEMail.empty() && D.FMobile.empty()) {
    QMessageBox::warning(this, windowTitle(), ScreensTr::tr("Veuillez indiquer un email ou un numéro de mobile"));
    edEMail->setFocus();
    return;
  }
  // Only the callback starts the work; the form stays open while it runs.
  if (FOnSubmit) FOnSubmit(this);
}

void TAccesWeb::RefuseMobile() {
  QMessageBox::warning(this, windowTitle(),
                       ScreensTr::tr("Le numéro de mobile doit comprendre 10 chiffres sans espace et commencer "
                                     "par 06 ou 07"));
  edMobile->setFocus();
}

std::function<int(int Step)> TAccesWeb::Steps() const {
  // The lambda holds its own copy of the shared_ptr, so the data outlives the form if the job ends
  // later, and JobRuns stays true while the function exists.
  return [Data = Data](int Step) { return Data->Process(Step); };
}

void TAccesWeb::reject() {
  if (!JobRuns()) QDialog::reject();  // else its completion closes the form
}

int TAccesWeb::TaskDialog() {
  // Cancel is the only standard button; the three choices are added as action links.
  QMessageBox Box(QMessageBox::NoIcon, QStringLiteral("Carvelin"), ScreensTr::tr("Ce patient possède déjà un accès Internet"),
                  QMessageBox::Cancel, this);
  Box.setObjectName(QStringLiteral("TaskDialog"));
  struct TChoice {
    int Result;
    QString Caption, Hint;
  };
  const TChoice Choices[] = {
      {asNouvelAcces, ScreensTr::tr("Obtenir de nouveaux identifiants"),
       ScreensTr::tr("Le patient ne se souvient plus de ses identifiants")},
      {asMajAcces, ScreensTr::tr("Mettre à jour ses coordonnées"), ScreensTr::tr("Le patient à changé de coordonnées")},
      {asRecreerAcces, ScreensTr::tr("Récréer son accès Internet"), ScreensTr::tr("Le patient demande un nouvel accès")},
  };
  // Each link is paired with its step, so the button clicked can be matched after exec.
  std::vector<std::pair<QAbstractButton*, int>> Links;
  for (const TChoice& C : Choices) {
    auto* Link = new QCommandLinkButton(C.Caption, C.Hint, &Box);
    Link->setObjectName(QStringLiteral("Choice%1").arg(C.Result));
    Box.addButton(Link, QMessageBox::ActionRole);
    Links.emplace_back(Link, C.Result);
  }
  Box.setEscapeButton(QMessageBox::Cancel);
  // Side by side, the links would be squeezed and their captions cut.
  if (auto* Row = Box.findChild<QDialogButtonBox*>()) Row->setOrientation(Qt::Vertical);
  Box.exec();
  // Cancel, Escape or closing the box leaves a clicked button that matches no link, so Rejected is
  // returned.
  for (const auto& [Link, Result] : Links)
    if (Box.clickedButton() == Link) return Result;
  return QDialog::Rejected;
}

bool TAccesWeb::BuildPDF(const std::string& Maker) {
  TAccesWebData& D = *Data;
  // With no access held or no record, no letter is made.
  if (!D.FAcces || !D.DOS) return false;
  const Talven::TPatientInfo& P = D.DOS->GetInfo()->Patient;
  TAcces Acces;
  // Civility, first name and usage name are joined and trimmed, so an empty civility gives "Marie
  // Durand" and not " Marie Durand".
  Acces.name = QStringLiteral("%1 %2 %3")
                   .arg(Q(Talven::CiviliteLongue(P.Identite.Civilite)), Q(P.Identite.Prenom), Q(P.Identite.NomUsage))
                   .trimmed()
                   .toStdString();
  Acces.ins = P.INSi.Code;
  Acces.login = D.FAcces->login;
  Acces.pwd = D.FAcces->password;
  // The codes now live only in Acces, so FAcces is empty whatever happens below.
  D.ClearAcces();
  std::string JSON = Vantrel::UTF16ToUTF8(Vantrel::UTF16::JSON::buildJSON(Acces));
  std::string URL = AccessLetterURL(Maker, JSON);
  const std::string FileName = LetterFileName(Acces.ins);
  const std::string Folder = Vantrel::WorkingFolder();
  // A missing file name or working folder gives an empty path; the letter is then not saved, and
  // the warning says that no writable folder was found.
  const std::string Path = FileName.empty() || Folder.empty() ? std::string() : Folder + "/" + FileName;
  // The local drawing is made only when the download fails, since || stops at the first success.
  const bool Saved = !Path.empty() && (DownloadLetter(URL, Path) || WriteLocalLetter(Path, Acces, AccesWebLogo()));
  // The login and password are also inside the JSON and the URL, so all four are overwritten.
  for (std::string* Secret : {&Acces.login, &Acces.pwd, &JSON, &URL}) Vantrel::WipeBytes(*Secret);
  if (Saved)
    OpenLetter(this, Q(Path));
  else  // the access exists, its codes are gone: the doctor must know
    QMessageBox::warning(this, windowTitle(),
                         ScreensTr::tr("Le courrier de l'accès Internet du patient n'a pas pu être enregistré (%1).\n"
                                       "Pour le patient, demandez de nouveaux identifiants : « Créer/Modifier l'accès "
                                       "Internet » puis « Obtenir de nouveaux identifiants ».")
                             .arg(Path.empty() ? ScreensTr::tr("aucun dossier de travail accessible en écriture")
                                               : Q(Path)));
  // True even when the letter could not be saved: an access was held and has now been forgotten.
  return true;
}

QImage AccesWebLogo() {
  // A key over a screen, in the letter's colours.
  QImage Logo(160, 120, QImage::Format_ARGB32_Premultiplied);
  // The transparent fill lets only the drawn shapes show over the form and the letter.
  Logo.fill(Qt::transparent);
  QPainter P(&Logo);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0x20, 0x52, 0x7D));
  P.drawRoundedRect(QRectF(10, 10, 140, 90), 10, 10);
  P.setBrush(QColor(0xDD, 0xEF, 0xEE));
  P.drawRect(QRectF(22, 22, 116, 66));
  P.setBrush(QColor(0x75, 0xC5, 0xC1));
  P.drawEllipse(QRectF(44, 38, 34, 34));
  P.drawRect(QRectF(74, 50, 50, 10));
  P.drawRect(QRectF(108, 58, 8, 14));
  P.setBrush(QColor(0x20, 0x52, 0x7D));
  P.drawRect(QRectF(60, 100, 40, 10));
  return Logo;
}

}  // namespace Carvelin
