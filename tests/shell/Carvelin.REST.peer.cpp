// The local REST server inside an offscreen main window with the scripted
// fake core, driven by curl (methods, uploads, headers) and Python's
// http.client, with every JSON reply read by Python's json module.
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.h"
#include "ScriptedScreens.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "DMP2Main.h"
#include "FakeCarvelin.h"
#include "Talven.Carvelin.Objects.h"
#include "TestSupport.h"
#include "UFrameListeDocuments.h"

using namespace Carvelin;
using namespace Talven;
using namespace std::chrono_literals;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;

namespace {

constexpr const char* PatientINS = "279035121518989";  // the fake record's INS, key included

// Reads an HTTP reply printed by curl -i: status, headers (lower-case
// names, a repeated one's values joined by ", ") and body.
struct THTTPReply {
  int Status = 0;
  std::map<std::string, std::string> Headers;
  std::string Body;
  std::string Header(const std::string& Name) const {
    const auto It = Headers.find(Name);
    return It == Headers.end() ? std::string() : It->second;
  }
};

THTTPReply ParseReply(const std::string& Out) {
  THTTPReply R;
  const size_t End = Out.find("\r\n\r\n");
  std::istringstream Head(Out.substr(0, End));
  std::string Line;
  std::getline(Head, Line);
  if (Line.size() > 12) R.Status = std::atoi(Line.c_str() + 9);
  while (std::getline(Head, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    std::string Name = Line.substr(0, Colon);
    for (char& C : Name) C = char(std::tolower(static_cast<unsigned char>(C)));
    std::string& Value = R.Headers[Name];
    Value += (Value.empty() ? "" : ", ") + Line.substr(Line.find_first_not_of(' ', Colon + 1));
  }
  if (End != std::string::npos) R.Body = Out.substr(End + 4);
  return R;
}

// A JSON value of the body as Python's json module reads it ("" when the
// body is not JSON): Expression is evaluated with the parsed body as v.
std::string PyJSON(const std::string& Body, const std::string& Expression) {
  const auto R = TestSupport::RunPython(
      "import json, sys\nv = json.loads(sys.stdin.buffer.read().decode('utf-8'))\nprint(" + Expression + ", end='')",
      {}, Body);
  return R.Status == 0 ? R.Out : "";
}

// This process's end of the loopback connection whose other end is bound
// to Port, or -1.
int AcceptedEnd(int Port) {
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Error)) {
    const int Fd = std::atoi(Entry.path().filename().c_str());
    sockaddr_storage Peer{};
    socklen_t Size = sizeof Peer;
    if (getpeername(Fd, reinterpret_cast<sockaddr*>(&Peer), &Size) == 0 && Peer.ss_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in&>(Peer).sin_port) == Port)
      return Fd;
  }
  return -1;
}

}  // namespace

class TRESTTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;
  TestSupport::TPortLease Lease;
  int Port = 0;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port); }

  // GetPatients holds the session from the moment it makes the file Held
  // until the file Answered shows (the client made it once its other
  // requests were answered); their names.
  std::pair<std::string, std::string> HoldPatients() {
    const std::string Held = Dir.filePath(QStringLiteral("held")).toStdString();
    const std::string Answered = Dir.filePath(QStringLiteral("answered")).toStdString();
    std::filesystem::remove(Held);
    std::filesystem::remove(Answered);
    Fake->Script("GetPatients", TFakeAnswer{.Hold = [Held, Answered] {
                   std::ofstream{Held};
                   const auto Bound = std::chrono::steady_clock::now() + 120s;  // a hang
                   while (!std::filesystem::exists(Answered) && std::chrono::steady_clock::now() < Bound)
                     std::this_thread::sleep_for(10ms);
                 }});
    return {Held, Answered};
  }

  // Runs the program on another thread while this one serves the window's
  // steps, as the event loop does in the program.
  TestSupport::RunResult RunServed(std::vector<std::string> Argv, std::string Input = {}) {
    auto Done = std::async(std::launch::async, [Argv, Input] { return TestSupport::Run(Argv, Input); });
    while (Done.wait_for(0s) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return Done.get();
  }

  TestSupport::RunResult RunPythonServed(const std::string& Script, const std::vector<std::string>& Args) {
    auto Done = std::async(std::launch::async, [&] { return TestSupport::RunPython(Script, Args); });
    while (Done.wait_for(0s) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return Done.get();
  }

  THTTPReply Curl(const std::string& Method, const std::string& Path, std::vector<std::string> Extra = {},
                  std::string Input = {}) {
    std::vector<std::string> Argv{"curl", "-s", "-i", "-X", Method, "--max-time", "30"};
    Argv.insert(Argv.end(), Extra.begin(), Extra.end());
    Argv.push_back(Base() + Path);
    return ParseReply(RunServed(Argv, std::move(Input)).Out);
  }

  void OpenCardSession() {
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Main->CPx = CPS;
    Main->CNX = CPS;
  }

  void OpenRecord() {
    std::shared_ptr<IVaspoCNX> CNX = Main->CNX;
    std::shared_ptr<IDossierMedical> DOS;
    QCOMPARE(CNX->DossierExiste(PatientINS, 'T', DOS), ERR_OK);
    Main->DOS = DOS;
    Main->Info = DOS->GetInfo();
  }

  void Start(TScreens Screens = ScriptedScreens()) {
    QVERIFY(Lease.Serve([&](int Leased) {
      Main.reset();
      Port = Leased;
      MakeMain(Screens);
      return Main && Main->RESTServer;
    }));
  }

  // A window started with "--port Port".
  void MakeMain(TScreens Screens = ScriptedScreens()) {
    TDMPMainOptions Options;
    const QString Ini = Dir.filePath("Carvelin2.ini");
    QFile F(Ini);
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write("[Services]\nDomaineFormation=formation.test\n");
    F.close();
    Options.SettingsFile = Ini.toStdString();
    Options.DatabaseFile = Dir.filePath("Carvelin2.db3").toStdString();
    Options.Arguments = {QStringLiteral("--port"), QString::number(Port)};
    Fake = std::make_shared<TFakeCarvelin>();
    Options.CreateRoot = [this] { return std::shared_ptr<ICarvelin>(Fake); };
    Options.Screens = std::move(Screens);
    Main = std::make_unique<TDMPMain>(std::move(Options));
  }

 private slots:
  void initTestCase() {
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
  }

  void init() { Start(); }

  void cleanup() {
    Main.reset();
    Fake.reset();
  }

  // Refusals come before any step: no core call, no busy flag.
  void foreign_requests_are_refused_data() {
    QTest::addColumn<QString>("Header");
    QTest::addColumn<int>("Status");
    QTest::newRow("rebinding host") << "Host: carvelin.example" << 403;
    QTest::newRow("host with other port") << "Host: localhost:1" << 403;
    QTest::newRow("page origin") << "Origin: http://carvelin.example" << 403;
    QTest::newRow("null origin") << "Origin: null" << 403;
    QTest::newRow("origin without port") << "Origin: http://127.0.0.1" << 403;
    QTest::newRow("cross-site fetch") << "Sec-Fetch-Site: cross-site" << 403;
    QTest::newRow("same-site fetch") << "Sec-Fetch-Site: same-site" << 403;
    QTest::newRow("foreign page") << "Referer: http://carvelin.example/dossier?x=1" << 403;
    QTest::newRow("page named like ours") << "Referer: http://127.0.0.1:PORT.carvelin.example/" << 403;
    QTest::newRow("page of another port") << "Referer: http://localhost:1/" << 403;
    QTest::newRow("secure page") << "Referer: https://127.0.0.1:PORT/" << 403;
    QTest::newRow("own host") << "Host: localhost:PORT" << 200;
    QTest::newRow("own origin") << "Origin: http://[::1]:PORT" << 200;
    QTest::newRow("typed address") << "Sec-Fetch-Site: none" << 200;
    QTest::newRow("own page") << "Referer: http://127.0.0.1:PORT/index.html" << 200;
    QTest::newRow("own page, no path") << "Referer: http://[::1]:PORT" << 200;
  }
  void foreign_requests_are_refused() {
    QFETCH(QString, Header);
    QFETCH(int, Status);
    Header.replace(QStringLiteral("PORT"), QString::number(Port));
    Fake->Core->ClearCalls();
    const THTTPReply R = Curl("GET", "/identite", {"-H", Header.toStdString()});
    QCOMPARE(R.Status, Status);
    QCOMPARE(R.Header("x-content-type-options"), std::string("nosniff"));
    QVERIFY(R.Header("access-control-allow-origin").empty());
    if (Status == 403) {
      QCOMPARE(PyJSON(R.Body, "v['err']"), std::string("Requête refusée"));
      QVERIFY(Fake->Calls().empty());
      QVERIFY(!Busy());
    }
  }

  // Each row: method, path, curl arguments, then the status and the text
  // expected (the error text, or a Python expression's value over the reply).
  void routes_data() {
    QTest::addColumn<bool>("Session");
    QTest::addColumn<bool>("Record");
    QTest::addColumn<QString>("Method");
    QTest::addColumn<QString>("Path");
    QTest::addColumn<QStringList>("Args");
    QTest::addColumn<int>("Status");
    QTest::addColumn<QString>("Expression");
    QTest::addColumn<QString>("Expected");
    const QString Ins = QString::fromLatin1(PatientINS);
    QTest::newRow("identite opens the card") << false << false << "GET" << "/identite" << QStringList{} << 200
                                             << "v['Porteur']['IdNational']" << "899700218896";
    QTest::newRow("load cps") << false << false << "GET" << "/patients" << QStringList{} << 400 << "v['err']"
                              << "Load CPS";
    QTest::newRow("categories") << false << false << "GET" << "/categories" << QStringList{} << 200
                                << "len(v), v[0]['Name'], v[72]['Code']" << "73 Synthèse 75482-0";
    QTest::newRow("cadres") << false << false << "GET" << "/cadres" << QStringList{} << 200
                            << "len(v), v[5]['Code']" << "8 SAMU_SMUR";
    QTest::newRow("serveur") << true << false << "GET" << "/serveur" << QStringList{} << 200 << "v['server']"
                             << "dmp.test";
    QTest::newRow("serveur 3") << true << false << "POST" << "/serveur" << QStringList{"-d", "Number=3"} << 200
                               << "v['server']" << "formation3.formation.test";
    QTest::newRow("serveur 2") << true << false << "POST" << "/serveur" << QStringList{"-d", "Number=2"} << 400
                               << "v['err']" << "Valeur invalide";
    QTest::newRow("patients") << true << false << "GET" << "/patients"
                              << QStringList{"-G", "--data-urlencode", "Nom=Dupont", "--data-urlencode", "Sexe=F"}
                              << 200 << "type(v).__name__" << "list";
    QTest::newRow("non-utf-8 query") << true << false << "GET" << "/patients?Nom=%E9" << QStringList{} << 400
                                     << "v['err']" << "Requête invalide";
    QTest::newRow("nul in query") << true << false << "GET" << "/patients?Nom=A%00B" << QStringList{} << 400
                                  << "v['err']" << "Requête invalide";
    QTest::newRow("bad date") << true << false << "GET" << "/patients?Naissance=31-31-2020" << QStringList{} << 400
                              << "'err' in v" << "True";
    QTest::newRow("insi without name") << true << false << "GET" << "/patients/insi?Prenom=A" << QStringList{}
                                       << 400 << "v['err']" << "Le nom est obligatoire";
    QTest::newRow("insi without sex") << true << false << "GET"
                                      << "/patients/insi?Nom=A&Prenom=B&Naissance=1980-01-02&Sexe=X"
                                      << QStringList{} << 400 << "v['err']" << "Le sexe est obligatoire";
    QTest::newRow("insi") << true << false << "GET" << "/patients/insi?Nom=A&Prenom=B&Naissance=1980-01-02&Sexe=F"
                          << QStringList{} << 200 << "v['INSi']['INS'], v['Qualified']" << Ins + " False";
    QTest::newRow("records since") << true << false << "GET" << "/patients/documents?Depuis=2024-03-01"
                                   << QStringList{} << 200 << "type(v).__name__" << "list";
    QTest::newRow("current without record") << true << false << "GET" << "/patients/current" << QStringList{}
                                            << 400 << "v['err']" << "Aucun dossier actif";
    QTest::newRow("short ins") << true << false << "GET" << "/patients/12345" << QStringList{} << 400 << "v['err']"
                               << "INS Invalide";
    QTest::newRow("bad key") << true << false << "GET" << "/patients/279035121518988" << QStringList{} << 400
                             << "v['err']" << "INS Invalide";
    QTest::newRow("15-character ins") << true << false << "GET" << "/patients/" + Ins << QStringList{} << 200
                                      << "v['Patient']['INSi']['Code']" << Ins;
    QTest::newRow("current") << true << true << "GET" << "/patients/current" << QStringList{} << 200
                             << "v['Patient']['INSi']['Code']" << Ins;
    QTest::newRow("documents") << true << true << "GET" << "/patients/current/documents" << QStringList{} << 200
                               << "len(v), v[1]['Extension']" << "3 PDF";
    QTest::newRow("put on current") << true << true << "PUT" << "/patients/current/documents/pdf"
                                    << QStringList{"-H", "Content-Length: 0"} << 400 << "v['err']"
                                    << "Invalide request";
    QTest::newRow("delete on current") << true << true << "DELETE" << "/patients/current/documents/x"
                                       << QStringList{"-H", "Content-Length: 0"} << 400 << "v['err']"
                                       << "Invalide request";
    QTest::newRow("other method") << true << false << "PATCH" << "/patients"
                                  << QStringList{"-H", "Content-Length: 0"} << 400 << "v['err']"
                                  << "Invalide request";
    const QStringList Form{"-F", "Titre=CR", "-F", "File=@-;filename=cr.pdf", "-F", "TypeDoc=11488-4",
                           "-F", "Cadre=AMBULATOIRE", "-F", "Confidentialite=1"};
    QTest::newRow("put") << true << false << "PUT" << "/patients/" + Ins + "T/documents/pdf" << Form << 200
                         << "v['UniqueID']" << "1.2.250.1.999.1.1.1";
    QTest::newRow("put across words") << true << false << "PUT" << "/patients/" + Ins + "/documents/df%20"
                                      << Form << 400 << "v['err']" << "Invalide format";
    QTest::newRow("put upper case") << true << false << "PUT" << "/patients/" + Ins + "/documents/PDF" << Form
                                    << 400 << "v['err']" << "Invalide format";
    QTest::newRow("put unknown setting") << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
                                         << (QStringList(Form) << "-F" << "Cadre=BLOC") << 400 << "v['err']"
                                         << "Cadre d'exercice invalide";
    QTest::newRow("put text as pdf") << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
                                     << QStringList{"-F", "Titre=CR", "-F", "File=texte;filename=cr.pdf", "-F",
                                                    "TypeDoc=11488-4", "-F", "Cadre=AMBULATOIRE"}
                                     << 400 << "v['err']" << "Invalide format";
    // Read as an integer, these would be 0: shown to everyone.
    for (const char* Value : {"2.0", "4294967298"})
      QTest::newRow(qPrintable(QStringLiteral("put confidentiality '%1'").arg(QLatin1String(Value))))
          << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
          << (QStringList(Form) << "-F" << QStringLiteral("Confidentialite=") + QLatin1String(Value)) << 400
          << "v['err']" << "Confidentialité invalide";
    QTest::newRow("put control character") << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
                                           << (QStringList(Form) << "-F" << "Comment=a\x01b") << 400 << "v['err']"
                                           << "Requête invalide";
    // Host texts the service would store and show to every professional.
    QTest::newRow("put title with a line break")
        << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
        << (QStringList(Form) << "--form-string" << "Titre=T-A\r\nX-Evil: 1") << 400 << "v['err']"
        << "Titre invalide";
    QTest::newRow("put comment with a right-to-left override")
        << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
        << (QStringList(Form) << "-F" << QStringLiteral("Comment=a\u202Eb")) << 400 << "v['err']"
        << "Comment invalide";
    QTest::newRow("patients name with a line break") << true << false << "GET" << "/patients?Nom=A%0D%0AB"
                                                     << QStringList{} << 400 << "v['err']" << "Nom invalide";
    QTest::newRow("insi first name too long")
        << true << false << "GET" << "/patients/insi?Nom=A&Naissance=1980-01-02&Sexe=F&Prenom=" + QString(1001, 'p')
        << QStringList{} << 400 << "v['err']" << "Prenom invalide";
    QTest::newRow("put without title") << true << false << "PUT" << "/patients/" + Ins + "/documents/pdf"
                                       << QStringList{"-F", "TypeDoc=11488-4"} << 400 << "v['err']"
                                       << "Le titre est obligatoire";
    QTest::newRow("delete") << true << false << "DELETE" << "/patients/" + Ins + "/documents/1.2%22x" << QStringList{}
                            << 200 << "v['UniqueID'], v['status']" << "1.2\"x Deleted";
  }
  void routes() {
    QFETCH(bool, Session);
    QFETCH(bool, Record);
    QFETCH(QString, Method);
    QFETCH(QString, Path);
    QFETCH(QStringList, Args);
    QFETCH(int, Status);
    QFETCH(QString, Expression);
    QFETCH(QString, Expected);
    if (Session) OpenCardSession();
    if (Record) OpenRecord();
    std::vector<std::string> Extra;
    for (const QString& A : Args) Extra.push_back(A.toStdString());
    // A file part "@-" is read from curl's standard input.
    const THTTPReply R = Curl(Method.toStdString(), Path.toStdString(), Extra, "%PDF-1.4 test");
    QCOMPARE(R.Status, Status);
    QCOMPARE(R.Header("content-type"), std::string("application/json; charset=utf-8"));
    QCOMPARE(QString::fromStdString(PyJSON(R.Body, Expression.toStdString())), Expected);
    QTRY_VERIFY(!Busy() || Main->LiveTasks() > 0);
  }

  void documents_are_served_as_attachments_and_sources_as_sandboxed_xml() {
    OpenCardSession();
    // The source as received: a declaration, non-ASCII text, a CR LF, and
    // what a browser would run were the page not sandboxed.
    const std::string Source =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\">"
        "<title>Compte rendu : Zoé &amp; Chloé</title><html:script xmlns:html=\"http://www.w3.org/1999/xhtml\">"
        "fetch('/identite')</html:script></ClinicalDocument>\n";
    Fake->Core->Data.Documents[0].DocumentSource = Source;
    const std::string Docs = "/patients/" + std::string(PatientINS) + "T/documents/";
    const THTTPReply Doc = Curl("GET", Docs + Fake->Core->Data.Documents[1].UniqueID);
    QCOMPARE(Doc.Status, 200);
    QCOMPARE(Doc.Header("content-disposition"), std::string("attachment;filename=Document.PDF"));
    QCOMPARE(Doc.Body, Fake->Core->Data.Contents[1]);
    const THTTPReply Xml = Curl("GET", Docs + Fake->Core->Data.Documents[0].UniqueID + "/xml");
    QCOMPARE(Xml.Status, 200);
    QCOMPARE(Xml.Header("content-type"), std::string("text/html; charset: utf-8"));
    QCOMPARE(Xml.Header("content-security-policy"), std::string("sandbox; default-src 'none'"));
    QCOMPARE(Xml.Header("x-content-type-options"), std::string("nosniff"));
    QCOMPARE(Xml.Body, Source);
    // Python's XML parser reads the same document out of it.
    const auto Read = TestSupport::RunPython(R"(
import sys, xml.etree.ElementTree as ET
print(ET.fromstring(sys.stdin.buffer.read()).find('{urn:hl7-org:v3}title').text, end='')
)",
                                             {}, Xml.Body);
    QCOMPARE(QString::fromStdString(Read.Out), QStringLiteral("Compte rendu : Zoé & Chloé"));
  }

  void training_server_needs_its_domain() {
    OpenCardSession();
    DomaineFormation.clear();
    const THTTPReply R = Curl("POST", "/serveur", {"-d", "Number=3"});
    QCOMPARE(R.Status, 400);
    QCOMPARE(PyJSON(R.Body, "v['err']"), std::string("Valeur invalide"));
    QCOMPARE(Main->CNX->GetServer(), std::string("dmp.test"));
  }

  // The card the stand-in reader holds, served as it was read.
  void vitale_card_is_served_as_read() {
    // The real client core in place of the fake one.
    Main->DMP = TCarvelin::Create();
    const std::string Card = TestSupport::Fixture("vitale/one-benef.xml").string();
    setenv("APILEC_STUB_XML", Card.c_str(), 1);
    setenv("APILEC_STUB_CARD", "0", 1);
    QCOMPARE(Main->DMP->SetApiLecture(TestSupport::ToolPath("libapi_lec_stub.so.6.2.1.0")), ERR_OK);
    const THTTPReply R = Curl("GET", "/patients/vitale");
    unsetenv("APILEC_STUB_XML");
    unsetenv("APILEC_STUB_CARD");
    QCOMPARE(R.Status, 200);
    QCOMPARE(R.Body, TestSupport::ReadFile(Card));
    QVERIFY(Main->CSV);
  }

  // A record opened by the host names itself in the INS box; a documents
  // request of that record sets the window's filters and leaves the window
  // the list it shows, whose rows it then opens.
  void own_record_requests_update_the_window() {
    OpenCardSession();
    const std::string Ins = PatientINS;
    QCOMPARE(Curl("GET", "/patients/" + Ins).Status, 200);
    QVERIFY(Main->DOS);
    QCOMPARE(Main->edINSC->text().toStdString(), Ins);

    const THTTPReply R = Curl("GET", "/patients/current/documents",
                              {"-G", "--data-urlencode", "Debut=2024-03-01 10:30:00", "-d", "Mode=1"});
    QCOMPARE(R.Status, 200);
    TDocuments& F = *Main->Documents;
    QVERIFY(Main->List);
    QCOMPARE(Main->List, F.List);
    QCOMPARE(F.ListBox->Count(), 3);
    QVERIFY(F.cbDateDocAfter->isChecked());
    Vantrel::TDateTime First = 0;
    QVERIFY(Vantrel::TryEncodeDate(2024, 3, 1, First));
    QCOMPARE(F.dtDateDocAfter->DateTime(), First);
    QCOMPARE(qRound(F.dtHourDocAfter->DateTime() * 1440), 10 * 60 + 30);
    QVERIFY(!F.cbDateDocBefore->isChecked());
    QVERIFY(F.cbSubmitDate->isChecked());

    Fake->Core->ClearCalls();
    F.ListBox->SetItemIndex(1);
    Main->ListBoxDblClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    const std::vector<TestSupport::TFakeCall> Calls = Fake->Calls();
    QVERIFY(std::ranges::any_of(Calls, [this](const TestSupport::TFakeCall& C) {
      return C.Name == "List.GetDocument" && C.Args == Fake->Core->Data.Documents[1].UniqueID;
    }));
  }

  // What a request makes the window's (the card session, the record, the
  // list of documents) changes on the window's thread only: while that
  // thread does not run, the window keeps what it shows (its record's
  // information points into the record), and it takes the new one once it
  // runs.
  void window_state_changes_on_its_own_thread_data() {
    QTest::addColumn<QString>("Watched");
    QTest::addColumn<QString>("Method");
    QTest::addColumn<QString>("Path");
    QTest::addColumn<QString>("Served");  // the request's last call to the core
    QTest::newRow("card session") << "CNX" << "POST" << "/identite/899700218896?Code=1234" << "GetCPS";
    QTest::newRow("another record") << "DOS" << "GET" << "/patients/179035121518942" << "DossierExiste";
    QTest::newRow("own documents") << "List" << "GET" << "/patients/current/documents" << "QueryDocuments";
  }
  void window_state_changes_on_its_own_thread() {
    QFETCH(QString, Watched);
    QFETCH(QString, Method);
    QFETCH(QString, Path);
    QFETCH(QString, Served);
    if (Watched != "CNX") {
      OpenCardSession();
      OpenRecord();
    }
    Fake->Core->ClearCalls();
    auto Shown = [&]() -> const void* {
      return Watched == "CNX" ? static_cast<const void*>(Main->CNX.get())
             : Watched == "DOS" ? static_cast<const void*>(Main->DOS.get())
                                : Main->List.get();
    };
    const void* Before = Shown();
    // The call answers late: this thread sees it and then stands still
    // while the request ends its work.
    Fake->Script(Served.toStdString(), TFakeAnswer{.Delay = 3000ms});
    auto Done = std::async(std::launch::async, [&] {
      return TestSupport::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "-X",
                               Method.toStdString(), "-H", "Content-Length: 0", Base() + Path.toStdString()});
    });
    QVERIFY(QTest::qWaitFor(
        [&] { return std::ranges::any_of(Fake->Calls(), [&](const auto& C) { return C.Name == Served.toStdString(); }); },
        TestSupport::HangMs));
    const auto Until = std::chrono::steady_clock::now() + 6s;
    while (Shown() == Before && std::chrono::steady_clock::now() < Until) std::this_thread::sleep_for(10ms);
    QCOMPARE(Shown(), Before);
    while (Done.wait_for(0s) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCOMPARE(QString::fromStdString(Done.get().Out), QStringLiteral("200"));
    QVERIFY(Shown() != Before);
  }

  // A host's document filter shows in the frame, so that "Actualiser les
  // informations" keeps it: an open end leaves its box unticked.
  void document_filter_shows_in_the_frame_data() {
    QTest::addColumn<QString>("Query");
    QTest::addColumn<QString>("After");
    QTest::addColumn<QString>("Before");
    QTest::addColumn<bool>("Submission");
    QTest::newRow("both ends") << "?Debut=2023-05-02T08:30:00&Fin=2024-01-31T18:00:00&Mode=true"
                               << "02/05/2023 08:30" << "31/01/2024 18:00" << true;
    QTest::newRow("no ends") << "" << "" << "" << false;
    QTest::newRow("start only") << "?Debut=2020-02-29" << "29/02/2020 00:00" << "" << false;
  }
  void document_filter_shows_in_the_frame() {
    QFETCH(QString, Query);
    QFETCH(QString, After);
    QFETCH(QString, Before);
    QFETCH(bool, Submission);
    OpenCardSession();
    OpenRecord();
    TDocuments& F = *Main->Documents;
    F.cbDateDocBefore->setChecked(true);
    QVERIFY(F.cbDateDocAfter->isChecked());  // the window's month back
    QCOMPARE(Curl("GET", "/patients/current/documents" + Query.toStdString()).Status, 200);
    const auto Shown = [](const QCheckBox* Box, const TDateTimePicker* Date, const TDateTimePicker* Hour) {
      if (!Box->isChecked()) return QString();
      return QString::fromStdString(Vantrel::FormatDateTime(
          "dd/mm/yyyy hh:nn", Vantrel::ComposeDateTime(Vantrel::DateOf(Date->DateTime()), Hour->DateTime())));
    };
    QCOMPARE(Shown(F.cbDateDocAfter, F.dtDateDocAfter, F.dtHourDocAfter), After);
    QCOMPARE(Shown(F.cbDateDocBefore, F.dtDateDocBefore, F.dtHourDocBefore), Before);
    QCOMPARE(F.cbSubmitDate->isChecked(), Submission);
  }

  void test_page() {
    const THTTPReply Page = Curl("GET", "/");
    QCOMPARE(Page.Status, 200);
    QVERIFY(Page.Body.find("<title>Carvelin REST API</title>") != std::string::npos);
    QCOMPARE(Curl("GET", "/Carvelin.js").Header("content-type"), std::string("text/javascript; charset=utf-8"));
    QCOMPARE(Curl("GET", "/Carvelin.css").Header("content-type"), std::string("text/css; charset=utf-8"));
    const THTTPReply Missing = Curl("GET", "/%3Cscript%3Ealert(1)%3C%5Cscript%3E");
    QCOMPARE(Missing.Status, 404);
    QCOMPARE(Missing.Header("content-type"), std::string("text/plain; charset=utf-8"));
    QCOMPARE(Missing.Body, std::string("<script>alert(1)<\\script> not found"));
    QCOMPARE(Curl("GET", "/index.HTML").Status, 404);
    // The archive's names end at a NUL, ours do not.
    QCOMPARE(Curl("GET", "/index.html%00.js").Status, 404);
  }

  // The second request gets "Busy" while the first holds the session, and
  // so does reading the Vitale card; a test-page request in between does not
  // free it.
  void concurrent_requests_get_busy() {
    OpenCardSession();
    const auto [Held, Answered] = HoldPatients();
    const std::string Script = R"(
import http.client, json, os, sys, threading, time
port, held, answered = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def get(path):
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    c.request('GET', path)
    r = c.getresponse()
    return r.status, r.read()
first = {}
t = threading.Thread(target=lambda: first.update(r=get('/patients?Nom=A')))
t.start()
end = time.monotonic() + 60
while not os.path.exists(held) and time.monotonic() < end:
    time.sleep(0.01)
busy = get('/serveur')
card = get('/patients/vitale')
page = get('/')
still = get('/serveur')
open(answered, 'w').close()
t.join()
after = get('/serveur')
print(busy[0], json.loads(busy[1])['err'], card[0], json.loads(card[1])['err'], page[0],
      still[0], json.loads(still[1])['err'], first['r'][0], after[0], json.loads(after[1])['server'])
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port), Held, Answered});
    QCOMPARE(QString::fromStdString(R.Out).trimmed(),
             QStringLiteral("400 Busy 400 Busy 200 400 Busy 200 200 dmp.test"));
  }

  // Requests sent one after another on one connection are each checked:
  // while another request holds the session, the one following a request
  // answered "Busy" (or one refused for its INS) is answered "Busy" too,
  // and the core sees no call of theirs.
  void pipelined_requests_are_each_checked() {
    OpenCardSession();
    OpenRecord();
    Fake->Core->ClearCalls();
    // The first request holds the session until the pipelined ones are answered.
    const auto [Held, Answered] = HoldPatients();
    const std::string Script = R"PY(
import http.client, os, re, socket, sys, threading, time
port, ins, held, answered = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
first = {}
def hold():
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    c.request('GET', '/patients?Nom=A')
    first['status'] = c.getresponse().status
t = threading.Thread(target=hold)
t.start()
end = time.monotonic() + 60
while not os.path.exists(held) and time.monotonic() < end:
    time.sleep(0.01)
head = 'Host: 127.0.0.1:%d\r\n\r\n' % port
s = socket.create_connection(('127.0.0.1', port), timeout=30)
s.sendall(('GET /serveur HTTP/1.1\r\n' + head + 'GET /patients/123 HTTP/1.1\r\n' + head +
           'GET /patients/current/documents HTTP/1.1\r\n' + head + 'DELETE /patients/%s/documents/1.2 HTTP/1.1\r\n'
           'Content-Length: 0\r\nConnection: close\r\n' % ins + head).encode())
out = s.makefile('rb').read()
open(answered, 'w').close()
t.join()
print(' / '.join(m.decode() for m in re.findall(rb'\x22err\x22:\x22([^\x22]*)', out)), first['status'], end='')
)PY";
    const auto R = RunPythonServed(Script, {std::to_string(Port), PatientINS, Held, Answered});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("Busy / INS Invalide / Busy / Busy 200"));
    for (const auto& Call : Fake->Calls()) QCOMPARE(Call.Name, std::string("GetPatients"));
  }

  // A request's completion shows no box (nobody may be there to click):
  // the local-documents frame that is not there yet says nothing, and an
  // error box's text becomes the reply.
  void completions_show_no_box_data() {
    QTest::addColumn<bool>("Failing");
    QTest::addColumn<int>("Status");
    QTest::addColumn<QString>("Expression");
    QTest::addColumn<QString>("Expected");
    QTest::newRow("information") << false << 200 << "v['Patient']['INSi']['Code']" << PatientINS;
    QTest::newRow("error") << true << 400 << "v['err']" << QString::fromUtf8(ErrorMessage(ERR_EXCEPTION).data());
  }
  void completions_show_no_box() {
    QFETCH(bool, Failing);
    QFETCH(int, Status);
    QFETCH(QString, Expression);
    QFETCH(QString, Expected);
    TScreens Screens = ScriptedScreens();
    if (Failing) Screens.DocumentsLocauxCreate = [](QWidget*, IDocumentsLocauxHost&) -> QWidget* { throw std::runtime_error("panne"); };
    Start(std::move(Screens));
    QVERIFY(TestSupport::WaitForPort(Port));
    OpenCardSession();
    Fake->Core->Data.Dossier.Autorisation = "N";  // documents not readable: the local ones are shown
    QStringList Shown;
    SetMessageBoxHook([&](QMessageBox& Box) {
      Shown << Box.text();
      return int(QMessageBox::Ok);
    });
    const THTTPReply R = Curl("GET", "/patients/" + std::string(PatientINS));
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
    QCOMPARE(Shown, QStringList());
    QCOMPARE(R.Status, Status);
    QCOMPARE(QString::fromStdString(PyJSON(R.Body, Expression.toStdString())), Expected);
    QVERIFY(Main->DOS);
  }

  // The PIN sent as the test page sends it (a form body) leaves no copy in
  // memory: the card's own (the fake's) is the only one, before and after.
  // The client makes the PIN itself, so the test's memory holds no request
  // copy.
  void pin_copies_are_wiped() {
    OpenCardSession();
    const std::string Prefix = "k7Q";
    Fake->Core->Data.Pin = Prefix + "z";
    const std::string Needle = Fake->Core->Data.Pin;
    const std::string Script = R"(
import http.client, sys
port, pin = int(sys.argv[1]), sys.argv[2] + 'z'
out = []
for path, body in (('/identite/899700218896', 'Force=1&Code=' + pin), ('/identite/899700218896', 'Code=' + pin)):
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    c.request('POST', path, body, {'Content-Type': 'application/x-www-form-urlencoded'})
    out.append(str(c.getresponse().status))
    c.close()
print(' '.join(out), end='')
)";
    const std::vector<std::string> Args{std::to_string(Port), Prefix};
    const size_t Before = TestSupport::CopiesInMemory(Needle);
    const auto R = RunPythonServed(Script, Args);
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("200 200"));
    QCOMPARE(TestSupport::CopiesInMemory(Needle), Before);
  }

  // Forty connections that send nothing (or a head that never ends) do not
  // keep a new connection from being served.
  // A host's connection (one that may carry the PIN) closes at exec: no
  // program started meanwhile, a PDF renderer or a desktop helper, holds it.
  void accepted_connections_close_at_exec() {
    const int Client = TestSupport::ConnectLoopback(Port);
    QVERIFY(Client >= 0);
    sockaddr_in Own{};
    socklen_t Size = sizeof Own;
    QCOMPARE(getsockname(Client, reinterpret_cast<sockaddr*>(&Own), &Size), 0);
    int Accepted = -1;
    (void)QTest::qWaitFor([&] { return (Accepted = AcceptedEnd(ntohs(Own.sin_port))) >= 0; }, TestSupport::HangMs);
    const int Flags = Accepted >= 0 ? fcntl(Accepted, F_GETFD) : -1;
    close(Client);
    QVERIFY(Accepted >= 0);
    QVERIFY(Flags >= 0 && (Flags & FD_CLOEXEC));
  }

  void slow_connections_leave_a_worker() {
    const std::string Script = R"(
import http.client, socket, sys, time
port = int(sys.argv[1])
held = []
for i in range(40):
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    if i % 2:
        s.sendall(b'GET /cadres HTTP/1.1\r\nHost: 127.0.0.1\r\n')
    held.append(s)
time.sleep(0.5)
c = http.client.HTTPConnection('127.0.0.1', port, timeout=20)
c.request('GET', '/cadres')
r = c.getresponse()
print(r.status, len(r.read()) > 0, end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port)});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("200 True"));
  }

  // Eight clients that stop reading a large document's reply hold no worker
  // for good: /cadres answers before their replies' waits run out.
  void slow_readers_leave_a_worker() {
    OpenCardSession();
    Fake->Core->Data.Contents[1] = "%PDF-1.4\n" + std::string(8 << 20, 'x');
    const std::string Path =
        "/patients/" + std::string(PatientINS) + "T/documents/" + Fake->Core->Data.Documents[1].UniqueID;
    const std::string Script = R"(
import http.client, socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
held = []
for i in range(8):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    s.settimeout(30)
    s.connect(('127.0.0.1', port))
    s.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' % path).encode())
    s.recv(16)  # its reply has begun: the next one gets the session
    held.append(s)
c = http.client.HTTPConnection('127.0.0.1', port, timeout=20)
c.request('GET', '/cadres')
r = c.getresponse()
print(r.status, len(r.read()) > 0, end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port), Path});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("200 True"));
  }

  // A request's head is bounded as a whole, its line and headers together:
  // thousands of headers, each short enough, were all kept and served.
  void heads_are_bounded_data() {
    QTest::addColumn<int>("Headers");
    QTest::addColumn<int>("HeaderSize");
    QTest::addColumn<int>("LineSize");
    QTest::addColumn<bool>("Served");
    QTest::newRow("many headers within the bound") << 500 << 100 << 0 << true;
    QTest::newRow("many headers past the bound") << 2000 << 100 << 0 << false;
    QTest::newRow("one header past the bound") << 1 << int(RESTMaxHead) << 0 << false;
    QTest::newRow("a request line past the bound") << 0 << 0 << int(RESTMaxHead) << false;
  }
  void heads_are_bounded() {
    QFETCH(int, Headers);
    QFETCH(int, HeaderSize);
    QFETCH(int, LineSize);
    QFETCH(bool, Served);
    const std::string Script = R"(
import socket, sys
port, count, size, line = (int(a) for a in sys.argv[1:])
def status(request):
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    try:
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)
        reply = s.makefile('rb').readline()
    except OSError:
        reply = b''
    return reply.split(b' ')[1].decode() if reply.startswith(b'HTTP/') else 'none'
