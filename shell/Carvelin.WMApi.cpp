/*
 * Carries out the commands that host programs send over the session bus, and sends the hosts
 * notices about the window. On the first showing, CreateHandle serves TWMApiBusObject, takes a
 * service name made of the prefix and the process id, listens for hosts' broadcast queries and
 * announces the window. Each CopyData call reaches WMCopyData, which answers inside the call;
 * commands that need the windows are queued to WMApiSubmit, which waits while the host door is
 * shut. A SEND_FILE whose record is not shown yet is kept in FFileToSend and run again by
 * WMApiIdle after each job, until it files or has failed too often.
 */
#include "Carvelin.WMApi.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.Decode.h"
#include "DMP2Main.h"
#include "FLogMessage.h"
#include "Talven.Messages.h"
#include "Vantrel.JSON.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

using namespace Vantrel;
using Talven::ERR_OK;

namespace {

using Vantrel::Q;

template <class T>
QString JSONText(const T& Value) {
  // Builds the UTF-16 JSON of Value and wraps it as the QString that goes to a host.
  return QString::fromStdU16String(UTF16::JSON::buildJSON(Value));
}

// Reads a host's JSON into Value (zeroed first): "" or the error, with its
// position for a syntax error.
template <class T>
std::string ReadPayload(const std::string& Text, T& Value) {
  Value = T();
  try {
    UTF16::JSON::parseJSON(UTF8ToUTF16(Text), Value);
    return {};
  } catch (const UTF16::EJSONError& E) {
    return std::string(E.what()) + " (position " + std::to_string(E.Offset()) + ")";
  } catch (const std::exception& E) {
    return E.what();
  }
}

std::string WithoutDashes(std::string INS) {
  // Every dash is removed, wherever it stands: "1-23-45" becomes "12345".
  std::erase(INS, '-');
  return INS;
}

// A host's INS designates the patient: the record's INS-C or INS, the latter
// also written without the type letter a test-environment INS carries.
// The bus daemon gives every connection a unique name ":" + digits and dots.
bool IsUniqueName(const QString& Name) {
  // Only the leading ':' and a length from 2 to 255 are checked, not the digits and dots: ":1.42"
  // passes, and a well-known name such as "org.x" does not.
  return Name.size() > 1 && Name.size() <= 255 && Name.startsWith(QLatin1Char(':'));
}

// The received-command log line, or "" for a code that has none.
QString ReceivedLine(uint32_t Code, const QString& From, const QString& Received) {
  // The host's text is logged already cut and escaped by LoggedHostText, so a host cannot write
  // lines of its own into the log.
  const QString Text = LoggedHostText(Received);
  switch (Code) {
    case QUERY_PATIENT: return QStringLiteral("RECV> QUERY_PATIENT: ") + Text;
    case OPEN_PATIENT: return QStringLiteral("RECV> OPEN_PATIENT: ") + Text;
    case SEND_FILE: return QStringLiteral("RECV> SEND_FILE:") + Text;
    case PING: return QStringLiteral("RECV> PING");
    case REGISTER: return QStringLiteral("RECV> REGISTER: ") + From;
    case MESSAGE: return QStringLiteral("RECV> MESSAGE: ") + Text;
    case URL: return QStringLiteral("RECV> URL: ") + Text;
    case DELETE: return QStringLiteral("RECV> DELETE: ") + Text;
    default: return {};
  }
}

void LogAnswer(int Answer) {
  // Any answer outside these codes writes no line.
  switch (Answer) {
    case 0: return AddLogLine(QStringLiteral("RETURN 0"));
    case 1: return AddLogLine(QStringLiteral("RETURN 1"));
    case int(PING): return AddLogLine(QStringLiteral("RETURN PING"));
    case SUBMIT: return AddLogLine(QStringLiteral("RETURN SUBMIT"));
    case BUSY: return AddLogLine(QStringLiteral("RETURN BUSY"));
    default: return;
  }
}

}  // namespace

