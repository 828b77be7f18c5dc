// One record at a time: each main-window action that asks a question, opens
// a modal screen or runs a job, crossed with each way another patient's
// record may be asked for meanwhile (a host over the window message or
// REST, a link, the INS box, a search frame's row, the Vitale card).
//
// Mme MARTIN-DURAND's record is shown; every intruder asks for Mme
// DUPONT's (the fake core's canned record and card). While the action
// holds the window the intruder must be turned away with the busy answer
// (a user's command: a status line saying why), no service call may name
// DUPONT or her documents, and the window must end on one consistent
// record.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QStatusBar>
#include <QtTest>

#include <deque>
#include <future>
#include <map>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.h"
#include "DMP2Main.h"
#include "FakeCarvelin.h"
#include "JobGate.h"
#include "ScriptedScreens.h"
#include "TestSupport.h"
#include "Vantrel.WMCopyData.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCall;
using TestSupport::TFakeCarvelin;
using TestSupport::TFakeRecord;

namespace {

const std::string MartinINS = "285077512345655";
const std::string MartinDocs = "1.2.250.1.999.2.1.";  // her documents' ids, then 1 to 4
const std::string DupontINS = "279035121518989";     // the canned record's
const std::string DupontDocs = "1.2.250.1.999.1.1.";
const QString Host = QStringLiteral(":1.77");

TFakeRecord Martin(const TestSupport::TFakeData& Canned) {
  TFakeRecord R;
  TPatientInfo& P = R.Dossier.Patient;
  P.INSi = {MartinINS, 'T', "1.2.250.1.213.1.4.10"};
  P.Identite = {2, "MARTIN-DURAND", "MARTIN", "SOPHIE", "04/07/1985", 'F'};
  R.Dossier.Autorisation = "VALIDE";
  R.Volet.Identite = P.Identite;
  R.Volet.Adresse = {"3 place du Marché", "", "69001", "LYON", "FRANCE"};
  R.Volet.Telecom = {"", "0698765432", "sophie.martin@example.org"};
  for (int I = 0; I < 4; ++I) {
    TDocumentInfo D = Canned.Documents[size_t(I % 3)];
    D.Nom = "Courrier MARTIN " + std::to_string(I + 1);
    D.UniqueID = MartinDocs + std::to_string(I + 1);
    R.Documents.push_back(D);
    R.Contents.push_back(Canned.Contents[size_t(I % 3)]);
  }
  return R;
}

// Whether a call asks anything of DUPONT's record: her INS or one of her
// documents, or a record read from her Vitale card or a search answer.
bool NamesDupont(const TFakeCall& C) {
  return C.Record == DupontINS || C.Args.find(DupontINS) != std::string::npos ||
         C.Args.find(DupontDocs) != std::string::npos || C.Name == "Vitale.DossierExiste" ||
         C.Name == "xmlDossierExiste";
}

// How the intruder is expected to be turned away.
QString ExpectedRefusal(const QString& Intruder) {
  if (Intruder == "OPEN_PATIENT" || Intruder == "structure, then OPEN_PATIENT")
    return QString::number(Vantrel::BUSY);
  if (Intruder == "dmp link") return QStringLiteral("0");
  if (Intruder.startsWith(QLatin1String("REST"))) return QStringLiteral("Busy");
  return QStringLiteral("en cours");  // a user's command: the status line says why
}

// Runs rows of this program each in a process of its own, a few at a time,
// so that a row that crashes the window leaves the others to report.
class TRowPool {
 public:
  static constexpr const char* ChildVariable = "CARVELIN_DOOR_ROW";
  static bool InChild() { return qEnvironmentVariableIsSet(ChildVariable); }

  struct TResult {
    bool Done = false;
    bool Passed = false;
    QString Output;
  };

  void Add(const QString& Function, const QString& Tag) { FQueue.push_back(Function + QLatin1Char(':') + Tag); }

  // Serves the events until the row has run; its outcome.
  TResult Wait(const QString& Function, const QString& Tag) {
    const QString Row = Function + QLatin1Char(':') + Tag;
    Pump();
    if (!QTest::qWaitFor([&] { return FResults[Row].Done; }, 10 * TJobGate::TimeoutMs))
      return {true, false, QStringLiteral("the row did not end in time")};
    return FResults[Row];
  }

  ~TRowPool() {
    for (auto& [Row, Child] : FRunning) {
      Child->kill();
      Child->waitForFinished();
    }
  }