head = b'GET /cadres?x=' + b'x' * line + b' HTTP/1.1\r\nHost: 127.0.0.1\r\n'
head += b''.join(b'X-%d: %s\r\n' % (i, b'v' * (size - 10)) for i in range(count))
print(status(head + b'Connection: close\r\n\r\n'), status(b'GET /cadres HTTP/1.1\r\nConnection: close\r\n\r\n'), end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port), std::to_string(Headers), std::to_string(HeaderSize),
                                            std::to_string(LineSize)});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    const QStringList Statuses = QString::fromStdString(R.Out).split(QLatin1Char(' '));
    QCOMPARE(Statuses.size(), 2);
    QCOMPARE(Statuses[0] == QLatin1String("200"), Served);
    QCOMPARE(Statuses[1], QStringLiteral("200"));  // the next client is served
  }

  // A body announced past the bound is refused at once, and said, invited
  // or not: the client hears why while it holds the rest back.
  void bodies_past_the_bound_are_refused_at_once_data() {
    QTest::addColumn<QString>("Head");
    const QString Announced = QStringLiteral("Content-Length: %1\r\n").arg(RESTMaxBody + 1);
    QTest::newRow("announced, sent at once") << Announced;
    QTest::newRow("announced, waiting to be invited") << Announced + "Expect: 100-continue\r\n";
  }
  void bodies_past_the_bound_are_refused_at_once() {
    QFETCH(QString, Head);
    const std::string Script = R"(
import json, socket, sys
port, head = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(('127.0.0.1', port), timeout=120)
s.sendall(('POST /serveur HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n'
           + head + '\r\n').encode())
head, _, body = s.makefile('rb').read().partition(b'\r\n\r\n')  # the reply ends the connection
print(head.split(b' ')[1].decode(), json.loads(body)['err'] if body else '', end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port), Head.toStdString()});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out),
             QStringLiteral("413 Requête trop volumineuse : un document ne peut dépasser %1 Mo.").arg(RESTMaxBody >> 20));
  }

  // A body whose length is not announced (chunked, or read to the end) is
  // bounded like an announced one: past the limit the request is refused
  // and its route never runs.
  void unannounced_bodies_are_bounded_data() {
    QTest::addColumn<QString>("Framing");
    QTest::newRow("chunked") << "chunked";
    QTest::newRow("to the end") << "close";
  }
  void unannounced_bodies_are_bounded() {
    QFETCH(QString, Framing);
    OpenCardSession();
    const std::string Server(Main->CNX->GetServer());
    const std::string Script = R"(
import socket, sys
port, framing, limit = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.create_connection(('127.0.0.1', port), timeout=30)
head = 'Transfer-Encoding: chunked' if framing == 'chunked' else 'Connection: close'
s.sendall(('POST /serveur HTTP/1.1\r\nHost: 127.0.0.1\r\n'
           'Content-Type: application/x-www-form-urlencoded\r\n' + head + '\r\n\r\n').encode())
frame = (lambda b: b'%x\r\n' % len(b) + b + b'\r\n') if framing == 'chunked' else (lambda b: b)
block = b'A' * (1 << 20)
try:
    s.sendall(frame(b'Number=3&x='))
    for i in range(limit // len(block) + 1):
        s.sendall(frame(block))
    s.sendall(b'0\r\n\r\n' if framing == 'chunked' else b'')
    s.shutdown(socket.SHUT_WR)
except OSError:
    pass
reply = b''
try:
    while True:
        d = s.recv(65536)
        if not d:
            break
        reply += d
except OSError:
    pass
print(reply.split(b'\r\n', 1)[0].decode(), end='')
)";
    const std::vector<std::string> Args{std::to_string(Port), Framing.toStdString(), std::to_string(RESTMaxBody)};
    const auto R = RunPythonServed(Script, Args);
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QVERIFY2(!QString::fromStdString(R.Out).contains(QLatin1String(" 200 ")), R.Out.c_str());
    QCOMPARE(Main->CNX->GetServer(), Server);
  }

  // Another account's program is refused before anything is read (curl
  // sees the connection closed without a reply); our own is served.
  void other_users_are_refused() {
    if (getuid() != 0) QSKIP("needs root to run curl as nobody (runuser)");
    const std::string Url = Base() + "/cadres";
    auto Get = [&](std::vector<std::string> Prefix) {
      Prefix.insert(Prefix.end(), {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", Url});
      return RunServed(Prefix);
    };
    const auto Nobody = Get({"runuser", "-u", "nobody", "--"});
    QCOMPARE(QString::fromStdString(Nobody.Out), QStringLiteral("000"));
    QCOMPARE(Nobody.Status, 52);  // empty reply from server
    QCOMPARE(QString::fromStdString(Get({}).Out), QStringLiteral("200"));
  }

  // A connection's owner is found by both its ends, addresses included: a
  // connection of another address with the same ports (here one of this
  // user's to a remote server) tells nothing about the peer. Written as
  // the kernel writes them on this (little-endian) machine.
  void connection_owner_is_found_by_address_and_port_data() {
    QTest::addColumn<QString>("Table");
    QTest::addColumn<int>("Owner");
    const QString Titles = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
    const QString Server = "   0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1002\n";
    const QString Remote = "   1: 0501A8C0:9C40 0A000001:1F90 01 00000000:00000000 00:00000000 00000000  1000\n";
    const QString Peer = "   2: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001\n";
    QTest::newRow("same ports elsewhere first") << Titles + Server + Remote + Peer << 1001;
    QTest::newRow("only the same ports elsewhere") << Titles + Server + Remote << -1;
    QTest::newRow("lower-case digits") << Titles + Peer.toLower() << 1001;
  }
  void connection_owner_is_found_by_address_and_port() {
    QFETCH(QString, Table);
    QFETCH(int, Owner);
    sockaddr_storage Local{}, Peer{};
    auto Set = [](sockaddr_storage& A, uint16_t Number) {
      auto& A4 = reinterpret_cast<sockaddr_in&>(A);
      A4.sin_family = AF_INET;
      A4.sin_port = htons(Number);
      inet_pton(AF_INET, "127.0.0.1", &A4.sin_addr);
    };
    Set(Local, 8080);
    Set(Peer, 40000);
    std::istringstream In(Table.toStdString());
    QCOMPARE(ConnectionOwner(In, Local, Peer), long(Owner));
  }

  // A host program whose socket is dual-stack (an IPv4 connection listed
  // with the kernel's IPv6 connections) is recognised as this user's.
  void dual_stack_clients_are_served() {
    const std::string Script = R"(
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.settimeout(30)
s.connect(('::ffff:127.0.0.1', int(sys.argv[1])))
s.sendall(b'GET /cadres HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
reply = b''
while True:
    d = s.recv(65536)
    if not d:
        break
    reply += d
print(reply.split(b'\r\n', 1)[0].decode(), end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port)});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("HTTP/1.1 200 OK"));
  }

  // The PIN route's checks, in order.
  void pin_checks_data() {
    QTest::addColumn<QString>("Path");
    QTest::addColumn<QString>("Body");
    QTest::addColumn<int>("Tries");
    QTest::addColumn<QString>("Expected");
    QTest::newRow("other card") << "/identite/123" << "Code=1234" << 3 << "La carte \"123\" n'est pas dans le lecteur";
    QTest::newRow("short code") << "/identite/899700218896" << "Code=12" << 3 << "Code invalide";
    QTest::newRow("blocked") << "/identite/899700218896" << "Code=1234" << -1 << "La carte CPS est grillée";
    QTest::newRow("last tries") << "/identite/899700218896" << "Code=1234" << 2 << "Il ne reste que 2 tentatives";
    QTest::newRow("forced") << "/identite/899700218896" << "Code=1234&Force=1" << 2 << "";
    QTest::newRow("accepted") << "/identite/899700218896?Code=1234" << "" << 3 << "";
  }
  void pin_checks() {
    QFETCH(QString, Path);
    QFETCH(QString, Body);
    QFETCH(int, Tries);
    QFETCH(QString, Expected);
    Fake->Core->Data.PinTries = Tries;
    std::vector<std::string> Extra{"-H", "Content-Length: 0"};
    if (!Body.isEmpty()) Extra = {"-d", Body.toStdString()};
    const THTTPReply R = Curl("POST", Path.toStdString(), Extra);
    if (Expected.isEmpty()) {
      QCOMPARE(R.Status, 200);
      QCOMPARE(PyJSON(R.Body, "v['Porteur']['IdNational']"), std::string("899700218896"));
    } else {
      QCOMPARE(R.Status, 400);
      QCOMPARE(QString::fromStdString(PyJSON(R.Body, "v['err']")), Expected);
    }
    for (const auto& Call : Fake->Calls()) QVERIFY(Call.Args.find("1234") == std::string::npos);
  }

  // Closing while a request waits a minute in the core: its call is cut
  // short, the request gets the core's answer, the server stops and the
  // window goes long before the minute is out.
  void closing_during_a_request() {
    OpenCardSession();
    Fake->Script("GetPatients", TFakeAnswer{.Delay = 60s});
    auto Done = std::async(std::launch::async, [this] {
      return TestSupport::Run({"curl", "-s", "-i", "--max-time", "90", Base() + "/patients"});
    });
    QTRY_VERIFY(!Fake->Calls().empty() && Fake->Calls().back().Name == "GetPatients");
    QElapsedTimer Closing;
    Closing.start();
    Main->close();
    QVERIFY2(Closing.elapsed() < 20000, std::to_string(Closing.elapsed()).c_str());
    QVERIFY(Main->RESTServer->Closing());
    QCOMPARE(Done.wait_for(20s), std::future_status::ready);
    const THTTPReply R = ParseReply(Done.get().Out);
    QCOMPARE(R.Status, 400);
    QCOMPARE(PyJSON(R.Body, "v['err']"), std::string(Main->DMP->GetErrMsg(ERR_CONNEXION)));
    QCOMPARE(TestSupport::ConnectLoopback(Port), -1);
  }

  // A client that waits for "100 Continue" before sending its body is
  // refused before being invited; our own page is invited, then served.
  void refusal_comes_before_the_invitation_to_send_data() {
    QTest::addColumn<QString>("Header");
    QTest::addColumn<QString>("Replies");
    QTest::newRow("foreign page") << "Origin: http://carvelin.example" << "403";
    QTest::newRow("own page") << "Origin: http://127.0.0.1:PORT" << "100 200";
  }
  void refusal_comes_before_the_invitation_to_send() {
    QFETCH(QString, Header);
    QFETCH(QString, Replies);
    OpenCardSession();
    const std::string Script = R"(
import socket, sys
port, header = int(sys.argv[1]), sys.argv[2]
body = b'Number=3'
s = socket.create_connection(('127.0.0.1', port), timeout=30)
s.sendall(('POST /serveur HTTP/1.1\r\nHost: 127.0.0.1\r\n' + header + '\r\n'
           'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n'
           'Expect: 100-continue\r\nConnection: close\r\n\r\n' % len(body)).encode())
f = s.makefile('rb')
def head():
    status = f.readline().split()[1].decode()
    while f.readline() not in (b'\r\n', b''):
        pass
    return status
codes = [head()]
if codes[0] == '100':
    s.sendall(body)
    codes.append(head())
print(' '.join(codes), end='')
)";
    Header.replace(QStringLiteral("PORT"), QString::number(Port));
    const auto R = RunPythonServed(Script, {std::to_string(Port), Header.toStdString()});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), Replies);
  }

  // Eight clients trickling their bodies hold no worker for good: a new
  // connection closes one of them, which is answered "Busy" (the host sends
  // it again), and /cadres answers, whether the clients trickle from the
  // start or, kept alive after a first request, only once every worker is
  // theirs.
  void trickling_bodies_leave_a_worker_data() {
    QTest::addColumn<bool>("KeptAlive");
    QTest::newRow("trickling from the start") << false;
    QTest::newRow("trickling once every worker is taken") << true;
  }
  void trickling_bodies_leave_a_worker() {
    QFETCH(bool, KeptAlive);
    OpenCardSession();
    const std::string Script = R"(
import http.client, socket, sys, threading, time
port, kept_alive = int(sys.argv[1]), sys.argv[2] == '1'
held = [socket.create_connection(('127.0.0.1', port), timeout=60) for i in range(8)]
if kept_alive:
    for s in held:
        s.sendall(b'GET /cadres HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
    for s in held:
        f = s.makefile('rb')
        length = 0
        while (line := f.readline()) not in (b'\r\n', b''):
            if line.lower().startswith(b'content-length:'):
                length = int(line.split(b':')[1])
        f.read(length)
for s in held:
    s.sendall(b'POST /serveur HTTP/1.1\r\nHost: 127.0.0.1\r\n'
              b'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\nNumber=3&x=')
stop = threading.Event()
def trickle():
    while not stop.wait(0.5):
        for s in held:
            try:
                s.sendall(b'A')
            except OSError:
                pass
threading.Thread(target=trickle, daemon=True).start()
c = http.client.HTTPConnection('127.0.0.1', port, timeout=50)
c.request('GET', '/cadres')
r = c.getresponse()
print(r.status, len(r.read()) > 0, end='')
stop.set()
# The connection closed for /cadres had its answer before /cadres had its own.
answers = set()
for s in held:
    s.setblocking(False)
    try:
        reply = s.recv(65536)
    except OSError:
        continue
    answers.add(reply.split(b' ', 2)[1].decode() + ' ' + reply.split(b'\r\n\r\n', 1)[1].decode())
print('', *sorted(answers), end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port), KeptAlive ? "1" : "0"});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("200 True 400 {\"err\":\"Busy\"}"));
  }

  // About 300 idle connections of one local program, kept open (each one
  // closed is opened again), beside two filings of 4 MB, one sent at full
  // speed and one paced at 64 KB every 20 ms (well above the floor rate),
  // and document replies of 4 MB taken at either pace: the idle connections
  // make room, the others are never cut. Both filings are filed and every
  // reply comes whole. A request answered "Busy" is sent again, as hosts
  // do, and so is one whose connection closed before any answer.
  void idle_connections_cut_no_moving_transfer() {
    OpenCardSession();
    const size_t Size = size_t(4) << 20;
    Fake->Core->Data.Contents[1] = "%PDF-1.4\n" + std::string(Size, 'x');
    const std::string Script = R"(
import re, socket, subprocess, sys, threading, time
port, ins, uid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
CHUNK, PACE = 64 * 1024, 0.02
FLOOD = """
import select, socket, sys
port = int(sys.argv[1])
def dial():
    while True:
        try:
            return socket.create_connection(('127.0.0.1', port), timeout=60)
        except OSError:
            pass
# All at once: a connection the full accept queue turned away is tried again
# by the kernel a second later, each beside the others.
held = [socket.socket() for i in range(300)]
for s in held:
    s.setblocking(False)
    s.connect_ex(('127.0.0.1', port))
dialing = list(held)
while dialing:
    for s in select.select([], dialing, [], 60)[1]:
        dialing.remove(s)
held = [dial() if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) else s for s in held]
print('ready', flush=True)
while True:
    ready = select.select(held + [sys.stdin], [], [])[0]
    if sys.stdin in ready:
        break
    for s in ready:
        held.remove(s)
        s.close()
        held.append(dial())
"""
flood = subprocess.Popen([sys.executable, '-c', FLOOD, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
assert flood.stdout.readline() == b'ready\n'

def take(s, reply, enough, paced):
    try:
        while not enough(reply):
            d = s.recv(CHUNK)
            if not d:
                break
            reply += d
            if paced and b'\r\n\r\n' in reply:
                time.sleep(PACE)
    except OSError:
        pass
    return reply

# One exchange: the reply's status, whether its body came whole, its body;
# None when the connection closed before any answer. A server that cut the
# body short answered before closing: that answer is read.
def exchange(head, body, paced):
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    try:
        s.sendall(head)
        for at in range(0, len(body), CHUNK):
            s.sendall(body[at:at + CHUNK])
            if paced:
                time.sleep(PACE)
    except OSError:
        pass
    reply = take(s, b'', lambda r: b'\r\n\r\n' in r, False)
    if b'\r\n\r\n' not in reply:
        s.close()
        return None
    top, _, got = reply.partition(b'\r\n\r\n')
    length = int(re.search(rb'(?i)\r\ncontent-length: *(\d+)', top).group(1))
    got = take(s, got, lambda r: len(r) >= length, paced)
    s.close()
    return int(top.split()[1]), len(got) == length, got

results = {}
def ask(name, head, body, paced):
    end = time.monotonic() + 120  # a hang
    while time.monotonic() < end:
        r = exchange(head, body, paced)
        if r is None or (r[0] == 400 and r[2] == b'{"err":"Busy"}'):
            continue
        status, whole, got = r
        results[name] = '%s %d %s %s' % (name, status, whole, got.decode() if len(got) < 200 else len(got))
        return
    results[name] = name + ' hang'

def filing(title):
    mark = b'carvelin-boundary'
    body = b''
    for name, value in (('Titre', title), ('TypeDoc', '11488-4'), ('Cadre', 'AMBULATOIRE'), ('Confidentialite', '0')):
        body += b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (mark, name.encode(), value.encode())
    body += (b'--%s\r\nContent-Disposition: form-data; name="File"; filename="cr.pdf"\r\n'
             b'Content-Type: application/pdf\r\n\r\n%%PDF-1.4\n%s\r\n--%s--\r\n' % (mark, b'x' * (4 << 20), mark))
    head = (b'PUT /patients/%sT/documents/pdf HTTP/1.1\r\nHost: 127.0.0.1\r\n'
            b'Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n'
            % (ins.encode(), mark, len(body)))
    return head, body

download = (b'GET /patients/%sT/documents/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'
            % (ins.encode(), uid.encode()), b'')
asked = [('filing fast', *filing('Rapide'), False), ('filing paced', *filing('Cadence'), True)]
asked += [('reply %s %d' % (pace, i), *download, pace == 'paced') for pace in ('fast', 'paced') for i in range(2)]
threads = [threading.Thread(target=ask, args=a) for a in asked]
for t in threads:
    t.start()
for t in threads:
    t.join()
flood.kill()
print('\n'.join(results[a[0]] for a in asked), end='')
)";
    const std::vector<std::string> Args{std::to_string(Port), PatientINS, Fake->Core->Data.Documents[1].UniqueID};
    const auto R = RunPythonServed(Script, Args);
    QVERIFY2(R.Status == 0, R.Err.c_str());
    const QStringList Lines = QString::fromStdString(R.Out).split('\n');
    QCOMPARE(Lines.size(), 6);
    for (const QString& Filing : Lines.mid(0, 2))
      QVERIFY2(Filing.contains(QLatin1String(" 200 True {\"UniqueID\":")), qPrintable(Filing));
    const QString Whole = QStringLiteral(" 200 True %1").arg(Size + 9);
    for (const QString& Reply : Lines.mid(2)) QVERIFY2(Reply.endsWith(Whole), qPrintable(Reply));
    QStringList Filed;
    for (const auto& Call : Fake->Calls())
      if (Call.Name == "AddDocument") Filed << QString::fromStdString(Call.Args);
    QCOMPARE(Filed.size(), 2);
    QVERIFY2(Filed.join(' ').contains(QLatin1String("Rapide")) && Filed.join(' ').contains(QLatin1String("Cadence")),
             qPrintable(Filed.join(' ')));
  }

  // A body still arriving when its time is up is refused, however steady
  // its trickle, and its route never runs.
  void a_body_has_a_time_bound() {
    OpenCardSession();
    const std::string Server(Main->CNX->GetServer());
    Main->RESTServer->SetBodyTime(1s);
    const std::string Script = R"(
import select, socket, sys, time
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)
s.sendall(b'POST /serveur HTTP/1.1\r\nHost: 127.0.0.1\r\n'
          b'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\nNumber=3&x=')
reply = b''
end = time.monotonic() + 30
while not reply and time.monotonic() < end:
    try:
        s.sendall(b'A')
    except OSError:
        break
    if select.select([s], [], [], 0.25)[0]:
        reply = s.recv(65536)
print(reply.split(b'\r\n', 1)[0].decode() or 'no reply', end='')
)";
    const auto R = RunPythonServed(Script, {std::to_string(Port)});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    QCOMPARE(QString::fromStdString(R.Out), QStringLiteral("HTTP/1.1 400 Bad Request"));
    QCOMPARE(Main->CNX->GetServer(), Server);
  }

  // Another program holding [::1] on the port would take the requests of
  // the hosts that say "localhost": the server does not start, and the
  // status bar says why.
  void a_loopback_address_held_by_another_is_said() {
    Main.reset();
    Port = Lease.Port();
    const int Squatter = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_addr = in6addr_loopback;
    A.sin6_port = htons(uint16_t(Port));
    if (Squatter < 0 || bind(Squatter, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
      if (Squatter >= 0) close(Squatter);
      QSKIP("this system has no IPv6 loopback");
    }
    QCOMPARE(listen(Squatter, 1), 0);
    MakeMain();
    close(Squatter);
    QVERIFY(!Main->RESTServer);
    QCOMPARE(TestSupport::ConnectLoopback(Port), -1);
    // The refusal stays in sight after the window's own messages, such as
    // the "Prêt" that ends each job.
    Main->Submit([] {}, [] { return 0; });
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Main->statusBar()->currentMessage(), QStringLiteral("Prêt"));
    const auto* Panel = Main->statusBar()->findChild<QLabel*>(QStringLiteral("lbRESTRefused"));
    QVERIFY(Panel && !Panel->isHidden());
    const QString Shown = Panel->text();
    QVERIFY2(Shown.contains(QStringLiteral("[::1]")) && Shown.contains(QString::number(Port)), qPrintable(Shown));
  }
};

QTEST_MAIN(TRESTTest)
#include "Carvelin.REST.peer.moc"
