// One record at a time: each main-window action that asks a question, opens
// a modal screen or runs a job, crossed with each way another patient's
// record may be asked for meanwhile (a host program over the session bus or
// REST, a link, the INS box, a search frame's row, the Vitale card).
//
// Mme MARTIN-DURAND's record is shown; the intruders ask for M. CASANOVA's
// (the Vitale card for Mme DUPONT's). While the action holds the window
// the intruder must be turned away with the busy answer (a user's command:
// a status line saying why), no service call may name the other patient or
// his documents, no local row may change hands, and the window must end on
// one consistent record, the action done on the record it asked about.
// The rows run in processes of their own, a few rows each.
#include <QClipboard>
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
#include <set>

#include "Carvelin.MessageDlg.h"
#include "Carvelin.REST.h"
#include "DMP2Main.h"
#include "JournalRows.h"
#include "FakeCarvelin.h"
#include "FakeWindow.h"
#include "HostCall.h"
#include "JobGate.h"
#include "ModalAnswer.h"
#include "ScriptedScreens.h"
#include "TestSupport.h"
#include "UDocumentsLocaux.h"
#include "UFrmAppVitale.h"
#include "UFrmSearchiNS.h"
#include "UVoletAdministratif.h"
#include "UStatistiques.h"
#include "Vantrel.ComboEdit.h"
#include "Vantrel.WMCopyData.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCall;
using TestSupport::TFakeCarvelin;
using TestSupport::TFakeRecord;

namespace {

// The patients: Mme MARTIN-DURAND's record is shown; M. CASANOVA's is what
// the intruders ask for; Mme DUPONT, the fake core's canned patient, holds
// the Vitale card.
struct TPatient {
  QString Key;       // as the rows name it, and as the patient bar shows it
  std::string INS;   // key included
  std::string Docs;  // her or his documents' ids, then 1 to 4
};
const TPatient Martin{QStringLiteral("MARTIN-DURAND"), "285077512345655", "1.2.250.1.999.2.1."};
const TPatient Casanova{QStringLiteral("CASANOVA"), "180017512345660", "1.2.250.1.999.3.1."};
const TPatient Dupont{QStringLiteral("DUPONT"), "279035121518989", "1.2.250.1.999.1.1."};
const TPatient* const Patients[] = {&Martin, &Casanova, &Dupont};

const TPatient* PatientOf(const QString& Key) {
  for (const TPatient* P : Patients)
    if (P->Key == Key) return P;
  return nullptr;
}

TFakeRecord Record(const TestSupport::TFakeData& Canned, const TPatient& Who, TIdentite Identite) {
  TFakeRecord R;
  TPatientInfo& P = R.Dossier.Patient;
  P.INSi = {Who.INS, 'T', "1.2.250.1.213.1.4.10"};
  P.Identite = std::move(Identite);
  R.Dossier.Autorisation = "VALIDE";
  R.Volet.Identite = P.Identite;
  R.Volet.Adresse = {"3 place du Marché", "", "69001", "LYON", "FRANCE"};
  R.Volet.Telecom = {"", "0698765432", "patient@example.org"};
  for (int I = 0; I < 4; ++I) {
    TDocumentInfo D = Canned.Documents[size_t(I % 3)];
    D.Nom = "Courrier " + Who.Key.toStdString() + " " + std::to_string(I + 1);
    D.UniqueID = Who.Docs + std::to_string(I + 1);
    R.Documents.push_back(D);
    R.Contents.push_back(Canned.Contents[size_t(I % 3)]);
  }
  return R;
}

// Whether a call asks anything of Who's record: the INS or one of the documents.
bool Names(const TFakeCall& C, const TPatient& Who) {
  return C.Record == Who.INS || C.Args.find(Who.INS) != std::string::npos ||
         C.Args.find(Who.Docs) != std::string::npos;
}

// How the intruder is expected to be turned away.
QString ExpectedRefusal(const QString& Intruder) {
  if (Intruder == "OPEN_PATIENT" || Intruder == "structure, then OPEN_PATIENT" || Intruder == "D-Bus DELETE")
    return QString::number(Vantrel::BUSY);
  if (Intruder == "dmp link") return QStringLiteral("0");
  if (Intruder.startsWith(QLatin1String("REST"))) return QStringLiteral("Busy");
  return QStringLiteral("réessayez");  // a user's command: the status line says why
}

bool Refused(const QString& Intruder, const QString& Answer) {
  const QString Expected = ExpectedRefusal(Intruder);
  return Expected == QStringLiteral("réessayez") ? Answer.contains(Expected) : Answer == Expected;
}

const QStringList Intruders = {QStringLiteral("OPEN_PATIENT"),  QStringLiteral("REST record"),
                               QStringLiteral("REST current documents"), QStringLiteral("dmp link"),
                               QStringLiteral("INS box"),       QStringLiteral("search row"),
                               QStringLiteral("Vitale card"),   QStringLiteral("D-Bus DELETE"),
                               QStringLiteral("REST DELETE")};

// Runs the rows of this program in processes of their own, a batch of
// rows each and a few batches at a time: a row that crashes the window takes
// only its batch down, and every row of that batch not yet passed reports it.
class TRowPool {
 public:
  static constexpr const char* ChildVariable = "CARVELIN_DOOR_ROW";
  static bool InChild() { return qEnvironmentVariableIsSet(ChildVariable); }
  // Starting a window program is most of a row's cost under the sanitizers.
  static constexpr size_t BatchSize = 8;

  struct TResult {
    bool Done = false;
    bool Passed = false;
    QString Output;
  };

  void Add(const QString& Function, const QString& Tag) { FQueue.push_back(Function + QLatin1Char(':') + Tag); }

  // Serves the events until the row has run; its outcome.
  TResult Wait(const QString& Function, const QString& Tag) {
    const QString Row = Function + QLatin1Char(':') + Tag;
    // A row asked for alone goes first.
    if (const auto Queued = std::ranges::find(FQueue, Row); Queued != FQueue.end()) {
      FQueue.erase(Queued);
      FQueue.push_front(Row);
    }
    Pump();
    // Only a hung batch reaches this bound: each of its rows may hold a job gate.
    if (!QTest::qWaitFor([&] { return FResults[Row].Done; }, int(BatchSize) * 10 * TJobGate::TimeoutMs))
      return {true, false, QStringLiteral("the row did not end in time")};
    return FResults[Row];
  }

  ~TRowPool() {
    for (auto& [Child, Batch] : FRunning) {
      Child->kill();
      Child->waitForFinished();
    }
  }

 private:
  struct TBatch {
    std::unique_ptr<QProcess> Child;
    QStringList Rows;
  };