 private:
  void Pump() {
    const size_t Limit = size_t(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    while (FRunning.size() < Limit && !FQueue.empty()) {
      const QString Row = FQueue.front();
      FQueue.pop_front();
      auto Child = std::make_unique<QProcess>();
      QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
      Env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
      Env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
      Env.insert(QStringLiteral("QTEST_DISABLE_CORE_DUMP"), QStringLiteral("1"));
      Child->setProcessEnvironment(Env);
      Child->setProcessChannelMode(QProcess::MergedChannels);
      QObject::connect(Child.get(), &QProcess::finished, Child.get(), [this, Row] {
        // Later: the process object is still inside its own signal.
        QTimer::singleShot(0, [this, Row] { Finish(Row); });
      });
      Child->start(QCoreApplication::applicationFilePath(), {Row, QStringLiteral("-silent")});
      FRunning.emplace(Row, std::move(Child));
    }
  }

  void Finish(const QString& Row) {
    const auto It = FRunning.find(Row);
    if (It == FRunning.end()) return;
    QProcess& Child = *It->second;
    TResult& R = FResults[Row];
    R.Done = true;
    R.Passed = Child.exitStatus() == QProcess::NormalExit && Child.exitCode() == 0;
    QStringList Kept;  // the failures and the crash, without the noise
    for (const QString& Line : QString::fromUtf8(Child.readAll()).split(QLatin1Char('\n')))
      if (Line.startsWith(QLatin1String("FAIL!")) || Line.contains(QLatin1String("Actual   (")) ||
          Line.contains(QLatin1String("Expected (")) || Line.contains(QLatin1String("Received signal")) ||
          Line.contains(QLatin1String("terminate called")) || Line.contains(QLatin1String("what():")))
        Kept << Line.trimmed().remove(QStringLiteral("TDoorTest::one_record_at_a_time"));
    if (Child.exitStatus() != QProcess::NormalExit) Kept << QStringLiteral("crashed");
    R.Output = Kept.join(QLatin1Char('\n'));
    FRunning.erase(It);
    Pump();
  }

  std::deque<QString> FQueue;
  std::map<QString, std::unique_ptr<QProcess>> FRunning;
  std::map<QString, TResult> FResults;
};

}  // namespace

class TDoorTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;
  std::unique_ptr<TJobGate> Gate;
  QString FIntruder;     // this row's intruder
  QString FireIn;        // where it fires: "box:" + the question's start, a screen's name, or "job"
  QString Refusal;       // what the intruder got
  bool Fired = false;
  QStringList Boxes;     // the questions and messages shown
  QStringList Screened;  // the screens opened, with what they were given
  int Port = 0;
  TRowPool Pool;

  // ---- Intruders ----

