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
// Each row runs in a process of its own.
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
#include "FakeWindow.h"
#include "HostCall.h"
#include "JobGate.h"
#include "ScriptedScreens.h"
#include "TestSupport.h"
#include "UDocumentsLocaux.h"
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
  if (Intruder == "OPEN_PATIENT" || Intruder == "structure, then OPEN_PATIENT")
    return QString::number(Vantrel::BUSY);
  if (Intruder == "dmp link") return QStringLiteral("0");
  if (Intruder.startsWith(QLatin1String("REST"))) return QStringLiteral("Busy");
  return QStringLiteral("en cours");  // a user's command: the status line says why
}

bool Refused(const QString& Intruder, const QString& Answer) {
  const QString Expected = ExpectedRefusal(Intruder);
  return Expected == QLatin1String("en cours") ? Answer.contains(Expected) : Answer == Expected;
}

const QStringList Intruders = {QStringLiteral("OPEN_PATIENT"),  QStringLiteral("REST record"),
                               QStringLiteral("REST current documents"), QStringLiteral("dmp link"),
                               QStringLiteral("INS box"),       QStringLiteral("search row"),
                               QStringLiteral("Vitale card")};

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
    // A row asked for alone goes first.
    if (const auto Queued = std::ranges::find(FQueue, Row); Queued != FQueue.end()) {
      FQueue.erase(Queued);
      FQueue.push_front(Row);
    }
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
    const size_t Limit = size_t(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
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
  bool RealLocaux = false;  // the program's local documents frame
  QStringList Screened;     // the screens opened, with what they were given
  TestSupport::TPortLease Lease;
  TRowPool Pool;

  // ---- Intruders ----

  // A REST request sent from another thread while this one serves the
  // window, as its event loop would: the "err" member of the reply.
  QString RestError(const std::string& Path) {
    if (!Main->RESTServer) Lease.Serve([this](int Port) {
        Main->StartRESTServer(Port);
        return bool(Main->RESTServer);
      });
    auto Reply = std::async(std::launch::async, [Port = Lease.Port(), Path] {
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
    if (FIntruder == "INS box") {
      Main->edINSC->setText(Other);
      Main->ibINSCClick();
      return StatusLine();
    }
    if (FIntruder == "search row") {
      Main->OpenSearchedDossier(
          [this](std::shared_ptr<IDossierMedical>& D) {
            return Fake->GetActiveCPS()->DossierExiste(Casanova.INS, 'T', D);
          },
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
    S.BeneficiairesSelect = [](QWidget*, IVaspoCSV&) { return 0; };
    S.QualificationINSiExecute = [](QWidget*, const TINSiResponse&) { return 3; };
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
    return S;
  }

  // The window logged in, with Mme MARTIN-DURAND's record open.
  void Open() {
    Main = std::make_unique<TDMPMain>(FakeWindowOptions(Dir, Fake, Screens()));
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
    Main->LoadINSC(Martin.INS, false);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCoreApplication::processEvents();
    QVERIFY(Main->lbPatient->text().contains(Martin.Key));
    Main->edINSC->clear();
    Fake->Core->ClearCalls();
  }

  // A local row of hers, her 4th document, shown in the local documents frame.
  void AddLocalRow() {
    TProprietesDocument Props;
    Props.Titre = "Lettre de liaison";
    Props.TypeDocument = "11488-4";
    Props.PatientId = std::to_string(Main->FPatient.rowid);
    Main->SaveDocument(Martin.Docs + "4", Props);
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
    } else if (Action == "record search") {
      HoldAt("DossierExiste");
      Main->OpenSearchedDossier(
          [this](std::shared_ptr<IDossierMedical>& D) { return Fake->GetActiveCPS()->DossierExiste(Martin.INS, 'T', D); },
          [] { return true; });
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
    QVERIFY2(Box.isEmpty() || Box == QString::fromStdString(P.INS) || Typed, qPrintable(Box));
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
    Open();
    if (QTest::currentTestFailed()) return;
    FIntruder = Intruder;
    if (RealLocaux) AddLocalRow();
    const QStringList RowsBefore = LocalRows();
    Act(Action);
    if (QTest::currentTestFailed()) return;
    const TPatient& Holder = Shown.isEmpty() ? Martin : *PatientOf(Shown);
    // Posted completions (the web-access form after its panel reading) end too.
    (void)QTest::qWaitFor([&] { return Trace(Holder).filter(Effect).size() > 0; }, 5000);
    Settle();

    QVERIFY2(Fired, "the intruder never came");
    QStringList Leaks = CallsNaming(Casanova);
    if (Action != "Vitale reading") Leaks += CallsNaming(Dupont);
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
