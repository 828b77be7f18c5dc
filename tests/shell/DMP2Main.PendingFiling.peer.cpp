// A filing cut at each point by the program's death, for the add-document
// form, the vaccination note and a replacement, with the real client core
// and the simulator. A death leaves the database as the disk holds it at
// that point: the file is copied there (from the filing's job, before and
// after the real filing step, or once all is done), and the next start
// opens that copy and, once logged in, looks its pending rows up. Then
// every document the simulator holds from this workstation has its row
// (live while current, deleted once replaced), no row claims a document
// the simulator lacks and none is left pending (sqlite3 against the
// simulator's log and stored entries), and the user was told what was
// settled.
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "ModalAnswer.h"
#include "Talven.Carvelin.Utils.h"
#include "ShellSimPeer.h"
#include "UAjoutDocument.h"
#include "UFrmNoteVaccination.h"
#include "VCLPatches.h"
#include "Vantrel.GroupedCombos.h"

using namespace Carvelin;
using namespace Talven;

namespace {

constexpr std::string_view MartinINS = "284057511204537";
constexpr std::string_view MartinPdf = "1.2.250.1.213.1.1.1.1.999.2.1.1";

// Where the program dies.
enum class TKill { BeforeSending, BeforeAnswer, BeforeLocalWrite, After };
enum class TKind { Document, Note, Replacement };
// A local write's failure.
enum { Locked, Full, Removed };
// A filing step as a test runs it (job thread).
using TWrap = std::function<int(const std::function<int()>&)>;

// Closes Form once the window's job has ended, LeftOpen set: a filing that
// failed keeps it open.
void CloseWhenIdle(TDMPMain& Main, QDialog& Form, bool& LeftOpen) {
  LeftOpen = false;
  auto* Poll = new QTimer(&Form);
  QObject::connect(Poll, &QTimer::timeout, &Form, [&Main, &Form, &LeftOpen] {
    if (Main.LiveTasks() > 0 || !Form.isVisible()) return;
    LeftOpen = true;
    Form.reject();
  });
  Poll->start(20);
}

// The vaccination form's host as the program's, its job step wrapped.
class TNoteHost final : public INoteVaccinationHost {
 public:
  TNoteHost(TDMPMain& Main, TWrap Wrap)
      : FMain(Main), FDossier(Main.DOS), FWrap(std::move(Wrap)) {}
  bool Submit(std::function<int()> Proc, std::function<void(int Error)> Done) override {
    if (FMain.LiveTasks() > 0) return false;
    FMain.SubmitJob([this, Proc] { return FWrap(Proc); }, std::move(Done), TJobBy::Holder);
    return true;
  }
  int AddNoteVaccination(const TProprietesDocument& Props, const TNoteVaccination& Note,
                         std::string& UniqueId) override {
    return FDossier->AddNoteVaccination(Props, Note, UniqueId);
  }
  void ShowError(int) override {}
  QString Patient() const override { return FMain.lbPatient->text(); }
  bool SavePending(const std::string& UniqueId, const TProprietesDocument& Props, const std::string& Titre) override {
    return FMain.SavePending(UniqueId, Props, &Titre);
  }
  void SettleFiling(const std::string& UniqueId, int Error) override { FMain.SettleFiling(UniqueId, Error); }
  void ReloadDocuments() override {}

 private:
  TDMPMain& FMain;
  std::shared_ptr<IDossierMedical> FDossier;
  TWrap FWrap;
};

}  // namespace

Q_DECLARE_METATYPE(TKill)
Q_DECLARE_METATYPE(TKind)

