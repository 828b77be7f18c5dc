// The main window's creation order, command line, settings file, "dmp://"
// links and window placement.
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.Decode.h"
#include "Carvelin.Startup.h"
#include "DMP2Main.h"
#include "FLogMessage.h"
#include "ShellTr.h"
#include "UFrmCheckVersion.h"
#include "UStatistiques.h"
#include "Talven.Carvelin.Hosts.h"
#include "Vantrel.QRCodes.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.WMCopyData.h"

namespace Carvelin {

using namespace Talven;
namespace fs = std::filesystem;

// Set by ReadSettings from [Services] DomaineFormation; while it is empty, IsDmpServerAllowed
// accepts only the two servers of the hosts configuration.
std::string DomaineFormation;

namespace {

// Links longer than this are refused by SplitDmpUrl, and a refused command-line link is logged cut
// to this length.
constexpr size_t MaxDmpUrlSize = 2048;
constexpr std::string_view DmpScheme = "dmp://";

std::string Utf8(const QString& S) { return S.toStdString(); }

// The section of a window's placement.
std::string FormSection(const QWidget* Form, const TVaspoPraticien& Praticien) {
  // The main window shares one section, while every other window is kept per practitioner under
  // its IdNational, so each practitioner finds their own placement.
  return Form == DMPMain ? "Forms.Main" : "Forms." + Praticien.IdNational;
}

// The class name loses its namespace before the field is added: "Carvelin::TFoo" gives "TFoo.Top".
// A name without ':' gives lastIndexOf -1, so mid(0) keeps it whole.
std::string FormKey(const QWidget* Form, std::string_view Field) {
  const QString Class = QString::fromLatin1(Form->metaObject()->className());
  return Utf8(Class.mid(Class.lastIndexOf(QLatin1Char(':')) + 1)) + "." + std::string(Field);
}

}  // namespace

// ---- Settings file and command line ----

std::string SettingsFileName(const std::string& Exe) {
  // A non-empty CARVELIN_INI wins outright. Otherwise the file sits next to the executable when
  // that folder is writable, else in the user's config folder.
  if (const char* Ini = std::getenv("CARVELIN_INI"); Ini && *Ini) return Ini;
  const fs::path Path(Exe);
  if (access(Path.parent_path().c_str(), W_OK) == 0) return Exe + ".ini";
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  const char* Home = std::getenv("HOME");
  // XDG_CONFIG_HOME counts only when it is absolute. Without HOME the path becomes a relative
  // ".config".
  const fs::path Folder = Config && *Config == '/' ? fs::path(Config) : fs::path(Home ? Home : "") / ".config";
  std::error_code Error;
  // A failure to create the folder is ignored here and only shows when the file is written.
  fs::create_directories(Folder / "Carvelin2", Error);
  return (Folder / "Carvelin2" / "carvelin2.ini").string();
}

TCommandLine ParseCommandLine(const QStringList& Args) {
  TCommandLine Result;
  qsizetype I = 0;
  auto At = [&](qsizetype N) { return Args.value(N); };
  bool InsGiven = false;
  if (At(I) == QLatin1String("/ins")) {
    PendingURL.INS = Utf8(At(I + 1));
    // An empty INS after "/ins" does not on its own make the card read.
    InsGiven = !PendingURL.INS.empty();
    I += 2;
  }
  const QString Card = At(I);
  if (Card == QLatin1String("/cps") || InsGiven || Card.startsWith(QLatin1String(DmpScheme.data()))) {
    // A link that fails SplitDmpUrl is only logged; the card is still read, so the user is still
    // logged in.
    if (Card != QLatin1String("/cps") && !InsGiven && !ParseDmpUrl(Utf8(Card)))
      AddLogLine(QStringLiteral("Lien refusé : ") + LoggedHostText(Card.left(int(MaxDmpUrlSize))));
    Result.ReadCard = true;
    ++I;
  }
  if (At(I) == QLatin1String("--port")) {
    bool Ok = false;
    const int Port = At(I + 1).toInt(&Ok);
    // Only whole numbers 1 to 65535 set the port, but both tokens are skipped either way.
    if (Ok && Port >= 1 && Port <= 65535) Result.Port = Port;
    I += 2;
  }
  if (At(I) == QLatin1String("/log")) Result.Log = true;
  return Result;
}

// A server is accepted if it matches the formation or production DMP server. When DomaineFormation
// is set, "formation1", "formation3", "formation4" or "formation5" followed by "." and that domain
// is accepted too, so with "example.org" "formation3.example.org" passes and
// "formation2.example.org" does not.
bool IsDmpServerAllowed(std::string_view Server) {
  const THostsConfig Hosts = HostsConfig();
  if (Vantrel::SameText(Server, Hosts.Formation.DMP_Server) || Vantrel::SameText(Server, Hosts.Production.DMP_Server))
    return true;
  if (DomaineFormation.empty()) return false;
  for (const char* N : {"1", "3", "4", "5"})
    if (Vantrel::SameText(Server, "formation" + std::string(N) + "." + DomaineFormation)) return true;
  return false;
}

std::optional<TPendingURL> SplitDmpUrl(std::string_view Text) {
  if (!Text.starts_with(DmpScheme) || Text.size() > MaxDmpUrlSize) return std::nullopt;
  const std::string_view Rest = Text.substr(DmpScheme.size());
  const size_t P = Rest.find('/');
  if (P == std::string_view::npos) return std::nullopt;  // no server part ends
  const std::string_view Server = Rest.substr(0, P);
  const size_t Q = Rest.find('/', P + 1);
  // The INS runs between the two slashes, Q - P - 1 characters; everything after Q, further
  // slashes included, is the document.
  const std::string_view INS = Rest.substr(P + 1, Q == std::string_view::npos ? std::string_view::npos : Q - P - 1);
  const std::string_view Document = Q == std::string_view::npos ? std::string_view() : Rest.substr(Q + 1);
  if (INS.empty() || Q == std::string_view::npos) return std::nullopt;
  // They choose the patient and the document: one bounded line each, as on every route.
  if (!IsHostText(INS) || !IsHostText(Document)) return std::nullopt;
  if (!Server.empty() && !IsDmpServerAllowed(Server)) {
    AddLogLine(QStringLiteral("Serveur refusé : ") + LoggedHostText(QString::fromUtf8(Server.data(), qsizetype(Server.size()))));
    return std::nullopt;
  }
  return TPendingURL{std::string(Server), std::string(INS), std::string(Document)};
}

bool ParseDmpUrl(std::string_view Text) {
  std::optional<TPendingURL> Parts = SplitDmpUrl(Text);
  // On failure PendingURL keeps whatever it held before.
  if (Parts) PendingURL = std::move(*Parts);
  return Parts.has_value();
}

std::string DmpURL(std::string_view Server, std::string_view INS, std::string_view UniqueID) {
  // Builds the same three-part form SplitDmpUrl reads back; the parts are joined as they are, with
  // no escaping.
  return std::string(DmpScheme) + std::string(Server) + "/" + std::string(INS) + "/" + std::string(UniqueID);
}

void DeleteOldLetters(const std::string& Folder) {
  std::error_code Error;
  // Only letters last written more than an hour ago are removed.
  const auto Limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // A listing error ends the loop silently, and each file's own errors are ignored.
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
    const std::string Name = It->path().filename().string();
    // "DMP_" and ".PDF" take 8 characters together, so a name of 8 has an empty middle. The suffix
    // test is case-sensitive.
    if (!Name.starts_with("DMP_") || !Name.ends_with(".PDF") || Name.size() < 8) continue;
    // A middle part longer than 22 UTF-16 units is left alone, e.g. "DMP_abc.PDF" has middle "abc"
    // and qualifies.
    if (Vantrel::UTF8ToUTF16(std::string_view(Name).substr(4, Name.size() - 8)).size() > 22) continue;
    std::error_code Ignored;
    if (It->is_regular_file(Ignored) && It->last_write_time(Ignored) < Limit) fs::remove(It->path(), Ignored);
  }
}

