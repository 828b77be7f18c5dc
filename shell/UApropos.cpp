/*
 * Builds a modal About dialog with two tabs: a read-only certification history, and a system tab
 * that lists the operating system, the running program's version and the card module's version
 * checked against a minimum. FileVersionLine and CardModuleLine both end in VersionLine. The
 * running program reports its compiled-in version instead of reading its file, and the card module
 * is asked for its own version when its file name yields none. Link labels open their address
 * through OpenSaying and are hidden when the address is empty. Execute builds the dialog on the
 * stack, runs it modally and destroys it on return.
 */
#include "UApropos.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>

#include "ShellTr.h"
#include "Talven.eSante.CryptoLibV5.h"
#include "VCLPatches.h"
#include "Vantrel.SysUtils.h"

namespace Carvelin {

namespace {

// The product's certification history, as the window shows it.
const char* const Historique =
    "Carvelin 2.0\n"
    "\n"
    "2024 : homologation du logiciel pour le DMP version 2 (alimentation,\n"
    "       consultation, gestion des dossiers, accès web du patient).\n"
    "2023 : lecture de l'application carte Vitale, recherche de l'INS par\n"
    "       le téléservice INSi, notes de vaccination.\n"
    "2022 : dossier de synthèse et gestion des mineurs.\n"
    "2021 : connexion par certificat logiciel d'établissement.\n"
    "2020 : première homologation (carte CPS, lecture de la carte Vitale).\n";

// The version compiled in, as four numbers.
Vantrel::TFileVersion ProgramVersion() {
  Vantrel::TFileVersion V{};
  const std::vector<std::string> Parts = Vantrel::SplitText(".", CARVELIN_VERSION);
  for (size_t I = 0; I < Parts.size() && I < V.size(); ++I) V[I] = uint16_t(std::stoi(Parts[I]));
  return V;
}

bool IsProgram(const std::string& File) {
  std::error_code Ec;
  const std::string Exe = QCoreApplication::applicationFilePath().toStdString();
  // The empty check skips comparing against an unknown executable path. The error_code overload of
  // equivalent gives false instead of throwing when either file is missing, so the library path is
  // taken.
  return !Exe.empty() && std::filesystem::equivalent(File, Exe, Ec);
}

QLabel* LinkLabel(const QString& Text, const QString& Address, QWidget* Parent) {
  // Both the address and the text are HTML-escaped, so a quote or angle bracket in either cannot
  // break the anchor markup.
  auto* Label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(Address.toHtmlEscaped(), Text.toHtmlEscaped()),
                           Parent);
  Label->setToolTip(Address);
  Label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // An empty address hides the label instead of showing a dead link. The label is still created,
  // so the member pointers set from it are never null.
  Label->setVisible(!Address.isEmpty());
  // The label is the context object, so the connection ends with it. OpenSaying is passed the
  // label's window and the PageNotOpened text for the clicked address.
  QObject::connect(Label, &QLabel::linkActivated, Label,
                   [Label](const QString& Url) { OpenSaying(Label->window(), Url, PageNotOpened(Url)); });
  return Label;
}

// The file name without folder, a tab, "Version " and the version; with a
// verdict, a tab and "OK" or "pas OK".
QString VersionLine(const std::string& File, const QString& Version, std::optional<bool> Ok = std::nullopt) {
  QString Line = QString::fromStdString(std::filesystem::path(File).filename().string()) + QLatin1Char('\t') +
                 ShellTr::tr("Version ") + Version;
  // With no verdict the line ends after the version. The optional keeps "no minimum" apart from a
  // failed check.
  if (Ok) Line += QLatin1Char('\t') + (*Ok ? ShellTr::tr("OK") : ShellTr::tr("pas OK"));
  return Line;
}

// Major and minor against a minimum of major * 65536 + minor.
bool AtLeast(uint32_t Major, uint32_t Minor, uint32_t Minimum) { return (Major << 16 | Minor) >= Minimum; }

}  // namespace

QString FileVersionLine(const std::string& File, uint32_t Minimum) {
  Vantrel::TFileVersion V{};
  bool Known;
  // The running executable is not read from disk. Its version is the compiled-in one, so it
  // matches the product line at the top of the dialog.
  if (IsProgram(File)) {
    V = ProgramVersion();
    Known = true;
  } else {
    Known = Vantrel::LibraryFileVersion(File, V);
  }
  // An unknown version prints the translated "inconnue" in place of the four numbers.
  const QString Version = Known ? QStringLiteral("%1.%2.%3.%4").arg(V[0]).arg(V[1]).arg(V[2]).arg(V[3])
                                : ShellTr::tr("inconnue");
  // A zero minimum means no check, so no verdict column is added; the constructor passes 0 for the
  // executable.
  if (Minimum == 0) return VersionLine(File, Version);
  // When a minimum is set, an unknown version is reported as not OK. Example: 2.12 against
  // 0x0002000C gives (2<<16|12) >= 0x2000C, so OK; 2.11 gives "pas OK".
  return VersionLine(File, Version, Known && AtLeast(V[0], V[1], Minimum));
}

