/*
 * Runs the dialog that imports a software certificate pair. The OK click reads the authentication
 * file, then opens it on FOpening with a copy of its password. The result is queued back to the
 * window's thread, where ShowHolder checks it and puts the holder in lbAuth. Only then is the
 * signature file read and opened the same way, with the authentication password when cbSamePwd is
 * ticked. AskAndAdd then confirms and passes the holder label and the raw bytes in FAuth and FSign
 * to FAddCertificats. While FOpening is joinable, both OK and reject do nothing.
 */
#include "UCertificats.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "ScreensTr.h"
#include "Vantrel.QtText.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.WinSSPI.h"
#include "Vantrel.Winapi.BCrypt.h"
#include "VCLPatches.h"

namespace Carvelin {

using Vantrel::Q;

namespace {

// Starts hidden and takes plain text; ShowHolder fills it and shows it once a file's holder is
// read.
QLabel* HolderText(QWidget* Parent, const QString& Name) {
  auto* Label = new QLabel(Parent);
  Label->setObjectName(Name);
  Label->setTextFormat(Qt::PlainText);
  Label->hide();
  return Label;
}

// Holder names and library texts come from the files: never read as markup.
int ShowMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Text,
                QMessageBox::StandardButtons Buttons = QMessageBox::Ok) {
  QMessageBox Box(Icon, QStringLiteral("Carvelin"), Text, Buttons, Parent);
  Box.setTextFormat(Qt::PlainText);
  return Box.exec();
}

}  // namespace

// The intermediate UTF-8 buffer is zeroed before it is released; the returned string is the
// caller's to wipe, as Open does after the import.
std::string PasswordText(const QLineEdit* Edit) {
  QByteArray Utf8 = Edit->text().toUtf8();
  std::string Password(Utf8.constData(), size_t(Utf8.size()));
  Vantrel::SecureZeroMemory(Utf8.data(), size_t(Utf8.size()));
  return Password;
}

void MakePasswordEdits(QWidget* Parent, QLineEdit*& AuthPwd, QLineEdit*& SignPwd, QCheckBox*& SamePwd,
                       const std::function<void()>& Change) {
  auto Make = [&](const QString& Name) {
    auto* Edit = new QLineEdit(Parent);
    Edit->setObjectName(Name);
    Edit->setEchoMode(QLineEdit::Password);
    return Edit;
  };
  AuthPwd = Make(QStringLiteral("edAuthPwd"));
  SignPwd = Make(QStringLiteral("edSignPwd"));
  // Only the signature's password decides: typing the authentication one
  // first must leave the box ticked, so that it serves both files.
  QObject::connect(SignPwd, &QLineEdit::textChanged, Parent, Change);
  SamePwd = new QCheckBox(ScreensTr::tr("Mot de passe identique"), Parent);
  SamePwd->setObjectName(QStringLiteral("cbSamePwd"));
  SamePwd->setChecked(true);
}

// Example: with "abc" in the authentication edit, typing "ab" as the signature password unticks
// the box, and typing "abc" ticks it again. Here it runs only on changes to the signature edit, so
// a later edit of the authentication password leaves the box as it was.
void FollowSamePassword(const QLineEdit* AuthPwd, const QLineEdit* SignPwd, QCheckBox* Same) {
  Same->setChecked(AuthPwd->text() == SignPwd->text());
}