  // A REST request sent from another thread while this one serves the
  // window, as its event loop would: the "err" member of the reply.
  QString RestError(const std::string& Path) {
    if (!Main->RESTServer) Main->StartRESTServer(Port);
    auto Reply = std::async(std::launch::async, [this, Path] {
      httplib::Client Client("127.0.0.1", Port);
      Client.set_read_timeout(60);
      const auto R = Client.Get(Path);
      return R ? R->body : std::string("no reply");
    });
    if (!QTest::qWaitFor([&] { return Reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         TJobGate::TimeoutMs))
      return QStringLiteral("no reply in time");
    const QJsonDocument Body = QJsonDocument::fromJson(QByteArray::fromStdString(Reply.get()));
    return Body.object().value(QStringLiteral("err")).toString();
  }

  QString StatusLine() const { return Main->statusBar()->currentMessage(); }

  QString Intrude() {
    const QString Dupont = QString::fromStdString(DupontINS);
    if (FIntruder == "OPEN_PATIENT") return QString::number(Main->WMCopyData(Host, Vantrel::OPEN_PATIENT, Dupont));
    if (FIntruder == "dmp link")
      return QString::number(Main->WMCopyData(Host, Vantrel::URL, QStringLiteral("dmp://dmp.test/") + Dupont));
    if (FIntruder == "REST record") return RestError("/patients/" + DupontINS);
    if (FIntruder == "REST current documents") return RestError("/patients/current/documents");
    if (FIntruder == "INS box") {
      Main->edINSC->setText(Dupont);
      Main->ibINSCClick();
      return StatusLine();
    }
    if (FIntruder == "search row") {
      Main->OpenSearchedDossier([this](std::shared_ptr<IDossierMedical>& D) { return Fake->xmlDossierExiste("", D); },
                                [] { return true; });
      return StatusLine();
    }
    if (FIntruder == "Vitale card") {
      Main->ibCSVClick();
      return StatusLine();
    }
    if (FIntruder == "structure, then OPEN_PATIENT") {
      // A host is registered, so that the new structure is told to it.
      Main->RegisterWindow(QStringLiteral(":1.78"));
      Main->ibCPXClick();
      return QString::number(Main->WMCopyData(Host, Vantrel::OPEN_PATIENT, Dupont));
    }
    return QStringLiteral("unknown intruder");
  }

  // The intruder arrives once, at Point; a question or a screen stays open
  // meanwhile, serving the window's events as its own loop would.
  void Reached(const QString& Point) {
    if (Fired || Point != FireIn) return;
    Fired = true;
    Refusal = Intrude();
    Settle();
  }

  // Serves the window until it runs no job.
  void Settle() {
    for (int I = 0; I < 3; ++I) {
      QCoreApplication::processEvents();
      (void)QTest::qWaitFor([this] { return Main->LiveTasks() == 0; }, TJobGate::TimeoutMs);
    }
  }

  // ---- The window ----

  TScreens Screens() {
    TScreens S = ScriptedScreens();
    const auto Screen = [this](const QString& Name) {
      Screened << Name;
      Reached(Name);
    };
    S.DocumentShow = [this](QWidget*, std::shared_ptr<IDocument> DOC, std::shared_ptr<IDossierMedical>,
                            const QString&, int64_t, const std::string&, const std::vector<QString>&) {
      Screened << QStringLiteral("DocumentShow ") + QString::fromStdString(DOC->GetInfo()->UniqueID);
    };
    S.Replace = [Screen](QWidget*, TScreenCallback, const QString&, std::shared_ptr<IDocument> Doc,
                         std::shared_ptr<IDossierMedical>, int64_t) {
      Screen(QStringLiteral("Replace ") + QString::fromStdString(Doc->GetInfo()->UniqueID));
      return false;
    };
    S.VoletAdministratifExecute = [Screen](QWidget*, std::shared_ptr<ICarvelin>, std::shared_ptr<IDossierMedical>,
                                           bool& ContactChanged) {
      Screen(QStringLiteral("VoletAdministratifExecute"));
      ContactChanged = true;
      return true;
    };
    S.AccesWebExecute = [Screen](QWidget*, std::shared_ptr<IDossierMedical> DOS, TScreenCallback, const std::string&,
                                 const std::string&, bool) {
      Screen(QStringLiteral("AccesWebExecute ") + QString::fromStdString(DOS->GetInfo()->Patient.INSi.Code));
    };
    S.FermerDMPExecute = [Screen](QWidget*, IDossierMedical&, std::string& Motif) {
      Screen(QStringLiteral("FermerDMPExecute"));
      Motif = "Départ à l'étranger";
      return true;
    };
    S.ForcerDMPExecute = [Screen](QWidget*, const TPatientInfo&, std::string& Motif) {
      Screen(QStringLiteral("ForcerDMPExecute"));
      Motif = "URGENCE";
      return true;
    };
    S.StructuresSelect = [Screen](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) {
      Screen(QStringLiteral("StructuresSelect"));
      return 1;
    };
    // The card's holder, Mme DUPONT, whose identity is qualified.
    S.BeneficiairesSelect = [](QWidget*, IVaspoCSV&) { return 0; };
    S.QualificationINSiExecute = [](QWidget*, const TINSiResponse&) { return 3; };
    S.SearchINSExecute = [this, Screen](QWidget*, ISearchINSHost& Host, std::shared_ptr<ICarvelin>,
                                        std::shared_ptr<IVaspoCNX> CNX) {
      Screen(QStringLiteral("SearchINSExecute"));
      // The patient found is Mme MARTIN-DURAND: her record opens.
      std::shared_ptr<IDossierMedical> Found;
      if (CNX->DossierExiste(MartinINS, 'T', Found) == ERR_OK) Host.LoadDossier(Found, nullptr);
    };
    S.SyntheseExecute = [Screen](QWidget*, std::shared_ptr<IDossierMedical> DOS, const QString&, int64_t) {
      Screen(QStringLiteral("SyntheseExecute ") + QString::fromStdString(DOS->GetInfo()->Patient.INSi.Code));
    };
    S.Covid19Execute = [Screen](QWidget*, std::shared_ptr<IDossierMedical> DOS, const QString&, int64_t) {
      Screen(QStringLiteral("Covid19Execute ") + QString::fromStdString(DOS->GetInfo()->Patient.INSi.Code));
    };
    S.NoteVaccinationExecute = [Screen](QWidget*, int64_t) {
      Screen(QStringLiteral("NoteVaccinationExecute"));
      return false;
    };
    return S;
  }

  void Open() {
    TDMPMainOptions Options;
    Options.SettingsFile = Dir.filePath(QStringLiteral("carvelin2.ini")).toStdString();
    Options.DatabaseFile = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    Options.Screens = Screens();
    Options.Clock = [] {
      Vantrel::TDateTime D = 0;
      Vantrel::TryEncodeDateTime({2024, 4, 10, 9, 15, 0, 0}, D);
      return D;
    };
    Options.CreateRoot = [this] { return std::shared_ptr<ICarvelin>(Fake); };
    Main = std::make_unique<TDMPMain>(std::move(Options));
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Main->CPx = CPS;
    Main->CNX = CPS;
    // The holder and his first structure, as the login stores them.
    Main->LoadPorteur();
    Main->FPraticien.idStruct = Fake->Core->Data.Activites[0].IdNational;
    QCOMPARE(Main->GetActivites(), 0);
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));
    // Her record, as the INS box opens it, with its documents.
    Main->LoadINSC(MartinINS, false);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCoreApplication::processEvents();
    QVERIFY(Main->lbPatient->text().contains(QLatin1String("MARTIN-DURAND")));
    QVERIFY(Main->List && Main->List->Count() == 4);
    Main->edINSC->clear();
    Fake->Core->ClearCalls();
  }

  // Runs the row's action; the intruder fires where FireIn says.
  void Act(const QString& Action) {
    const auto Select = [this](int Row) { Main->Documents->ListBox->SetItemIndex(Row); };
    const auto HoldAt = [this](const char* Call) {
      FireIn = QStringLiteral("job");
      Gate = std::make_unique<TJobGate>();
      Fake->Script(Call, TFakeAnswer{.Hold = [Held = Gate.get()] { Held->Pass(); }});
    };
    bool Job = false;
    if (Action == "delete") {
      Select(1);
      FireIn = QStringLiteral("box:Voulez-vous supprimer ce document du DMP ?");
      Main->mnDeleteDocumentClick();
    } else if (Action == "replace") {
      Select(1);
      FireIn = QStringLiteral("box:Voulez-vous remplacer ce document");
      Main->mnReplaceDocumentClick();
    } else if (Action == "open hidden document") {
      Select(2);
      FireIn = QStringLiteral("box:Attention, ce document n'est pas visible du patient.");
      Main->ListBoxDblClick();
    } else if (Action == "open document job") {
      Select(1);
      HoldAt("List.GetDocument");
      Main->ListBoxDblClick();
      Job = true;
    } else if (Action == "administrative panel") {
      FireIn = QStringLiteral("VoletAdministratifExecute");
      Main->mnAdministratifClick();
    } else if (Action == "web access") {
      HoldAt("GetVoletAdministratif");
      Main->mnCreerAccesPatientClick();
      Job = true;
    } else if (Action == "close the record") {
      FireIn = QStringLiteral("FermerDMPExecute");
      Main->mnFermerDMPClick();
    } else if (Action == "remove the authorisation") {
      HoldAt("Autorisation");
      Main->mnRetirerAutorisationClick();
      Job = true;
    } else if (Action == "emergency access") {
      FireIn = QStringLiteral("ForcerDMPExecute");
      Main->btUrgenceClick();
    } else if (Action == "structure change") {
      FireIn = QStringLiteral("StructuresSelect");
      Main->ibCPXClick();
    } else if (Action == "record search") {
      HoldAt("DossierExiste");
      Main->OpenSearchedDossier(
          [this](std::shared_ptr<IDossierMedical>& D) { return Main->CNX->DossierExiste(MartinINS, 'T', D); },
          [] { return true; });
      Job = true;
    } else if (Action == "INS search") {
      FireIn = QStringLiteral("SearchINSExecute");
      Main->ibSearchINSClick();
    } else if (Action == "summary editor") {
      FireIn = QStringLiteral("SyntheseExecute ") + QString::fromStdString(MartinINS);
      QTest::mouseClick(Main->ibSynthese, Qt::LeftButton);
    } else if (Action == "Covid-19 form") {
      FireIn = QStringLiteral("Covid19Execute ") + QString::fromStdString(MartinINS);
      QTest::mouseClick(Main->ibCovid, Qt::LeftButton);
    } else if (Action == "vaccination note") {
      FireIn = QStringLiteral("NoteVaccinationExecute");
      QTest::mouseClick(Main->ibVaccin, Qt::LeftButton);
    } else if (Action == "documents loading") {
      HoldAt("QueryDocuments");
      Main->ibRefreshClick(false);
      Job = true;
    } else {
      QFAIL("unknown action");
    }
    if (Job) {
      QVERIFY(Gate->WaitArrived());
      Fired = true;
      Refusal = Intrude();
      QCoreApplication::processEvents();
      Gate->Open();
    }
    Settle();
  }

  // What the window shows, as one text: "" for no record, else the
  // patient named by the bar, the INS box and every listed document.
  void CheckOneRecord(const QString& Expected) {
    const bool Shown = !Main->pnCSV->isHidden();
    const QString Bar = Shown ? Main->lbPatient->text() : QString();
    QVERIFY2(!Bar.contains(QLatin1String("DUPONT")), qPrintable(Bar));
    QCOMPARE(Shown ? QStringLiteral("MARTIN") : QString(), Expected);
    if (!Shown) {
      QVERIFY(!Main->List || Main->Documents->isHidden());
      return;
    }
    QVERIFY2(Bar.contains(QLatin1String("MARTIN-DURAND SOPHIE")), qPrintable(Bar));
    const QString Box = Main->edINSC->text();
    QVERIFY2(Box.isEmpty() || Box == QString::fromStdString(MartinINS), qPrintable(Box));
    QVERIFY(Main->btSecret->isHidden());  // not a minor's record
    if (Main->List && !Main->Documents->isHidden())
      for (int I = 0; I < Main->List->Count(); ++I)
        QVERIFY2(Main->List->Info(I)->UniqueID.starts_with(MartinDocs), Main->List->Info(I)->UniqueID.c_str());
  }

  // The local rows: patient of each document.
  std::string LocalRows() const {
    const std::string Database = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    return TestSupport::Run({"sqlite3", Database, "SELECT rowid, Patient, uniqueId FROM Documents ORDER BY rowid"}).Out;
  }

  // The service calls made on Mme MARTIN-DURAND's record and the screens
  // opened, as "Name Args".
  QStringList Trace() const {
    QStringList T = Screened;
    for (const TFakeCall& C : Fake->Calls())
      if (C.Record == MartinINS) T << QString::fromStdString(C.Name + " " + C.Args);
    return T;
  }

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
  }

  void init() {
    FIntruder.clear();
    FireIn.clear();
    Refusal.clear();
    Fired = false;
    Boxes.clear();
    Screened.clear();
    Port = TestSupport::FreePort();
    QFile::remove(Dir.filePath(QStringLiteral("Carvelin2.db3")));
    SetMessageBoxHook([this](QMessageBox& Box) {
      const QString Text = Box.text() + Box.informativeText();
      Boxes << Text;
      if (FireIn.startsWith(QLatin1String("box:")) && Text.startsWith(FireIn.mid(4))) Reached(FireIn);
      return int(QMessageBox::Yes);
    });
    Fake = std::make_shared<TFakeCarvelin>();
    Fake->Core->Data.Others = {Martin(Fake->Core->Data)};
    Fake->Core->Data.Others[0].Documents[2].Visibilite = 2;  // hidden from the patient
  }

  void cleanup() {
    if (Gate) Gate->Open();
    if (Main) Main->StopRESTServer();
    Main.reset();
    Gate.reset();
    Fake.reset();
    PendingURL = {};
    SetMessageBoxHook(nullptr);
  }

  void one_record_at_a_time_data() {
    QTest::addColumn<QString>("Action");
    QTest::addColumn<QString>("Shown");   // the record shown at the end: "MARTIN" or "" (closed)
    QTest::addColumn<QString>("Effect");  // what the action did on her record, at the start of a trace line
    QTest::addColumn<QString>("Intruder");
    struct TAction {
      const char* Name;
      const char* Shown;
      std::string Effect;
    };
    const std::vector<TAction> Actions = {
        {"delete", "MARTIN", "DeleteDocument " + MartinDocs + "2"},
        {"replace", "MARTIN", "Replace " + MartinDocs + "2"},
        {"open hidden document", "MARTIN", "DocumentShow " + MartinDocs + "3"},
        {"open document job", "MARTIN", "DocumentShow " + MartinDocs + "2"},
        {"administrative panel", "MARTIN", "AccesWebExecute " + MartinINS},
        {"web access", "MARTIN", "AccesWebExecute " + MartinINS},
        {"close the record", "", "FermerDossier "},
        {"remove the authorisation", "", "Autorisation false"},
        {"emergency access", "MARTIN", "Autorisation true \"URGENCE\""},
        {"structure change", "MARTIN", "StructuresSelect"},
        {"record search", "MARTIN", "QueryDocuments "},
        {"INS search", "MARTIN", "QueryDocuments "},
        {"summary editor", "MARTIN", "SyntheseExecute " + MartinINS},
        {"Covid-19 form", "MARTIN", "Covid19Execute " + MartinINS},
        {"vaccination note", "MARTIN", "NoteVaccinationExecute"},
    };
    const QStringList Intruders = {QStringLiteral("OPEN_PATIENT"), QStringLiteral("REST record"),
                                   QStringLiteral("REST current documents"), QStringLiteral("dmp link"),
                                   QStringLiteral("INS box"), QStringLiteral("search row"),
                                   QStringLiteral("Vitale card")};
    const auto Row = [this](const char* Name, const char* Shown, const std::string& Effect, const QString& Who) {
      const QString Tag = QString::fromLatin1(Name) + QStringLiteral(" / ") + Who;
      QTest::newRow(qPrintable(Tag)) << QString::fromLatin1(Name) << QString::fromLatin1(Shown)
                                     << QString::fromStdString(Effect) << Who;
      if (!TRowPool::InChild()) Pool.Add(QStringLiteral("one_record_at_a_time"), Tag);
    };
    for (const TAction& A : Actions)
      for (const QString& I : Intruders) Row(A.Name, A.Shown, A.Effect, I);
    // The structure chosen from the bar during a job keeps the job's hold.
    Row("open document job", "MARTIN", "DocumentShow " + MartinDocs + "2", QStringLiteral("structure, then OPEN_PATIENT"));
    // Last: the record opened again while its documents load, which a
    // record change under the job has crashed.
    for (const QString& I : Intruders) Row("documents loading", "MARTIN", "QueryDocuments ", I);
  }

  void one_record_at_a_time() {
    QFETCH(QString, Action);
    QFETCH(QString, Shown);
    QFETCH(QString, Effect);
    QFETCH(QString, Intruder);
    if (!TRowPool::InChild()) {
      const TRowPool::TResult R = Pool.Wait(QStringLiteral("one_record_at_a_time"), QString::fromUtf8(QTest::currentDataTag()));
      QVERIFY2(R.Passed, qPrintable(R.Output));
      return;
    }
    Open();
    if (QTest::currentTestFailed()) return;
    const std::string RowsBefore = LocalRows();
    FIntruder = Intruder;
    Act(Action);
    if (QTest::currentTestFailed()) return;
    // Posted completions (the web-access form after its panel reading) end too.
    (void)QTest::qWaitFor([&] { return Trace().filter(Effect).size() > 0 || !Main->isVisible(); }, 5000);
    Settle();

    QVERIFY2(Fired, "the intruder never came");
    QStringList Leaks;
    for (const TFakeCall& C : Fake->Calls())
      if (NamesDupont(C)) Leaks << QString::fromStdString(C.Name + " " + C.Args + " [" + C.Record + "]");
    QVERIFY2(Leaks.isEmpty(), qPrintable(Leaks.join(QStringLiteral("; "))));
    const QString Expected = ExpectedRefusal(Intruder);
    if (Expected == QLatin1String("en cours"))
      QVERIFY2(Refusal.contains(Expected), qPrintable(QStringLiteral("status line: ") + Refusal));
    else
      QCOMPARE(Refusal, Expected);
    QCOMPARE(LocalRows(), RowsBefore);
    CheckOneRecord(Shown);
    const QStringList T = Trace();
    QVERIFY2(std::ranges::any_of(T, [&](const QString& L) { return L.startsWith(Effect); }),
             qPrintable(T.join(QStringLiteral("; "))));
  }
};

QTEST_MAIN(TDoorTest)
#include "DMP2Main.Door.ui.moc"
