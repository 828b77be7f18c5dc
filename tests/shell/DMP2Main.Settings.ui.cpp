// The command line, "dmp://" links and what opening or deleting one does,
// the settings file and window placement, with the scripted fake core; a
// local database that cannot be used at start or written later.
#include <QtTest>

#include <QMainWindow>
#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.h"
#include "DMP2Main.h"
#include "FakeCarvelin.h"
#include "ScriptedScreens.h"
#include "Talven.Carvelin.Hosts.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "Vantrel.WMCopyData.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

class TDMP2MainSettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;

  QString Ini() const { return Dir.filePath(QStringLiteral("carvelin2.ini")); }
  qint64 Ticks = 0;  // the window's clock, in ms

  void Open(const QStringList& Args = {}, const std::string& Database = {}) {
    TDMPMainOptions Options;
    Options.SettingsFile = Ini().toStdString();
    Options.DatabaseFile = !Database.empty() ? Database : Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    Options.Arguments = Args;
    Options.Screens = ScriptedScreens();  // the card reading's PIN dialog answers cancelled
    Options.Ticks = [this] { return Ticks; };
    Fake = std::make_shared<TFakeCarvelin>();
    Options.CreateRoot = [this] { return std::shared_ptr<ICarvelin>(Fake); };
    Main = std::make_unique<TDMPMain>(std::move(Options));
  }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> Names;
    for (const auto& C : Fake->Calls()) Names.push_back(C.Name + (C.Args.empty() ? "" : " " + C.Args));
    return Names;
  }

  // A logged-in session on the fake core, patient Patient open.
  void Session(const std::string& Patient) {
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Main->CPx = CPS;
    Main->CNX = CPS;
    QCOMPARE(CPS->DossierExiste(Patient, 'N', Main->DOS), ERR_OK);
    Main->FPatient.INSN = Patient;
    Fake->Core->ClearCalls();
  }

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
    THostsConfig Hosts = DefaultHostsConfig();
    Hosts.Formation.DMP_Server = "dmp.test";
    SetHostsConfig(Hosts);
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
  }

  void cleanup() {
    Ticks = 0;
    Main.reset();
    Fake.reset();
    PendingURL = {};
    DomaineFormation.clear();
    QFile::remove(Ini());
  }

  // A database of 2000 patients (several pages) made by SQLite itself.
  static void MakeDatabase(const std::string& Name) {
    Vantrel::TSQLite3 DB;
    DB.Open(Name);
    DB.ExecSQL("CREATE TABLE Patients (Nom NOT NULL, Prenom)");
    DB.ExecSQL("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
               "INSERT INTO Patients SELECT 'Nom' || x, 'Prenom' || x FROM c");
    DB.Close();
  }

  static std::string Listing(const std::filesystem::path& Folder) {
    std::string Names;
    std::error_code Error;
    for (std::filesystem::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error))
      Names += It->path().filename().string() + "\n";
    return Names;
  }

  void unusable_database_at_start_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<QString>("Said");
    QTest::newRow("random bytes") << "random" << "est endommagée";
    QTest::newRow("damaged page") << "damaged" << "est endommagée";
    QTest::newRow("truncated") << "truncated" << "est endommagée";
    QTest::newRow("a folder") << "folder" << "ne peut pas être ouverte";
    QTest::newRow("missing folder") << "missing" << "ne peut pas être ouverte";
    QTest::newRow("locked by another program") << "locked" << "est utilisée par un autre programme.";
  }

  // The start says the database's message in a box and ends with code 1,
  // the file and its folder as they were.
  void unusable_database_at_start() {
    QFETCH(QString, Kind);
    QFETCH(QString, Said);
    const std::filesystem::path Folder = Dir.filePath(QStringLiteral("start-") + Kind).toStdString();
    std::filesystem::create_directories(Folder);
    std::filesystem::path Database = Folder / "carvelin2.db3";
    std::unique_ptr<HTTPTest::TServerProcess> Locker;
    if (Kind == QLatin1String("locked")) {
      MakeDatabase(Database.string());
      Locker = HTTPTest::LockDatabase(Database);
      QVERIFY(Locker);
    } else if (Kind == QLatin1String("random")) {
      std::mt19937 Random(7);
      std::string Bytes(8192, '\0');
      for (char& C : Bytes) C = char(Random());
      std::ofstream(Database, std::ios::binary) << Bytes;
    } else if (Kind == QLatin1String("damaged") || Kind == QLatin1String("truncated")) {
      MakeDatabase(Database.string());
      if (Kind == QLatin1String("truncated")) {
        std::filesystem::resize_file(Database, 4096 * 5 + 1000);
      } else {
        std::fstream File(Database, std::ios::in | std::ios::out | std::ios::binary);
        File.seekp(4096 * 3 + 10);
        File << std::string(3000, '\xFF');
      }
    } else if (Kind == QLatin1String("folder")) {
      std::filesystem::create_directories(Database);
    } else {
      Database = Folder / "absent" / "carvelin2.db3";
    }
    // The bytes of the file; a folder or a missing file reads as empty.
    auto Content = [&] { return std::filesystem::is_regular_file(Database) ? TestSupport::ReadFile(Database) : std::string(); };
    const std::string Before = Content(), Files = Listing(Folder);

    QStringList Boxes;
    SetMessageBoxHook([&](QMessageBox& Box) {
      Boxes << Box.text();
      return int(QMessageBox::Ok);
    });
    Open({}, Database.string());
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
    QVERIFY(Main->StartStopped());
    QCOMPARE(Main->StartExitCode(), 1);
    QCOMPARE(Boxes.size(), 1);
    QVERIFY2(Boxes[0].startsWith(QStringLiteral("La base locale « %1 » %2").arg(QString::fromStdString(Database.string()), Said)),
             qPrintable(Boxes[0]));
    Main.reset();
    Locker.reset();
    QVERIFY(Content() == Before);
    QCOMPARE(std::filesystem::exists(Database), Kind != QLatin1String("missing"));
    QCOMPARE(Listing(Folder), Files);
  }

  // A completion that cannot write shows the database's own message; the
  // window goes on and the next write is stored.
  void database_write_failure_in_a_completion() {
    Open();
    Main->FPraticien.IdNational = "810001234567";
    Main->FPraticien.Nom = "DURAND";
    Main->Database.Connection().ExecSQL("PRAGMA query_only = 1");  // SQLite's read-only refusal
    QStringList Boxes;
    SetMessageBoxHook([&](QMessageBox& Box) {
      Boxes << Box.informativeText();
      return int(QMessageBox::Ok);
    });
    auto Save = [this] {
      Main->Submit([this] { Main->Database.SavePraticien(Main->FPraticien); }, [] { return 0; });
      QTRY_VERIFY_WITH_TIMEOUT(!Busy(), TestSupport::HangMs);
    };
    Save();
    QCOMPARE(Boxes.size(), 1);
    QVERIFY2(Boxes[0].startsWith(QStringLiteral("La base locale « ")) && Boxes[0].contains(QStringLiteral("lecture seule")),
             qPrintable(Boxes[0]));
    Main->Database.Connection().ExecSQL("PRAGMA query_only = 0");
    Save();
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
    QCOMPARE(Boxes.size(), 1);
    TVaspoPraticien Row;
    QVERIFY(Main->Database.LoadPraticien("810001234567", Row));
  }

  void command_line_data() {
    QTest::addColumn<QStringList>("Args");
    QTest::addColumn<bool>("ReadCard");
    QTest::addColumn<int>("Port");
    QTest::addColumn<bool>("Log");
    QTest::addColumn<QString>("INS");
    QTest::newRow("nothing") << QStringList{} << false << 0 << false << "";
    QTest::newRow("/start stops") << QStringList{"/start", "/cps", "/log"} << false << 0 << false << "";
    QTest::newRow("/cps --port /log") << QStringList{"/cps", "--port", "8080", "/log"} << true << 8080 << true << "";
    QTest::newRow("/ins consumes the port word")
        << QStringList{"/ins", "2800575123456", "--port", "8080"} << true << 0 << false << "2800575123456";
    QTest::newRow("/ins then port") << QStringList{"/ins", "1", "x", "--port", "9", "/log"} << true << 9 << true << "1";
    QTest::newRow("port not a number, log") << QStringList{"--port", "abc", "/log"} << false << 0 << true << "";
    QTest::newRow("port 65536") << QStringList{"--port", "65536", "/log"} << false << 0 << true << "";
    QTest::newRow("port 0") << QStringList{"--port", "0"} << false << 0 << false << "";
    QTest::newRow("port 65535") << QStringList{"--port", "65535"} << false << 65535 << false << "";
    QTest::newRow("case matters") << QStringList{"/CPS", "/log"} << false << 0 << false << "";
    QTest::newRow("unknown ends") << QStringList{"x", "/log"} << false << 0 << false << "";
    QTest::newRow("link") << QStringList{"dmp://dmp.test/123/doc", "/log"} << true << 0 << true << "123";
    QTest::newRow("refused link still reads the card")
        << QStringList{"dmp://evil.example/123/doc"} << true << 0 << false << "";
    QTest::newRow("link after /ins is not split")
        << QStringList{"/ins", "9", "dmp://dmp.test/123/doc"} << true << 0 << false << "9";
  }
  void command_line() {
    QFETCH(QStringList, Args);
    const TCommandLine C = ParseCommandLine(Args);
    QTEST(C.ReadCard, "ReadCard");
    QTEST(C.Port, "Port");
    QTEST(C.Log, "Log");
    QTEST(QString::fromStdString(PendingURL.INS), "INS");
  }

  void dmp_links_data() {
    QTest::addColumn<QString>("Link");
    QTest::addColumn<bool>("Accepted");
    QTest::addColumn<QString>("Server");
    QTest::addColumn<QString>("INS");
    QTest::addColumn<QString>("Document");
    QTest::newRow("whole") << "dmp://dmp.test/2800575123456/1.2.3^4" << true << "dmp.test" << "2800575123456" << "1.2.3^4";
    QTest::newRow("server any case") << "dmp://DMP.Test/1/d" << true << "DMP.Test" << "1" << "d";
    QTest::newRow("empty server") << "dmp:///1/d" << true << "" << "1" << "d";
    QTest::newRow("empty document") << "dmp://dmp.test/1/" << true << "dmp.test" << "1" << "";
    QTest::newRow("no third slash") << "dmp://dmp.test/1" << false << "" << "" << "";
    QTest::newRow("no slash after the scheme") << "dmp://anything" << false << "" << "" << "";
    QTest::newRow("empty INS") << "dmp://dmp.test//d" << false << "" << "" << "";
    QTest::newRow("other scheme") << "http://dmp.test/1/d" << false << "" << "" << "";
    QTest::newRow("server not listed") << "dmp://evil.example/1/d" << false << "" << "" << "";
    QTest::newRow("production") << "dmp://" + QString::fromStdString(DefaultHostsConfig().Production.DMP_Server) + "/1/d"
                                << true << QString::fromStdString(DefaultHostsConfig().Production.DMP_Server) << "1" << "d";
    QTest::newRow("training server 3") << "dmp://FORMATION3.train.example/1/d" << true << "FORMATION3.train.example" << "1" << "d";
    QTest::newRow("training server 2") << "dmp://formation2.train.example/1/d" << false << "" << "" << "";
    QTest::newRow("too long") << "dmp:///1/" + QString(2048, QLatin1Char('x')) << false << "" << "" << "";
    QTest::newRow("line break in the document") << "dmp:///1/d\nx" << false << "" << "" << "";
    QTest::newRow("override in the INS") << "dmp:///\u202e1/d" << false << "" << "" << "";
    QTest::newRow("document of a line too long") << "dmp:///1/" + QString(1001, QLatin1Char('x')) << false << "" << ""
                                                 << "";
  }
  void dmp_links() {
    QFETCH(QString, Link);
    DomaineFormation = "train.example";
    PendingURL = {"keep", "keep", "keep"};
    const bool Accepted = ParseDmpUrl(Link.toStdString());
    QTEST(Accepted, "Accepted");
    if (!Accepted) {
      QCOMPARE(PendingURL.Server + PendingURL.INS + PendingURL.DocumentId, std::string("keepkeepkeep"));
      return;
    }
    QTEST(QString::fromStdString(PendingURL.Server), "Server");
    QTEST(QString::fromStdString(PendingURL.INS), "INS");
    QTEST(QString::fromStdString(PendingURL.DocumentId), "Document");
    QCOMPARE(QString::fromStdString(DmpURL(PendingURL.Server, PendingURL.INS, PendingURL.DocumentId)), Link);
  }

  void settings_are_read_and_placement_round_trips() {
    QFile F(Ini());
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("[DocImport]\nPath=/echange\nIcon=/opt/x\\y,0\n[Services]\nDomaineFormation=train.example\n"
            "[Forms.Main]\nTDMPMain.State=0\nTDMPMain.Left=40\nTDMPMain.Top=50\nTDMPMain.Width=600\nTDMPMain.Height=400\n");
    F.close();
    Open();
    QCOMPARE(Main->DocImport.Path, std::string("/echange/"));
    QCOMPARE(Main->DocImport.Icon, std::string("/opt/x\\y,0"));
    QCOMPARE(Main->DocImport.Hint, std::string("Exporter le document vers DocImport"));
    QCOMPARE(DomaineFormation, std::string("train.example"));
    QCOMPARE(Main->geometry(), QRect(40, 50, 600, 400));

    Main->show();
    Main->setGeometry(60, 70, 500, 300);
    QVERIFY(Main->close());
    Main.reset();
    Vantrel::TIniFile Saved(Ini().toStdString());
    QCOMPARE(Saved.ReadInteger("Forms.Main", "TDMPMain.Left", 0), 60);
    QCOMPARE(Saved.ReadInteger("Forms.Main", "TDMPMain.Height", 0), 300);
    QCOMPARE(Saved.ReadString("DocImport", "Icon", ""), std::string("/opt/x\\y,0"));  // untouched

    // Minimised at closing: the stored placement stays.
    Open();
    Main->show();
    Main->setGeometry(10, 10, 200, 200);
    Main->showMinimized();
    QVERIFY(Main->close());
    Main.reset();
    QCOMPARE(Vantrel::TIniFile(Ini().toStdString()).ReadInteger("Forms.Main", "TDMPMain.Left", 0), 60);
  }

  // A stored placement stays as it was while at least half of the window is
  // on the screens; a window mostly off them comes back whole.
  void placement_mostly_off_the_screens_comes_back_data() {
    QTest::addColumn<QRect>("Stored");
    QTest::addColumn<QRect>("Placed");
    QTest::newRow("on the second screen") << QRect(1300, 10, 300, 200) << QRect(1300, 10, 300, 200);
    QTest::newRow("across both screens") << QRect(780, 0, 1000, 700) << QRect(780, 0, 1000, 700);
    QTest::newRow("half off the left edge") << QRect(-500, 100, 1000, 700) << QRect(-500, 100, 1000, 700);
    QTest::newRow("mostly below the bottom right") << QRect(1000, 900, 1000, 700) << QRect(280, 324, 1000, 700);
    QTest::newRow("mostly off the left edge") << QRect(-600, 100, 1000, 700) << QRect(0, 100, 1000, 700);
    QTest::newRow("larger than the screen holding it") << QRect(2000, 500, 1200, 900) << QRect(1280, 0, 1024, 768);
    QTest::newRow("off every screen") << QRect(5000, 5000, 300, 200) << QRect(490, 412, 300, 200);
    QTest::newRow("off and larger") << QRect(-9000, 0, 3000, 3000) << QRect(0, 0, 1280, 1024);
  }
  void placement_mostly_off_the_screens_comes_back() {
    QFETCH(QRect, Stored);
    QFETCH(QRect, Placed);
    const QRect Primary(0, 0, 1280, 1024);
    QCOMPARE(PlacementOnScreens(Stored, {Primary, QRect(1280, 0, 1024, 768)}, Primary), Placed);
  }

  void first_run_placement_data() {
    QTest::addColumn<QRect>("Available");
    QTest::addColumn<QRect>("Placed");
    QTest::newRow("common screen") << QRect(0, 0, 1280, 1024) << QRect(64, 51, 1152, 921);
    QTest::newRow("wide screen, panel on top") << QRect(0, 30, 1920, 1050) << QRect(96, 82, 1728, 945);
    QTest::newRow("small screen: the least size") << QRect(0, 0, 1100, 760) << QRect(50, 30, 1000, 700);
    QTest::newRow("tiny screen: its whole area") << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
    QTest::newRow("second screen") << QRect(1280, 0, 1024, 768) << QRect(1292, 34, 1000, 700);
  }
  void first_run_placement() {
    QFETCH(QRect, Available);
    QFETCH(QRect, Placed);
    QCOMPARE(FirstRunPlacement(Available), Placed);
  }

  // The parts wait while the card is read; the login is cancelled here (the
  // PIN dialog), and they go with it.
  void link_without_session_reads_the_card_and_drops_the_parts_with_its_login() {
    Open();
    QVERIFY(ParseDmpUrl("dmp://dmp.test/123/doc"));
    Main->LoadURL();
    QCOMPARE(PendingURL.DocumentId, std::string("doc"));
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(CallNames().front(), std::string("GetCPS 0"));
    QVERIFY(PendingURL.INS.empty() && PendingURL.DocumentId.empty());

    QCOMPARE(Main->DeleteURL({}, "dmp://dmp.test/123/doc"), Vantrel::NO_SESSION);
    QCOMPARE(PendingURL.DocumentId, std::string("doc"));
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(PendingURL.INS.empty() && PendingURL.DocumentId.empty());
  }

  // The checks that keep another patient's rows or list off the shown
  // record hold in every build: the local frame's rows of another patient
  // get no record, and a documents listing of a record no longer shown
  // changes nothing.
  void another_patients_rows_or_list_reach_nothing() {
    Open();
    Session("284057511204537");
    Main->FPatient.rowid = 7;
    QCOMPARE(Main->LocauxDossier(7), Main->DOS);
    QVERIFY(!Main->LocauxDossier(8));
    std::shared_ptr<IDossierMedical> Other;
    QCOMPARE(Main->CNX->DossierExiste("279035121518989", 'N', Other), ERR_OK);
    std::shared_ptr<IDocumentList> Listed;
    QCOMPARE(Other->QueryDocuments({}, Listed), ERR_OK);
    QVERIFY(Listed);
    Main->OnDocuments(Other, Listed);
    QVERIFY(Main->List != Listed);
    QVERIFY(Main->Documents->List != Listed);
  }

  // A host's reading of the shown record's documents redraws the list with
  // the user's keyboard and his row where they were.
  void host_reading_keeps_the_keyboard_and_the_row() {
    Open();
    Session("284057511204537");
    Main->show();
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));
    std::shared_ptr<IDocumentList> Listed;
    QCOMPARE(Main->DOS->QueryDocuments({}, Listed), ERR_OK);
    QVERIFY(Listed && Listed->Count() > 1);
    Main->SetDocuments(Listed);
    Main->Documents->ListBox->SetItemIndex(1);
    const std::string Chosen = Main->Documents->GetDocumentID();
    QVERIFY(!Chosen.empty());
    Main->edINSC->show();
    Main->edINSC->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Main->edINSC);
    std::shared_ptr<IDocumentList> Again;
    QCOMPARE(Main->DOS->QueryDocuments({}, Again), ERR_OK);
    Main->List = Again;
    Main->WMRestRequest(REST_DONE_DOCUMENTS, nullptr);
    QCOMPARE(Main->Documents->List, Again);
    QCOMPARE(QApplication::focusWidget(), Main->edINSC);
    QCOMPARE(Main->Documents->GetDocumentID(), Chosen);
  }

  // A host's opening of another record closes the shown one and its list:
  // a keyboard in that list goes to the INS box, not to the card button
  // that follows it (a key there would close the session).
  void host_opening_leaves_the_keyboard_in_the_ins_box() {
    Open();
    Session("284057511204537");
    Main->show();
    Main->edINSC->show();
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));
    std::shared_ptr<IDocumentList> Listed;
    QCOMPARE(Main->DOS->QueryDocuments({}, Listed), ERR_OK);
    Main->SetDocuments(Listed);
    QTRY_COMPARE(QApplication::focusWidget(), Main->Documents->ListBox);
    QCOMPARE(Main->WMCopyData(QStringLiteral(":1.99"), Vantrel::OPEN_PATIENT, QStringLiteral("279035121518989")),
             int(Vantrel::SUBMIT));
    QTRY_VERIFY(Main->FPatient.INSN.starts_with("279035121518989") && Main->LiveTasks() == 0);
    QCOMPARE(QApplication::focusWidget(), Main->edINSC);
  }

  // While the user types in the INS box, hosts get the busy answer: from a
  // keystroke until his Enter, or until he stops for three seconds.
  void typing_in_the_ins_box_keeps_hosts_out() {
    Open();
    Session("284057511204537");
    Main->show();
    Main->edINSC->show();
    QVERIFY(!Main->HostDoorShut());
    QTest::keyClick(Main->edINSC, Qt::Key_1);
    QVERIFY(Main->HostDoorShut());
    Ticks += TDMPMain::TypingMs - 1;
    QVERIFY(Main->HostDoorShut());
    Ticks += 1;
    QVERIFY(!Main->HostDoorShut());
    QTest::keyClick(Main->edINSC, Qt::Key_2);
    QVERIFY(Main->HostDoorShut());
    QTest::keyClick(Main->edINSC, Qt::Key_Return);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(!Main->HostDoorShut());
  }

  // Hosts stream at the window for 20 s of its clock (a REST reading of the
  // shown record's documents every 50 ms, an OPEN_PATIENT of another record
  // every 100 ms) while the doctor retypes his patient's INS, a key every
  // 100 ms, and presses Enter every 2.5 s: each Enter looks his record up
  // and shows it.
  void hosts_streaming_leave_the_doctor_his_enter() {
    Open();
    Session("279035121518989");
    Main->show();
    Main->edINSC->show();
    const std::string Mine = "285077512345655";
    int Enters = 0;
    for (qint64 Now = 0; Now < 20000; Now += 50) {
      Ticks = Now;
      if (Main->HostDoorShut() == false) Main->WMRestRequest(REST_DONE_DOCUMENTS, nullptr);
      if (Now % 100 == 0) Main->WMCopyData(QStringLiteral(":1.99"), Vantrel::OPEN_PATIENT, QStringLiteral("180017512345660"));
      const qint64 InCycle = Now % 2500;
      if (InCycle == 0) Main->edINSC->clear();
      if (InCycle % 100 == 0 && InCycle / 100 < qint64(Mine.size()))
        QTest::keyClick(Main->edINSC, Mine[size_t(InCycle / 100)]);
      if (InCycle == 2450) {
        // A host's opening accepted just before his first keystroke may
        // still run on a loaded machine: the door lets it end first.
        QTRY_COMPARE(Main->LiveTasks(), 0);
        Fake->Core->ClearCalls();
        QTest::keyClick(Main->edINSC, Qt::Key_Return);
        ++Enters;
        QTRY_COMPARE(Main->LiveTasks(), 0);
        // His look-up comes first: a host's request accepted before his
        // typing began waits for the door after it.
        const std::vector<std::string> Calls = CallNames();
        const auto Lookup = std::ranges::find_if(Calls, [](const std::string& C) { return C.starts_with("DossierExiste"); });
        QVERIFY2(Lookup != Calls.end() && Lookup->starts_with("DossierExiste " + Mine.substr(0, 15)),
                 std::to_string(Enters).c_str());
      }
      QCoreApplication::processEvents();
    }
    QCOMPARE(Enters, 8);
  }

  void link_to_the_open_patient_opens_the_document_data() {
    QTest::addColumn<QString>("Stored");
    QTest::addColumn<QString>("Linked");
    QTest::newRow("same text") << "123" << "123";
    QTest::newRow("stored with its type letter") << "284057511204537T" << "284057511204537";
  }
  void link_to_the_open_patient_opens_the_document() {
    QFETCH(QString, Stored);
    QFETCH(QString, Linked);
    Open();
    Session(Stored.toStdString());
    QVERIFY(ParseDmpUrl("dmp:///" + Linked.toStdString() + "/" + Fake->Core->Data.Documents[0].UniqueID));
    Main->LoadURL();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(CallNames(), (std::vector<std::string>{"GetDocument " + Fake->Core->Data.Documents[0].UniqueID}));
    QCOMPARE(Main->DOCID, Fake->Core->Data.Documents[0].UniqueID);
    QVERIFY(PendingURL.DocumentId.empty());
  }

  // The list's own filter hides nothing from a link: the document still comes
  // with its registry entry.
  void link_to_a_document_filtered_out_of_the_list_opens_it_through_the_list() {
    Open();
    Session("123");
    std::shared_ptr<IDocumentList> Listed;
    QCOMPARE(Main->DOS->QueryDocuments({}, Listed), ERR_OK);
    Listed->Filter("aucune catégorie");
    QCOMPARE(Listed->Count(), 0);
    Main->List = Listed;
    Fake->Core->ClearCalls();
    const std::string Id = Fake->Core->Data.Documents[0].UniqueID;
    QVERIFY(ParseDmpUrl("dmp:///123/" + Id));
    Main->LoadURL();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(CallNames(), std::vector<std::string>{"List.GetDocument " + Id});
  }

  // A document of the record's list opens with its registry entry, as from
  // the list; one the list lacks is retrieved by its identifier alone.
  void link_to_another_server_and_patient_switches_and_opens_the_record_data() {
    QTest::addColumn<bool>("Listed");
    QTest::addColumn<QString>("Retrieval");
    QTest::newRow("unlisted document") << false << "GetDocument";
    QTest::newRow("listed document") << true << "List.GetDocument";
  }
  void link_to_another_server_and_patient_switches_and_opens_the_record() {
    QFETCH(bool, Listed);
    QFETCH(QString, Retrieval);
    Open();
    Session("123");
    Fake->Core->Data.Server = "other.test";
    const std::string Document = Listed ? Fake->Core->Data.Documents[0].UniqueID : "doc";
    QVERIFY(ParseDmpUrl("dmp://dmp.test/456/" + Document));
    Main->LoadURL();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Main->CNX->GetServer(), std::string("dmp.test"));
    QVERIFY(PendingURL.Server.empty());
    QVERIFY(PendingURL.INS.empty());
    QVERIFY(PendingURL.DocumentId.empty());  // opened once the record's documents are listed
    const std::vector<std::string> Calls = CallNames();
    QVERIFY(std::ranges::count_if(Calls, [](const std::string& C) { return C.starts_with("DossierExiste 456 "); }) == 1);
    const auto Query = std::ranges::find_if(Calls, [](const std::string& C) { return C.starts_with("QueryDocuments "); });
    QVERIFY(Query != Calls.end());
    QCOMPARE(std::count_if(Query, Calls.end(), [](const std::string& C) { return C.find("GetDocument ") != C.npos; }),
             1);
    QVERIFY(std::find(Query, Calls.end(), Retrieval.toStdString() + " " + Document) != Calls.end());
  }

  // The deletion is a job: the host is answered at once (busy while the
  // window is); the shown record
  // deletes through itself, another patient's is looked up by the job and
  // the window keeps its record. Nothing is left pending.
  void host_deletion_runs_as_a_job() {
    Open();
    Session("123");
    const std::shared_ptr<IDossierMedical> Shown = Main->DOS;
    // Not taken while the window is busy (a link's server may close the
    // shown record): busy, not accepted and dropped.
    SetBusy(true);
    QCOMPARE(Main->DeleteURL({}, "dmp:///123/doc"), Vantrel::BUSY);
    SetBusy(false);
    QCOMPARE(Main->DOS, Shown);
    QVERIFY(CallNames().empty());
    QCOMPARE(Main->DeleteURL({}, "dmp:///123/doc"), Vantrel::SUBMIT);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(CallNames(), (std::vector<std::string>{"SupprimerDocument doc"}));

    Fake->Core->ClearCalls();
    Fake->Script("SupprimerDocument", {.Code = ERR_SESSION});
    QCOMPARE(Main->DeleteURL({}, "dmp:///456/other"), Vantrel::SUBMIT);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    const std::vector<std::string> Calls = CallNames();
    QCOMPARE(Calls.size(), size_t(2));
    QVERIFY(Calls[0].starts_with("DossierExiste 456 "));
    QCOMPARE(Calls[1], std::string("SupprimerDocument other"));
    QCOMPARE(Main->DOS, Shown);
    QVERIFY(PendingURL.INS.empty() && PendingURL.DocumentId.empty());
    QCOMPARE(Main->DeleteURL({}, "http://dmp.test/123/doc"), int(ERR_PARAMETRE));
  }

  void old_letters_are_deleted() {
    namespace fs = std::filesystem;
    const fs::path Folder = Dir.filePath(QStringLiteral("letters")).toStdString();
    fs::create_directories(Folder);
    const auto Old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const std::string Long22 = "DMP_" + std::string(22, '1') + ".PDF";
    const std::string Long23 = "DMP_" + std::string(23, '1') + ".PDF";
    for (const std::string& Name : {std::string("DMP_.PDF"), Long22, Long23, std::string("DMP_1.pdf"),
                                    std::string("X_DMP_1.PDF"), std::string("DMP_new.PDF")}) {
      QFile F(QString::fromStdString((Folder / Name).string()));
      QVERIFY(F.open(QIODevice::WriteOnly));
      F.close();
      if (Name != "DMP_new.PDF") fs::last_write_time(Folder / Name, Old);
    }
    DeleteOldLetters(Folder.string());
    QVERIFY(!fs::exists(Folder / "DMP_.PDF"));
    QVERIFY(!fs::exists(Folder / Long22));
    for (const char* Kept : {"DMP_1.pdf", "X_DMP_1.PDF", "DMP_new.PDF"}) QVERIFY2(fs::exists(Folder / Kept), Kept);
    QVERIFY(fs::exists(Folder / Long23));
  }

  // The letters of the working folder go at the start; a run without one
  // (in "/") deletes nothing there, whoever may write in it.
  void start_deletes_old_letters_of_the_working_folder_only_data() {
    QTest::addColumn<bool>("Working");
    QTest::newRow("working folder") << true;
    QTest::newRow("none, the run in /") << false;
  }
  void start_deletes_old_letters_of_the_working_folder_only() {
    namespace fs = std::filesystem;
    QFETCH(bool, Working);
    const fs::path Folder = Working ? fs::path(Dir.filePath(QStringLiteral("work")).toStdString()) : fs::path("/");
    fs::create_directories(Folder);
    const fs::path Letter = Folder / "DMP_279035121518989.PDF";
    if (!Working && (access("/", W_OK) != 0 || fs::exists(Letter))) QSKIP("no letter of ours can be put in /");
    TestSupport::WriteFile(Letter, "%PDF-1.4");
    fs::last_write_time(Letter, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const fs::path Started = fs::current_path();
    fs::current_path(Folder);
    Open();
    fs::current_path(Started);
    const bool Kept = fs::exists(Letter);
    fs::remove(Letter);
    QCOMPARE(Kept, !Working);
  }
};

QTEST_MAIN(TDMP2MainSettingsTest)
#include "DMP2Main.Settings.ui.moc"