QString CardModuleLine(const std::string& File) {
  Vantrel::TFileVersion Unused{};
  CK_VERSION V{};
  // A version in the file name wins. The module is asked for its own version only when the name
  // carries none and the query succeeds. When both fail, FileVersionLine prints "inconnue" and
  // "pas OK".
  if (Vantrel::LibraryFileVersion(File, Unused) || !Talven::eSante::TCryptoLibV5::LibraryVersion(File, V))
    return FileVersionLine(File, TFrmAPropos::CardModuleMinimum);
  // Only major and minor are shown here, because that is all the module's version carries.
  return VersionLine(File, QStringLiteral("%1.%2").arg(V.major).arg(V.minor),
                     AtLeast(V.major, V.minor, TFrmAPropos::CardModuleMinimum));
}

QString SystemDescription() {
  QString Name;
  // Each PRETTY_NAME line overwrites the previous one, so the last one in the file wins.
  for (const std::string& Line : Vantrel::SplitText("\n", Vantrel::FileToUTF8("/etc/os-release"))) {
    if (!Line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string Value = Line.substr(12);
    // Matching quotes of either kind are stripped: "Example OS 1" in double quotes gives Example
    // OS 1. An unquoted value or one with a single quote mark is kept as is.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
      Value = Value.substr(1, Value.size() - 2);
    Name = QString::fromStdString(Value);
  }
  if (Name.isEmpty()) Name = QStringLiteral("Linux");
  utsname U{};
  // If uname fails, the kernel part is left off; otherwise a suffix such as " (6.1.0 x86_64)" is
  // appended.
  if (uname(&U) == 0) Name += QStringLiteral(" (%1 %2)").arg(QString::fromUtf8(U.release), QString::fromUtf8(U.machine));
  return Name;
}

TFrmAPropos::TFrmAPropos(QWidget* Owner, const TAproposLinks& Links, const std::string& CardModule)
    : QDialog(Owner) {
  setObjectName(QStringLiteral("FrmAPropos"));
  setWindowTitle(QStringLiteral("Carvelin"));
  auto* Layout = new QVBoxLayout(this);
  auto* Product = new QLabel(ShellTr::tr("Carvelin %1 - le Dossier Médical Partagé")
                                 .arg(QStringLiteral(CARVELIN_VERSION)), this);
  Product->setObjectName(QStringLiteral("lbProduit"));
  Layout->addWidget(Product);
  Label3 = LinkLabel(ShellTr::tr("Consulter la matrice de compatibilité des Navigateurs avec le DMP"),
                     Links.Navigateurs, this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Layout->addWidget(Label3);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  // Memo1 is created with the tab widget as parent, and addTab then moves it into its own tab
  // page.
  Memo1 = new QPlainTextEdit(QString::fromUtf8(Historique), PageControl1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setAccessibleName(ShellTr::tr("Historique des versions"));
  Memo1->setReadOnly(true);
  PageControl1->addTab(Memo1, ShellTr::tr("Version"));

  auto* Systeme = new QWidget(PageControl1);
  auto* SystemeLayout = new QVBoxLayout(Systeme);
  Label4 = LinkLabel(ShellTr::tr("Cliquez ici pour télécharger la Cryptolib V5"), Links.CryptoLib, Systeme);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label6 = LinkLabel(ShellTr::tr("Cliquez ici pour tester l'accès SSL (ou rendez-vous sur l'espace pro Ameli)"),
                     Links.TestSSL, Systeme);
  Label6->setObjectName(QStringLiteral("Label6"));
  mmSystem = new QPlainTextEdit(Systeme);
  mmSystem->setObjectName(QStringLiteral("mmSystem"));
  mmSystem->setAccessibleName(ShellTr::tr("Système et versions"));
  mmSystem->setReadOnly(true);
  // No wrapping keeps each version line whole, so its tab-separated columns stay aligned at the
  // tab stop.
  mmSystem->setLineWrapMode(QPlainTextEdit::NoWrap);
  // One tab stop at 100 dialog units (a dialog unit is a quarter of the
  // average character width).
  mmSystem->setTabStopDistance(100.0 * mmSystem->fontMetrics().averageCharWidth() / 4);
  // Blank lines separate the system, program and card-module blocks. The program is checked with
  // minimum 0, so its line has no verdict.
  mmSystem->setPlainText(QStringList{SystemDescription(), QString(),
                                     FileVersionLine(QCoreApplication::applicationFilePath().toStdString(), 0),
                                     QString(), CardModuleLine(CardModule)}
                             .join(QLatin1Char('\n')));
  SystemeLayout->addWidget(Label4);
  SystemeLayout->addWidget(Label6);
  SystemeLayout->addWidget(mmSystem);
  PageControl1->addTab(Systeme, ShellTr::tr("Système"));
  Layout->addWidget(PageControl1);

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(ShellTr::tr("OK"));
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  Layout->addWidget(Buttons);
  // The initial size scales with the font: about 100 average characters wide and 24 lines tall.
  resize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 24);
}

void TFrmAPropos::Execute(QWidget* Sender, const TAproposLinks& Links, const std::string& CardModule) {
  // The dialog has a parent but lives on the stack, so it is destroyed when Execute returns and Qt
  // removes it from its parent at that point.
  TFrmAPropos Form(Sender, Links, CardModule);
  Form.exec();
}

}  // namespace Carvelin