// Keeps the window where it is while at least half of its area lies on the screens. Otherwise it
// goes onto the screen it overlaps most, or, when it touches none, it is centred on the primary
// screen and shrunk to fit.
QRect PlacementOnScreens(const QRect& Bounds, const QList<QRect>& Screens, const QRect& Primary) {
  const auto Area = [](const QRect& R) { return R.isEmpty() ? qint64(0) : qint64(R.width()) * R.height(); };
  qint64 Shown = 0, Most = 0;
  const QRect* Holder = nullptr;
  for (const QRect& S : Screens) {
    const qint64 On = Area(S.intersected(Bounds));
    Shown += On;
    if (On > Most) {
      Most = On;
      Holder = &S;
    }
  }
  // A 1000×800 window shows 300000 pixels: 600000 < 800000, so it is moved. An empty Bounds has
  // area 0 and is kept as is.
  if (Shown * 2 >= Area(Bounds)) return Bounds;
  if (Holder) return FitInto(Bounds, *Holder);
  QRect R(Primary.topLeft(), Bounds.size().boundedTo(Primary.size()));
  R.moveCenter(Primary.center());
  return R;
}

QRect FirstRunPlacement(const QRect& Available) {
  // A tenth left around it: the record lists' columns and the card holder's
  // lines in full on a common screen, the desktop still in sight.
  const QSize Size = QSize(std::max(1000, Available.width() * 9 / 10), std::max(700, Available.height() * 9 / 10))
                         .boundedTo(Available.size());
  QRect R(Available.topLeft(), Size);
  R.moveCenter(Available.center());
  return R;
}

