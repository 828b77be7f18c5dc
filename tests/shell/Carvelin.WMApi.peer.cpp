// The host interface on a private session bus, driven by real peers: gdbus
// calls, dbus-monitor, and Python hosts (host_peer.py) that serve /Vaspo,
// record what they receive (payloads read with Python's json) and can
// answer 0, hang, or call the window from inside its call to them.
#include <QtTest>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <random>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.Decode.h"
#include "DMP2Main.h"
#include "FLogMessage.h"
#include "FakeCarvelin.h"
#include "HostCall.h"
#include "ModalAnswer.h"
#include "ScriptedScreens.h"
#include "TestSupport.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Utils.h"
#include "UAjoutDocument.h"
#include "UDocument.h"
#include "Vantrel.WMCopyData.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

namespace {

// A host program: events as the script prints them, in order.
class THost {
 public:
  THost(const QString& Program, const QStringList& Options) {
    P.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString Script = QStringLiteral(CARVELIN_SOURCE_DIR "/tests/shell/host_peer.py");
    P.start(QStringLiteral("/usr/bin/python3"), QStringList{Script, QStringLiteral("--program"), Program} + Options);
  }
  ~THost() {
    P.closeWriteChannel();
    if (!P.waitForFinished(3000)) P.kill();
    P.waitForFinished();
  }

  // Reads what the script printed so far.
  const QList<QJsonObject>& Events() {
    while (P.canReadLine()) Ev << QJsonDocument::fromJson(P.readLine()).object();
    return Ev;
  }
  QString Name() {
    for (const QJsonObject& E : Events())
      if (E["event"] == "ready") return E["name"].toString();
    return {};
  }
  // The calls received, as "code text".
  QStringList Received() {
    QStringList R;
    for (const QJsonObject& E : Events())
      if (E["event"] == "recv") R << QString::number(E["code"].toInt(), 16) + " " + E["text"].toString();
    return R;
  }
  QList<QJsonObject> Of(const char* Event, uint32_t Code = 0) {
    QList<QJsonObject> R;
    for (const QJsonObject& E : Events())
      if (E["event"] == Event && (!Code || E["code"].toInteger() == Code)) R << E;
    return R;
  }
  void Call(uint32_t Code, const QString& Text = {}) {
    P.write(QJsonDocument(QJsonObject{{"code", qint64(Code)}, {"text", Text}}).toJson(QJsonDocument::Compact) + "\n");
  }
  // Calls the window and waits for its answer.
  int CallAndWait(uint32_t Code, const QString& Text = {}) {
    const qsizetype Before = Of("answer").size();
    Call(Code, Text);
    if (!QTest::qWaitFor([&] { return Of("answer").size() > Before; }, TestSupport::HangMs)) return -999;
    return Of("answer").last()["answer"].toInt();
  }

  QProcess P;

 private:
  QList<QJsonObject> Ev;
};

// A GVariant text string.
}  // namespace

class TWMApiPeerTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  TestSupport::TPortLease Lease;
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;
  TScreens Screens = ScriptedScreens();

  // The PIN and activity dialogs answer "1234" and the first activity.
  void ScriptLogin() {
    Screens.GetCodePIN = [](QWidget*, IVaspoCPS&, Vantrel::TIniFile&, TCodePIN& Pin) {
      Pin.Code = "1234";
      return true;
    };
    Screens.StructuresSelect = [](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) { return 0; };
  }
  QStringList Boxes;
  // Boxes are answered OK and their texts kept.
  void RecordBoxes() {
    SetMessageBoxHook([this](QMessageBox& Box) {
      Boxes << Box.text();
      return int(QMessageBox::Ok);
    });
  }

  QString Program() const { return WindowBusName(); }

  // The host's file: a small PDF in the test's folder.
  QString HostPdf() const {
    const QString File = Dir.filePath(QStringLiteral("cr.pdf"));
    QFile F(File);
    if (F.open(QIODevice::WriteOnly)) F.write("%PDF-1.4 compte rendu");
    return File;
  }

  // SEND_FILE goes through the program's own add-document form.
  void UseAddDocumentForm() {
    UseProgramAddDocumentForm(Screens);
    // The fake record's reload shows the local documents.
    Screens.DocumentsLocauxCreate = [](QWidget* Owner, IDocumentsLocauxHost&) { return new QWidget(Owner); };
  }

  // The window, with its REST server on a port of its own when Rest.
  void Open(bool Rest = false) {
    const auto Make = [this](int Port) {
      TDMPMainOptions Options;
      Options.SettingsFile = Dir.filePath(QStringLiteral("carvelin2.ini")).toStdString();
      Options.DatabaseFile = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
      Options.Screens = Screens;
      if (Port != 0) Options.Arguments = {QStringLiteral("--port"), QString::number(Port)};
      Main.reset();
      Fake = std::make_shared<TFakeCarvelin>();
      Options.CreateRoot = [this] { return std::shared_ptr<ICarvelin>(Fake); };
      Main = std::make_unique<TDMPMain>(std::move(Options));
      return Port == 0 || Main->RESTServer != nullptr;
    };
    if (Rest)
      QVERIFY(Lease.Serve(Make));
    else
      Make(0);
    Main->show();
    QVERIFY(!Main->BusName().isEmpty());
  }

  // A REST GET of Path sent by curl: its status and body, as "400 {...}";
  // "" when no answer came.
  QString RestGet(const std::string& Path) {
    QProcess Curl;
    const QString Url = QStringLiteral("http://127.0.0.1:%1").arg(Lease.Port()) + QString::fromStdString(Path);
    Curl.start(QStringLiteral("curl"), {"-s", "-w", " %{http_code}", "--max-time", "60", Url});
    // Our own loop serves the request: wait without blocking it.
    if (!QTest::qWaitFor([&] { return Curl.state() == QProcess::NotRunning; }, TestSupport::HangMs)) return {};
    const QString Out = QString::fromUtf8(Curl.readAllStandardOutput());
    const qsizetype Space = Out.lastIndexOf(QLatin1Char(' '));
    return Space < 0 ? QString() : Out.mid(Space + 1) + QLatin1Char(' ') + Out.left(Space);
  }

  // The fake login: a card session and its bar, no record.
  void Login() {
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Main->CNX = CPS;
    Main->pnCPX->show();
  }
  // The fake login with the record of INS open and its patient stored.
  void OpenPatient(const std::string& INS) {
    Login();
    QCOMPARE(Main->CNX->DossierExiste(INS, 'N', Main->DOS), ERR_OK);
    Main->FPatient.INSN = INS;
    Main->FPatient.Nom = "DUPONT";
    Main->FPatient.Prenom = "Anne";
    Main->Database.SavePatient(Main->FPatient);
    Fake->Core->ClearCalls();
  }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> Names;
    for (const auto& C : Fake->Calls()) Names.push_back(C.Name + (C.Args.empty() ? "" : " " + C.Args));
    return Names;
  }

  // gdbus call: its answer, or -999 when it failed.
  int Gdbus(uint32_t Code, const QString& Text) { return HostCopyData(Code, Text); }

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
    THostsConfig Hosts = DefaultHostsConfig();
    Hosts.Formation.DMP_Server = "dmp.test";
    SetHostsConfig(Hosts);
    RecordBoxes();
  }

  void cleanup() {
    RecordBoxes();
    Main.reset();
    Fake.reset();
    Screens = ScriptedScreens();
    Boxes.clear();
    PendingURL = {};
    QFile::remove(Dir.filePath(QStringLiteral("Carvelin2.db3")));
  }

  void gdbus_commands_data() {
    QTest::addColumn<uint>("Code");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<bool>("Busy");
    QTest::addColumn<int>("Answer");
    QTest::newRow("PING text answers its code") << 0x1234u << "PING" << false << 0x1234;
    QTest::newRow("PING text even when busy") << uint(Vantrel::URL) << "PING" << true << int(Vantrel::URL);
    QTest::newRow("PING code") << uint(Vantrel::PING) << "" << false << int(Vantrel::PING);
    QTest::newRow("unknown code") << 0x7777u << "x" << false << 0;
    QTest::newRow("URL while busy") << uint(Vantrel::URL) << "dmp://dmp.test/123/doc" << true << 0;
    QTest::newRow("URL not a link") << uint(Vantrel::URL) << "http://dmp.test/123/doc" << false << 0;
    QTest::newRow("URL starts card reading") << uint(Vantrel::URL) << "dmp://dmp.test/123/doc" << false << Vantrel::SUBMIT;
    // A deletion is answered at once; its outcome comes by a broadcast or a message.
    QTest::newRow("DELETE while busy") << uint(Vantrel::DELETE) << "dmp://dmp.test/123/doc" << true << Vantrel::BUSY;
    QTest::newRow("DELETE not a link") << uint(Vantrel::DELETE) << "http://dmp.test/123/doc" << false
                                       << Talven::ERR_PARAMETRE;
    QTest::newRow("QUERY_PATIENT busy") << uint(Vantrel::QUERY_PATIENT) << "{}" << true << Vantrel::BUSY;
    QTest::newRow("OPEN_PATIENT without session") << uint(Vantrel::OPEN_PATIENT) << "2800575123456" << false << -1;
    QTest::newRow("SEND_FILE busy") << uint(Vantrel::SEND_FILE) << "{}" << true << Vantrel::BUSY;
  }
  void gdbus_commands() {
    QFETCH(uint, Code);
    QFETCH(QString, Text);
    QFETCH(bool, Busy);
    Open();
    SetBusy(Busy);
    const int Answer = Gdbus(Code, Text);
    SetBusy(false);
    QTEST(Answer, "Answer");
    QTRY_COMPARE(Main->LiveTasks(), 0);
    if (Answer == -1 || Answer == Vantrel::SUBMIT) QCOMPARE(CallNames().front(), std::string("GetCPS 0"));
    // The PIN dialog was cancelled: the login's pending INS went with it.
    if (Answer == -1) QVERIFY(PendingURL.INS.empty());
    if (Busy) QVERIFY(Fake->Calls().empty());
  }

  // While a host's message is shown, hosts are answered BUSY: no command
  // runs inside the box's loop and no box opens inside another (a burst of
  // messages would otherwise stack boxes until the stack gives out).
  void host_message_box_holds_the_hosts_off() {
    Open();
    Login();
    Fake->Core->ClearCalls();
    QMap<QString, int> Inside;
    SetMessageBoxHook([&](QMessageBox& Box) {
      Boxes << Box.text();
      if (Boxes.size() == 1) {
        Inside["MESSAGE"] = Gdbus(Vantrel::MESSAGE, QStringLiteral("deux"));
        Inside["QUERY_PATIENT"] = Gdbus(Vantrel::QUERY_PATIENT, QStringLiteral(R"({"Search":true})"));
        Inside["SEND_FILE"] = Gdbus(Vantrel::SEND_FILE, QStringLiteral("{}"));
      }
      return int(QMessageBox::Ok);
    });
    QCOMPARE(Gdbus(Vantrel::MESSAGE, QStringLiteral("un")), Vantrel::SUBMIT);
    QTRY_COMPARE(Inside.size(), 3);
    QCOMPARE(Inside, (QMap<QString, int>{{"MESSAGE", Vantrel::BUSY},
                                         {"QUERY_PATIENT", Vantrel::BUSY},
                                         {"SEND_FILE", Vantrel::BUSY}}));
    // Closed: the next message is shown.
    QCOMPARE(Gdbus(Vantrel::MESSAGE, QStringLiteral("trois")), Vantrel::SUBMIT);
    QTRY_COMPARE(Boxes, (QStringList{"un", "trois"}));
    QVERIFY(Fake->Calls().empty());
  }

  // A host's text reaches the screen bounded and the log as one line: half
  // a megabyte in one box held the window for seconds, and a line break in
  // a command or a link wrote lines of the host's own into the log.
  void host_texts_are_shown_bounded_and_logged_on_their_line() {
    QPlainTextEdit* Log = TLogMessage::Create()->Memo1;
    Log->clear();
    Open();
    Login();
    QStringList Shown;
    SetMessageBoxHook([&](QMessageBox& Box) {
      Shown << Box.text();
      return int(QMessageBox::Ok);
    });
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    const QString Head = QStringLiteral("Bonjour\nRETURN SUBMIT\r\x1b[2J\u2028RETURN 1");
    QCOMPARE(Host.CallAndWait(Vantrel::MESSAGE, Head + QString(1 << 19, QLatin1Char('x'))), Vantrel::SUBMIT);
    QTRY_COMPARE(Shown.size(), 1);
    QCOMPARE(Shown[0].size(), MaxHostTextShown + 1);
    QVERIFY(Shown[0].startsWith(Head) && Shown[0].endsWith(QChar(0x2026)));
    // A box of a hundred lines would not fit on the screen.
    QCOMPARE(Host.CallAndWait(Vantrel::MESSAGE, QStringLiteral("l\n").repeated(100)), Vantrel::SUBMIT);
    QTRY_COMPARE(Shown.size(), 2);
    QCOMPARE(Shown[1], QStringLiteral("l\n").repeated(MaxHostLinesShown - 1) + QStringLiteral("l\u2026"));
    // A link's refused server is logged too.
    QCOMPARE(Host.CallAndWait(Vantrel::URL, QStringLiteral("dmp://x\nRETURN 1/123/doc")), 0);
    QTRY_VERIFY(Log->toPlainText().contains(QLatin1String("RETURN 0")));
    const QStringList Lines = Log->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(Lines.filter(QRegularExpression(QStringLiteral("^RETURN"))),
             (QStringList{"RETURN SUBMIT", "RETURN SUBMIT", "RETURN 0"}));
    QVERIFY(Lines.contains(QStringLiteral("Serveur refusé : x\\x0aRETURN 1")));
    const QStringList Received = Lines.filter(QStringLiteral("RECV> MESSAGE"));
    QCOMPARE(Received.size(), 2);
    const QString Escaped = QStringLiteral("RECV> MESSAGE: Bonjour\\x0aRETURN SUBMIT\\x0d\\x1b[2J\\u2028RETURN 1x");
    QVERIFY2(Received[0].startsWith(Escaped), qPrintable(Received[0].left(200)));
    QCOMPARE(Received[0].size(), QStringLiteral("RECV> MESSAGE: ").size() + MaxHostTextShown + 1 + 14);
  }

  // A command accepted while the window was free waits when a job or a
  // request has taken the window before it is carried out: the open record
  // is not closed under them, and the command runs once the window is free.
  void accepted_command_waits_for_the_busy_window() {
    Open();
    OpenPatient("180117512345678");
    const std::shared_ptr<IDossierMedical> Record = Main->DOS;
    QCOMPARE(Main->WMCopyData(QStringLiteral(":1.99"), Vantrel::OPEN_PATIENT, QStringLiteral("280057512345621")),
             Vantrel::SUBMIT);
    SetBusy(true);
    QTest::qWait(300);
    QCOMPARE(Main->DOS, Record);
    QVERIFY(Fake->Calls().empty());
    SetBusy(false);
    QTRY_VERIFY(std::ranges::any_of(Fake->Calls(), [](const auto& C) {
      return C.Name == "DossierExiste" && C.Args.starts_with("280057512345621");
    }));
    QTRY_COMPARE(Main->LiveTasks(), 0);
  }

  void registration_notifies_in_order_once() {
    Open();
    OpenPatient("180117512345678");
    Main->FPraticien.IdNational = "899700218896";
    Main->FPraticien.Nom = "MARTIN";
    Main->FPraticien.Favoris = "60591-5|11502-2|";
    Main->Database.SavePraticien(Main->FPraticien);
    Main->Documents->SetFavoris(Main->FPraticien.Favoris);
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QCOMPARE(Host.CallAndWait(Vantrel::REGISTER), 1);
    QTRY_COMPARE(Host.Of("recv").size(), 5);
    const QList<QJsonObject> R = Host.Of("recv");
    QCOMPARE(R[0]["code"].toInt(), int(Vantrel::REGISTER));
    QCOMPARE(R[0]["text"].toString(), QStringLiteral("ADDED"));
    QCOMPARE(R[1]["code"].toInt(), int(Vantrel::NOTIFY_PRATICIEN));
    const QJsonObject Praticien = R[1]["payload"].toObject();
    QCOMPARE(Praticien["IdNational"].toString(), QStringLiteral("899700218896"));
    QCOMPARE(Praticien["Nom"].toString(), QStringLiteral("MARTIN"));
    QCOMPARE(Praticien["rowid"].toInteger(), Main->FPraticien.rowid);
    QCOMPARE(R[2]["code"].toInt(), int(Vantrel::NOTIFY_CATEGORY));
    QCOMPARE(R[2]["payload"].toObject()["INS"].toString(), QStringLiteral("180117512345678"));
    QCOMPARE(R[3]["code"].toInt(), int(Vantrel::NOTIFY_FAVORIS));
    QCOMPARE(R[3]["payload"].toObject()["Favoris"].toArray(), QJsonArray({"Synthèse du dossier médical", "CR d'examens biologiques"}));
    QCOMPARE(R[4]["code"].toInt(), int(Vantrel::NOTIFY_PATIENT));
    QCOMPARE(R[4]["payload"].toObject()["Nom"].toString(), QStringLiteral("DUPONT"));

    // Again: EXISTS and nothing else (a PING after it proves nothing is on its way).
    QCOMPARE(Host.CallAndWait(Vantrel::REGISTER), 1);
    QCOMPARE(Host.CallAndWait(Vantrel::PING), int(Vantrel::PING));
    QCOMPARE(Host.Received().mid(5), QStringList{"a001 EXISTS"});
    QCOMPARE(Main->FWindows, std::vector<QString>{Host.Name()});

    // The same patient is not told twice; a changed one is.
    Main->NotifyPatient();
    Main->FPatient.Prenom = "Anne-Marie";
    Main->PostAction(WMU_NOTIFY_PATIENT);
    Main->PostAction(WMU_NOTIFY_PATIENT);
    QTRY_COMPARE(Host.Of("recv", Vantrel::NOTIFY_PATIENT).size(), 3);
    QCOMPARE(Host.CallAndWait(Vantrel::PING), int(Vantrel::PING));
    QCOMPARE(Host.Of("recv", Vantrel::NOTIFY_PATIENT).size(), 3);
    QCOMPARE(Host.Of("recv", Vantrel::NOTIFY_PATIENT).last()["payload"].toObject()["Prenom"].toString(),
             QStringLiteral("Anne-Marie"));
  }

  void query_patient() {
    Open();
    OpenPatient("180117512345678");
    TVaspoPatient Other;
    Other.INSN = "280057512345621";
    Other.Nom = "DURAND";
    Main->Database.SavePatient(Other);
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    // The current patient, asked with dashes.
    QCOMPARE(Host.CallAndWait(Vantrel::QUERY_PATIENT, R"({"INS":"1-80117-51234-5678"})"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv").size(), 1);
    QCOMPARE(Host.Of("recv", Vantrel::NOTIFY_PATIENT)[0]["payload"].toObject()["Nom"].toString(), QStringLiteral("DUPONT"));
    // A patient known locally, with dashes.
    QCOMPARE(Host.CallAndWait(Vantrel::QUERY_PATIENT, R"({"INS":"2800575-12345621","Search":true})"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv").size(), 2);
    QCOMPARE(Host.Of("recv", Vantrel::NOTIFY_PATIENT)[1]["payload"].toObject()["Nom"].toString(), QStringLiteral("DURAND"));
    QVERIFY(Fake->Calls().empty());
    // Not JSON: the error with its position, and nothing opened.
    QCOMPARE(Host.CallAndWait(Vantrel::QUERY_PATIENT, R"({"INS":"1"  "Open":true})"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv").size(), 3);
    QCOMPARE(Host.Of("recv")[2]["code"].toInt(), int(Vantrel::MESSAGE));
    QVERIFY2(Host.Of("recv")[2]["text"].toString().contains(QStringLiteral("position 12")),
             qPrintable(Host.Of("recv")[2]["text"].toString()));
    QVERIFY(Fake->Calls().empty());
    // A text over 1 MiB is not even read.
    QCOMPARE(Host.CallAndWait(Vantrel::MESSAGE, QString((1 << 20) + 1, QLatin1Char('a'))), 0);
    // MESSAGE: shown as plain text.
    QCOMPARE(Host.CallAndWait(Vantrel::MESSAGE, "<b>Bonjour</b>"), Vantrel::SUBMIT);
    QTRY_COMPARE(Boxes, QStringList{"<b>Bonjour</b>"});
  }

  // The texts that choose a patient or a document are single bounded lines
  // on every route, as a SEND_FILE's are: an OPEN_PATIENT's INS, a
  // QUERY_PATIENT's INS, a link's INS and document. A refused one reaches
  // neither the service nor the window.
  void host_patient_and_link_texts_are_single_bounded_lines_data() {
    QTest::addColumn<uint>("Code");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<int>("Answer");
    QTest::addColumn<QString>("Said");  // the MESSAGE that tells the host, if any
    QTest::newRow("OPEN_PATIENT with a line break") << uint(Vantrel::OPEN_PATIENT) << "280057512345621\nx" << 0 << "";
    QTest::newRow("OPEN_PATIENT with an override") << uint(Vantrel::OPEN_PATIENT) << "\u202e280057512345621" << 0 << "";
    QTest::newRow("OPEN_PATIENT too long") << uint(Vantrel::OPEN_PATIENT) << QString(int(MaxHostText) + 1, '2') << 0
                                           << "";
    QTest::newRow("QUERY_PATIENT with a control character")
        << uint(Vantrel::QUERY_PATIENT) << R"({"INS":"28005751234562\u0001","Open":true})" << Vantrel::SUBMIT
        << "INS invalide";
    QTest::newRow("link with a line break in its document")
        << uint(Vantrel::URL) << "dmp://dmp.test/180117512345678/doc\nx" << 0 << "";
    QTest::newRow("DELETE with an override in its INS")
        << uint(Vantrel::DELETE) << "dmp://dmp.test/1801175\u202e12345678/doc" << int(Talven::ERR_PARAMETRE) << "";
  }
  void host_patient_and_link_texts_are_single_bounded_lines() {
    QFETCH(uint, Code);
    QFETCH(QString, Text);
    QFETCH(QString, Said);
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QTEST(Host.CallAndWait(Code, Text), "Answer");
    if (!Said.isEmpty()) {
      QTRY_COMPARE(Host.Of("recv", Vantrel::MESSAGE).size(), 1);
      QCOMPARE(Host.Of("recv", Vantrel::MESSAGE)[0]["text"].toString(), Said);
    }
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(CallNames(), std::vector<std::string>());
    QVERIFY(Main->DOS);
  }

  void send_file_without_session_is_filed_after_login() {
    Screens.SendFile2 = [](QWidget*, TScreenCallback, const QString&, std::shared_ptr<IDossierMedical> DOS, int64_t,
                           const std::string&, const TSendFileToDMP& Snd, TSendFileToDMPReply& Rpl) {
      Rpl.ErrNo = 0;
      Rpl.UniqueId = "1.2.250.99";
      Rpl.Error = Snd.Title;
      return DOS != nullptr;
    };
    ScriptLogin();
    Open();
    // The card is read until the first reply is in.
    std::atomic<bool> Replied = false;
    Fake->Script("GetCPS", {.Hold = [&Replied] { TestSupport::WaitFor([&Replied] { return bool(Replied); }); }});
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    // The INS of the fake core's record, whose identity carries the type letter.
    const QString Request = R"({"INS":"2-79035-12151-8989","LocalId":"L7","Title":"CR"})";
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, Request), Vantrel::SUBMIT);
    // The login and the record also notify the host: only the replies count here.
    const auto Replies = [&Host] { return Host.Of("recv", Vantrel::SEND_FILE_REPLY); };
    QTRY_COMPARE(Replies().size(), 1);
    Replied = true;
    QJsonObject Reply = Replies()[0]["payload"].toObject();
    QCOMPARE(Reply["ErrNo"].toInt(), -1);
    QCOMPARE(Reply["Error"].toString(), QStringLiteral("Chargement de la CPS"));
    QCOMPARE(Reply["LocalId"].toString(), QStringLiteral("L7"));
    QCOMPARE(PendingURL.INS, std::string("279035121518989"));
    // The card reading goes on through the PIN and the activity (scripted
    // screens) and opens the pending record in the same job: filed at its end.
    QTRY_COMPARE(Replies().size(), 2);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    Reply = Replies()[1]["payload"].toObject();
    QCOMPARE(Reply["ErrNo"].toInt(), 0);
    QCOMPARE(Reply["UniqueId"].toString(), QStringLiteral("1.2.250.99"));
    QCOMPARE(Reply["Error"].toString(), QStringLiteral("CR"));
    QCOMPARE(Reply["Server"].toString(), QString::fromStdString(Fake->Core->Data.Server));
    QVERIFY(Main->FFileToSend.From.isEmpty());

    // The open record's patient, asked by its INS without the type letter.
    Fake->Core->ClearCalls();
    QCOMPARE(Host.CallAndWait(Vantrel::QUERY_PATIENT, R"({"INS":"279035121518989"})"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv", Vantrel::NOTIFY_PATIENT).size(), 1);
    const QJsonObject Patient = Host.Of("recv", Vantrel::NOTIFY_PATIENT)[0]["payload"].toObject();
    QCOMPARE(Patient["Nom"].toString(), QStringLiteral("DUPONT"));
    QVERIFY(Fake->Calls().empty());
    QCOMPARE(Replies().size(), 2);
  }

  // The host gets the form's own answer; a form cancelled without an answer
  // of its own files nothing and the request is answered as cancelled.
  void send_file_for_the_open_patient_gets_the_forms_answer() {
    bool Available = false;
    Screens.SendFile2 = [&Available, Cancelled = Screens.SendFile2](
                            QWidget* Sender, TScreenCallback OnClick, const QString& Patient,
                            std::shared_ptr<IDossierMedical> DOS, int64_t PatientId, const std::string& From,
                            const TSendFileToDMP& Snd, TSendFileToDMPReply& Rpl) {
      if (!Available) return Cancelled(Sender, OnClick, Patient, DOS, PatientId, From, Snd, Rpl);
      Rpl.ErrNo = -7;
      Rpl.Error = "Le fichier est illisible";
      return false;
    };
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    const QString Request = R"({"INS":"180117512345678","LocalId":"L1","Title":"CR"})";
    const auto Replies = [&Host] { return Host.Of("recv", Vantrel::SEND_FILE_REPLY); };
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, Request), Vantrel::SUBMIT);
    QTRY_COMPARE(Replies().size(), 1);
    QJsonObject Reply = Replies()[0]["payload"].toObject();
    QCOMPARE(Reply["ErrNo"].toInt(), -7);
    QCOMPARE(Reply["Error"].toString(), QStringLiteral("Opération annulée par l'utilisateur"));
    QCOMPARE(Reply["LocalId"].toString(), QStringLiteral("L1"));
    QCOMPARE(Boxes, QStringList());

    Available = true;
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, Request), Vantrel::SUBMIT);
    QTRY_COMPARE(Replies().size(), 2);
    Reply = Replies()[1]["payload"].toObject();
    QCOMPARE(Reply["ErrNo"].toInt(), -7);
    QCOMPARE(Reply["Error"].toString(), QStringLiteral("Le fichier est illisible"));
    QCOMPARE(Reply["Server"].toString(), QString::fromStdString(Fake->Core->Data.Server));
  }

  // A host's file name is taken as the host wrote it, or refused: one
  // holding a NUL is answered at once (the file named before the NUL was
  // filed, typed by what followed it), and one read as markup would let a
  // host write the form's warning.
  void send_file_names_are_taken_as_written() {
    UseAddDocumentForm();
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    const auto Replies = [&Host] { return Host.Of("recv", Vantrel::SEND_FILE_REPLY); };
    QStringList Seen;  // each form shown, then its warnings as plain text or not
    const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& Form) {
      Seen << QStringLiteral("form");
      const auto Box = AnswerModal<QMessageBox>([&Seen](QMessageBox& B) {
        Seen << (B.textFormat() == Qt::PlainText ? B.text() : QStringLiteral("markup: ") + B.text());
        B.accept();
      });
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      if (Form.isVisible()) QTest::mouseClick(Form.btCancel, Qt::LeftButton);
    });
    const QString Pdf = Dir.filePath(QStringLiteral("cr.pdf"));
    QFile F(Pdf);
    QVERIFY(F.open(QIODevice::WriteOnly) && F.write("%PDF-1.4 compte rendu") > 0);
    F.close();
    const QString Request = R"({"INS":"180117512345678","LocalId":"L1","Title":"CR","Category":"11502-2","FileName":"%1"})";
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, Request.arg(Pdf + QStringLiteral("\\u0000.txt"))), Vantrel::SUBMIT);
    QTRY_COMPARE(Replies().size(), 1);
    QCOMPARE(Replies()[0]["payload"].toObject()["ErrNo"].toInt(), int(ERR_PARAMETRE));
    QCOMPARE(Seen, QStringList());

    const QString Marked = Dir.filePath(QStringLiteral("<h1>Carte bloquée</h1>.pdf"));
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, Request.arg(Marked)), Vantrel::SUBMIT);
    QTRY_COMPARE(Replies().size(), 2);
    QCOMPARE(Seen, (QStringList{QStringLiteral("form"), QStringLiteral("Impossible de lire le fichier ") + Marked}));
    QVERIFY(std::ranges::none_of(CallNames(), [](const std::string& C) { return C.starts_with("AddDocument"); }));
  }

  // What chooses the patient and the document, and the title the service
  // stores, refuse control characters: "<INS>\0x" is not the patient shown
  // (as the tolerant comparison of INS numbers would take it), and no form
  // opens for a document to replace named "\x01".
  void send_file_refuses_control_characters_in_its_host_texts_data() {
    QTest::addColumn<QString>("Field");
    QTest::addColumn<QString>("Value");  // JSON string contents
    QTest::newRow("NUL after the INS") << "INS" << "180117512345678\\u0000x";
    QTest::newRow("line break after the INS") << "INS" << "180117512345678\\n";
    QTest::newRow("control as the document to replace") << "ReplaceId" << "\\u0001";
    QTest::newRow("right-to-left override in the title") << "Title" << "CR \\u202eFDP.exe";
  }
  void send_file_refuses_control_characters_in_its_host_texts() {
    QFETCH(QString, Field);
    QFETCH(QString, Value);
    int Forms = 0;
    Screens.SendFile2 = [&Forms](QWidget*, TScreenCallback, const QString&, std::shared_ptr<IDossierMedical>, int64_t,
                                 const std::string&, const TSendFileToDMP&, TSendFileToDMPReply&) {
      ++Forms;
      return false;
    };
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QJsonObject Fields{{"INS", "180117512345678"}, {"LocalId", "L1"}, {"Title", "CR"}, {"ReplaceId", ""}};
    QString Request = QString::fromUtf8(QJsonDocument(Fields).toJson(QJsonDocument::Compact));
    const QString Written = QStringLiteral("\"%1\":\"%2\"").arg(Field, Fields[Field].toString());
    QVERIFY(Request.contains(Written));
    Request.replace(Written, QStringLiteral("\"%1\":\"%2\"").arg(Field, Value));
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, Request), Vantrel::SUBMIT);
    const auto Replies = [&Host] { return Host.Of("recv", Vantrel::SEND_FILE_REPLY); };
    QTRY_COMPARE(Replies().size(), 1);
    const QJsonObject Reply = Replies()[0]["payload"].toObject();
    QCOMPARE(Reply["ErrNo"].toInt(), int(ERR_PARAMETRE));
    QCOMPARE(Reply["Error"].toString(), Field + QStringLiteral(" invalide"));
    QCOMPARE(Forms, 0);
  }

  // The host's file through the program's add-document form: the reply is
  // what the form ends with (the user's cancel, the core's refusal shown and
  // then cancelled, or the filed document).
  void send_file_through_the_form_data() {
    QTest::addColumn<bool>("PressOK");
    QTest::addColumn<int>("Refusal");
    QTest::addColumn<int>("ErrNo");
    QTest::addColumn<QString>("UniqueId");
    QTest::newRow("cancelled") << false << 0 << -7 << "";
    QTest::newRow("refused, then cancelled") << true << int(ERR_ACCES_REFUSE) << -7 << "";
    QTest::newRow("filed") << true << 0 << 0 << "1.2.250.1.999.1.1.1";
  }
  void send_file_through_the_form() {
    QFETCH(bool, PressOK);
    QFETCH(int, Refusal);
    UseAddDocumentForm();
    Open();
    OpenPatient("180117512345678");
    if (Refusal) Fake->Script("AddDocument", {.Code = Refusal});
    const QString File = HostPdf();
    QVERIFY(QFileInfo(File).size() > 0);
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());

    QStringList Seen;  // the form's title and type, then its own warnings
    const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& Form) {
      Seen << Form.edTitle->text() << QString::number(Form.GetTypeDocumentIndex());
      const auto Box = AnswerModal<QMessageBox>([&Seen](QMessageBox& B) {
        Seen << B.text();
        B.accept();
      });
      if (PressOK) {
        QTest::mouseClick(Form.btOK, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return Main->LiveTasks() == 0 && (!Form.isVisible() || !Boxes.isEmpty()); }, TestSupport::HangMs))
          Seen << "filing still running";
      }
      if (Form.isVisible()) QTest::mouseClick(Form.btCancel, Qt::LeftButton);
    });
    const QJsonObject Request{{"INS", "180117512345678"}, {"LocalId", "L3"}, {"Title", "CR « biologie »"},
                              {"FileName", File}, {"MimeType", "application/pdf"}, {"Category", "11502-2"}};
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, QJsonDocument(Request).toJson(QJsonDocument::Compact)),
             Vantrel::SUBMIT);
    const auto Replies = [&Host] { return Host.Of("recv", Vantrel::SEND_FILE_REPLY); };
    QTRY_COMPARE_WITH_TIMEOUT(Replies().size(), 1, TestSupport::HangMs);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Seen, (QStringList{QStringLiteral("CR « biologie »"), QString::number(TypeDocumentIndex("11502-2"))}));
    const QJsonObject Reply = Replies()[0]["payload"].toObject();
    QTEST(Reply["ErrNo"].toInt(), "ErrNo");
    QTEST(Reply["UniqueId"].toString(), "UniqueId");
    QCOMPARE(Reply["LocalId"].toString(), QStringLiteral("L3"));
    const std::string Refused = Refusal ? std::string(Fake->GetErrMsg(Refusal)) : std::string();
    QVERIFY(!Refusal || !Refused.empty());
    const QString Error = !PressOK ? QStringLiteral("Opération annulée par l'utilisateur") : QString::fromStdString(Refused);
    QCOMPARE(Reply["Error"].toString(), Error);
    QVERIFY2(Boxes.size() == qsizetype(Refusal ? 1 : 0), qPrintable(Boxes.join(" / ")));
    const std::vector<std::string> Calls = CallNames();
    QCOMPARE(std::ranges::count_if(Calls, [](const std::string& C) { return C.starts_with("AddDocument"); }),
             PressOK ? 1 : 0);
  }

  // A host sends the same file again after the first form's answer was
  // uncertain: the second form files it under the pending row's id, so that
  // the service can hold it once; the base keeps that one row.
  void send_file_again_after_an_uncertain_answer_reuses_its_id() {
    UseAddDocumentForm();
    Open();
    OpenPatient("180117512345678");
    Fake->Script("AddDocument", {.Code = ERR_DEPOT_INCERTAIN});
    const QString File = HostPdf();
    QVERIFY(QFileInfo(File).size() > 0);
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    const QJsonObject Request{{"INS", "180117512345678"}, {"LocalId", "L3"}, {"Title", "CR"},
                              {"FileName", File}, {"MimeType", "application/pdf"}, {"Category", "11502-2"}};
    const auto Replies = [&Host] { return Host.Of("recv", Vantrel::SEND_FILE_REPLY); };
    for (int Sent = 1; Sent <= 2; ++Sent) {
      Boxes.clear();
      const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& Form) {
        const auto Box = AnswerModal<QMessageBox>([](QMessageBox& B) { B.accept(); });
        QTest::mouseClick(Form.btOK, Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return Main->LiveTasks() == 0 && (!Form.isVisible() || !Boxes.isEmpty()); },
                              TestSupport::HangMs);
        if (Form.isVisible()) QTest::mouseClick(Form.btCancel, Qt::LeftButton);
      });
      QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, QJsonDocument(Request).toJson(QJsonDocument::Compact)),
               Vantrel::SUBMIT);
      QTRY_COMPARE_WITH_TIMEOUT(Replies().size(), Sent, TestSupport::HangMs);
      QTRY_COMPARE(Main->LiveTasks(), 0);
    }
    QCOMPARE(Replies()[1]["payload"].toObject()["ErrNo"].toInt(), 0);
    Vantrel::TSQLite3Stmt S;
    Main->Database.Connection().PrepareSQL("SELECT group_concat(etat) FROM Documents", S);
    QVERIFY(S.Fetch());
    QCOMPARE(QString::fromStdString(S.AsString(0)), QStringLiteral("0"));
  }

  // A click on a category tells the hosts the patient and the category.
  void category_click_tells_the_hosts() {
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QCOMPARE(Host.CallAndWait(Vantrel::REGISTER), 1);
    const auto Changes = [&Host] { return Host.Of("recv", Vantrel::NOTIFY_CATEGORY); };
    QTRY_COMPARE(Changes().size(), 1);  // the registration's, without a category
    TDocuments& F = *Main->Documents;
    F.Display();
    TCategorieOption* Entry = F.Categories[1];
    QVERIFY(Entry->isVisible());
    QTest::mouseClick(Entry, Qt::LeftButton);
    QTRY_COMPARE(Changes().size(), 2);
    const QJsonObject Change = Changes()[1]["payload"].toObject();
    QCOMPARE(Change["INS"].toString(), QStringLiteral("180117512345678"));
    QCOMPARE(Change["Nom"].toString(), QStringLiteral("DUPONT"));
    QCOMPARE(Change["Categorie"].toString(), Entry->Hint());
    QVERIFY(!Entry->Hint().isEmpty());
  }

  void login_tells_registered_hosts_data() {
    QTest::addColumn<bool>("PinGiven");
    QTest::addColumn<uint>("Code");
    QTest::addColumn<QString>("Text");
    QTest::newRow("PIN cancelled") << false << uint(Vantrel::NOTIFY_PIN_CANCELLED)
                                   << QStringLiteral("Code de la carte CPS non renseigné");
    QTest::newRow("stored favourites") << true << uint(Vantrel::NOTIFY_FAVORIS)
                                       << QStringLiteral("{\"Favoris\":[\"CR d'examens biologiques\"]}");
  }
  void login_tells_registered_hosts() {
    QFETCH(bool, PinGiven);
    QFETCH(uint, Code);
    ScriptLogin();
    if (!PinGiven) Screens.GetCodePIN = [](QWidget*, IVaspoCPS&, Vantrel::TIniFile&, TCodePIN&) { return false; };
    Open();
    TVaspoPraticien Stored;
    Stored.IdNational = Fake->Core->Data.Porteur.IdNational;
    Stored.Nom = Fake->Core->Data.Porteur.Nom;
    Stored.Favoris = "11502-2|";
    Main->Database.SavePraticien(Stored);
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QCOMPARE(Host.CallAndWait(Vantrel::REGISTER), 1);
    Main->ibCarteCPSClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    // The last message of that code, its JSON written compactly.
    const auto Last = [&Host, Code] {
      const QList<QJsonObject> R = Host.Of("recv", Code);
      if (R.isEmpty()) return QString();
      const QJsonValue Payload = R.last()["payload"];
      return Payload.isObject() ? QString::fromUtf8(QJsonDocument(Payload.toObject()).toJson(QJsonDocument::Compact))
                                : R.last()["text"].toString();
    };
    QFETCH(QString, Text);
    QTRY_COMPARE(Last(), Text);
    QCOMPARE(Main->pnCPX->isHidden(), !PinGiven);
  }

  void send_file_gets_one_final_answer() {
    Open();
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    // Not JSON.
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, R"({"INS":"1",)"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv").size(), 1);
    QCOMPARE(Host.Of("recv")[0]["payload"].toObject()["ErrNo"].toInt(), ERR_PARAMETRE);
    QVERIFY(Fake->Calls().empty());

    // The card does not come: the login ends, and the request with it, its
    // host told the login's failure.
    Fake->Script("GetCPS", {.Code = ERR_CARTE_ABSENTE});
    QCOMPARE(Host.CallAndWait(Vantrel::SEND_FILE, R"({"INS":"180117512345678"})"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv").size(), 3);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Host.CallAndWait(Vantrel::PING), int(Vantrel::PING));
    const QList<QJsonObject> R = Host.Of("recv");
    QCOMPARE(R.size(), 3);
    QCOMPARE(R[1]["payload"].toObject()["ErrNo"].toInt(), -1);
    QCOMPARE(R[2]["payload"].toObject()["ErrNo"].toInt(), ERR_CARTE_ABSENTE);
    QCOMPARE(R[2]["payload"].toObject()["Error"].toString(), QString::fromUtf8(ErrorMessage(ERR_CARTE_ABSENTE).data()));
    QCOMPARE(std::ranges::count(CallNames(), std::string("GetCPS 0")), 1);
    QVERIFY(Main->FFileToSend.From.isEmpty());

    // A kept request replaced by another host's is answered.
    THost Other(Program(), {});
    QTRY_VERIFY(!Other.Name().isEmpty());
    Main->FFileToSend = {Host.Name(), R"({"LocalId":"first"})", 0, true};
    Fake->Script("GetCPS", {.Code = ERR_CARTE_ABSENTE});
    QCOMPARE(Other.CallAndWait(Vantrel::SEND_FILE, R"({"INS":"180117512345678"})"), Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv").size(), 4);
    const QJsonObject Replaced = Host.Of("recv")[3]["payload"].toObject();
    QCOMPARE(Replaced["ErrNo"].toInt(), -8);
    QCOMPARE(Replaced["Error"].toString(), QStringLiteral("Demande remplacée par une autre demande"));
    QCOMPARE(Replaced["LocalId"].toString(), QStringLiteral("first"));
    QTRY_COMPARE(Other.Of("recv").size(), 2);  // -1, then given up with the login
    QTRY_COMPARE(Main->LiveTasks(), 0);
  }

  void broadcast_drops_the_host_answering_zero() {
    Open();
    OpenPatient("180117512345678");
    THost A(Program(), {}), B(Program(), {"--zero", "0x1002"}), C(Program(), {});
    for (THost* H : {&A, &B, &C}) {
      QTRY_VERIFY(!H->Name().isEmpty());
      QCOMPARE(H->CallAndWait(Vantrel::REGISTER), 1);
    }
    QCOMPARE(Main->FWindows, (std::vector<QString>{A.Name(), B.Name(), C.Name()}));
    // Registration sent each one the stored patient; B answered 0 to it alone.
    Main->FPatient.Prenom = "Zoé";
    Main->NotifyPatient();
    QTRY_COMPARE(Main->FWindows, (std::vector<QString>{A.Name(), C.Name()}));
    Main->FPatient.Prenom = "Léa";
    Main->NotifyPatient();
    QTRY_COMPARE(C.Of("recv", Vantrel::NOTIFY_PATIENT).size(), 3);
    QTRY_COMPARE(A.Of("recv", Vantrel::NOTIFY_PATIENT).size(), 3);
    QCOMPARE(B.CallAndWait(Vantrel::PING), int(Vantrel::PING));
    QCOMPARE(B.Of("recv", Vantrel::NOTIFY_PATIENT).size(), 2);
  }

  void hanging_or_reentrant_hosts_never_block() {
    Open();
    THost Hang(Program(), {"--hang"});
    THost Reenter(Program(), {"--reenter"});
    QTRY_VERIFY(!Hang.Name().isEmpty());
    QTRY_VERIFY(!Reenter.Name().isEmpty());
    QCOMPARE(Hang.CallAndWait(Vantrel::REGISTER), 1);
    QTRY_COMPARE(Hang.Of("recv").size(), 2);  // ADDED and the favourites, never answered
    // Answered at once meanwhile, the host still registered.
    QCOMPARE(Gdbus(Vantrel::PING, {}), int(Vantrel::PING));
    QVERIFY(std::ranges::find(Main->FWindows, Hang.Name()) != Main->FWindows.end());
    // A host calling us while we call it.
    QCOMPARE(Reenter.CallAndWait(Vantrel::REGISTER), 1);
    QTRY_VERIFY(!Reenter.Of("reentered").isEmpty());
    QCOMPARE(Reenter.Of("reentered")[0]["answer"].toInt(), int(Vantrel::PING));
    // The hanging host's broadcast times out: it is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(std::ranges::find(Main->FWindows, Hang.Name()) == Main->FWindows.end(), TestSupport::HangMs);
    QCOMPARE(Main->FWindows, std::vector<QString>{Reenter.Name()});
  }

  void announcement_and_targeted_answer() {
    QProcess Monitor;
    Monitor.start(QStringLiteral("dbus-monitor"), {"--session", "type='signal',interface='Talven.Vaspo.Message'"});
    // Its match holds once it is a monitor: it then loses its name.
    QString Out;
    QTRY_VERIFY_WITH_TIMEOUT((Out += QString::fromUtf8(Monitor.readAllStandardOutput())).contains("member=NameLost"),
                             TestSupport::HangMs);
    Open();
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QProcess Emit;
    Emit.start(QStringLiteral("gdbus"), {"emit", "--session", "--object-path", "/Vaspo", "--signal",
                                         "Talven.Vaspo.Message.HostMessage", GVariantString(Host.Name()), "uint32 1"});
    QVERIFY(Emit.waitForFinished(TestSupport::HangMs));
    QTRY_VERIFY2((Out += QString::fromUtf8(Monitor.readAllStandardOutput())).count("uint32 3") == 2, qPrintable(Out));
    Monitor.kill();
    Monitor.waitForFinished();
    const QString Me = Main->BusName();
    QVERIFY2(Out.contains("sender=" + Me + " -> destination=(null destination)"), qPrintable(Out));
    QVERIFY2(Out.contains("sender=" + Me + " -> destination=" + Host.Name()), qPrintable(Out));
    QCOMPARE(Out.count("string \"" + Me + "\""), 2);
  }

  // A host's deletion is answered at once: its outcome comes later, the
  // DELETE broadcast to every registered host when done, and to the host
  // that asked once whether registered or not; the service's refusal as a
  // MESSAGE to the host that asked alone.
  void host_deletion_is_told_by_broadcast_or_message_data() {
    QTest::addColumn<int>("Code");
    QTest::addColumn<bool>("Registered");
    QTest::newRow("deleted") << int(ERR_OK) << true;
    QTest::newRow("deleted, the asking host not registered") << int(ERR_OK) << false;
    QTest::newRow("refused by the service") << int(ERR_SESSION) << true;
    QTest::newRow("refused, the asking host not registered") << int(ERR_SESSION) << false;
  }
  void host_deletion_is_told_by_broadcast_or_message() {
    QFETCH(int, Code);
    QFETCH(bool, Registered);
    Open();
    OpenPatient("180117512345678");
    THost Asking(Program(), {}), Other(Program(), {});
    QTRY_VERIFY(!Asking.Name().isEmpty() && !Other.Name().isEmpty());
    if (Registered) QCOMPARE(Asking.CallAndWait(Vantrel::REGISTER), 1);
    QCOMPARE(Other.CallAndWait(Vantrel::REGISTER), 1);
    Fake->Script("SupprimerDocument", {.Code = Code});
    const QString Link = QStringLiteral("dmp://dmp.test/180117512345678/doc");
    QCOMPARE(Asking.CallAndWait(Vantrel::DELETE, Link), Vantrel::SUBMIT);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(std::ranges::count(CallNames(), std::string("SupprimerDocument doc")) == 1);
    if (Code == ERR_OK) {
      QTRY_COMPARE(Other.Of("recv", Vantrel::DELETE).size(), 1);
      QTRY_COMPARE(Asking.Of("recv", Vantrel::DELETE).size(), 1);
      QCOMPARE(Asking.Of("recv", Vantrel::DELETE)[0]["text"].toString(), Link);
      QVERIFY(Asking.Of("recv", Vantrel::MESSAGE).isEmpty());
      // Messages to one host keep their order: after the next one, a second
      // copy of the DELETE would have come.
      Main->SendToWindow(Asking.Name(), Vantrel::MESSAGE, QStringLiteral("fin"));
      QTRY_COMPARE(Asking.Of("recv", Vantrel::MESSAGE).size(), 1);
      QCOMPARE(Asking.Of("recv", Vantrel::DELETE).size(), 1);
      return;
    }
    const std::string_view Said = Fake->GetErrMsg(Code);
    QTRY_COMPARE(Asking.Of("recv", Vantrel::MESSAGE).size(), 1);
    QCOMPARE(Asking.Of("recv", Vantrel::MESSAGE)[0]["text"].toString(),
             QString::fromUtf8(Said.data(), qsizetype(Said.size())));
    QVERIFY(Other.Of("recv", Vantrel::MESSAGE).isEmpty());
    QVERIFY(Asking.Of("recv", Vantrel::DELETE).isEmpty() && Other.Of("recv", Vantrel::DELETE).isEmpty());
  }

  // What the window sends a host is logged on its own line too: the MESSAGE
  // that tells a host where its JSON could not be read quotes its text.
  void sent_host_texts_are_logged_on_their_line() {
    QPlainTextEdit* Log = TLogMessage::Create()->Memo1;
    Log->clear();
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QCOMPARE(Host.CallAndWait(Vantrel::QUERY_PATIENT, QStringLiteral("{\"NIR\":\"x\nFORGED\x1b[2J\" \"Open\":1}")),
             Vantrel::SUBMIT);
    QTRY_COMPARE(Host.Of("recv", Vantrel::MESSAGE).size(), 1);
    QVERIFY(Host.Of("recv", Vantrel::MESSAGE)[0]["text"].toString().contains(QLatin1String("FORGED")));
    QTRY_VERIFY(Log->toPlainText().contains(QLatin1String("SEND>")));
    const QStringList Lines = Log->toPlainText().split(QLatin1Char('\n'));
    for (const QString& Line : Lines)
      QVERIFY2(!Line.startsWith(QLatin1String("FORGED")) && !Line.contains(QLatin1Char('\x1b')), qPrintable(Line));
    QCOMPARE(Lines.filter(QRegularExpression(QStringLiteral("^SEND> .*x\\\\x0aFORGED\\\\x1b\\[2J"))).size(), 1);
  }

  // What waits for the login is one request: a later one replaces it whole,
  // a login that does not complete drops it and tells its host (a SEND_FILE
  // by its reply); whatever the completed login then opens names one
  // patient with his own document. A REST request before the login is
  // answered at once and leaves nothing waiting.
  void pending_request_is_one_value_data() {
    QTest::addColumn<QString>("First");
    QTest::addColumn<QString>("Then");
    for (const char* First : {"link", "DELETE", "SEND_FILE", "REST record"})
      for (const char* Then : {"OPEN_PATIENT", "link", "link without document", "DELETE", "SEND_FILE", "REST record",
                               "login"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 / %2, PIN cancelled between").arg(First, Then)))
            << First << Then;
        if (QLatin1String(Then) == QLatin1String("login"))
          QTest::newRow(qPrintable(QStringLiteral("%1 / card absent, then login").arg(First)))
              << First << QStringLiteral("card absent");
      }
  }
  void pending_request_is_one_value() {
    QFETCH(QString, First);
    QFETCH(QString, Then);
    const QString A = QStringLiteral("180117512345626"), B = QStringLiteral("279035121518989");
    const QString LoadCPS = QStringLiteral(R"(400 {"err":"Load CPS"})");
    const QString SendFile = QStringLiteral(R"({"INS":"%1","LocalId":"%2","Title":"CR","ReplaceId":"%3"})");
    bool PinGiven = false;
    Screens.GetCodePIN = [&PinGiven](QWidget*, IVaspoCPS&, Vantrel::TIniFile&, TCodePIN& Pin) {
      Pin.Code = "1234";
      return PinGiven;
    };
    Screens.StructuresSelect = [](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) { return 0; };
    Open(First.startsWith(QLatin1String("REST")) || Then.startsWith(QLatin1String("REST")));
    THost Asking(Program(), {});
    QTRY_VERIFY(!Asking.Name().isEmpty());
    if (Then == "card absent") {
      PinGiven = true;
      Fake->Script("GetCPS", {.Code = ERR_CARTE_ABSENTE});
    }
    const auto Replies = [&Asking] { return Asking.Of("recv", Vantrel::SEND_FILE_REPLY); };
    // Hers, with her document: the login it starts does not complete.
    const QString Link = QStringLiteral("dmp://dmp.test/%1/docA").arg(A);
    if (First == "link")
      QCOMPARE(Asking.CallAndWait(Vantrel::URL, Link), Vantrel::SUBMIT);
    else if (First == "DELETE")
      QCOMPARE(Asking.CallAndWait(Vantrel::DELETE, Link), Vantrel::NO_SESSION);
    else if (First == "SEND_FILE")
      QCOMPARE(Asking.CallAndWait(Vantrel::SEND_FILE, SendFile.arg(A, QStringLiteral("L1"), QStringLiteral("docA"))),
               Vantrel::SUBMIT);
    else
      QCOMPARE(RestGet("/patients/" + A.toStdString() + "/documents"), LoadCPS);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(PendingURL.INS.empty() && PendingURL.DocumentId.empty());
    QVERIFY(Main->FFileToSend.From.isEmpty());
    if (First == "DELETE") QTRY_COMPARE(Asking.Of("recv", Vantrel::MESSAGE).size(), 1);
    if (First == "SEND_FILE") {
      // "Chargement de la CPS", then the refusal.
      QTRY_COMPARE(Replies().size(), 2);
      const QJsonObject Dropped = Replies()[1]["payload"].toObject();
      QVERIFY2(Dropped["ErrNo"].toInt() > 0, qPrintable(QJsonDocument(Dropped).toJson()));
      QVERIFY(!Dropped["Error"].toString().isEmpty());
      QCOMPARE(Dropped["LocalId"].toString(), QStringLiteral("L1"));
    }
    // The next request, before the login, this one completing.
    PinGiven = true;
    Fake->Core->ClearCalls();
    if (Then == "OPEN_PATIENT")
      QCOMPARE(Asking.CallAndWait(Vantrel::OPEN_PATIENT, B), Vantrel::NO_SESSION);
    else if (Then == "link")
      QCOMPARE(Asking.CallAndWait(Vantrel::URL, QStringLiteral("dmp://dmp.test/%1/docB").arg(B)), Vantrel::SUBMIT);
    else if (Then == "link without document")
      QCOMPARE(Asking.CallAndWait(Vantrel::URL, QStringLiteral("dmp://dmp.test/%1/").arg(B)), Vantrel::SUBMIT);
    else if (Then == "DELETE")
      QCOMPARE(Asking.CallAndWait(Vantrel::DELETE, QStringLiteral("dmp://dmp.test/%1/docB").arg(B)),
               Vantrel::NO_SESSION);
    else if (Then == "SEND_FILE")
      QCOMPARE(Asking.CallAndWait(Vantrel::SEND_FILE, SendFile.arg(B, QStringLiteral("L2"), QString())),
               Vantrel::SUBMIT);
    else if (Then == "REST record")
      QCOMPARE(RestGet("/patients/" + B.toStdString() + "/documents"), LoadCPS);
    else
      Main->ibCarteCPSClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Main->CNX);
    for (const TestSupport::TFakeCall& C : Fake->Calls()) {
      QVERIFY2(C.Args.find("docA") == std::string::npos, (C.Name + " " + C.Args).c_str());
      QVERIFY2(C.Name != "DossierExiste" || C.Args.starts_with(B.toStdString()), C.Args.c_str());
      if (C.Name == "GetDocument") QCOMPARE(C.Record, B.toStdString());
    }
    const bool Opens = Then == "OPEN_PATIENT" || Then.startsWith(QLatin1String("link")) || Then == "DELETE" ||
                       Then == "SEND_FILE";
    QCOMPARE(std::ranges::count(CallNames(), "DossierExiste " + B.toStdString() + " T") +
                 std::ranges::count(CallNames(), "DossierExiste " + B.toStdString() + " R"),
             Opens ? 1 : 0);
    // A SEND_FILE is answered once its record is open, by its form (here cancelled).
    if (Then == "SEND_FILE") {
      QTRY_VERIFY(!Replies().isEmpty() && Replies().last()["payload"].toObject()["LocalId"] == "L2" &&
                  Replies().last()["payload"].toObject()["ErrNo"].toInt() == -7);
    }
  }

  // The same over random sequences of requests before the login (a link, a
  // DELETE or a SEND_FILE naming a patient with one of his documents,
  // OPEN_PATIENT, a REST request on a record, a login cancelled at its PIN,
  // a card absent, a login completing): every document retrieved is
  // retrieved in its own patient's record. The seed is printed to replay a
  // failure.
  void pending_requests_model() {
    const std::string Patients[] = {"285077512345655", "180017512345660"};
    const unsigned Seed = std::random_device{}();
    qInfo("seed %u", Seed);
    std::mt19937 Random(Seed);
    bool PinGiven = false;
    Screens.GetCodePIN = [&PinGiven](QWidget*, IVaspoCPS&, Vantrel::TIniFile&, TCodePIN& Pin) {
      Pin.Code = "1234";
      return PinGiven;
    };
    Screens.StructuresSelect = [](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) { return 0; };
    int Retrieved = 0;
    for (int Run = 0; Run < 30; ++Run) {
      Open(true);
      // Two records of their own, each with one document: "doc0" is the first patient's.
      TestSupport::TFakeData& Data = Fake->Core->Data;
      for (size_t I = 0; I < 2; ++I) {
        TestSupport::TFakeRecord R;
        R.Dossier.Patient.INSi = {Patients[I], 'T', "1.2.250.1.213.1.4.10"};
        R.Dossier.Patient.Identite = {1, "PATIENT" + std::to_string(I), "PATIENT", "PAUL", "12/01/1980", 'M'};
        R.Dossier.Autorisation = "VALIDE";
        TDocumentInfo D = Data.Documents[0];
        D.UniqueID = "doc" + std::to_string(I);
        R.Documents.push_back(D);
        R.Contents.push_back(Data.Contents[0]);
        Data.Others.push_back(std::move(R));
      }
      for (int Step = 0; Step < 12 && !Main->CNX; ++Step) {
        const size_t Who = Random() % 2;
        const QString INS = QString::fromStdString(Patients[Who]);
        const QString Link = QStringLiteral("dmp://dmp.test/%1/doc%2").arg(INS).arg(Who);
        PinGiven = Random() % 2 == 0;
        switch (Random() % 6) {
          case 0: Main->WMCopyData(QStringLiteral(":1.999"), Vantrel::URL, Link); break;
          case 1: Main->WMCopyData(QStringLiteral(":1.999"), Vantrel::DELETE, Link); break;
          case 2: Main->WMCopyData(QStringLiteral(":1.999"), Vantrel::OPEN_PATIENT, INS); break;
          case 3:
            Main->WMCopyData(QStringLiteral(":1.999"), Vantrel::SEND_FILE,
                             QStringLiteral(R"({"INS":"%1","ReplaceId":"doc%2"})").arg(INS).arg(Who));
            break;
          case 4: RestGet("/patients/" + Patients[Who] + "/documents"); break;
          default:
            Fake->Script("GetCPS", {.Code = ERR_CARTE_ABSENTE});
            Main->ibCarteCPSClick();
        }
        QTRY_COMPARE(Main->LiveTasks(), 0);
        QCoreApplication::processEvents();
        QTRY_COMPARE(Main->LiveTasks(), 0);
      }
      for (const TestSupport::TFakeCall& C : Fake->Calls()) {
        if (C.Name != "GetDocument" && C.Name != "List.GetDocument") continue;
        ++Retrieved;
        const size_t Owner = C.Args == "doc0" ? 0 : 1;
        QVERIFY2(C.Record == Patients[Owner], qPrintable(QStringLiteral("seed %1: %2 in %3").arg(Seed).arg(
                                                  QString::fromStdString(C.Args), QString::fromStdString(C.Record))));
      }
      Main.reset();
      Fake.reset();
      PendingURL = {};
    }
    qInfo("%d documents retrieved", Retrieved);
  }

  // Hosts stream at the window over its real interfaces (a REST reading of
  // the shown record's documents every 50 ms, an OPEN_PATIENT of another
  // record over the bus every 100 ms) for 20 s while the doctor retypes his
  // patient's INS on the keyboard, a key every 100 ms, and presses Enter
  // every 2.5 s: each Enter looks his record up and shows it. Every event
  // the window receives first checks which record it shows, so that his
  // record is seen even when a host's opening replaces it at once.
  void hosts_streaming_over_their_interfaces_leave_the_doctor_his_enter() {
    const std::string Mine = "285077512345655", Theirs = "180017512345660";
    Open(true);
    for (const std::string& INS : {Mine, Theirs}) {
      TestSupport::TFakeRecord R;
      R.Dossier.Patient.INSi = {INS, 'T', "1.2.250.1.213.1.4.10"};
      R.Dossier.Patient.Identite = {1, "PATIENT" + INS.substr(0, 2), "PATIENT", "PAUL", "12/01/1980", 'M'};
      R.Dossier.Autorisation = "VALIDE";
      R.Documents = Fake->Core->Data.Documents;
      R.Contents = Fake->Core->Data.Contents;
      Fake->Core->Data.Others.push_back(std::move(R));
    }
    OpenPatient(Theirs);
    Main->edINSC->show();
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));

    struct TShownSampler : QObject {
      TDMPMain* Window = nullptr;
      std::string Patient;
      bool Seen = false;
      bool eventFilter(QObject*, QEvent*) override {
        const TDossierInfo* Info = Window->DOS ? Window->DOS->GetInfo() : nullptr;
        if (Info && Info->Patient.INSi.Code == Patient) Seen = true;
        return false;
      }
    } Sampler;
    Sampler.Window = Main.get();
    Sampler.Patient = Mine;
    qApp->installEventFilter(&Sampler);

    QProcess Stream;
    Stream.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString Script = QStringLiteral(R"PY(
import dbus, http.client, sys, threading, time
program, port, code, ins = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
stop = threading.Event()
def say(kind):
    print(kind, flush=True)
def rest():
    while not stop.is_set():
        c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
        c.request('GET', '/patients/current/documents')
        c.getresponse().read()
        c.close()
        say('rest')
        time.sleep(0.05)
def bus():
    window = dbus.SessionBus().get_object(program, '/Vaspo')
    while not stop.is_set():
        window.CopyData(dbus.UInt32(code), ins, dbus_interface='Talven.Vaspo.Message', timeout=60)
        say('bus')
        time.sleep(0.1)
for f in (rest, bus):
    threading.Thread(target=f, daemon=True).start()
sys.stdin.read()
stop.set()
)PY");
    const QStringList Arguments = {QStringLiteral("-c"), Script, Program(), QString::number(Lease.Port()),
                                   QString::number(Vantrel::OPEN_PATIENT), QString::fromStdString(Theirs)};
    Stream.start(QStringLiteral("/usr/bin/python3"), Arguments);
    // Both streams answered before the doctor starts.
    QString Said;
    QTRY_VERIFY_WITH_TIMEOUT((Said += QString::fromLatin1(Stream.readAllStandardOutput())).contains("rest\n") &&
                                 Said.contains("bus\n"),
                             TestSupport::HangMs);
    const auto LookUps = [this, &Mine] {
      return std::ranges::count_if(Fake->Calls(), [&](const TestSupport::TFakeCall& C) {
        return C.Name == "DossierExiste" && C.Args.starts_with(Mine);
      });
    };
    QWindow* Keyboard = Main->windowHandle();
    QElapsedTimer Clock;
    Clock.start();
    for (int Enter = 1; Enter <= 8; ++Enter) {
      const qint64 Cycle = Clock.elapsed();
      const auto Until = [&](qint64 Ms) {
        while (Clock.elapsed() < Cycle + Ms) QTest::qWait(5);
      };
      // He clicks into the box, selects what it holds and types over it.
      QTest::mouseClick(Main->edINSC, Qt::LeftButton);
      QTest::keyClick(Keyboard, Qt::Key_A, Qt::ControlModifier);
      for (size_t I = 0; I < Mine.size(); ++I) {
        Until(qint64(I) * 100);
        QTest::keyClick(Keyboard, Mine[I]);
      }
      Until(2450);
      QCOMPARE(Main->edINSC->text(), QString::fromStdString(Mine));
      // A host's opening accepted before his first keystroke may still run
      // on a loaded machine: the door lets it end first.
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      const auto Before = LookUps();
      Sampler.Seen = false;
      QTest::keyClick(Keyboard, Qt::Key_Return);
      QTRY_VERIFY2_WITH_TIMEOUT(LookUps() > Before && Sampler.Seen, qPrintable(QString::number(Enter)),
                                TestSupport::HangMs);
      // He looks at his record and its list before typing again.
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      Until(2500);
    }
    qApp->removeEventFilter(&Sampler);
    Stream.closeWriteChannel();
    QVERIFY(Stream.waitForFinished(TestSupport::HangMs));
  }

  void delete_before_login_shows_the_document() {
    ScriptLogin();
    Open();
    // Not accepted: nothing is deleted until the host asks again, logged in;
    // the login opens the record, then the document.
    QCOMPARE(Gdbus(Vantrel::DELETE, "dmp://dmp.test/180117512345678/doc"), Vantrel::NO_SESSION);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(CallNames().front(), std::string("GetCPS 0"));
    const std::vector<std::string> Calls = CallNames();
    QVERIFY(std::ranges::count(Calls, std::string("GetDocument doc")) == 1);
    QVERIFY(std::ranges::none_of(Calls, [](const std::string& C) { return C.starts_with("SupprimerDocument"); }));
  }

  // A document opened from the list goes to a registered host: the host
  // reads the file its RECV_FILE names, the document's bytes, private.
  void document_window_sends_to_a_registered_host() {
    Screens.DocumentShow = TScreens::Program().DocumentShow;
    Open();
    OpenPatient("180117512345678");
    THost Host(Program(), {});
    QTRY_VERIFY(!Host.Name().isEmpty());
    QCOMPARE(Host.CallAndWait(Vantrel::REGISTER), 1);
    std::shared_ptr<IDocumentList> List;
    QCOMPARE(Main->DOS->QueryDocuments(TQueryDocuments{}, List), ERR_OK);
    Main->SetDocuments(List);
    Main->Documents->ListBox->SetItemIndex(2);  // the picture
    Main->ListBoxDblClick();
    Carvelin::TDocument* Window = nullptr;
    QTRY_VERIFY((Window = Main->findChild<Carvelin::TDocument*>()) != nullptr);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Window->Windows().size(), size_t(1));
    QCOMPARE(Window->Windows()[0]->Window, Host.Name());
    QVERIFY2(Window->Windows()[0]->toolTip().startsWith(QStringLiteral("Envoyer le document vers python")),
             qPrintable(Window->Windows()[0]->toolTip()));
    Window->Windows()[0]->click();
    QTRY_COMPARE(Host.Of("recv", Vantrel::RECV_FILE).size(), 1);
    const QJsonObject Recv = Host.Of("recv", Vantrel::RECV_FILE)[0]["payload"].toObject();
    const QString File = Recv["FileName"].toString();
    QCOMPARE(Recv["UniqueID"].toString(), QString::fromStdString(Fake->Core->Data.Documents[2].UniqueID));
    QCOMPARE(TestSupport::ReadFile(File.toStdString()), Fake->Core->Data.Contents[2]);
    struct stat St {};
    QCOMPARE(::stat(File.toLocal8Bit().constData(), &St), 0);
    QCOMPARE(St.st_mode & 0777, 0600u);
    QFile::remove(File);
    Window->close();
  }
};

QTEST_MAIN(TWMApiPeerTest)
#include "Carvelin.WMApi.peer.moc"