  void Pump() {
    const size_t Limit = size_t(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
    while (FRunning.size() < Limit && !FQueue.empty()) {
      QStringList Rows;
      while (size_t(Rows.size()) < BatchSize && !FQueue.empty()) {
        Rows << FQueue.front();
        FQueue.pop_front();
      }
      auto Child = std::make_unique<QProcess>();
      QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
      Env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
      Env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
      Env.insert(QStringLiteral("QTEST_DISABLE_CORE_DUMP"), QStringLiteral("1"));
      Child->setProcessEnvironment(Env);
      Child->setProcessChannelMode(QProcess::MergedChannels);
      QProcess* const Started = Child.get();
      QObject::connect(Started, &QProcess::finished, Started, [this, Started] {
        // Later: the process object is still inside its own signal.
        QTimer::singleShot(0, [this, Started] { Finish(Started); });
      });
      Started->start(QCoreApplication::applicationFilePath(), Rows);
      FRunning.emplace(Started, TBatch{std::move(Child), Rows});
    }
  }

  // Each row's verdict from the batch's output: a row passed when Qt Test
  // says so; the lines that follow a row's own heading are its failures.
  void Finish(QProcess* Started) {
    const auto It = FRunning.find(Started);
    if (It == FRunning.end()) return;
    const TBatch& Batch = It->second;
    const bool Crashed = Started->exitStatus() != QProcess::NormalExit;
    std::map<QString, QStringList> Kept;  // the failures and the crash, without the noise
    std::set<QString> Passed;
    QString Current;
    for (const QString& Line : QString::fromUtf8(Started->readAll()).split(QLatin1Char('\n'))) {
      for (const QString& Row : Batch.Rows) {
        const qsizetype Colon = Row.indexOf(QLatin1Char(':'));
        const QString Heading = QStringLiteral("TDoorTest::%1(%2)").arg(Row.left(Colon), Row.mid(Colon + 1));
        if (Line.contains(Heading)) {
          Current = Row;
          if (Line.startsWith(QLatin1String("PASS"))) Passed.insert(Row);
        }
      }
      if (Line.startsWith(QLatin1String("FAIL!")) || Line.contains(QLatin1String("Actual   (")) ||
          Line.contains(QLatin1String("Expected (")) || Line.contains(QLatin1String("Received signal")) ||
          Line.contains(QLatin1String("terminate called")) || Line.contains(QLatin1String("what():")))
        Kept[Current] << Line.trimmed().remove(QStringLiteral("TDoorTest::one_record_at_a_time"));
    }
    for (const QString& Row : Batch.Rows) {
      TResult& R = FResults[Row];
      R.Done = true;
      R.Passed = Passed.contains(Row);
      QStringList Lines = Kept[Row];
      if (Crashed && !R.Passed) Lines << QStringLiteral("crashed (in a batch of %1 rows)").arg(Batch.Rows.size());
      if (!R.Passed && Lines.isEmpty()) Lines << QStringLiteral("no verdict in its batch's output");
      R.Output = Lines.join(QLatin1Char('\n'));
    }
    FRunning.erase(It);
    Pump();
  }

  std::deque<QString> FQueue;
  std::map<QProcess*, TBatch> FRunning;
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
  bool RealLocaux = false;  // the program's local documents frame
  bool RealStatistiques = false;  // the program's statistics window
  QString RealScreen;             // the program's own entry of this screen
  int Qualification = 3;    // the identity check's answer for the card's holder
  bool MinorAccess = true;  // the minor's access dialog is answered
  qint64 Ticks = 0;         // the window's steady clock, in milliseconds
  QStringList Screened;     // the screens opened, with what they were given
  TestSupport::TPortLease Lease;
  TRowPool Pool;

  // ---- Intruders ----

  // A REST request sent from another thread, its reply's body to come.
  std::future<std::string> RestAsync(const std::string& Path, bool Delete = false) {
    if (!Main->RESTServer) Lease.Serve([this](int Port) {
        Main->StartRESTServer(Port);
        return bool(Main->RESTServer);
      });
    return std::async(std::launch::async, [Port = Lease.Port(), Path, Delete] {
      httplib::Client Client("127.0.0.1", Port);
      Client.set_read_timeout(60);
      const auto R = Delete ? Client.Delete(Path) : Client.Get(Path);
      return R ? R->body : std::string("no reply");
    });
  }

  // The "err" member of a reply, once it came while this thread serves the
  // window, as its event loop would.
  static QString ErrorOf(std::future<std::string>& Reply) {
    if (!QTest::qWaitFor([&] { return Reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         TJobGate::TimeoutMs))
      return QStringLiteral("no reply in time");
    const QJsonDocument Body = QJsonDocument::fromJson(QByteArray::fromStdString(Reply.get()));
    return Body.object().value(QStringLiteral("err")).toString();
  }

  QString RestError(const std::string& Path, bool Delete = false) {
    auto Reply = RestAsync(Path, Delete);
    return ErrorOf(Reply);
  }

  // The refusal line that lasts until the door opens, "" when hidden.
  QString DoorLine() const {
    const auto* Line = Main->findChild<QLabel*>(QStringLiteral("lbDoor"));
    return Line && !Line->isHidden() ? Line->text() : QString();
  }

  QString StatusLine() const { return Main->statusBar()->currentMessage(); }

  // Opens Who's record from a search frame's row.
  void OpenFromSearchRow(const TPatient& Who) {
    Main->OpenSearchedDossier(
        [this, INS = Who.INS](std::shared_ptr<IDossierMedical>& D) {
          return Fake->GetActiveCPS()->DossierExiste(INS, 'T', D);
        },
        [] { return true; });
  }

  // Asks for M. CASANOVA's record (the Vitale card: Mme DUPONT's) the
  // intruder's way; what it was answered.
  QString Intrude() {
    const QString Other = QString::fromStdString(Casanova.INS);
    if (FIntruder == "OPEN_PATIENT") return QString::number(HostCopyData(Vantrel::OPEN_PATIENT, Other));
    if (FIntruder == "dmp link")
      return QString::number(HostCopyData(
          Vantrel::URL, QStringLiteral("dmp:///%1/%2").arg(Other, QString::fromStdString(Casanova.Docs + "1"))));
    if (FIntruder == "REST record") return RestError("/patients/" + Casanova.INS);
    if (FIntruder == "REST current documents") return RestError("/patients/current/documents");
    if (FIntruder == "D-Bus DELETE")
      return QString::number(HostCopyData(
          Vantrel::DELETE, QStringLiteral("dmp:///%1/%2").arg(Other, QString::fromStdString(Casanova.Docs + "1"))));
    if (FIntruder == "REST DELETE")
      return RestError("/patients/" + Casanova.INS + "/documents/" + Casanova.Docs + "1", true);
    if (FIntruder == "INS box") {
      Main->edINSC->setText(Other);
      Main->ibINSCClick();
      return StatusLine();
    }
    if (FIntruder == "search row") {
      OpenFromSearchRow(Casanova);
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
      return QString::number(HostCopyData(Vantrel::OPEN_PATIENT, Other));
    }
    return QStringLiteral("unknown intruder");
  }

  // The intruder arrives once, at Point; a question or a screen stays open
  // meanwhile, serving the window's events as its own loop would.
  void Reached(const QString& Point) {
    if (Fired || Point != FireIn) return;
    Fired = true;
    Refusal = Intrude();
    // A question of a job's completion (the minor's access, the card's
    // beneficiary) holds that job: only the events are served.
    if (Main->LiveTasks() == 0)
      Settle();
    else
      QCoreApplication::processEvents();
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
      Reached(Name.section(QLatin1Char(' '), 0, 0));
    };
    const auto INS = [](const std::shared_ptr<IDossierMedical>& DOS) {
      return DOS ? QString::fromStdString(DOS->GetInfo()->Patient.INSi.Code) : QStringLiteral("none");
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
    S.AccesWebExecute = [Screen, INS](QWidget*, std::shared_ptr<IDossierMedical> DOS, TScreenCallback,
                                      const std::string&, const std::string&, bool) {
      Screen(QStringLiteral("AccesWebExecute ") + INS(DOS));
    };
    S.FermerDMPExecute = [Screen](QWidget*, IDossierMedical&, std::string& Motif) {
      Screen(QStringLiteral("FermerDMPExecute"));
      Motif = "Départ à l'étranger";
      return true;
    };
    // Only the emergency access is asked for: the access offered after an
    // opening without one is declined.
    S.ForcerDMPExecute = [this, Screen](QWidget*, const TPatientInfo&, std::string& Motif) {
      Screen(QStringLiteral("ForcerDMPExecute"));
      Motif = "URGENCE";
      return FireIn == QLatin1String("ForcerDMPExecute");
    };
    S.StructuresSelect = [Screen](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) {
      Screen(QStringLiteral("StructuresSelect"));
      return 1;
    };
    // The card's holder, Mme DUPONT, whose identity is qualified.
    S.BeneficiairesSelect = [Screen](QWidget*, IVaspoCSV&) {
      Screen(QStringLiteral("BeneficiairesSelect"));
      return 0;
    };
    S.QualificationINSiExecute = [this, Screen](QWidget*, const TINSiResponse&) {
      Screen(QStringLiteral("QualificationINSiExecute"));
      return Qualification;
    };
    S.AccesMineurExecute = [this, Screen](QWidget*, IDossierMedical&) {
      Screen(QStringLiteral("AccesMineurExecute"));
      return MinorAccess;
    };
    S.SearchINSExecute = [Screen](QWidget*, ISearchINSHost& Host, std::shared_ptr<ICarvelin>,
                                  std::shared_ptr<IVaspoCNX> CNX) {
      Screen(QStringLiteral("SearchINSExecute"));
      // The patient found is Mme MARTIN-DURAND: her record opens.
      std::shared_ptr<IDossierMedical> Found;
      if (CNX->DossierExiste(Martin.INS, 'T', Found) == ERR_OK) Host.LoadDossier(Found, nullptr);
    };
    S.SyntheseExecute = [Screen, INS](QWidget*, std::shared_ptr<IDossierMedical> DOS, const QString&, int64_t) {
      Screen(QStringLiteral("SyntheseExecute ") + INS(DOS));
    };
    S.Covid19Execute = [Screen, INS](QWidget*, std::shared_ptr<IDossierMedical> DOS, const QString&, int64_t) {
      Screen(QStringLiteral("Covid19Execute ") + INS(DOS));
    };
    S.NoteVaccinationExecute = [Screen](QWidget*, int64_t) {
      Screen(QStringLiteral("NoteVaccinationExecute"));
      return false;
    };
    S.SendFile2 = [Screen, INS](QWidget*, TScreenCallback, const QString&, std::shared_ptr<IDossierMedical> DOS,
                                int64_t, const std::string&, const TSendFileToDMP&, TSendFileToDMPReply&) {
      Screen(QStringLiteral("SendFile2 ") + INS(DOS));
      return false;
    };
    if (RealLocaux) UseProgramLocaux(S);
    if (RealStatistiques) S.StatistiquesExecute = TScreens::Program().StatistiquesExecute;
    if (RealScreen == "AppVitaleExecute") S.AppVitaleExecute = TScreens::Program().AppVitaleExecute;
    if (RealScreen == "VoletAdministratifExecute")
      S.VoletAdministratifExecute = TScreens::Program().VoletAdministratifExecute;
    if (RealScreen == "SearchINSExecute") S.SearchINSExecute = TScreens::Program().SearchINSExecute;
    S.BeneficiairesAMOSelect = [Screen](QWidget*, IAppVitale& APCV) {
      Screen(QStringLiteral("BeneficiairesAMOSelect %1").arg(APCV.GetCount()));
      return -1;
    };
    return S;
  }

  // The window logged in, with Mme MARTIN-DURAND's record open.
  void Open() {
    Login();
    if (QTest::currentTestFailed()) return;
    Main->LoadINSC(Martin.INS);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCoreApplication::processEvents();
    QVERIFY(Main->lbPatient->text().contains(Martin.Key));
    Main->edINSC->clear();
    Fake->Core->ClearCalls();
  }

  // The window logged in, no record open.
  void Login() {
    TDMPMainOptions Options = FakeWindowOptions(Dir, Fake, Screens());
    Options.Ticks = [this] { return Ticks; };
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
  }

  // Opens Mme MARTIN-DURAND's record the Route's way: the user (INS box,
  // search row, INS search) or a host (D-Bus, REST).
  void OpenMartin(const QString& Route) {
    const QString INS = QString::fromStdString(Martin.INS);
    if (Route == "INS box") {
      Main->edINSC->setText(INS);
      Main->ibINSCClick();
    } else if (Route == "OPEN_PATIENT") {
      QCOMPARE(HostCopyData(Vantrel::OPEN_PATIENT, INS), Vantrel::SUBMIT);
    } else if (Route == "search row") {
      OpenFromSearchRow(Martin);
    } else if (Route == "INS search") {
      Main->ibSearchINSClick();
    } else if (Route == "REST record") {
      QCOMPARE(RestError("/patients/" + Martin.INS), QString());
    } else {
      QFAIL("unknown route");
    }
    Settle();
  }

  // Runs a menu of the window: it shows, the intruder comes, its Item is chosen.
  void ChooseFromMenu(QMenu* Menu, QAction* Item) {
    FireIn = QStringLiteral("menu");
    Menu->popup(Main->mapToGlobal(QPoint(20, 20)));
    QVERIFY(Menu->isVisible());
    Reached(FireIn);
    // Chosen as a click does: the menu closes, then the item runs.
    Menu->hide();
    Item->trigger();
  }

  // A local row of hers, her 4th document, shown in the local documents frame.
  void AddLocalRow() {
    TProprietesDocument Props;
    Props.Titre = "Lettre de liaison";
    Props.TypeDocument = "11488-4";
    Props.PatientId = std::to_string(Main->FPatient.rowid);
    JournalRows::Plant(*Main, Martin.Docs + "4", Props, TFilingOutcome::Filed);
    Main->ShowDocumentsLocaux();
  }

  // The local documents frame, its row chosen.
  TDocumentsLocaux* LocalFrame() {
    auto* Frame = qobject_cast<TDocumentsLocaux*>(Main->DocumentsLocaux.data());
    if (Frame) Frame->ListBox->SetItemIndex(0);
    return Frame;
  }

  // Runs the row's action; the intruder fires where FireIn says.
  void Act(const QString& Action) {
    const auto Select = [this](int Row) { Main->Documents->ListBox->SetItemIndex(Row); };
    const auto HoldAt = [this](const char* Call) {
      FireIn = QStringLiteral("job");
      Gate = std::make_unique<TJobGate>();
      Fake->Script(Call, TFakeAnswer{.Hold = [Held = Gate.get()] { Held->Pass(); }});
    };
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
    } else if (Action == "administrative panel") {
      FireIn = QStringLiteral("VoletAdministratifExecute");
      Main->mnAdministratifClick();
    } else if (Action == "web access") {
      HoldAt("GetVoletAdministratif");
      Main->mnCreerAccesPatientClick();
    } else if (Action == "close the record") {
      FireIn = QStringLiteral("FermerDMPExecute");
      Main->mnFermerDMPClick();
    } else if (Action == "remove the authorisation") {
      HoldAt("Autorisation");
      Main->mnRetirerAutorisationClick();
    } else if (Action == "local documents delete") {
      TDocumentsLocaux* Frame = LocalFrame();
      QVERIFY(Frame);
      FireIn = QStringLiteral("box:Voulez-vous supprimer ce document ?");
      Frame->mnDelDocClick(true);
    } else if (Action == "local documents verify") {
      TDocumentsLocaux* Frame = LocalFrame();
      QVERIFY(Frame);
      HoldAt("GetDocumentUUID");
      Frame->mnVerifyDocsClick();
    } else if (Action == "emergency access") {
      FireIn = QStringLiteral("ForcerDMPExecute");
      Main->btUrgenceClick();
    } else if (Action == "structure change") {
      FireIn = QStringLiteral("StructuresSelect");
      Main->ibCPXClick();
    } else if (Action == "Vitale reading") {
      HoldAt("rechercherInsAvecCarteVitale");
      Main->ibCSVClick();
    } else if (Action == "minor's access") {
      FireIn = QStringLiteral("AccesMineurExecute");
      Main->ibRefreshClick(false);
    } else if (Action == "Vitale beneficiary choice") {
      FireIn = QStringLiteral("BeneficiairesSelect");
      Main->ibCSVClick();
    } else if (Action == "Vitale identity check") {
      FireIn = QStringLiteral("QualificationINSiExecute");
      Main->ibCSVClick();
    } else if (Action == "record search") {
      HoldAt("DossierExiste");
      OpenFromSearchRow(Martin);
    } else if (Action == "INS search") {
      FireIn = QStringLiteral("SearchINSExecute");
      Main->ibSearchINSClick();
    } else if (Action == "summary editor") {
      FireIn = QStringLiteral("SyntheseExecute");
      QTest::mouseClick(Main->ibSynthese, Qt::LeftButton);
    } else if (Action == "Covid-19 form") {
      FireIn = QStringLiteral("Covid19Execute");
      QTest::mouseClick(Main->ibCovid, Qt::LeftButton);
    } else if (Action == "vaccination note") {
      FireIn = QStringLiteral("NoteVaccinationExecute");
      QTest::mouseClick(Main->ibVaccin, Qt::LeftButton);
    } else if (Action == "host SEND_FILE") {
      FireIn = QStringLiteral("SendFile2");
      const QString Request = QStringLiteral(R"({"INS":"%1","LocalId":"L7","Title":"CR"})")
                                  .arg(QString::fromStdString(Martin.INS));
      QCOMPARE(HostCopyData(Vantrel::SEND_FILE, Request), Vantrel::SUBMIT);
    } else if (Action == "record menu") {
      ChooseFromMenu(Main->ppDossier, Main->mnRetirerAutorisation);
    } else if (Action == "documents menu") {
      Select(1);
      ChooseFromMenu(Main->ppDocuments, Main->mnDeleteDocument);
    } else if (Action == "INS menu") {
      ChooseFromMenu(Main->ppINS, Main->mnCopyINS);
      Screened << QStringLiteral("Clipboard ") + QGuiApplication::clipboard()->text();
    } else if (Action == "archived documents") {
      HoldAt("DossierExiste");  // the record read again, then its documents
      Main->Toggle(TQueryFlag::Archive);
    } else if (Action == "documents loading") {
      HoldAt("QueryDocuments");
      Main->ibRefreshClick(false);
    } else {
      QFAIL("unknown action");
    }
    if (Gate) {
      QVERIFY(Gate->WaitArrived());
      Fired = true;
      Refusal = Intrude();
      QCoreApplication::processEvents();
      Gate->Open();
    }
    Settle();
  }

  // The window shows Expected's record whole (none for ""): the patient
  // bar, the INS box, the padlock and the listed documents agree.
  void CheckOneRecord(const QString& Expected) {
    const bool Shown = !Main->pnCSV->isHidden();
    const QString Bar = Shown ? Main->lbPatient->text() : QString();
    QCOMPARE(Shown ? Bar.section(QLatin1Char(' '), 1, 1) : QString(), Expected);
    if (!Shown) {
      QVERIFY(Main->Documents->isHidden() || !Main->List || Main->List->Count() == 0);
      return;
    }
    const TPatient& P = *PatientOf(Expected);
    // A refused INS stays typed in the box, for the user to submit again;
    // no other patient's INS is there.
    const QString Box = Main->edINSC->text();
    const bool Typed = FIntruder == "INS box" && Box == QString::fromStdString(Casanova.INS);
    QVERIFY2(Box.isEmpty() || Box.startsWith(QString::fromStdString(P.INS)) || Typed, qPrintable(Box));
    QVERIFY(Main->btSecret->isHidden());  // no minor's record here
    if (Main->List && !Main->Documents->isHidden())
      for (int I = 0; I < Main->List->Count(); ++I)
        QVERIFY2(Main->List->Info(I)->UniqueID.starts_with(P.Docs), Main->List->Info(I)->UniqueID.c_str());
  }

  // The local rows, as "rowid|patient|document" lines.
  QStringList LocalRows() const {
    const std::string Database = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    const auto R = TestSupport::Run({"sqlite3", Database, "SELECT rowid, Patient, uniqueId FROM Documents"});
    return QString::fromStdString(R.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // The screens opened and the service calls made on Who's record, as "Name Args".
  QStringList Trace(const TPatient& Who) const {
    QStringList T = Screened;
    for (const TFakeCall& C : Fake->Calls())
      if (C.Record == Who.INS) T << QString::fromStdString(C.Name + " " + C.Args);
    return T;
  }

  QStringList CallsNaming(const TPatient& Who) const {
    QStringList Found;
    for (const TFakeCall& C : Fake->Calls())
      if (Names(C, Who)) Found << QString::fromStdString(C.Name + " " + C.Args + " [" + C.Record + "]");
    return Found;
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
    RealLocaux = false;
    Screened.clear();
    QFile::remove(Dir.filePath(QStringLiteral("Carvelin2.db3")));
    SetMessageBoxHook([this](QMessageBox& Box) {
      const QString Text = Box.text() + Box.informativeText();
      if (FireIn.startsWith(QLatin1String("box:")) && Text.startsWith(FireIn.mid(4))) Reached(FireIn);
      return int(QMessageBox::Yes);
    });
    Fake = std::make_shared<TFakeCarvelin>();
    TestSupport::TFakeData& D = Fake->Core->Data;
    D.Others = {Record(D, Martin, {2, "MARTIN-DURAND", "MARTIN", "SOPHIE", "04/07/1985", 'F'}),
                Record(D, Casanova, {1, "CASANOVA", "CASANOVA", "PAUL", "12/01/1980", 'M'})};
    D.Others[0].Documents[2].Visibilite = 2;  // hidden from the patient
  }

  void cleanup() {
    RealStatistiques = false;
    RealScreen.clear();
    Qualification = 3;
    MinorAccess = true;
    Ticks = 0;
    if (Gate) Gate->Open();
    if (Main) Main->StopRESTServer();
    Main.reset();
    Gate.reset();
    Fake.reset();
    PendingURL = {};
    SetMessageBoxHook(nullptr);
  }

  // Each intruder of the table, with nothing else under way, opens or reads
  // the record it asks for: the table's refusals are the door's doing.
  void each_intruder_is_carried_out_when_the_window_is_free_data() {
    QTest::addColumn<QString>("Intruder");
    for (const QString& I : Intruders) QTest::newRow(qPrintable(I)) << I;
  }
  void each_intruder_is_carried_out_when_the_window_is_free() {
    QFETCH(QString, Intruder);
    Open();
    FIntruder = Intruder;
    Refusal = Intrude();
    Settle();
    QVERIFY2(!Refused(Intruder, Refusal), qPrintable(Refusal));
    const TPatient& Asked = Intruder == "Vitale card" ? Dupont : Intruder == "REST current documents" ? Martin : Casanova;
    QVERIFY(!CallsNaming(Asked).isEmpty());
  }

  // What one opening carries never reaches another record: a link's
  // document or a Vitale card's beneficiary whose record did not open is
  // dropped, whichever way the user or a host then opens Mme MARTIN-DURAND's.
  void an_opening_that_fails_leaves_nothing_behind_data() {
    QTest::addColumn<QString>("First");
    QTest::addColumn<QString>("Route");
    const QStringList Firsts = {QStringLiteral("link, lookup fails"), QStringLiteral("link, no authorisation"),
                                QStringLiteral("link, minor's access cancelled"),
                                QStringLiteral("INS box, listing fails"),
                                QStringLiteral("INS box, minor's access cancelled"),
                                QStringLiteral("card, identity check cancelled"), QStringLiteral("card, lookup fails")};
    const QStringList Routes = {QStringLiteral("INS box"), QStringLiteral("OPEN_PATIENT"), QStringLiteral("search row"),
                                QStringLiteral("INS search"), QStringLiteral("REST record")};
    for (const QString& F : Firsts)
      for (const QString& R : Routes) {
        const QString Tag = F + QStringLiteral(" / ") + R;
        QTest::newRow(qPrintable(Tag)) << F << R;
        if (!TRowPool::InChild()) Pool.Add(QStringLiteral("an_opening_that_fails_leaves_nothing_behind"), Tag);
      }
  }
  void an_opening_that_fails_leaves_nothing_behind() {
    QFETCH(QString, First);
    QFETCH(QString, Route);
    if (!TRowPool::InChild()) {
      const TRowPool::TResult R = Pool.Wait(QStringLiteral("an_opening_that_fails_leaves_nothing_behind"),
                                            QString::fromUtf8(QTest::currentDataTag()));
      QVERIFY2(R.Passed, qPrintable(R.Output));
      return;
    }
    TFakeRecord& Other = Fake->Core->Data.Others[1];  // M. CASANOVA's
    if (First.contains(QLatin1String("no authorisation"))) Other.Dossier.Autorisation = "NON_AUTORISE";
    if (First.contains(QLatin1String("minor"))) {
      Other.Dossier.Mineur = true;
      MinorAccess = false;
    }
    if (First.contains(QLatin1String("identity check"))) Qualification = 0;
    if (First.contains(QLatin1String("lookup fails"))) Fake->Script("DossierExiste", {.Code = ERR_INS_PATIENT});
    if (First.contains(QLatin1String("listing fails"))) Fake->Script("QueryDocuments", {.Code = ERR_CONNEXION});
    Login();
    if (QTest::currentTestFailed()) return;
    if (First.startsWith(QLatin1String("link"))) {
      const QString Link = QStringLiteral("dmp:///%1/%2").arg(QString::fromStdString(Casanova.INS),
                                                             QString::fromStdString(Casanova.Docs + "1"));
      QCOMPARE(HostCopyData(Vantrel::URL, Link), Vantrel::SUBMIT);
    } else if (First.startsWith(QLatin1String("INS box"))) {
      Main->edINSC->setText(QString::fromStdString(Casanova.INS));
      Main->ibINSCClick();
    } else {
      Main->ibCSVClick();
    }
    Settle();
    QVERIFY(!Main->lbPatient->isVisible() || !Main->lbPatient->text().contains(Martin.Key));
    Fake->Core->ClearCalls();
    Screened.clear();

    OpenMartin(Route);
    if (QTest::currentTestFailed()) return;
    CheckOneRecord(Martin.Key);
    QStringList Leaks = CallsNaming(Casanova) + Screened.filter(QStringLiteral("DocumentShow"));
    QVERIFY2(Leaks.isEmpty(), qPrintable(Leaks.join(QStringLiteral("; "))));
    // Her local row holds none of the card holder's identifiers.
    for (const TBeneficiaire& B : Fake->Core->Data.Beneficiaires) {
      QVERIFY2(Main->FPatient.Nir != B.Nir, Main->FPatient.Nir.c_str());
      QVERIFY2(B.NirCertifie.empty() || Main->FPatient.Nir2 != B.NirCertifie, Main->FPatient.Nir2.c_str());
    }
  }

  // A host's deletion never holds the window: it is answered at once, the
  // service is called from a job, and the window serves REST meanwhile.
  void host_deletion_leaves_the_window_free_data() {
    QTest::addColumn<QString>("Patient");  // whose document: the shown record's, or another's looked up by the job
    QTest::newRow("shown record") << Martin.Key;
    QTest::newRow("another record") << Casanova.Key;
  }
  void host_deletion_leaves_the_window_free() {
    QFETCH(QString, Patient);
    const TPatient& Who = *PatientOf(Patient);
    Open();
    Gate = std::make_unique<TJobGate>();
    std::atomic<bool> OnWindowThread = false;
    Fake->Script("SupprimerDocument", TFakeAnswer{.Hold = [&] {
                   if (QThread::currentThread() == qApp->thread())
                     OnWindowThread = true;  // the gate would hang the window here
                   else
                     Gate->Pass();
                 }});
    const QString Link =
        QStringLiteral("dmp:///%1/%2").arg(QString::fromStdString(Who.INS), QString::fromStdString(Who.Docs + "2"));
    QCOMPARE(HostCopyData(Vantrel::DELETE, Link), Vantrel::SUBMIT);
    QVERIFY(!OnWindowThread);
    QVERIFY(Gate->WaitArrived());
    // The service holds the deletion: the window answers meanwhile.
    QCOMPARE(RestError("/identite"), QString());
    Gate->Open();
    Settle();
    QVERIFY(std::ranges::any_of(Fake->Calls(), [&](const TFakeCall& C) {
      return C.Name == "SupprimerDocument" && C.Args == Who.Docs + "2" && C.Record == Who.INS;
    }));
    CheckOneRecord(Martin.Key);
  }

  // What a screen reads at the service before it can answer (the mobile
  // Vitale application's identities, the record's administrative panel, the
  // birthplace's communes) is read off the window's thread: a slow service leaves the window
  // answering, and the screen gets what was read.
  void screen_readings_leave_the_window_free_data() {
    QTest::addColumn<QString>("Screen");
    QTest::addColumn<QString>("Call");
    QTest::newRow("mobile Vitale application") << "AppVitaleExecute" << "GetAppVitale";
    QTest::newRow("administrative panel") << "VoletAdministratifExecute" << "GetVoletAdministratif";
    QTest::newRow("birthplace communes") << "SearchINSExecute" << "";
  }
  void screen_readings_leave_the_window_free() {
    QFETCH(QString, Screen);
    QFETCH(QString, Call);
    RealScreen = Screen;
    Open();
    Gate = std::make_unique<TJobGate>();
    std::atomic<bool> OnWindowThread = false;
    const auto Hold = [&] {
      if (QThread::currentThread() == qApp->thread())
        OnWindowThread = true;  // the gate would hang the window here
      else
        Gate->Pass();
    };
    if (!Call.isEmpty()) Fake->Script(Call.toStdString(), TFakeAnswer{.Hold = Hold});
    // Once the service holds the reading, the window answers a host.
    QString Identite = QStringLiteral("not asked");
    QTimer Watch;
    connect(&Watch, &QTimer::timeout, this, [&] {
      if (Gate->Arrived() == 0) return;
      Watch.stop();
      Identite = RestError("/identite");
      Gate->Open();
    });
    Watch.start(0);
    QString Shown = QStringLiteral("no screen");
    std::unique_ptr<QTimer> Answer;
    if (Screen == "AppVitaleExecute") {
      Answer = AnswerModal<TAppVitale>([&](TAppVitale& Form) {
        QTest::keyClicks(Form.Memo1, QStringLiteral("apcv-1"));
        QTest::keyClick(Form.Memo1, Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return !Form.isVisible(); }, TJobGate::TimeoutMs)) Form.done(QDialog::Rejected);
      });
      Main->ibAppVitaleClick();
      // The answer reached the window: the choice among its identities.
      (void)QTest::qWaitFor([&] { return !Screened.filter(QStringLiteral("BeneficiairesAMOSelect")).isEmpty(); },
                            TJobGate::TimeoutMs);
      Shown = Screened.filter(QStringLiteral("BeneficiairesAMOSelect")).value(0);
    } else if (Screen == "SearchINSExecute") {
      Answer = AnswerModal<TFrmSearchINS>([&](TFrmSearchINS& Form) {
        Form.FetchList = [&](const std::string& Name, const std::string&) {
          Hold();
          return std::vector<TCommune>{{.cp = "20000", .nom = Name, .code = "2A004"}};
        };
        Form.edLieu->setText(QStringLiteral("Ajaccio"));
        Form.ComboDropDown();
        Shown = Form.Combo->itemText(0);
        Form.reject();
      });
      Main->ibSearchINSClick();
    } else {
      Answer = AnswerModal<Carvelin::TVoletAdministratif>([&](Carvelin::TVoletAdministratif& Form) {
        Shown = Form.edINS->text();
        Form.reject();
      });
      Main->mnAdministratifClick();
    }
    QVERIFY(!OnWindowThread);
    QCOMPARE(Identite, QString());
    const QString Expected = Screen == "AppVitaleExecute"
                                 ? QStringLiteral("BeneficiairesAMOSelect %1").arg(Fake->Core->Data.IdentitesAMO.size())
                             : Screen == "SearchINSExecute" ? QStringLiteral("20000 Ajaccio (2A004)")
                                                            : QString::fromStdString(Martin.INS);
    QCOMPARE(Shown, Expected);
    CheckOneRecord(Martin.Key);
  }

  // Hosts never lock the doctor out: his refused command is said until the
  // door opens, naming what holds it, and hosts then wait until the door has
  // been open to him for a moment, for him to act again.
  void a_refused_user_gets_the_door_before_hosts() {
    Open();
    Gate = std::make_unique<TJobGate>();
    Fake->Script("QueryDocuments", TFakeAnswer{.Hold = [Held = Gate.get()] { Held->Pass(); }});
    auto Polling = RestAsync("/patients/current/documents");
    QVERIFY(Gate->WaitArrived());
    Main->edINSC->setText(QString::fromStdString(Casanova.INS));
    Main->ibINSCClick();
    QVERIFY2(DoorLine().contains(QStringLiteral("logiciel de cabinet")), qPrintable(DoorLine()));
    Gate->Open();
    QCOMPARE(ErrorOf(Polling), QString());
    // The host's own progress lines came and went: the refusal stayed until the door opened.
    QTRY_COMPARE(DoorLine(), QString());
    QCOMPARE(RestError("/patients/current/documents"), QStringLiteral("Busy"));
    QCOMPARE(HostCopyData(Vantrel::OPEN_PATIENT, QString::fromStdString(Casanova.INS)), Vantrel::BUSY);
    QVERIFY(CallsNaming(Casanova).isEmpty());
    // Past the grace without a command of his, hosts are served again.
    Ticks += TDMPMain::UserGraceMs;
    QCOMPARE(RestError("/patients/current/documents"), QString());
    // The user's command, refused again, holds hosts off until he acts.
    Gate = std::make_unique<TJobGate>();
    Fake->Script("QueryDocuments", TFakeAnswer{.Hold = [Held = Gate.get()] { Held->Pass(); }});
    Polling = RestAsync("/patients/current/documents");
    QVERIFY(Gate->WaitArrived());
    Main->ibINSCClick();
    Gate->Open();
    QCOMPARE(ErrorOf(Polling), QString());
    QTRY_COMPARE(DoorLine(), QString());
    QCOMPARE(RestError("/patients/current/documents"), QStringLiteral("Busy"));
    Main->ibINSCClick();
    Settle();
    CheckOneRecord(Casanova.Key);
    QCOMPARE(RestError("/patients/current/documents"), QString());
  }

  // The record bar's screens open only through the door: pressed while a
  // host's request holds it, they wait and the line says why.
  void record_screens_wait_for_the_door_data() {
    QTest::addColumn<QString>("Button");
    QTest::addColumn<QString>("Screen");
    QTest::newRow("summary editor") << "ibSynthese" << "SyntheseExecute";
    QTest::newRow("Covid-19 form") << "ibCovid" << "Covid19Execute";
    QTest::newRow("vaccination note") << "ibVaccin" << "NoteVaccinationExecute";
  }
  void record_screens_wait_for_the_door() {
    QFETCH(QString, Button);
    QFETCH(QString, Screen);
    Open();
    Gate = std::make_unique<TJobGate>();
    Fake->Script("QueryDocuments", TFakeAnswer{.Hold = [Held = Gate.get()] { Held->Pass(); }});
    auto Polling = RestAsync("/patients/current/documents");
    QVERIFY(Gate->WaitArrived());
    auto* Pressed = Main->findChild<QAbstractButton*>(Button);
    QVERIFY(Pressed);
    QTest::mouseClick(Pressed, Qt::LeftButton);
    QVERIFY2(Screened.filter(Screen).isEmpty(), qPrintable(Screened.join(QStringLiteral("; "))));
    QVERIFY2(DoorLine().contains(QStringLiteral("logiciel de cabinet")), qPrintable(DoorLine()));
    Gate->Open();
    QCOMPARE(ErrorOf(Polling), QString());
    QTRY_COMPARE(DoorLine(), QString());
    QTest::mouseClick(Pressed, Qt::LeftButton);
    QCOMPARE(Screened.filter(Screen).size(), 1);
  }

  // A host's command accepted while the window was free waits for a menu
  // opened before its turn came, and is carried out once the menu closed.
  void a_host_command_waits_for_a_menu_opened_after_it() {
    Open();
    QCOMPARE(Main->WMCopyData(QStringLiteral(":1.78"), Vantrel::OPEN_PATIENT, QString::fromStdString(Casanova.INS)),
             Vantrel::SUBMIT);
    Main->ppDossier->popup(Main->mapToGlobal(QPoint(20, 20)));
    QVERIFY(Main->ppDossier->isVisible());
    QCoreApplication::processEvents();  // the command's turn
    QVERIFY(Main->lbPatient->text().contains(Martin.Key));
    QVERIFY(CallsNaming(Casanova).isEmpty());
    Main->ppDossier->hide();
    QTRY_VERIFY(!CallsNaming(Casanova).isEmpty());
    Settle();
    CheckOneRecord(Casanova.Key);
  }

  // A record whose opening began before a menu showed opens under it: the
  // menu's items were meant for the record it was opened over, and do
  // nothing on the new one but say so.
  void a_record_opened_under_a_menu_gets_none_of_its_items_data() {
    QTest::addColumn<QString>("Menu");
    // (The documents menu has nothing to act on: the list empties as an
    // opening starts.)
    QTest::newRow("record menu") << "record menu";
    QTest::newRow("INS menu") << "INS menu";
  }
  void a_record_opened_under_a_menu_gets_none_of_its_items() {
    QFETCH(QString, Menu);
    Open();
    QStringList Said;
    SetMessageBoxHook([&Said](QMessageBox& Box) {
      Said << Box.text();
      return int(QMessageBox::Yes);
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
    Gate = std::make_unique<TJobGate>();
    Fake->Script("DossierExiste", TFakeAnswer{.Hold = [Held = Gate.get()] { Held->Pass(); }});
    Main->edINSC->setText(QString::fromStdString(Casanova.INS));
    Main->ibINSCClick();
    QVERIFY(Gate->WaitArrived());
    const auto [Shown, Item] = Menu == "record menu" ? std::pair{Main->ppDossier, Main->mnRetirerAutorisation}
                                                     : std::pair{Main->ppINS, Main->mnCopyINS};
    Shown->popup(Main->mapToGlobal(QPoint(20, 20)));
    QVERIFY(Shown->isVisible());
    QVERIFY(Item->isEnabled());
    Gate->Open();
    Settle();
    QVERIFY(Main->lbPatient->text().contains(Casanova.Key));
    Shown->hide();
    Item->trigger();
    Settle();
    QCOMPARE(Said, QStringList{QStringLiteral("Le dossier affiché a changé : aucune action n'a été faite.")});
    QStringList Acted;
    for (const TFakeCall& C : Fake->Calls())
      if (C.Name == "Autorisation") Acted << QString::fromStdString(C.Name + " " + C.Args);
    QVERIFY2(Acted.isEmpty(), qPrintable(Acted.join(QStringLiteral("; "))));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("avant"));
    CheckOneRecord(Casanova.Key);
  }

  // A row of the statistics window opens its record and the window closes,
  // the program's own window and opening, nothing stubbed.
  void statistics_row_opens_its_record() {
    RealStatistiques = true;
    Open();
    Main->ibCloseCSVClick();
    QVERIFY(Main->edINSC->isVisible());
    // Hers, as a practitioner's row lists it.
    const std::string Database = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    const auto Rows =
        TestSupport::Run({"sqlite3", Database,
                          "INSERT INTO Praticiens (Nom, Prenom, IdNational) VALUES ('DOC', 'Jean', '8100');"
                          "UPDATE Patients SET Praticien = last_insert_rowid();"});
    QCOMPARE(Rows.Status, 0);
    bool Chosen = false;
    QTimer::singleShot(0, [&] {
      auto* Form = qobject_cast<TStatistiques*>(QApplication::activeModalWidget());
      if (!Form) return;
      // Every record opened here, whatever the day.
      Vantrel::TDateTime Start = 0, End = 0;
      Vantrel::TryEncodeDate(2000, 1, 1, Start);
      Vantrel::TryEncodeDate(2100, 1, 1, End);
      Form->dtDebut->SetDateTime(Start);
      Form->dtFin->SetDateTime(End);
      emit Form->dtDebut->OnChange();
      Form->cbDetail->click();
      for (size_t I = 0; I < Form->FStats2.size(); ++I)
        if (Form->FStats2[I]->INSNIR.starts_with(Martin.INS)) {
          Chosen = true;
          Form->ListBoxDblClick(int(I));
        }
      if (!Chosen) Form->reject();
    });
    QTest::mouseClick(Main->ibStats, Qt::LeftButton);
    QVERIFY(Chosen);
    QVERIFY(!QApplication::activeModalWidget());
    Settle();
    CheckOneRecord(Martin.Key);
  }

  void one_record_at_a_time_data() {
    QTest::addColumn<QString>("Action");
    QTest::addColumn<QString>("Shown");   // whose record is shown at the end: a patient bar's name, "" none
    QTest::addColumn<QString>("Effect");  // what the action did, at the start of a trace line
    QTest::addColumn<QString>("Intruder");
    struct TAction {
      const char* Name;
      const TPatient* Shown;
      std::string Effect;
    };
    const std::vector<TAction> Actions = {
        {"delete", &Martin, "DeleteDocument " + Martin.Docs + "2"},
        {"replace", &Martin, "Replace " + Martin.Docs + "2"},
        {"open hidden document", &Martin, "DocumentShow " + Martin.Docs + "3"},
        {"open document job", &Martin, "DocumentShow " + Martin.Docs + "2"},
        {"administrative panel", &Martin, "AccesWebExecute " + Martin.INS},
        {"web access", &Martin, "AccesWebExecute " + Martin.INS},
        {"close the record", nullptr, "FermerDossier "},
        {"remove the authorisation", nullptr, "Autorisation false"},
        {"local documents delete", &Martin, "SupprimerDocumentUUID urn:uuid:" + Martin.Docs + "4"},
        {"local documents verify", &Martin, "GetDocumentUUID " + Martin.Docs + "4"},
        {"emergency access", &Martin, "Autorisation true \"URGENCE\""},
        {"structure change", &Martin, "StructuresSelect"},
        {"Vitale reading", &Dupont, "QueryDocuments "},
        {"record search", &Martin, "QueryDocuments "},
        {"INS search", &Martin, "QueryDocuments "},
        {"summary editor", &Martin, "SyntheseExecute " + Martin.INS},
        {"Covid-19 form", &Martin, "Covid19Execute " + Martin.INS},
        {"vaccination note", &Martin, "NoteVaccinationExecute"},
        {"host SEND_FILE", &Martin, "SendFile2 " + Martin.INS},
        {"minor's access", &Martin, "QueryDocuments "},
        {"Vitale beneficiary choice", &Dupont, "QueryDocuments "},
        {"Vitale identity check", &Dupont, "QueryDocuments "},
        {"record menu", nullptr, "Autorisation false"},
        {"documents menu", &Martin, "DeleteDocument " + Martin.Docs + "2"},
        {"INS menu", &Martin, "Clipboard " + Martin.INS},
    };
    const auto Row = [this](const char* Name, const TPatient* Shown, const std::string& Effect, const QString& Who) {
      const QString Tag = QString::fromLatin1(Name) + QStringLiteral(" / ") + Who;
      QTest::newRow(qPrintable(Tag)) << QString::fromLatin1(Name) << (Shown ? Shown->Key : QString())
                                     << QString::fromStdString(Effect) << Who;
      if (!TRowPool::InChild()) Pool.Add(QStringLiteral("one_record_at_a_time"), Tag);
    };
    for (const TAction& A : Actions)
      for (const QString& I : Intruders) Row(A.Name, A.Shown, A.Effect, I);
    // The structure chosen from the bar during a job keeps the job's hold.
    Row("open document job", &Martin, "DocumentShow " + Martin.Docs + "2", QStringLiteral("structure, then OPEN_PATIENT"));
    // The record read again, then its documents: a record change under
    // these jobs has crashed.
    for (const QString& I : Intruders) Row("archived documents", &Martin, "QueryDocuments flags=3 ", I);
    for (const QString& I : Intruders) Row("documents loading", &Martin, "QueryDocuments ", I);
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
    RealLocaux = Action.startsWith(QLatin1String("local documents"));
    if (RealLocaux) Fake->Core->Data.Others[0].Dossier.Autorisation = "NON_AUTORISE";
    // Her record asks its connection mode at each opening.
    if (Action == "minor's access") Fake->Core->Data.Others[0].Dossier.Mineur = true;
    Open();
    if (QTest::currentTestFailed()) return;
    FIntruder = Intruder;
    if (RealLocaux) AddLocalRow();
    const QStringList RowsBefore = LocalRows();
    Act(Action);
    if (QTest::currentTestFailed()) return;
    const TPatient& Holder = Shown.isEmpty() ? Martin : *PatientOf(Shown);
    // Posted completions (the web-access form after its panel reading) end too.
    (void)QTest::qWaitFor([&] { return Trace(Holder).filter(Effect).size() > 0; }, TestSupport::HangMs);
    Settle();

    QVERIFY2(Fired, "the intruder never came");
    QStringList Leaks = CallsNaming(Casanova);
    if (!Action.startsWith(QLatin1String("Vitale"))) Leaks += CallsNaming(Dupont);
    QVERIFY2(Leaks.isEmpty(), qPrintable(Leaks.join(QStringLiteral("; "))));
    QVERIFY2(Refused(Intruder, Refusal), qPrintable(QStringLiteral("answered: ") + Refusal));
    // No local row was added or given to another patient.
    const QStringList RowsAfter = LocalRows();
    for (const QString& R : RowsAfter) QVERIFY2(RowsBefore.contains(R), qPrintable(R));
    CheckOneRecord(Shown);
    const QStringList T = Trace(Holder);
    QVERIFY2(std::ranges::any_of(T, [&](const QString& L) { return L.startsWith(Effect); }),
             qPrintable(T.join(QStringLiteral("; "))));
  }
};

QTEST_MAIN(TDoorTest)
#include "DMP2Main.Door.ui.moc"