// ---- Creation ----

void TDMPMain::FormCreate() {
  // ReadSettings must run before anything that reads INI or Database. The command line is parsed
  // only after the version check has let the start go on.
  CreateDossierControls();
  const QString Version = QString::fromStdString(GetProductVersion());
  setWindowTitle(QStringLiteral("Carvelin %1").arg(Version));
  statusBar()->showMessage(ShellTr::tr("Carvelin %1 - Prêt").arg(Version));
  try {
    ReadSettings();
  } catch (const Vantrel::ESQLite3Error& E) {
    // Without its store the program would lose what it files: the file is
    // left as it is for the user to look at.
    MessageDlg(nullptr, QMessageBox::Critical, QString::fromStdString(Database.FailureText(E)));
    // FormCreate's caller reads these flags to end the program; a database failure ends it with
    // code 1.
    FStartStopped = true;
    FStartExitCode = 1;
    return;
  }
  LoadCertificats();
  DMP = FOptions.CreateRoot();
  DMP->SetLogger(this);
  // An absent or empty setting keeps the root's own library.
  if (const std::string Lib = INI->ReadString("Services", "CryptoLib", ""); !Lib.empty()) DMP->SetCryptoLib(Lib);
  if (const std::string Api = INI->ReadString("Services", "ApiLecture", ""); !Api.empty()) DMP->SetApiLecture(Api);
  // [Services] UpdateKey names a PEM public key in place of the compiled-in one.
  if (!TFrmCheckVersion::Execute(this, DefaultUpdateEnvironment(INI->ReadString("Services", "UpdateKey", "")))) {
    // A refused version check stops the start without setting an exit code.
    FStartStopped = true;
    return;
  }
  CommandLine = ParseCommandLine(FOptions.Arguments);
  // The REST server is started before the card is read, so links sent by hosts can reach the
  // program while the login runs.
  if (CommandLine.Port) StartRESTServer(CommandLine.Port);
  if (CommandLine.ReadCard) ibCarteCPSClick();
  // Letters live in the working folder only: a run without one leaves "/" alone.
  if (const std::string Folder = Vantrel::WorkingFolder(); !Folder.empty()) DeleteOldLetters(Folder);
  RegisterDmpScheme(QCoreApplication::applicationFilePath().toStdString());
  // Placement is restored after ReadSettings has opened INI, since LoadFormState does nothing
  // without it.
  LoadFormState(this);
  if (CommandLine.Log) TLogMessage::Create();
  try {
    TSendPraticiens(Database.GetPratList(), HostsConfig().Maker);
  } catch (const std::exception&) {
    // The list is sent again at the next start.
  }
}

void TDMPMain::SendStatistics() {
  try {
    TVaspoStats Stats;
    // The figures are those of the practitioner in FPraticien, found by rowid.
    Database.GetStats(FPraticien.rowid, Stats);
    PostStatistics(HostsConfig().Maker, StatisticsFields(FPraticien, Stats, LocalHostName()));
  } catch (const std::exception&) {
    // Statistics never stop the activity choice.
  }
}