QString ShownHostText(QString Text) {
  // Cut starts at the size limit. The break that pushes the line count past MaxHostLinesShown
  // becomes Cut, which also ends the loop. With 45 lines "a\n", the 40th break is at index 79,
  // Lines reaches 41, and the 79 kept characters hold exactly 40 lines.
  qsizetype Cut = std::min(Text.size(), MaxHostTextShown);
  for (qsizetype I = 0, Lines = 1; I < Cut; ++I) {
    const QChar C = Text[I];
    const bool Break = C == QLatin1Char('\n') || C == QChar::LineSeparator || C == QChar::ParagraphSeparator;
    if (Break && ++Lines > MaxHostLinesShown) Cut = I;
  }
  // A text within both limits comes back unchanged, with no ellipsis.
  if (Cut == Text.size()) return Text;
  Text.truncate(Cut);
  // A cut at 4096 can fall inside a surrogate pair; its high half is dropped.
  if (!Text.isEmpty() && Text.back().isHighSurrogate()) Text.chop(1);  // no half character
  return Text + QChar(0x2026);
}

QString LoggedHostText(const QString& Text) {
  QString Line;
  for (const char32_t C : ShownHostText(Text).toUcs4()) {
    if (IsShownCharacter(C))
      Line += QString::fromUcs4(&C, 1);
    else if (C < 0x100)
      Line += QStringLiteral("\\x%1").arg(uint(C), 2, 16, QLatin1Char('0'));
    else
      Line += QStringLiteral("\\u%1").arg(uint(C), 4, 16, QLatin1Char('0'));
  }
  return Line;
}

// ---- Bus object ----

int TWMApiBusObject::CopyData(uint Code, const QString& Text) {
  // message().service() is the caller's unique bus name, which stands for its window. An exception
  // is logged and answered 0 so that none leaves through the bus call.
  try {
    return FForm.WMCopyData(message().service(), Code, Text);
  } catch (const std::exception& E) {
    AddLogLine(std::string_view(E.what()));
    return 0;
  }
}

// ---- Form ----

TWMApiForm::TWMApiForm(QWidget* Parent) : QMainWindow(Parent) {}

TWMApiForm::~TWMApiForm() {
  // FBusObject is set only after every registration in CreateHandle succeeded, so all three are
  // undone here only when they were all made.
  if (!FBusObject) return;
  FHandler.Bus.disconnect(QString(), QString(), QLatin1String(Talven::WM_HOST_API),
                          QLatin1String(Talven::HostMessageSignal), this,
                          SLOT(AppEventsMessage(QString, uint, QDBusMessage)));
  FHandler.Bus.unregisterService(FServiceName);
  FHandler.Bus.unregisterObject(QLatin1String(WMCopyDataPath));
}

// Valid because the main window TDMPMain derives from this form.
TDMPMain& TWMApiForm::Main() { return static_cast<TDMPMain&>(*this); }

void TWMApiForm::showEvent(QShowEvent* Event) {
  // CreateHandle returns at once after a success. When it failed (no bus, or a name already
  // taken), it tries again at each later showing.
  CreateHandle();
  QMainWindow::showEvent(Event);
}

void TWMApiForm::CreateHandle() {
  if (FBusObject) return;
  QDBusConnection Bus = QDBusConnection::sessionBus();
  if (!Bus.isConnected()) {
    AddLogLine(QStringLiteral("Pas de bus de session : l'interface des logiciels hôtes est désactivée"));
    return;
  }
  auto Object = std::make_unique<TWMApiBusObject>(*this);
  const QString Service =
      QLatin1String(WMCopyDataServicePrefix) + QString::number(QCoreApplication::applicationPid());
  // The object is served before the service name is taken, and is withdrawn again if the name is
  // refused, so a later try starts from nothing.
  if (!Bus.registerObject(QLatin1String(WMCopyDataPath), Object.get(), QDBusConnection::ExportAllSlots)) {
    AddLogLine(QStringLiteral("L'objet ") + QLatin1String(WMCopyDataPath) + QStringLiteral(" est déjà servi"));
    return;
  }
  if (!Bus.registerService(Service)) {
    Bus.unregisterObject(QLatin1String(WMCopyDataPath));
    AddLogLine(QStringLiteral("Le nom ") + Service + QStringLiteral(" est déjà pris"));
    return;
  }
  Bus.connect(QString(), QString(), QLatin1String(Talven::WM_HOST_API), QLatin1String(Talven::HostMessageSignal),
              this, SLOT(AppEventsMessage(QString, uint, QDBusMessage)));
  // The handler, the name and the object are stored only once everything has succeeded; the
  // announcement goes out last, when the window can already answer.
  FHandler.Bus = Bus;
  FHandler.Sender = Bus.baseService();
  FServiceName = Service;
  FBusObject = std::move(Object);
  Talven::PostHostMessage(Bus, FHandler.Sender, Talven::HOSTMSG_ANNOUNCE);
}

