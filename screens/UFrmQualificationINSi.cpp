/*
 * Shows an identity, taken either from an INSi response or from an AMO identity, and asks which
 * document the user checked it against, returning that choice as a number. Execute and ExecuteAPCV
 * fill the shown labels and run the dialog modally. GetControle turns the radio choice in
 * Documents1, plus the one in Documents2 for a minor's document, into that number. Button1Click
 * accepts only when GetControle gives a non-zero value, and RadioGroup1Click shows the guardian
 * group only for the minor's documents.
 */
#include "UFrmQualificationINSi.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

#include "ScreensTr.h"
#include "VCLPatches.h"
#include "Vantrel.ImageIcons.h"

namespace Carvelin {

namespace {

// The identity-check values of the patient's documents, then of the
// guardian's; the patient's last two are a minor's and need the guardian's.
constexpr std::array PatientValues = {4, 8, 16, 32, 64};
constexpr std::array GuardianValues = {4, 8, 16};
// Index of the first minor's document, both in PatientValues and in the first radio group; from
// this index on, a guardian's document is also required.
constexpr int FirstMinorDocument = 3;

// Button ids are item positions from 0 to n-1, which GetControle uses directly as indexes into the
// value arrays; the new group is returned through Group.
QGroupBox* RadioGroup(QWidget* Parent, const QString& Title, const QStringList& Items, QButtonGroup*& Group) {
  auto* Box = new QGroupBox(Title, Parent);
  auto* Layout = new QVBoxLayout(Box);
  Group = new QButtonGroup(Box);
  for (int I = 0; I < Items.size(); ++I) {
    auto* Item = new QRadioButton(Items[I], Box);
    Group->addButton(Item, I);
    Layout->addWidget(Item);
  }
  return Box;
}

// Bold label that callers create empty, for Execute or ExecuteAPCV to fill.
QLabel* Value(QWidget* Parent, const std::string& Text) {
  auto* Label = new QLabel(QString::fromStdString(Text), Parent);
  Label->setTextFormat(Qt::PlainText);  // the service's text, never markup
  QFont Bold = Label->font();
  Bold.setBold(true);
  Label->setFont(Bold);
  return Label;
}

}  // namespace

TFrmQualificationINSi::TFrmQualificationINSi(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(ScreensTr::tr("Validation de l'identité numérique"));
  auto* Notice = new QLabel(ScreensTr::tr("Le \"Référentiel national d'identitovigilance\"*\n"
                                          "de l'Agence du Numérique en Santé réclame\n"
                                          "un contrôle de cohérence de l'identité numérique des patients"),
                            this);
  Notice->setTextFormat(Qt::PlainText);
  // The link text is translated, while the address comes from RNIVAddress and lbURLClick opens
  // that same address.
  lbURL = new QLabel(QStringLiteral("* <a href=\"%1\">%2</a>")
                         .arg(QString::fromLatin1(RNIVAddress), ScreensTr::tr("RNIV 1 Principes communs")),
                     this);
  lbURL->setObjectName(QStringLiteral("lbURL"));
  lbURL->setTextFormat(Qt::RichText);
  // Reached with Tab; Enter opens it (see eventFilter).
  lbURL->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  lbURL->installEventFilter(this);
  // The activated link's text is not used: lbURLClick always opens RNIVAddress.
  connect(lbURL, &QLabel::linkActivated, this, [this] { lbURLClick(); });
  auto* Official = new QLabel(ScreensTr::tr("Seuls les dispositifs officiels à haut niveau de confiance sont acceptés"),
                              this);

  lbNom = Value(this, {});
  lbPrenoms = Value(this, {});
  lbNaissance = Value(this, {});
  lbSexe = Value(this, {});
  lbCommune = Value(this, {});
  // Kept as a widget, unlike the other captions, so that ExecuteAPCV can rename this row.
  lbPrenomsCaption = new QLabel(ScreensTr::tr("Prénoms"), this);
  // Kept as a member so that ExecuteAPCV can hide rows by their value labels.
  Identity = new QFormLayout;
  Identity->addRow(ScreensTr::tr("Nom de naissance"), lbNom);
  Identity->addRow(lbPrenomsCaption, lbPrenoms);
  Identity->addRow(ScreensTr::tr("Date de naissance"), lbNaissance);
  Identity->addRow(ScreensTr::tr("Sexe"), lbSexe);
  Identity->addRow(ScreensTr::tr("INSEE Commune"), lbCommune);
  auto* Picture = new QLabel(this);
  Picture->setPixmap(QPixmap::fromImage(Vantrel::ImageIcon(40, 64)));
  auto* IdentityRow = new QHBoxLayout;
  IdentityRow->addLayout(Identity, 1);
  IdentityRow->addWidget(Picture, 0, Qt::AlignTop);

  RadioGroup1 = RadioGroup(this, ScreensTr::tr("Contrôle de l'identité du patient"),
                           {ScreensTr::tr("Carte d'identité du patient"), ScreensTr::tr("Passeport du patient"),
                            ScreensTr::tr("Titre permanent de séjour"),
                            ScreensTr::tr("Livret de famille du patient mineur"),
                            ScreensTr::tr("Extrait d'acte de naissance du patient mineur")},
                           Documents1);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  RadioGroup2 = RadioGroup(this, ScreensTr::tr("Contrôle de l'identité du parent ou tuteur"),
                           {ScreensTr::tr("Carte d'identité du patient"), ScreensTr::tr("Passeport du patient"),
                            ScreensTr::tr("Titre permanent de séjour")},
                           Documents2);
  RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
  // Stays hidden until a minor's document is chosen in the first group.
  RadioGroup2->hide();
  // Only the patient group needs a handler: the guardian group is read by GetControle when OK is
  // pressed.
  connect(Documents1, &QButtonGroup::idClicked, this, [this] { RadioGroup1Click(); });

  Button1 = new QPushButton(ScreensTr::tr("Je confirme le contrôle d'identité du patient"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  btCancel = new QPushButton(ScreensTr::tr("Annuler"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(Button1);
  Buttons->addWidget(btCancel);

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Notice);
  Layout->addWidget(lbURL);
  Layout->addWidget(Official);
  Layout->addLayout(IdentityRow);
  Layout->addWidget(RadioGroup1);
  Layout->addWidget(RadioGroup2);
  Layout->addLayout(Buttons);
}

void TFrmQualificationINSi::lbURLClick() {
  const QString Address = QLatin1String(RNIVAddress);
  OpenSaying(this, Address, PageNotOpened(Address));
}

// Enter on the focused link opens it, and stops there: the dialog would
// take it for its default button.
bool TFrmQualificationINSi::eventFilter(QObject* Watched, QEvent* Event) {
  // Other watched objects and other keys go on to the normal filter.
  if (Watched == lbURL && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      lbURLClick();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

int TFrmQualificationINSi::Execute(QWidget* Sender, const Talven::TINSiResponse& INSi) {
  TFrmQualificationINSi Form(Sender);
  Form.lbNom->setText(QString::fromStdString(INSi.Nom));
  Form.lbPrenoms->setText(QString::fromStdString(INSi.Prenoms));
  Form.lbNaissance->setText(QString::fromStdString(INSi.DateNaissance));
  Form.lbSexe->setText(QString::fromStdString(INSi.Sexe));
  Form.lbCommune->setText(QString::fromStdString(INSi.LieuNaissance));
  // Cancel gives -1 here, while ExecuteAPCV gives 0.
  return Form.exec() == QDialog::Accepted ? Form.GetControle() : -1;
}

int TFrmQualificationINSi::ExecuteAPCV(QWidget* Sender, const Talven::TIdentiteAMO& Identite) {
  TFrmQualificationINSi Form(Sender);
  Form.lbNom->setText(QString::fromStdString(Identite.NomFamille));
  // The AMO identity shows its usage name in the given-names row under a changed caption, and the
  // sex and birthplace rows are hidden.
  Form.lbPrenomsCaption->setText(ScreensTr::tr("Nom d'usage"));
  Form.lbPrenoms->setText(QString::fromStdString(Identite.NomUsage));
  Form.lbNaissance->setText(QString::fromStdString(Identite.DateNaissance));
  Form.Identity->setRowVisible(Form.lbSexe, false);
  Form.Identity->setRowVisible(Form.lbCommune, false);
  return Form.exec() == QDialog::Accepted ? Form.GetControle() : 0;
}

int TFrmQualificationINSi::GetControle() const {
  const int Patient = Documents1->checkedId();
  // No patient document chosen gives 0, which Button1Click refuses.
  if (Patient < 0) return 0;
  // An adult document needs nothing else, so index 1 (passport) gives 8.
  if (Patient < FirstMinorDocument) return PatientValues[size_t(Patient)];
  const int Guardian = Documents2->checkedId();
  // A minor's document without a guardian document gives 0; with one, the two values add, so index
  // 3 with guardian index 1 gives 16 + 8 = 24.
  return Guardian < 0 ? 0 : PatientValues[size_t(Patient)] + GuardianValues[size_t(Guardian)];
}

void TFrmQualificationINSi::Button1Click() {
  if (GetControle() != 0) return accept();
  QMessageBox::warning(this, windowTitle(),
                       ScreensTr::tr("Le Référentiel national d'identitovigilance de l'Agence du Numérique en Santé "
                                     "conditionne l'usage de l'identité numérique du patient à un contrôle "
                                     "d'identité\n\nVeuillez indiquez le document qui vous a permis d'effectuer ce "
                                     "contrôle"));
}

void TFrmQualificationINSi::RadioGroup1Click() {
  // Hiding the guardian group keeps its choice, which GetControle ignores for adult documents.
  RadioGroup2->setVisible(Documents1->checkedId() >= FirstMinorDocument);
}

}  // namespace Carvelin