TCertificats::TCertificats(QWidget* Parent, TAddCertificatsEvent AddCertificats)
    : QDialog(Parent), FAddCertificats(std::move(AddCertificats)) {
  setObjectName(QStringLiteral("Certificats"));
  setWindowTitle(ScreensTr::tr("Importation d'un certificat"));
  auto MakeFileEdit = [this](const QString& Name) {
    auto* Edit = new QLineEdit(this);
    Edit->setObjectName(Name);
    Edit->setToolTip(ScreensTr::tr("Fichier au format P12"));
    return Edit;
  };
  auto MakeBrowse = [this](const QString& Name) {
    auto* Button = new QPushButton(QStringLiteral("..."), this);
    Button->setObjectName(Name);
    // Not auto-default, so Enter in an edit does not open a file dialog.
    Button->setAutoDefault(false);
    return Button;
  };
  edAuthFile = MakeFileEdit(QStringLiteral("edAuthFile"));
  btBrowseAuth = MakeBrowse(QStringLiteral("btBrowseAuth"));
  lbAuth = HolderText(this, QStringLiteral("lbAuth"));
  edSignFile = MakeFileEdit(QStringLiteral("edSignFile"));
  btBrowseSign = MakeBrowse(QStringLiteral("btBrowseSign"));
  lbSign = HolderText(this, QStringLiteral("lbSign"));
  MakePasswordEdits(this, edAuthPwd, edSignPwd, cbSamePwd, [this] { edSignPwdChange(); });
  MakeOKCancel(this, btOK, btCancel, "btCancel", [this] { btOKClick(); });
  pbWait = new TPaintBox(this);
  pbWait->setObjectName(QStringLiteral("pbWait"));
  pbWait->setAccessibleName(ScreensTr::tr("Ouverture du certificat en cours"));
  // A strip three lines wide and one line high, from the dialog font's line height.
  pbWait->setFixedSize(fontMetrics().height() * 3, fontMetrics().height());
  pbWait->hide();

  connect(btBrowseAuth, &QPushButton::clicked, this, [this] { btBrowseAuthClick(); });
  connect(btBrowseSign, &QPushButton::clicked, this, [this] { btBrowseSignClick(); });

  // Each part takes four grid rows (title, file, password, holder), so the signature part starts
  // at row 4 and the box sits at row 8.
  auto* Grid = new QGridLayout;
  auto AddPart = [&](int Row, const QString& Title, QLineEdit* File, QPushButton* Browse, QLineEdit* Pwd,
                     QLabel* Holder) {
    Grid->addWidget(new QLabel(Title, this), Row, 0, 1, 3);
    Grid->addWidget(new QLabel(ScreensTr::tr("Nom du fichier"), this), Row + 1, 0);
    Grid->addWidget(File, Row + 1, 1);
    Grid->addWidget(Browse, Row + 1, 2);
    Grid->addWidget(new QLabel(ScreensTr::tr("Mot de passe"), this), Row + 2, 0);
    Grid->addWidget(Pwd, Row + 2, 1);
    Grid->addWidget(Holder, Row + 3, 1, 1, 2);
  };
  AddPart(0, ScreensTr::tr("Certificat d'authentification :"), edAuthFile, btBrowseAuth, edAuthPwd, lbAuth);
  AddPart(4, ScreensTr::tr("Certificat de signature :"), edSignFile, btBrowseSign, edSignPwd, lbSign);
  Grid->addWidget(cbSamePwd, 8, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(pbWait);
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  auto* Column = new QVBoxLayout(this);
  Column->addLayout(Grid);
  Column->addStretch(1);
  Column->addLayout(Buttons);
  resize(480, 300);
}

TCertificats::~TCertificats() {
  // An opening under way ends within the iteration bound; its completion,
  // queued to this form, is dropped with it.
  if (FOpening.joinable()) FOpening.join();
  SetBusyIndicator(pbWait, false);
}

// Escape and the window's close button both arrive here; while an opening runs they are ignored,
// because its queued completion still uses the form's widgets.
void TCertificats::reject() {
  if (!FOpening.joinable()) QDialog::reject();
}

bool TCertificats::Execute(QWidget* Sender, TAddCertificatsEvent AddCertificats) {
  // A modal form on the stack; its destructor joins any opening still running before the widgets
  // go.
  TCertificats Form(Sender, std::move(AddCertificats));
  return Form.exec() == QDialog::Accepted;
}

// Example: "G=A, SN=B, CN=C, T=D" gives "A B (C) D". Relative names are split on ", " and
// multi-valued ones on " + ". When a prefix occurs twice, the later part wins.
QString TCertificats::HolderLabel(std::string_view Subject) {
  const std::string Text = Vantrel::CertNameText(Subject, Vantrel::CERT_X500_NAME_STR);
  std::optional<std::string> Title, Given, Common, Surname;
  auto Take = [](std::string_view Part, std::string_view Prefix, std::optional<std::string>& Into) {
    // The prefix includes '=', so "SN=" is never taken as "S=" and "OU=" never as "O=".
    if (Part.substr(0, Prefix.size()) == Prefix) Into = std::string(Part.substr(Prefix.size()));
  };
  // Each gets every piece, empty ones included; a Whole without Separator comes through once,
  // whole.
  auto Split = [](std::string_view Whole, std::string_view Separator, auto&& Each) {
    for (size_t From = 0;;) {
      const size_t At = Whole.find(Separator, From);
      Each(Whole.substr(From, At == std::string_view::npos ? std::string_view::npos : At - From));
      if (At == std::string_view::npos) return;
      From = At + Separator.size();
    }
  };
  Split(Text, ", ", [&](std::string_view Relative) {
    Split(Relative, " + ", [&](std::string_view Part) {
      for (std::string_view Prefix : {"T=", "S="}) Take(Part, Prefix, Title);
      for (std::string_view Prefix : {"G=", "O="}) Take(Part, Prefix, Given);
      Take(Part, "CN=", Common);
      for (std::string_view Prefix : {"SN=", "OU="}) Take(Part, Prefix, Surname);
    });
  });
  if (!Title || !Given || !Common || !Surname) return {};
  return Q(*Given + " " + *Surname + " (" + *Common + ") " + *Title);
}

void TCertificats::ReadCertificate(QLineEdit* FileEdit, QLineEdit* PasswordEdit, QLabel* Label, std::string& Bytes,
                                   std::function<void()> Then) {
  // Cleared first, so a refused retry leaves no holder from an earlier file, and AskAndAdd never
  // compares against a stale name.
  Label->clear();
  try {
    // A missing or unreadable file, or one over MaxPFXSize, throws; the warning is shown and Then
    // never runs.
    Bytes = Vantrel::FileToBytes(QFile::encodeName(FileEdit->text()).toStdString(), Vantrel::MaxPFXSize);
  } catch (const std::exception&) {
    ShowMessage(this, QMessageBox::Warning, ScreensTr::tr("Impossible de lire le certificat."));
    FileEdit->setFocus();
    return;
  }
  Open(Bytes, PasswordText(PasswordEdit), [=, this, Then = std::move(Then)](const TOpened& Opened) {
    if (ShowHolder(Opened, FileEdit, PasswordEdit, Label)) Then();
  });
}

void TCertificats::Open(std::string Bytes, std::string Password, std::function<void(const TOpened&)> Done) {
  // OK stays disabled and the indicator turns until the completion below restores them, on success
  // and on failure alike.
  btOK->setEnabled(false);
  pbWait->show();
  SetBusyIndicator(pbWait, true);
  FOpening = std::jthread([this, Bytes = std::move(Bytes), Password = std::move(Password),
                           Done = std::move(Done)]() mutable {
    auto Opened = std::make_shared<TOpened>();
    try {
      // Exceptions from the import are caught here, so the thread always reaches the queued
      // completion with either Ok or an Error text.
      Opened->Ok = Vantrel::PFXImportCertStore(Bytes, Password, Opened->Content, Opened->Error);
    } catch (const std::exception& E) {
      Opened->Error = E.what();
    }
    Vantrel::WipeBytes(Password);
    QMetaObject::invokeMethod(
        this,
        [this, Opened, Done = std::move(Done)] {
          // The thread has already posted this and only has to return; joining makes FOpening
          // non-joinable again, which re-enables OK and reject.
          FOpening.join();
          SetBusyIndicator(pbWait, false);
          pbWait->hide();
          btOK->setEnabled(true);
          Done(*Opened);
        },
        Qt::QueuedConnection);
  });
}

bool TCertificats::ShowHolder(const TOpened& Opened, QLineEdit* FileEdit, QLineEdit* PasswordEdit, QLabel* Label) {
  const auto Refuse = [&](const QString& Reason, QLineEdit* Edit) {
    ShowMessage(this, QMessageBox::Warning,
                ScreensTr::tr("Impossible de charger le certificat.") + QLatin1Char('\n') + Reason);
    Edit->setFocus();
    return false;
  };
  // A failed import usually means a wrong password, so focus goes to the password edit; the other
  // refusals go to the file edit.
  if (!Opened.Ok) return Refuse(Q(Opened.Error), PasswordEdit);
  // The holder is the certificate of the private key, wherever the file
  // puts it among its authorities. A file the session could not use is said
  // so, not passed over in silence.
  const Vantrel::TPFXContent& Content = Opened.Content;
  // Example: a key certificate with its two authorities gives three certificates and passes; a key
  // certificate alone, or a file with no certificate matching a private key (index below zero), is
  // refused.
  if (Content.Certificates.size() < 3 || Content.KeyCertificate < 0)
    return Refuse(ScreensTr::tr("Le fichier doit contenir le certificat avec sa chaîne de certification."), FileEdit);
  const QString Holder =
      HolderLabel(Vantrel::CertSubjectName(Content.Certificates[size_t(Content.KeyCertificate)]));
  if (Holder.isEmpty())
    return Refuse(ScreensTr::tr("Le certificat n'indique pas le titre et le nom de son titulaire."), FileEdit);
  Label->setText(Holder);
  Label->show();
  return true;
}

void TCertificats::Browse(QLineEdit* FileEdit) {
  // Only the first chosen name is used; cancelling returns an empty name, which leaves the edit as
  // it was.
  const QString Name = AskOpenFileNames(this, {}, ScreensTr::tr("Certificat P12 (*.P12 *.p12)") + QStringLiteral(";;") +
                                                     ScreensTr::tr("Tous les fichiers (*)"))
                           .value(0);
  if (!Name.isEmpty()) FileEdit->setText(Name);
}

void TCertificats::btBrowseAuthClick() { Browse(edAuthFile); }

void TCertificats::btBrowseSignClick() { Browse(edSignFile); }

void TCertificats::edSignPwdChange() { FollowSamePassword(edAuthPwd, edSignPwd, cbSamePwd); }

void TCertificats::btOKClick() {
  // Repeated clicks or Enter while a file is opening are dropped, so a second thread is never
  // started over a joinable one.
  if (FOpening.joinable()) return;
  // The signature file is read only after the authentication holder is shown; any refusal stops
  // the chain, and the form stays open for a correction.
  ReadCertificate(edAuthFile, edAuthPwd, lbAuth, FAuth, [this] {
    ReadCertificate(edSignFile, cbSamePwd->isChecked() ? edAuthPwd : edSignPwd, lbSign, FSign, [this] { AskAndAdd(); });
  });
}

void TCertificats::AskAndAdd() {
  // Equal labels mean one holder for both files, so the question names a single certificate.
  const QString Question =
      lbAuth->text() != lbSign->text()
          ? ScreensTr::tr("Voulez-vous ajouter les certificats suivants : ") + QLatin1Char('\n') + lbAuth->text() +
                QLatin1Char('\n') + lbSign->text()
          : ScreensTr::tr("Voulez-vous ajouter le certificat ") + lbAuth->text() + QStringLiteral(" ?");
  if (ShowMessage(this, QMessageBox::Question, Question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  try {
    // The authentication holder's label serves as the pair's name; the bytes go as read, still
    // password-protected.
    FAddCertificats(lbAuth->text().toStdString(), FAuth, FSign);
  } catch (const std::exception& E) {
    // On failure the dialog stays open and the pair is not counted as added, since accept is
    // skipped.
    ShowMessage(this, QMessageBox::Critical, QString::fromUtf8(E.what()));
    return;
  }
  accept();
}

}  // namespace Carvelin