void TWMApiForm::AppEventsMessage(const QString& Window, uint Code, const QDBusMessage&) {
  // Only the low seven bits of Code are tested as a query. The announcement is sent to the asking
  // window alone, and only once the interface is served.
  if (!Talven::IsHostQuery(Code & 0x7F) || !IsUniqueName(Window) || !FBusObject) return;
  Talven::PostHostMessage(FHandler.Bus, FHandler.Sender, Talven::HOSTMSG_ANNOUNCE, Window);
}

// A host's message box counts: no command is carried out inside its loop,
// and a burst of messages opens no box inside another.
bool TWMApiForm::IsBusy() {
  const TScreens& S = Main().Screens();
  // The add-document form counts as busy only when its callback is set and it reports itself
  // shown.
  return Main().HostDoorShut() || FHostMessage || (S.AjoutDocumentShown && S.AjoutDocumentShown());
}

void TWMApiForm::BringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// ---- Commands ----

int TWMApiForm::WMCopyData(const QString& From, uint32_t Code, const QString& Text) {
  // The text is measured twice, first in UTF-16 units and then in UTF-8 bytes. 600,000 'é' pass
  // the first test, but their 1,200,000 bytes fail the second, so the answer is 0.
  if (Text.size() > MaxCopyDataText) return 0;
  const std::string Msg = CopyDataString(Text);
  if (Msg.size() > size_t(MaxCopyDataText)) return 0;
  // The plain texts "PING" and "Register" are recognised before the code: PING echoes back the
  // code it came with.
  if (Msg == "PING") {
    AddLogLine(QStringLiteral("RECV> PING"));
    return int(Code);
  }
  if (Msg == "Register") {
    AddLogLine(QStringLiteral("RECV> Register ") + From);
    return RegisterWindow(From) ? 1 : 0;
  }
  if (const QString Line = ReceivedLine(Code, From, Text); !Line.isEmpty()) AddLogLine(Line);

  TDMPMain& M = Main();
  // ForHost stays true for the rest of this call and is restored when the call returns.
  const QScopedValueRollback ForHost(M.ForHost, true);
  int Answer = 0;
  switch (Code) {
    case QUERY_PATIENT:
    case OPEN_PATIENT:
    case MESSAGE:
      // An INS chooses the patient: one bounded line, as on every route.
      if (Code == OPEN_PATIENT && !IsHostText(Msg)) {
        AddLogLine(QStringLiteral("!INS invalide"));
      } else if (IsBusy()) {
        AddLogLine(QStringLiteral("!BUSY"));
        Answer = BUSY;
      } else if (M.CNX) {
        // Set before queueing, so that a second MESSAGE finds IsBusy true until the first box
        // closes (TShown clears it).
        FHostMessage = Code == MESSAGE;
        Submit(From, Code, Msg);
        Answer = SUBMIT;
      } else {
        // After the login the record of this INS opens.
        if (Code == OPEN_PATIENT) M.SetPending({.INS = Msg, .From = From});
        // Without a session the card login starts and NO_SESSION is answered. Only OPEN_PATIENT is
        // kept pending; a QUERY_PATIENT or MESSAGE received now is dropped.
        M.ibCarteCPSClick();
        Answer = NO_SESSION;
      }
      break;
    case SEND_FILE:
      if (IsBusy()) {
        AddLogLine(QStringLiteral("!BUSY"));
        Answer = BUSY;
      } else {
        // SEND_FILE is queued even without a session; SendFile then keeps it while the card is
        // read.
        if (!M.CNX) AddLogLine(QStringLiteral("LoadCPS"));
        Submit(From, Code, Msg);
        Answer = SUBMIT;
      }
      break;
    case PING:
      Answer = int(PING);
      break;
    case REGISTER:
      Answer = RegisterWindow(From) ? 1 : 0;
      break;
    case URL:
      // A busy window or an unreadable link leaves the answer at 0. With a session the parts go to
      // PendingURL, otherwise they wait until after the login; LoadURL runs in both cases.
      if (std::optional<TPendingURL> Parts = IsBusy() ? std::nullopt : SplitDmpUrl(Msg)) {
        if (M.CNX)
          PendingURL = std::move(*Parts);
        else
          M.SetPending(std::move(*Parts));
        M.LoadURL();
        Answer = SUBMIT;
      }
      break;
    case DELETE:
      // The deletion runs as a job: the host is answered at once, and told
      // its outcome by the DELETE broadcast or a MESSAGE.
      if (IsBusy()) {
        AddLogLine(QStringLiteral("!BUSY"));
        Answer = BUSY;
      } else {
        Answer = M.DeleteURL(From, Msg);
      }
      break;
    default:
      break;
  }
  LogAnswer(Answer);
  return Answer;
}