void TDMPMain::ReadSettings() {
  const std::string Exe = QCoreApplication::applicationFilePath().toStdString();
  // A settings file given in the options overrides the computed location.
  INI = std::make_unique<Vantrel::TIniFile>(FOptions.SettingsFile.empty() ? SettingsFileName(Exe)
                                                                           : FOptions.SettingsFile);
  for (const std::string& Warning : INI->Warnings()) AddLogLine(Warning);
  // A database file given in the options overrides [BASE] CHEMIN. An ESQLite3Error from Init
  // reaches FormCreate, which stops the start.
  Database.Init(FOptions.DatabaseFile.empty() ? INI->ReadString("BASE", "CHEMIN", TVaspoDatabase::DefaultFileName())
                                              : FOptions.DatabaseFile);
  DocImport.Path = INI->ReadString("DocImport", "Path", "");
  DocImport.Icon = INI->ReadString("DocImport", "Icon", Exe + ",0");
  DocImport.Hint = INI->ReadString("DocImport", "Hint", "Exporter le document vers DocImport");
  Vantrel::EnsureTrailingBackslash(DocImport);
  DomaineFormation = INI->ReadString("Services", "DomaineFormation", "");
  if (const std::string Hosts = INI->ReadString("Services", "Hosts", ""); !Hosts.empty()) {
    try {
      // A hosts file that fails to load is logged, and the configuration already in force stays.
      SetHostsConfig(LoadHostsConfig(Hosts));
    } catch (const std::exception& E) {
      AddLogLine(std::string_view(E.what()));
    }
  }
}

// ---- Card reading (the login code completes it) ----


// ---- Links ----

std::string TDMPMain::GetURL() {
  // An empty result means there is nothing to link: no session, no list, an index out of range, or
  // no info for the row.
  if (!CNX || !List || DocumentIndex < 0 || DocumentIndex >= List->Count()) return {};
  const TDocumentInfo* Document = List->Info(DocumentIndex);
  return Document ? DmpURL(CNX->GetServer(), FPatient.INS(), Document->UniqueID) : std::string();
}

// When no document is selected, the clipboard receives an empty string.
void TDMPMain::mnCopyDocLinkClick() { QGuiApplication::clipboard()->setText(QString::fromStdString(GetURL())); }

void TDMPMain::mnQRCodeLinkClick() {
  const std::string URL = GetURL();
  if (URL.empty()) return;
  const QByteArray PNG = Vantrel::QRCodePNG(QString::fromStdString(URL), 14, ImageList, 0);
  // The clipboard takes ownership of the QMimeData, so it is not deleted here. The PNG is offered
  // both as an image and as raw "image/png" bytes.
  auto* Data = new QMimeData;
  Data->setImageData(QImage::fromData(PNG, "PNG"));
  Data->setData(QStringLiteral("image/png"), PNG);
  QGuiApplication::clipboard()->setMimeData(Data);
}

void TDMPMain::SwitchServer() {
  // CNX is used without a check, so callers must have a session. The server is cleared after use,
  // so a later call does not switch again.
  if (PendingURL.Server.empty()) return;
  if (PendingURL.Server != CNX->GetServer()) {
    // Any open CSV is closed before the connection moves to another server.
    OnCloseCSV();
    CNX->SetServer(PendingURL.Server);
  }
  PendingURL.Server.clear();
}

void TDMPMain::LoadURL() {
  // Without a session the parts wait for the login (OpenPendingLink).
  if (!CNX) return ibCarteCPSClick();
  SwitchServer();
  // The link's parts go with the opening they start; none stays behind.
  const std::string INS = std::exchange(PendingURL.INS, {});
  std::string Document = std::exchange(PendingURL.DocumentId, {});
  // Another patient's INS loads that record with the document to open. An empty or current INS
  // opens the document in the shown record.
  if (!INS.empty() && !FPatient.HasINS(INS)) return LoadINSC(INS, {std::move(Document)});
  DOCID = std::move(Document);
  OpenDocument();
}

// Returns ERR_PARAMETRE for a bad link, NO_SESSION when the link waits for the login, BUSY when
// the door is shut, and otherwise SUBMIT, with the result reported later by OnDeleteURL.
int TDMPMain::DeleteURL(const QString& From, const std::string& Link) {
  std::optional<TPendingURL> Parts = SplitDmpUrl(Link);
  if (!Parts) return ERR_PARAMETRE;
  if (!CNX) {
    // After the login the link opens its document: nothing is deleted that
    // the host was not answered for.
    Parts->From = From;
    SetPending(std::move(*Parts));
    ibCarteCPSClick();
    return Vantrel::NO_SESSION;
  }
  // Its server may change the shown record: only through an open door.
  if (HostDoorShut()) return Vantrel::BUSY;
  // An empty server in the link leaves the current one in place.
  PendingURL.Server = Parts->Server;
  SwitchServer();
  // The job finds the record itself, unless it is the shown one: the window
  // is never held by the service, and its record does not change.
  const std::shared_ptr<IDossierMedical> Shown = FPatient.HasINS(Parts->INS) ? DOS : nullptr;
  std::string INS = Parts->INS;
  const char Type = TypedINSType(INS);
  // Shared between the two lambdas: the job stores the record it deleted from, and OnDeleteURL
  // reads it to decide whether to reload.
  auto Deleted = std::make_shared<std::shared_ptr<IDossierMedical>>();
  [[maybe_unused]] const bool Started = Submit(
      [this, From, Link, Deleted] { OnDeleteURL(From, Link, *Deleted); },
      [Session = CNX, Shown, INS, Type, Id = Parts->DocumentId, Deleted] {
        std::shared_ptr<IDossierMedical> Dossier = Shown;
        if (!Dossier)
          if (const int Error = Session->DossierExiste(INS, Type, Dossier); Error != ERR_OK) return Error;
        *Deleted = Dossier;
        // ERR_SESSION covers a lookup that succeeded but returned no record.
        return Dossier ? Dossier->SupprimerDocument(Id) : int(ERR_SESSION);
      });
  assert(Started);  // the door was open
  return Vantrel::SUBMIT;
}