class TDMP2MainPendingFilingPeer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

  std::filesystem::path Disk() const { return Work.Path() / "at-death.db3"; }
  void KeepDisk() const {
    std::filesystem::copy_file(DatabaseFile(), Disk(), std::filesystem::copy_options::overwrite_existing);
  }

  // The filing step as Kill cuts it (job thread): the disk copied before or
  // after the real step; before sending, nothing goes out.
  int Cut(TKill Kill, const std::function<int()>& Step) const {
    if (Kill == TKill::BeforeSending) {
      KeepDisk();
      return ERR_CONNEXION;
    }
    if (Kill == TKill::BeforeAnswer) KeepDisk();
    const int Result = Step();
    if (Kill == TKill::BeforeLocalWrite) KeepDisk();
    return Result;
  }

  // A window on Martin's record whose filing steps go through Wrap.
  std::unique_ptr<TDMPMain> OpenMartin(const TWrap& Wrap) {
    TDMPMainOptions Options = MainOptions();
    Options.Screens = TScreens::Program();
    const TScreens Real = Options.Screens;
    Options.Screens.AjoutDocumentJob = [Wrap, Real] {
      return std::function<int()>([Wrap, Step = Real.AjoutDocumentJob()] { return Wrap(Step); });
    };
    Options.Screens.NoteVaccinationExecute = [Wrap](QWidget* Sender, int64_t PatientId) {
      TNoteHost Host(*qobject_cast<TDMPMain*>(Sender), Wrap);
      return TFrmNoteVaccination::Execute(Sender, Host, PatientId);
    };
    auto Main = std::make_unique<TDMPMain>(std::move(Options));
    if (!LogIn(*Main)) return nullptr;
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    return OpenListed(*Main, MartinINS) ? std::move(Main) : nullptr;
  }

  bool LeftOpen = false;  // the last form stayed open after its job

  // One filing of Kind through its form, as a user makes it.
  void File(TDMPMain& Main, TKind Kind) {
    if (Kind == TKind::Note) {
      const auto Form = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& F) {
        F.edDate->setText(QStringLiteral("150325"));
        F.edSearch->setText(QStringLiteral("gripalis tetra"));
        F.lbVaccins->SetItemIndex(0);
        F.edLot->setText(QStringLiteral("LT-1"));
        CloseWhenIdle(Main, F, LeftOpen);
        QTest::mouseClick(F.btOK, Qt::LeftButton);
      });
      QTest::mouseClick(Main.ibVaccin, Qt::LeftButton);
      return;
    }
    const auto Form = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
      F.cbTypeDocument->setCurrentIndex(F.cbTypeDocument->findData(TypeDocumentIndex("11488-4")));
      F.edTitle->setText(QStringLiteral("Compte rendu"));
      F.mmTexte->setPlainText(QStringLiteral("Examen normal."));
      CloseWhenIdle(Main, F, LeftOpen);
      QTest::mouseClick(F.btOK, Qt::LeftButton);
    });
    if (Kind == TKind::Document) return Main.ibUploadClick();
    // The seed's document, filed from here as far as the database knows.
    const auto Insert = TestSupport::Run(
        {"sqlite3", DatabaseFile(),
         "INSERT INTO Documents (Patient, Praticien, uniqueId, titre, TypeDoc, date, etat) VALUES (" +
             std::to_string(Main.FPatient.rowid) + ", 0, '" + std::string(MartinPdf) + "', 'CR', '11488-4', 45730, 0);"});
    QCOMPARE(Insert.Status, 0);
    for (int I = 0; I < Main.List->Count(); ++I)
      if (Main.List->Info(I)->UniqueID == MartinPdf) Main.Documents->ListBox->SetItemIndex(I);
    BoxAnswer = QMessageBox::Yes;  // "remplacer ce document"
    Main.mnReplaceDocumentClick();
    BoxAnswer = QMessageBox::No;
  }

 private slots:
  void initTestCase() {
    BoxAnswer = QMessageBox::No;
    QVERIFY2(OpenRecordingBoxes(), Sim.Ready.c_str());
  }
  void cleanupTestCase() { Close(); }

  void death_at_each_point_of_a_filing_data() {
    QTest::addColumn<TKind>("Kind");
    QTest::addColumn<TKill>("Kill");
    QTest::addColumn<QString>("Title");
    QTest::addColumn<QString>("Told");  // what the next start says became of it
    const QString Held = QStringLiteral("bien déposé sur le DMP"),
                  Lacking = QStringLiteral("absent du DMP, retiré de la base locale");
    const std::tuple<const char*, TKind, QString> Kinds[] = {
        {"document", TKind::Document, QStringLiteral("« Compte rendu »")},
        {"note", TKind::Note, QStringLiteral("« Note de vaccination GRIPALIS TETRA [LT-1] 15/03/2025 »")},
        {"replacement", TKind::Replacement, QStringLiteral("« Compte rendu »")}};
    for (const auto& [Name, Kind, Title] : Kinds) {
      QTest::addRow("%s before sending", Name) << Kind << TKill::BeforeSending << Title << Lacking;
      QTest::addRow("%s before the answer", Name) << Kind << TKill::BeforeAnswer << Title << Held;
      QTest::addRow("%s before the local write", Name) << Kind << TKill::BeforeLocalWrite << Title << Held;
      QTest::addRow("%s after it", Name) << Kind << TKill::After << Title << QString();
    }
  }
  void death_at_each_point_of_a_filing() {
    QFETCH(TKind, Kind);
    QFETCH(TKill, Kill);
    QFETCH(QString, Title);
    QFETCH(QString, Told);
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove(Disk());
    const size_t Since = Sim.LogSize();
    {
      const auto Main = OpenMartin([this, Kill](const std::function<int()>& Step) { return Cut(Kill, Step); });
      QVERIFY(Main);
      File(*Main, Kind);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, 30000);
      QVERIFY(!AjoutDocument && !TFrmNoteVaccination::Shown());
      QCOMPARE(LeftOpen, Kill == TKill::BeforeSending);  // a failed filing keeps its form
      if (Kill == TKill::After) KeepDisk();
    }
    QVERIFY(std::filesystem::exists(Disk()));
    std::filesystem::copy_file(Disk(), DatabaseFile(), std::filesystem::copy_options::overwrite_existing);

    // The next start.
    Boxes.clear();
    const auto Next = LoggedInMain();
    QVERIFY(Next);
    QCOMPARE(Next->SettlePending({}), Kill != TKill::After);
    QTRY_COMPARE_WITH_TIMEOUT(Next->LiveTasks(), 0, 30000);
    const QString Said = Boxes.empty() ? QString() : Boxes.front();
    QCOMPARE(int(Boxes.size()), Told.isEmpty() ? 0 : 1);
    QVERIFY2(Told.isEmpty() || (Said.contains(Title) && Said.contains(Told)), qPrintable(Said));
    ExpectLog(Since, R"PY(
import subprocess, urllib.error, urllib.request
db, control = sys.argv[2:4]
filed = {u for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest' for u in e.get('filed', [])}
def status(u):
    try:
        url = 'http://127.0.0.1:%s/documents/entry?unique_id=%s' % (control, urllib.parse.quote(u))
        return json.load(urllib.request.urlopen(url))['status']
    except urllib.error.HTTPError:
        return None
rows = json.loads(subprocess.run(['sqlite3', '-json', db, 'SELECT uniqueId, etat FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout or '[]')
state = {r['uniqueId']: r['etat'] for r in rows}
for u in filed:
    assert u in state, ('filed but not recorded', u, state)
for u, etat in state.items():
    assert etat in (0, 1), ('left pending', u, state)
    assert (etat == 0) == (status(u) == 'Approved'), ('row and service disagree', u, etat, status(u))
)PY",
              {DatabaseFile(), std::to_string(Sim.ControlPort)});
  }

  // The service accepts the document, then its local write fails: the box
  // says both, the form is closed so that nothing is filed twice, and the
  // row waits, pending, for the next start, which settles it.
  void local_write_failing_after_the_filing_data() {
    QTest::addColumn<int>("Fault");
    QTest::addColumn<QString>("Said");
    QTest::newRow("lock held past the wait") << int(Locked) << QStringLiteral("est utilisée par un autre programme");
    QTest::newRow("no byte may be written") << int(Full) << QStringLiteral("la base locale");
    QTest::newRow("file removed") << int(Removed) << QStringLiteral("a été supprimée ou déplacée");
  }
  void local_write_failing_after_the_filing() {
    QFETCH(int, Fault);
    QFETCH(QString, Said);
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    const size_t Since = Sim.LogSize();
    Vantrel::TSQLite3 Other;  // another program's connection
    rlimit Saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    const auto SavedSignal = signal(SIGXFSZ, SIG_IGN);
    const std::string Moved = DatabaseFile() + ".moved";
    {
      const auto Main = OpenMartin([&](const std::function<int()>& Step) {
        const int Result = Step();
        if (Fault == Locked) Other.ExecSQL("BEGIN IMMEDIATE");
        if (Fault == Full) {
          rlimit None = Saved;
          None.rlim_cur = 0;
          setrlimit(RLIMIT_FSIZE, &None);
        }
        if (Fault == Removed) std::filesystem::rename(DatabaseFile(), Moved);
        return Result;
      });
      QVERIFY(Main);
      Other.Open(DatabaseFile());
      Boxes.clear();
      File(*Main, TKind::Document);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, 30000);
      setrlimit(RLIMIT_FSIZE, &Saved);
      signal(SIGXFSZ, SavedSignal);
      if (Fault == Locked) Other.ExecSQL("ROLLBACK");
      Other.Close();
      QVERIFY(!LeftOpen);  // nothing left to file twice
      QCOMPARE(int(Boxes.size()), 1);
      QVERIFY2(Boxes.front().startsWith(QStringLiteral("Le document a bien été déposé sur le DMP, mais ")) &&
                   Boxes.front().contains(Said),
               qPrintable(Boxes.front()));
    }
    if (Fault == Removed) std::filesystem::rename(Moved, DatabaseFile());
    const auto Next = LoggedInMain();
    QVERIFY(Next);
    QVERIFY(Next->SettlePending({}));
    QTRY_COMPARE_WITH_TIMEOUT(Next->LiveTasks(), 0, 30000);
    ExpectLog(Since, R"PY(
import subprocess
db = sys.argv[2]
filed = [u for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest' for u in e.get('filed', [])]
assert len(filed) == 1, filed
rows = json.loads(subprocess.run(['sqlite3', '-json', db, 'SELECT uniqueId, etat FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
assert rows == [{'uniqueId': filed[0], 'etat': 0}], rows
)PY",
              {DatabaseFile()});
  }
};

QTEST_MAIN(TDMP2MainPendingFilingPeer)
#include "DMP2Main.PendingFiling.peer.moc"