void TWMApiForm::Submit(const QString& From, uint32_t Code, const std::string& Text) {
  // The callback given to Create passes the built data to PostSubmit with no delay, so the command
  // runs from the event loop after WMCopyData has answered.
  TSubmitData::Create(
      [this, From](uintptr_t, uint32_t, std::unique_ptr<TSubmitData> Data) { PostSubmit(From, std::move(Data), 0); },
      0, WM_API_SUBMIT, int32_t(Code), Text);
}

void TWMApiForm::PostSubmit(const QString& From, std::unique_ptr<TSubmitData> Data, int DelayMs) {
  // Shared so that the object is freed even when the call never runs.
  auto Held = std::make_shared<std::unique_ptr<TSubmitData>>(std::move(Data));
  auto Run = [this, From, Held] { WMApiSubmit(From, std::move(*Held)); };
  if (DelayMs == 0)
    QMetaObject::invokeMethod(this, Run, Qt::QueuedConnection);
  else
    QTimer::singleShot(DelayMs, this, Run);
}

void TWMApiForm::WMApiSubmit(const QString& From, std::unique_ptr<TSubmitData> Data) {
  if (!Data) return;
  // Accepted while the window was free, the command waits for the job or
  // request that took the window since: carried out now, it would close
  // the record they work on.
  if (Main().HostDoorShut()) return PostSubmit(From, std::move(Data), SubmitRetryMs);
  try {
    TDMPMain& M = Main();
    // The host's own steps; a box or form shown for it serves the user too.
    const uint32_t Tag = uint32_t(Data->Tag);
    // Only QUERY_PATIENT and OPEN_PATIENT run as the host's steps; SEND_FILE and MESSAGE run as
    // the user's.
    const QScopedValueRollback ForHost(M.ForHost, Tag == QUERY_PATIENT || Tag == OPEN_PATIENT);
    switch (Tag) {
      case QUERY_PATIENT:
        QueryPatient(From, Data->Msg);
        break;
      case OPEN_PATIENT:
        // The session is checked again here, because it may have ended since the command was
        // accepted.
        if (M.CNX)
          M.LoadINSC(Data->Msg);
        else
          M.ibCarteCPSClick();
        break;
      case SEND_FILE:
        // A request still kept, from this host or another, is answered ERR_DEMANDE_REMPLACEE
        // first, so SendFile sees the new one as fresh (Waited -1).
        if (!FFileToSend.From.isEmpty()) DropFileToSend(ERR_DEMANDE_REMPLACEE, "Demande remplacée par une autre demande");
        FFileToSend = {};
        SendFile(From, Data->Msg);
        break;
      case MESSAGE: {
        // The guard clears FHostMessage when the box closes, and also if MessageDlg throws.
        struct TShown {
          bool& Flag;
          ~TShown() { Flag = false; }
        } Shown{FHostMessage};
        BringToFront();
        MessageDlg(this, QMessageBox::Information, ShownHostText(Q(Data->Msg)));
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& E) {
    AddLogLine(std::string_view(E.what()));
  }
}

bool TWMApiForm::RegisterWindow(const QString& Window) {
  if (!IsUniqueName(Window)) return false;
  // A host already registered is answered EXISTS and counts as kept. A new one is refused only
  // once MaxHostWindows (64) are held.
  if (std::ranges::find(FWindows, Window) != FWindows.end()) {
    SendToWindow(Window, REGISTER, QStringLiteral("EXISTS"));
    return true;
  }
  if (FWindows.size() >= MaxHostWindows) return false;
  FWindows.push_back(Window);
  SendToWindow(Window, REGISTER, QStringLiteral("ADDED"));
  TDMPMain& M = Main();
  // The practitioner is sent only while the CPX panel shows and one is loaded. OnCategorie and
  // NotifyFavoris send to every registered host, not only to the new one.
  if (!M.pnCPX->isHidden() && M.FPraticien.rowid != 0) SendToWindow(Window, NOTIFY_PRATICIEN, JSONText(M.FPraticien));
  OnCategorie(nullptr);
  NotifyFavoris();
  if (M.FPatient.rowid != 0) SendToWindow(Window, NOTIFY_PATIENT, JSONText(M.FPatient));
  return true;
}

// ---- Patients ----

void TWMApiForm::QueryPatient(const QString& Client, const std::string& Text) {
  TQueryPatient Query;
  std::string Error = ReadPayload(Text, Query);
  // A payload that cannot be read, or a text that is refused, is answered to the host as a MESSAGE
  // carrying the error.
  if (Error.empty()) Error = CheckHostTexts(Query);
  if (!Error.empty()) return SendToWindow(Client, MESSAGE, Q(Error));
  Query.INS = WithoutDashes(Query.INS);
  TDMPMain& M = Main();
  // Without a session the card login starts and this query is dropped.
  if (!M.CNX) return M.ibCarteCPSClick();
  if (IsCurrentPatient(Query)) return SendToWindow(Client, NOTIFY_PATIENT, JSONText(M.FPatient));
  TVaspoPatient Patient;
  if (FindLocalPatient(Query, Patient) && !Query.Open) return SendToWindow(Client, NOTIFY_PATIENT, JSONText(Patient));
  // A query asking for neither a search nor an opening stops here, and the host gets no answer.
  if (!Query.Search && !Query.Open) return;
  // An INS of 15 or 16 characters opens its record; any other identifier starts the card reading
  // instead.
  if (Query.INS.size() == 15 || Query.INS.size() == 16)
    M.LoadINSC(Query.INS);
  else
    M.ibCSVClick();
}

bool TWMApiForm::IsCurrentPatient(const TQueryPatient& Query) {
  TDMPMain& M = Main();
  // An Open query always opens again, even the record already shown. Without an INS, the birth
  // dates are compared after truncation to int, and the NIR may match either the certified NIR or
  // the other one.
  if (!M.DOS || Query.Open) return false;
  const TVaspoPatient& P = M.FPatient;
  if (!Query.INS.empty()) return P.HasINS(Query.INS);
  return int(Query.Naissance) == int(P.Naissance) && (SameNIR(Query.NIR, P.Nir2) || SameNIR(Query.NIR, P.Nir));
}

bool TWMApiForm::FindLocalPatient(TQueryPatient& Query, TVaspoPatient& Patient) {
  // The row id is reset, so that a failed look-up leaves no id behind.
  Patient.rowid = 0;
  if (Query.INS.empty() || !Main().Database.LoadPatient(Query.INS, Patient)) return false;
  // A later opening uses the INS the patient is known by.
  if (!Patient.INSN.empty() && Patient.INSN != Query.INS) Query.INS = Patient.INSN;
  return true;
}

void TWMApiForm::NotifyPatient() {
  const QString Patient = JSONText(Main().FPatient);
  // The same JSON as last time is not sent again.
  if (Patient == FLastDossier) return;
  if (FWindows.empty()) {
    FLastDossier.clear();  // sent again once a host is there
    return;
  }
  FLastDossier = Patient;
  SendToAllWindows(NOTIFY_PATIENT, Patient);
}

void TWMApiForm::NotifyFavoris() {
  SendToAllWindows(NOTIFY_FAVORIS, JSONText(TVaspoFavoris{Main().Documents->GetFavorisNames()}));
}

void TWMApiForm::OnCategorie(const TCategorieChoice* Categorie) {
  TDMPMain& M = Main();
  if (FWindows.empty() || !M.DOS) return;
  TChangeCategory Change{M.FPatient.INS(), M.FPatient.Nom, M.FPatient.Prenom, {}};
  // Only a Tag from 0 to 32 sends its Hint; nullptr, as RegisterWindow passes, sends the patient
  // with an empty category.
  if (Categorie && Categorie->Tag >= 0 && Categorie->Tag <= 32) Change.Categorie = Categorie->Hint;
  SendToAllWindows(NOTIFY_CATEGORY, JSONText(Change));
}

// ---- Files ----

bool TWMApiForm::CheckMineur() {
  TDMPMain& M = Main();
  const Talven::TDossierInfo* Info = M.DOS ? M.DOS->GetInfo() : nullptr;
  // Filing is allowed with no record, for an adult, or once the minor's secret mode is chosen
  // (Secret other than 0).
  if (!Info || !Info->Mineur || Info->Secret != 0) return true;
  if (FFileToSend.Mineur) return false;  // the request waited for its record: nobody is there to choose
  return M.AccesMineur();
}

void TWMApiForm::SendFile(const QString& Client, const std::string& Text) {
  // The status the request waited in, -1 for a new request.
  const int Waited = FFileToSend.From.isEmpty() ? -1 : FFileToSend.Status;
  // The kept request is cleared up front; the end of this function keeps it again when it must
  // still wait.
  FFileToSend.From.clear();
  FFileToSend.Data.clear();
  TSendFileToDMP Request;
  TSendFileToDMPReply Reply;
  std::string Unreadable = ReadPayload(Text, Request);
  // The file is opened by its name up to a NUL and typed by its end: a PDF
  // named "cr.pdf", NUL, ".txt" would be filed as text.
  if (Unreadable.empty() && Request.FileName.find('\0') != std::string::npos) Unreadable = "Nom de fichier invalide";
  // The tolerant comparison of INS numbers would take "<INS>\0x" for the patient shown.
  if (Unreadable.empty()) Unreadable = CheckHostTexts(Request);
  if (!Unreadable.empty()) {
    Reply.ErrNo = Talven::ERR_PARAMETRE;
    Reply.Error = Unreadable;
    return SendFileReply(Client, Reply);
  }
  Request.INS = WithoutDashes(Request.INS);
  Reply.LocalId = Request.LocalId;
  TDMPMain& M = Main();
  // Status 0 means waiting for the card (no session); 1 means waiting for the record.
  const int Status = !M.CNX ? 0 : 1;
  const bool Current = M.CNX && M.DOS && M.FPatient.HasINS(Request.INS);
  if (Current) {
    if (!CheckMineur()) {
      // -7 is the reply when the minor's access is refused, whether by the user or because a kept
      // request may not ask.
      Reply.ErrNo = -7;
      return SendFileReply(Client, Reply);
    }
    Reply.Server = M.CNX->GetServer();
    BringToFront();
    // The form fills Answer, while Reply keeps the fields that were set before it ran.
    TSendFileToDMPReply Answer = Reply;
    const bool Filed = M.Screens().SendFile2(
        this, [&M](QWidget* Form) { M.OnAddClick(Form); },
        Q(M.FPatient.Nom + " " + M.FPatient.Prenom), M.DOS, M.FPatient.rowid, Client.toStdString(), Request, Answer);
    // A form that filed nothing and said nothing (or is not there) counts as cancelled.
    if (!Filed && Answer.ErrNo == ERR_OK) {
      Answer.ErrNo = -7;
      Answer.Error = "Opération annulée par l'utilisateur";
    }
    return SendFileReply(Client, Answer);
  }
  // The card or the record did not come: given up after a few tries.
  if (Waited == Status) {
    // Failures count only the retries made at an unchanged Status. A new request starts at 0; each
    // WMApiIdle retry still at Status 0 adds one, and the third retry answers ERR_SESSION unless a
    // job reported a code of its own.
    ++FFileToSend.Failures;
  } else {
    FFileToSend.Failures = 0;
    FFileToSend.LastError = ERR_OK;
  }
  if (FFileToSend.Failures >= MaxFileToSendFailures) {
    const int Error = FFileToSend.LastError != ERR_OK ? FFileToSend.LastError
                      : Status == 0                   ? Talven::ERR_SESSION
                                                      : Talven::ERR_GENERAL;
    FFileToSend = {};
    Reply.ErrNo = Error;
    Reply.Error = std::string(M.DMP->GetErrMsg(Error));
    return SendFileReply(Client, Reply);
  }
  BringToFront();
  // Set so that the filing, once its record opens, never asks for the minor's access mode.
  FFileToSend.Mineur = true;
  if (Status == 1) {
    AddLogLine(QStringLiteral("<!> ") + LoggedHostText(Q(Request.INS)) + QStringLiteral(" <> ") + Q(M.FPatient.INS()));
    const QScopedValueRollback ForHost(M.ForHost, true);
    M.LoadINSC(Request.INS);
    // The host gets an interim reply, -2 while the record loads or -1 while the card is read, and
    // the request is kept for WMApiIdle.
    Reply.ErrNo = -2;
    Reply.Error = "Chargement du DMP";
    AddLogLine(QStringLiteral("Chargement du DMP ") + LoggedHostText(Q(Request.INS)));
  } else {
    M.SetPending({.INS = Request.INS});
    const QScopedValueRollback ForHost(M.ForHost, true);
    M.ibCarteCPSClick();
    Reply.ErrNo = -1;
    Reply.Error = "Chargement de la CPS";
    AddLogLine(std::string_view("Chargement de la CPS"));
  }
  FFileToSend.From = Client;
  FFileToSend.Data = Text;
  FFileToSend.Status = Status;
  SendFileReply(Client, Reply);
}

void TWMApiForm::SendFileReply(const QString& Client, const TSendFileToDMPReply& Reply) {
  SendToWindow(Client, SEND_FILE_REPLY, JSONText(Reply));
}

void TWMApiForm::DropFileToSend(int ErrNo, const std::string& Error) {
  TSendFileToDMPReply Reply;
  Reply.ErrNo = ErrNo;
  Reply.Error = Error;
  TSendFileToDMP Request;
  // The host's LocalId is recovered from the kept JSON when that still parses.
  if (ReadPayload(FFileToSend.Data, Request).empty()) Reply.LocalId = Request.LocalId;
  // From is copied because FFileToSend is reset before the reply is sent.
  const QString From = FFileToSend.From;
  FFileToSend = {};
  SendFileReply(From, Reply);
}

void TWMApiForm::WMApiIdle(int LastError) {
  AddLogLine(QStringLiteral("WMApiIdle"));
  if (FFileToSend.From.isEmpty()) return;
  // Only a failing job's code is kept; ERR_OK leaves any earlier code in place, and SendFile
  // resets it when the Status changes.
  if (LastError != ERR_OK) FFileToSend.LastError = LastError;
  // Copies: SendFile clears the kept request first.
  const QString From = FFileToSend.From;
  const std::string Data = FFileToSend.Data;
  SendFile(From, Data);
}

// ---- Messages to hosts ----

void TWMApiForm::SendToWindow(const QString& Target, uint32_t Code, const QString& Text) {
  // A copy of the handler is aimed at Target, so FHandler itself stays unchanged.
  TWMCopyDataHandler To = FHandler;
  To.Target = Target;
  Vantrel::SendToWindow(To, Code, Text, this);
}

void TWMApiForm::SendToAllWindows(uint32_t Code, const QString& Text) {
  Vantrel::SendToAllWindows(FHandler, FWindows, Code, Text, this);
}

void TWMApiForm::SendToAllWindows(uint32_t Code, const std::string& Text) { SendToAllWindows(Code, Q(Text)); }

}  // namespace Carvelin