void TDMPMain::OnDeleteURL(const QString& From, const std::string& Link,
                           const std::shared_ptr<IDossierMedical>& Dossier) {
  // On failure only the asking window hears of it, with the error text.
  if (const int Error = CurrentTask()->Error; Error != ERR_OK) {
    const std::string_view Text = DMP->GetErrMsg(Error);
    return SendToWindow(From, Vantrel::MESSAGE, QString::fromUtf8(Text.data(), qsizetype(Text.size())));
  }
  // The registered hosts hear of it; the asking host in any case, once.
  SendToAllWindows(Vantrel::DELETE, Link);
  // A host that is among the registered windows already got the broadcast, so it is not told
  // twice.
  if (!From.isEmpty() && std::ranges::find(FWindows, From) == FWindows.end())
    SendToWindow(From, Vantrel::DELETE, QString::fromStdString(Link));
  // Only a deletion from the displayed record refreshes the list.
  if (Dossier && DOS == Dossier) ReloadDocuments();
}

// ---- Placement ----

void TDMPMain::SaveFormState(QWidget* Form) {
  // A minimized window is not saved, so the next start never restores it minimized.
  if (!INI || Form->isMinimized()) return;
  const std::string Section = FormSection(Form, FPraticien);
  // normalGeometry keeps the restored size of a maximized window. An invalid one falls back to the
  // current geometry.
  const QRect R = Form->normalGeometry().isValid() ? Form->normalGeometry() : Form->geometry();
  // Only 2 (maximized) or 0 is written.
  const int State = Form->isMaximized() ? 2 : 0;
  INI->WriteInteger(Section, FormKey(Form, "State"), State);
  INI->WriteInteger(Section, FormKey(Form, "Top"), R.top());
  INI->WriteInteger(Section, FormKey(Form, "Left"), R.left());
  INI->WriteInteger(Section, FormKey(Form, "Width"), R.width());
  INI->WriteInteger(Section, FormKey(Form, "Height"), R.height());
  // The file is written at once, not at exit.
  INI->UpdateFile();
}

void TDMPMain::LoadFormState(QWidget* Form) {
  // Holding Shift at start skips the saved placement.
  if (!INI || (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) return;
  const std::string Section = FormSection(Form, FPraticien);
  const int State = INI->ReadInteger(Section, FormKey(Form, "State"), -1);
  // -1 means nothing was saved for this window, so its current geometry stays.
  if (State < 0) return;
  const QRect Current = Form->geometry();
  QRect R(INI->ReadInteger(Section, FormKey(Form, "Left"), Current.left()),
          INI->ReadInteger(Section, FormKey(Form, "Top"), Current.top()),
          INI->ReadInteger(Section, FormKey(Form, "Width"), Current.width()),
          INI->ReadInteger(Section, FormKey(Form, "Height"), Current.height()));
  // The screens' free areas, less the room of the window's frame.
  const QMargins Frame = FrameAllowance(Form);
  QList<QRect> Screens;
  for (const QScreen* S : QGuiApplication::screens()) Screens << S->availableGeometry().marginsRemoved(Frame);
  if (const QScreen* Primary = QGuiApplication::primaryScreen())
    R = PlacementOnScreens(R, Screens, Primary->availableGeometry().marginsRemoved(Frame));
  Form->setGeometry(R);
  // State 1 would restore minimized, although SaveFormState writes only 0 or 2.
  Form->setWindowState(State == 2 ? Qt::WindowMaximized : State == 1 ? Qt::WindowMinimized : Qt::WindowNoState);
}

}  // namespace Carvelin
