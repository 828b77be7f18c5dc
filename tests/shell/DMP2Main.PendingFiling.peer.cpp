// A filing cut at each point by the program's death, for every form that
// files (the add-document form, the vaccination note, a replacement, the
// medical summary, the Covid-19 form), with the real client core and the
// simulator. A death leaves the database as the disk holds it at that
// point: the file is copied there (from the filing's job, before and after
// the real filing step, or once all is done), and the next start opens
// that copy and, once logged in, looks its pending rows up. Then every
// document the simulator holds from this workstation has its row (live
// while current, deleted once replaced), no row claims a document the
// simulator lacks and none is left pending once the service can no longer
// be storing it (sqlite3 against the simulator's log and stored entries),
// and the user was told what was settled. Then the answers that say
// nothing certain: unreadable, late, retried.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>

#include "JournalRows.h"
#include "ModalAnswer.h"
#include "Talven.Carvelin.Utils.h"
#include "ShellSimPeer.h"
#include "UAjoutDocument.h"
#include "UDocumentsLocaux.h"
#include "UFrmCovid19.h"
#include "UFrmNoteVaccination.h"
#include "UFrmSynthese.h"
#include "VCLPatches.h"
#include "Vantrel.GroupedCombos.h"

using namespace Carvelin;
using namespace Talven;

namespace {

constexpr std::string_view MartinINS = "284057511204537";
constexpr std::string_view MartinPdf = "1.2.250.1.213.1.1.1.1.999.2.1.1";

// Where the program dies.
enum class TKill { BeforeSending, BeforeAnswer, BeforeLocalWrite, After };
enum class TKind { Document, Note, Replacement, Summary, Covid };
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
  bool SubmitFiling(std::string& UniqueId, const TProprietesDocument& Props, const std::string& Titre,
                    std::function<int()> Send, std::function<void(int Error)> Done) override {
    return FMain.SubmitFiling(UniqueId, Props, Titre, FDossier, [this, Send] { return FWrap(Send); },
                              std::move(Done));
  }
  int AddNoteVaccination(const TProprietesDocument& Props, const TNoteVaccination& Note,
                         std::string& UniqueId) override {
    return FDossier->AddNoteVaccination(Props, Note, UniqueId);
  }
  void ShowError(int) override {}
  QString Patient() const override { return FMain.lbPatient->text(); }
  void ReloadDocuments() override {}

 private:
  TDMPMain& FMain;
  std::shared_ptr<IDossierMedical> FDossier;
  TWrap FWrap;
};

// The summary forms' host as the program's, their job step wrapped.
class TSummaryWrap final : public ISummaryHost {
 public:
  TSummaryWrap(TDMPMain& Main, std::shared_ptr<IDossierMedical> Dossier, TWrap Wrap)
      : FMain(Main), FDossier(std::move(Dossier)), FWrap(std::move(Wrap)) {}
  bool SubmitFiling(std::string& UniqueId, const TProprietesDocument& Props, const std::string& Titre,
                    std::function<int()> Send, std::function<void(int Error)> Done) override {
    return FMain.SubmitFiling(UniqueId, Props, Titre, FDossier, [this, Send] { return FWrap(Send); },
                              std::move(Done));
  }
  void ShowError(int) override {}
  void ReloadDocuments() override {}

 private:
  TDMPMain& FMain;
  std::shared_ptr<IDossierMedical> FDossier;
  TWrap FWrap;
};

// Whether the simulator holds a request with a "hold" rule.
bool Held(const SimTest::TSimulator& Sim) { return Sim.Control("GET", "/health").find("\"held\": 1") != std::string::npos; }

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

  // The filing steps of the forms' jobs go through Wrap.
  static void WrapFilingSteps(TScreens& Screens, const TWrap& Wrap) {
    const TScreens Real = Screens;
    Screens.AjoutDocumentJob = [Wrap, Real] {
      return std::function<int()>([Wrap, Step = Real.AjoutDocumentJob()] { return Wrap(Step); });
    };
    Screens.NoteVaccinationExecute = [Wrap](QWidget* Sender, int64_t PatientId) {
      TNoteHost Host(*qobject_cast<TDMPMain*>(Sender), Wrap);
      return TFrmNoteVaccination::Execute(Sender, Host, PatientId);
    };
    Screens.SyntheseExecute = [Wrap](QWidget* Sender, std::shared_ptr<IDossierMedical> DOS, const QString& Patient,
                                     int64_t PatientId) {
      TSummaryWrap Host(*qobject_cast<TDMPMain*>(Sender), DOS, Wrap);
      TFrmSynthese::Execute(Sender, Host, std::move(DOS), Patient, PatientId);
    };
    Screens.Covid19Execute = [Wrap](QWidget* Sender, std::shared_ptr<IDossierMedical> DOS, const QString& Patient,
                                    int64_t PatientId) {
      TSummaryWrap Host(*qobject_cast<TDMPMain*>(Sender), DOS, Wrap);
      TFrmCovid19::Execute(Sender, Host, std::move(DOS), Patient, PatientId);
    };
  }

  // A window on Martin's record whose filing steps go through Wrap (none:
  // the program's own forms and hosts, unwrapped).
  std::unique_ptr<TDMPMain> OpenMartin(const TWrap& Wrap) {
    TDMPMainOptions Options = MainOptions();
    Options.Screens = TScreens::Program();
    if (Wrap) WrapFilingSteps(Options.Screens, Wrap);
    auto Main = std::make_unique<TDMPMain>(std::move(Options));
    if (!LogIn(*Main)) return nullptr;
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    return OpenListed(*Main, MartinINS) ? std::move(Main) : nullptr;
  }

  bool LeftOpen = false;  // the last form stayed open after its job

  // A window logged in on the work folder's database whose clock runs
  // Later days ahead, as a next start that long after.
  std::unique_ptr<TDMPMain> NextStart(Vantrel::TDateTime Later) const {
    TDMPMainOptions Options = MainOptions();
    Options.Screens = TScreens::Program();
    Options.Clock = [Later] { return Vantrel::Now() + Later; };
    auto Main = std::make_unique<TDMPMain>(std::move(Options));
    if (!LogIn(*Main)) return nullptr;
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    return Main;
  }

  // The settling of the pending rows; what the user was told of it.
  QString Settled(TDMPMain& Main) {
    Boxes.clear();
    if (!Main.SettlePending({})) return {};
    if (!QTest::qWaitFor([&] { return Main.LiveTasks() == 0; }, TestSupport::HangMs)) return QStringLiteral("(no end)");
    return Boxes.empty() ? QString() : Boxes.back();
  }

  // "uniqueId|etat" of every local row.
  std::vector<std::string> Rows() const {
    const auto R = TestSupport::Run({"sqlite3", DatabaseFile(), "SELECT uniqueId, etat FROM Documents ORDER BY rowid"});
    std::vector<std::string> Lines;
    std::istringstream In(R.Out);
    for (std::string Line; std::getline(In, Line);)
      if (!Line.empty()) Lines.push_back(Line);
    return Lines;
  }

  // One filing of Kind through its form, as a user makes it; Presses more
  // OKs once the job of the first has ended (retries of a form left open).
  void File(TDMPMain& Main, TKind Kind, int Presses = 1) {
    // OK pressed Presses times, each after the last one's job ended; the
    // form closed once the last one's has.
    const auto Press = [&, Presses](QDialog& F, QPushButton* OK) {
      for (int I = 1; I < Presses; ++I) {
        QTest::mouseClick(OK, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
      }
      CloseWhenIdle(Main, F, LeftOpen);
      QTest::mouseClick(OK, Qt::LeftButton);
    };
    if (Kind == TKind::Summary) {
      const auto Form = AnswerModal<TFrmSynthese>([&](TFrmSynthese& F) {
        F.SelectSection(F.Section(TFrmSynthese::tgMedecin));
        F.edNom->setText(QStringLiteral("DURAND"));
        F.edTelephone->setText(QStringLiteral("0102030405"));
        Press(F, F.btOK);
      });
      QTest::mouseClick(Main.ibSynthese, Qt::LeftButton);
      return;
    }
    if (Kind == TKind::Covid) {
      const auto Form = AnswerModal<TFrmCovid19>([&](TFrmCovid19& F) {
        F.edTaille->setText(QStringLiteral("180"));
        Press(F, F.btOK);
      });
      QTest::mouseClick(Main.ibCovid, Qt::LeftButton);
      return;
    }
    if (Kind == TKind::Note) {
      const auto Form = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& F) {
        F.edDate->setText(QStringLiteral("150325"));
        F.edSearch->setText(QStringLiteral("gripalis tetra"));
        F.lbVaccins->SetItemIndex(0);
        F.edLot->setText(QStringLiteral("LT-1"));
        Press(F, F.btOK);
      });
      QTest::mouseClick(Main.ibVaccin, Qt::LeftButton);
      return;
    }
    const auto Form = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
      F.cbTypeDocument->setCurrentIndex(F.cbTypeDocument->findData(TypeDocumentIndex("11488-4")));
      F.edTitle->setText(QStringLiteral("Compte rendu"));
      F.mmTexte->setPlainText(QStringLiteral("Examen normal."));
      Press(F, F.btOK);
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
    QTest::addColumn<double>("Later");  // the next start, that long after (days)
    const QString Held = QStringLiteral("bien déposé sur le DMP"),
                  Lacking = QStringLiteral("absent du DMP, retiré de la base locale");
    const double Past = 2 * MaxFilingWait;  // once the service can no longer be storing it
    const std::tuple<const char*, TKind, QString> Kinds[] = {
        {"document", TKind::Document, QStringLiteral("« Compte rendu »")},
        {"note", TKind::Note, QStringLiteral("« Note de vaccination GRIPALIS TETRA [LT-1] 15/03/2025 »")},
        {"replacement", TKind::Replacement, QStringLiteral("« Compte rendu »")},
        {"summary", TKind::Summary, QStringLiteral("« Synthèse Médicale »")},
        {"covid", TKind::Covid, QStringLiteral("« Synthèse Covid-19 »")}};
    for (const auto& [Name, Kind, Title] : Kinds) {
      QTest::addRow("%s before sending", Name) << Kind << TKill::BeforeSending << Title << Lacking << Past;
      QTest::addRow("%s before the answer", Name) << Kind << TKill::BeforeAnswer << Title << Held << Past;
      QTest::addRow("%s before the local write", Name) << Kind << TKill::BeforeLocalWrite << Title << Held << 0.0;
      QTest::addRow("%s after it", Name) << Kind << TKill::After << Title << QString() << 0.0;
    }
    // Restarted at once: the service may still be storing what it was sent.
    QTest::addRow("document before sending, restarted at once")
        << TKind::Document << TKill::BeforeSending << QStringLiteral("« Compte rendu »")
        << QStringLiteral("pas encore trouvé sur le DMP") << 0.0;
  }
  void death_at_each_point_of_a_filing() {
    QFETCH(TKind, Kind);
    QFETCH(TKill, Kill);
    QFETCH(QString, Title);
    QFETCH(QString, Told);
    QFETCH(double, Later);
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove(Disk());
    const size_t Since = Sim.LogSize();
    {
      const auto Main = OpenMartin([this, Kill](const std::function<int()>& Step) { return Cut(Kill, Step); });
      QVERIFY(Main);
      File(*Main, Kind);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      QVERIFY(!AjoutDocument && !TFrmNoteVaccination::Shown());
      QCOMPARE(LeftOpen, Kill == TKill::BeforeSending);  // a failed filing keeps its form
      if (Kill == TKill::After) KeepDisk();
    }
    QVERIFY(std::filesystem::exists(Disk()));
    std::filesystem::copy_file(Disk(), DatabaseFile(), std::filesystem::copy_options::overwrite_existing);

    // The next start.
    Boxes.clear();
    const auto Next = NextStart(Later);
    QVERIFY(Next);
    QCOMPARE(Next->SettlePending({}), Kill != TKill::After);
    QTRY_COMPARE_WITH_TIMEOUT(Next->LiveTasks(), 0, TestSupport::HangMs);
    const QString Said = Boxes.empty() ? QString() : Boxes.front();
    QCOMPARE(int(Boxes.size()), Told.isEmpty() ? 0 : 1);
    QVERIFY2(Told.isEmpty() || (Said.contains(Title) && Said.contains(Told)), qPrintable(Said));
    ExpectLog(Since, R"PY(
import subprocess, urllib.error, urllib.request
db, control, wait = sys.argv[2:5]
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
    assert etat in (0, 1) or (wait == '1' and status(u) is None), ('left pending', u, state)
    assert (etat == 0) == (status(u) == 'Approved'), ('row and service disagree', u, etat, status(u))
)PY",
              {DatabaseFile(), std::to_string(Sim.ControlPort), Later < MaxFilingWait ? "1" : "0"});
  }

  // Answers that say nothing certain of the filing. An unreadable answer
  // from a service that stored the document leaves the row pending, and
  // the next start finds it; OK again resends the same id, which the
  // registry refuses as known, and the look-up of it files the row; a slow
  // service looked up before it stores the document is not called absent,
  // and the look-up after it settles the row. The local documents list
  // shows the pending row at once. Each ends with the one document the
  // simulator holds and its one live row.
  void uncertain_answers_data() {
    QTest::addColumn<TKind>("Kind");
    QTest::addColumn<QString>("Rule");
    QTest::addColumn<int>("Presses");
    QTest::addColumn<QString>("Early");  // what a look-up at once says
    QTest::newRow("unreadable answer") << TKind::Document << QStringLiteral("\"garbled\": true") << 1
                                       << QStringLiteral("bien déposé sur le DMP");
    QTest::newRow("OK again after an unreadable answer")
        << TKind::Document << QStringLiteral("\"garbled\": true") << 2 << QString();
    // The note form files through the window too: its retry sends the
    // bytes kept for its record.
    QTest::newRow("note: OK again after an unreadable answer")
        << TKind::Note << QStringLiteral("\"garbled\": true") << 2 << QString();
    QTest::newRow("slow service looked up early") << TKind::Document << QStringLiteral("\"hold\": true") << 1
                                                  << QStringLiteral("pas encore trouvé sur le DMP");
  }
  void uncertain_answers() {
    QFETCH(TKind, Kind);
    QFETCH(QString, Rule);
    QFETCH(int, Presses);
    QFETCH(QString, Early);
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    const size_t Since = Sim.LogSize();
    const bool Holding = Rule.contains(QStringLiteral("hold"));
    std::vector<std::string> After;
    {
      const auto Main = OpenMartin({});  // the program's own forms and hosts
      QVERIFY(Main);
      Sim.SetRules(R"([{"match": {"service": "repository"}, "times": 1, )" + Rule.toStdString() + "}]");
      // The answer does not come: the user closes the program meanwhile.
      QTimer Closing;
      QObject::connect(&Closing, &QTimer::timeout, Main.get(), [&] {
        if (!Held(Sim)) return;
        Closing.stop();
        Main->DMP->AbortCalls();
      });
      if (Holding) Closing.start(20);
      Main->ShowDocumentsLocaux();
      auto* Locaux = qobject_cast<TDocumentsLocaux*>(Main->DocumentsLocaux.data());
      QVERIFY(Locaux && Locaux->List.empty());
      Boxes.clear();
      File(*Main, Kind, Presses);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      QVERIFY(!AjoutDocument);
      QCOMPARE(LeftOpen, Presses == 1);  // the uncertain answer keeps the form; the retry files it
      After = Rows();
      QCOMPARE(After.size(), size_t(1));
      QVERIFY2(After[0].ends_with(Presses == 1 ? "|2" : "|0"), After[0].c_str());
      QCOMPARE(int(Locaux->List.size()), 1);
      QCOMPARE(Locaux->List[0]->Document->Data.uniqueId, After[0].substr(0, After[0].find('|')));
    }

    // Started again at once.
    const auto Next = NextStart(0);
    QVERIFY(Next);
    if (!Early.isEmpty()) {
      const QString Said = Settled(*Next);
      QVERIFY2(Said.contains(QStringLiteral("« Compte rendu »")) && Said.contains(Early), qPrintable(Said));
    }
    if (Holding) {
      QCOMPARE(Rows(), After);
      Sim.Control("POST", "/rules/release");
      QVERIFY(QTest::qWaitFor([&] {
        for (const std::string& Line : Sim.Log(Since))
          if (Line.find("\"filed\": [\"") != std::string::npos) return true;
        return false;
      }, TestSupport::HangMs));
      const QString Said = Settled(*Next);
      QVERIFY2(Said.contains(QStringLiteral("bien déposé sur le DMP")), qPrintable(Said));
    }
    ExpectLog(Since, R"PY(
import subprocess
db = sys.argv[2]
filed = [u for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest' for u in e.get('filed', [])]
assert len(set(filed)) == 1, filed
rows = json.loads(subprocess.run(['sqlite3', '-json', db, 'SELECT uniqueId, etat FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
assert rows == [{'uniqueId': filed[0], 'etat': 0}], rows
)PY",
              {DatabaseFile()});
  }

  // The form edited after an answer that said nothing certain (the service
  // stored the first version): the new version goes under an id of its own
  // and is filed, the first stays pending for its look-up, and the user is
  // told that an earlier version may already be on the DMP. So for every
  // form that files, whatever part of what it sends was edited.
  void an_edited_form_after_an_uncertain_answer_says_an_earlier_version_may_be_filed_data() {
    QTest::addColumn<TKind>("Kind");
    QTest::addColumn<QString>("Edit");
    QTest::newRow("document, its title") << TKind::Document << QStringLiteral("title");
    QTest::newRow("document, the date set for it") << TKind::Document << QStringLiteral("date");
    QTest::newRow("vaccination note, its lot") << TKind::Note << QStringLiteral("lot");
    QTest::newRow("Covid-19 form, the height") << TKind::Covid << QStringLiteral("height");
    QTest::newRow("medical summary, its treatments") << TKind::Summary << QStringLiteral("treatments");
    QTest::newRow("medical summary, the doctor's phone") << TKind::Summary << QStringLiteral("phone");
  }
  void an_edited_form_after_an_uncertain_answer_says_an_earlier_version_may_be_filed() {
    QFETCH(TKind, Kind);
    QFETCH(QString, Edit);
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    const auto Main = OpenMartin([](const std::function<int()>& Step) { return Step(); });
    QVERIFY(Main);
    Sim.SetRules(R"([{"match": {"service": "repository"}, "times": 1, "garbled": true}])");
    const QString Earlier = QStringLiteral("Une version précédente de ce document");
    const auto Told = [&] {
      return std::ranges::count_if(Boxes, [&](const QString& B) { return B.startsWith(Earlier); });
    };
    Boxes.clear();
    long ToldFirst = -1;
    // OK, the uncertain answer, the edit, OK again.
    const auto Twice = [&](QDialog& F, QPushButton* OK, const std::function<void()>& Edited) {
      QTest::mouseClick(OK, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
      ToldFirst = long(Told());
      Edited();
      CloseWhenIdle(*Main, F, LeftOpen);
      QTest::mouseClick(OK, Qt::LeftButton);
    };
    std::unique_ptr<QTimer> Form;
    if (Kind == TKind::Document) {
      Form = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
        F.cbTypeDocument->setCurrentIndex(F.cbTypeDocument->findData(TypeDocumentIndex("11488-4")));
        F.edTitle->setText(QStringLiteral("Compte rendu"));
        F.mmTexte->setPlainText(QStringLiteral("Examen normal."));
        F.dpDocument->SetChecked(true);
        F.dpDocument->SetDateTime(Vantrel::DateOf(Vantrel::Now()) - 3);
        Twice(F, F.btOK, [&] {
          if (Edit == QStringLiteral("date")) return F.dpDocument->SetDateTime(Vantrel::DateOf(Vantrel::Now()) - 2);
          F.edTitle->setText(QStringLiteral("Compte rendu corrigé"));
        });
      });
      Main->ibUploadClick();
    } else if (Kind == TKind::Note) {
      Form = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& F) {
        F.edDate->setText(QStringLiteral("150325"));
        F.edSearch->setText(QStringLiteral("gripalis tetra"));
        F.lbVaccins->SetItemIndex(0);
        F.edLot->setText(QStringLiteral("LT-1"));
        Twice(F, F.btOK, [&] { F.edLot->setText(QStringLiteral("LT-2")); });
      });
      QTest::mouseClick(Main->ibVaccin, Qt::LeftButton);
    } else if (Kind == TKind::Covid) {
      Form = AnswerModal<TFrmCovid19>([&](TFrmCovid19& F) {
        F.edTaille->setText(QStringLiteral("180"));
        Twice(F, F.btOK, [&] { F.edTaille->setText(QStringLiteral("181")); });
      });
      QTest::mouseClick(Main->ibCovid, Qt::LeftButton);
    } else {
      Form = AnswerModal<TFrmSynthese>([&](TFrmSynthese& F) {
        F.SelectSection(F.Section(TFrmSynthese::tgMedecin));
        F.edNom->setText(QStringLiteral("DURAND"));
        F.edTelephone->setText(QStringLiteral("0102030405"));
        Twice(F, F.btOK, [&] {
          if (Edit == QStringLiteral("phone")) return F.edTelephone->setText(QStringLiteral("0102030406"));
          F.SelectSection(F.Section(TFrmSynthese::tgTraitements));
          F.mmTexte->setPlainText(QStringLiteral("Metformine 500 mg"));
        });
      });
      QTest::mouseClick(Main->ibSynthese, Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(!LeftOpen);  // the new version filed, the form closed itself
    QCOMPARE(ToldFirst, 0L);
    QCOMPARE(long(Told()), 1L);
    const std::vector<std::string> After = Rows();
    QCOMPARE(After.size(), size_t(2));
    QVERIFY2(After[0].ends_with("|2") && After[1].ends_with("|0"), (After[0] + " " + After[1]).c_str());
    // The service holds both versions, each as it was sent.
    const QJsonArray Filed =
        QJsonDocument::fromJson(QByteArray::fromStdString(Sim.Control("GET", "/documents/filed")))["documents"].toArray();
    QCOMPARE(Filed.size(), 2);
    QVERIFY(Filed[0].toObject()["hash"] != Filed[1].toObject()["hash"]);
  }

  // A host's file whose answer was lost though the service stored it, the
  // program closed, and the same file sent again by the host after the
  // restart: the form files it under the pending row's id with the bytes
  // the row kept, which the registry knows as this very document, so the
  // row is filed at once and the service holds it once, as first sent.
  void a_host_file_sent_again_after_a_restart_sends_the_kept_bytes() {
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    const size_t Since = Sim.LogSize();
    const std::string File = (Work.Path() / "cr.pdf").string();
    TestSupport::WriteFile(File, "%PDF-1.4 compte rendu");
    const QJsonObject Request{{"INS", QString::fromUtf8(MartinINS.data(), qsizetype(MartinINS.size()))},
                              {"LocalId", "L1"},
                              {"Title", "Compte rendu"},
                              {"FileName", QString::fromStdString(File)},
                              {"MimeType", "application/pdf"},
                              {"Category", "11488-4"}};
    const std::string Text = QJsonDocument(Request).toJson(QJsonDocument::Compact).toStdString();
    const auto HostSends = [&](TDMPMain& Main) {
      const auto Form = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
        CloseWhenIdle(Main, F, LeftOpen);
        QTest::mouseClick(F.btOK, Qt::LeftButton);
      });
      Main.SendFile(QStringLiteral(":1.99"), Text);
      QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    };
    {
      const auto Main = OpenMartin([](const std::function<int()>& Step) { return Step(); });
      QVERIFY(Main);
      Sim.SetRules(R"([{"match": {"service": "repository"}, "times": 1, "garbled": true}])");
      HostSends(*Main);
      QVERIFY(LeftOpen);  // uncertain: the form stayed open until closed
      const std::vector<std::string> Pending = Rows();
      QCOMPARE(Pending.size(), size_t(1));
      QVERIFY2(Pending[0].ends_with("|2"), Pending[0].c_str());
    }
    const auto Next = NextStart(0);
    QVERIFY(Next && OpenListed(*Next, MartinINS));
    HostSends(*Next);
    QVERIFY(!LeftOpen);  // filed: the form closed itself
    ExpectLog(Since, R"PY(
import subprocess, urllib.request
db, control = sys.argv[2:4]
provides = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
filed = [u for e in provides for u in e.get('filed', [])]
assert len(provides) == 2 and len(filed) == 1 and provides[1].get('note') == 'identifiant déjà connu', provides
rows = json.loads(subprocess.run(['sqlite3', '-json', db, 'SELECT uniqueId, etat, Empreinte, Taille FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
url = 'http://127.0.0.1:%s/documents/entry?unique_id=%s' % (control, urllib.parse.quote(filed[0]))
entry = json.load(urllib.request.urlopen(url))
assert rows == [{'uniqueId': filed[0], 'etat': 0, 'Empreinte': entry['hash'], 'Taille': entry['size']}], (rows, entry)
)PY",
              {DatabaseFile(), std::to_string(Sim.ControlPort)});
  }

  // What the look-up at a start found is said aside: no modal box takes the
  // keyboard from the window, whose door stays open to what the user types.
  void the_look_up_box_leaves_the_keyboard_to_the_window() {
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove(Disk());
    {
      const auto Main = OpenMartin([this](const std::function<int()>& Step) { return Cut(TKill::BeforeSending, Step); });
      QVERIFY(Main);
      File(*Main, TKind::Document);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    }
    std::filesystem::copy_file(Disk(), DatabaseFile(), std::filesystem::copy_options::overwrite_existing);
    SetMessageBoxHook(nullptr);
    const auto Next = NextStart(0);
    QVERIFY(Next);
    bool ModalSeen = false;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
      if (auto* Modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        ModalSeen = true;
        Modal->reject();
      }
    });
    Watch.start(20);
    QVERIFY(Next->SettlePending({}));
    QTRY_COMPARE_WITH_TIMEOUT(Next->LiveTasks(), 0, TestSupport::HangMs);
    SetMessageBoxHook(RecordingBoxes());
    QVERIFY(!ModalSeen);
    QVERIFY(!Next->DoorShut());
    QMessageBox* Box = nullptr;
    for (QMessageBox* B : Next->findChildren<QMessageBox*>())
      if (B->isVisible()) Box = B;
    QVERIFY(Box);
    QVERIFY2(Box->text().contains(QStringLiteral("pas encore trouvé sur le DMP")), qPrintable(Box->text()));
    Box->close();
  }

  // Many pending rows of one record: one look-up for all of them, and a
  // box that names the first ones and counts the others.
  void many_pending_rows_take_one_look_up_and_a_short_box() {
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    const auto Next = NextStart(2 * MaxFilingWait);
    QVERIFY(Next && OpenListed(*Next, MartinINS));
    TProprietesDocument Props;
    Props.Titre = "Compte rendu";
    Props.TypeDocument = "11488-4";
    Props.PatientId = std::to_string(Next->FPatient.rowid);
    const int Count = int(MaxToldLines) + 5;
    for (int I = 0; I < Count; ++I)
      JournalRows::Plant(*Next, "1.2.250.1.999.77." + std::to_string(I), Props, TFilingOutcome::Uncertain,
                         Vantrel::Now());
    const size_t Since = Sim.LogSize();
    const QString Said = Settled(*Next);
    QCOMPARE(int(Said.count(QStringLiteral("absent du DMP, retiré de la base locale"))), int(MaxToldLines));
    QVERIFY2(Said.endsWith(QStringLiteral("… et 5 autre(s) dépôt(s)")), qPrintable(Said));
    QVERIFY(Rows().empty());
    ExpectLog(Since, R"PY(
looks = [e for e in requests if e.get('operation') == 'GetDocuments']
assert len(looks) == 1, len(looks)
)PY");
  }

  // OK refused because the window is busy writes nothing and sends nothing.
  void ok_refused_by_a_busy_window_writes_nothing() {
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    const size_t Since = Sim.LogSize();
    const auto Main = OpenMartin([](const std::function<int()>& Step) { return Step(); });
    QVERIFY(Main);
    bool Held = false;
    const auto Form = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
      F.cbTypeDocument->setCurrentIndex(F.cbTypeDocument->findData(TypeDocumentIndex("11488-4")));
      F.edTitle->setText(QStringLiteral("Compte rendu"));
      F.mmTexte->setPlainText(QStringLiteral("Examen normal."));
      Held = Main->HoldBusy();  // another job of the window
      QTest::mouseClick(F.btOK, Qt::LeftButton);
      Main->ReleaseBusy();
      F.reject();
    });
    Main->ibUploadClick();
    QVERIFY(Held);
    QCOMPARE(Main->LiveTasks(), 0);
    QVERIFY(Rows().empty());
    ExpectLog(Since, R"PY(
assert not [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
)PY");
  }

  // A pending row whose patient row another program deleted is looked up
  // under the INS it was filed for, named by it, and settled; when that row
  // number names another patient since, it is still the first one's, and
  // filed it is never listed under the second's.
  void pending_row_whose_patient_row_is_gone_data() {
    QTest::addColumn<bool>("Reused");  // the row number taken by another patient
    QTest::newRow("gone") << false;
    QTest::newRow("taken by another patient") << true;
  }
  void pending_row_whose_patient_row_is_gone() {
    QFETCH(bool, Reused);
    const QString Told = QStringLiteral("absent de la base locale : bien déposé sur le DMP");
    QCOMPARE(QString::fromStdString(Sim.Reset()).contains("ok"), true);
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove(Disk());
    {
      const auto Main = OpenMartin([this](const std::function<int()>& Step) { return Cut(TKill::BeforeLocalWrite, Step); });
      QVERIFY(Main);
      File(*Main, TKind::Document);
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    }
    std::filesystem::copy_file(Disk(), DatabaseFile(), std::filesystem::copy_options::overwrite_existing);
    std::string Sql = "DELETE FROM Patients WHERE rowid = (SELECT Patient FROM Documents);";
    if (Reused)
      Sql += "INSERT INTO Patients (rowid, Nom, Prenom, INSN, Praticien) SELECT Patient, 'FAURE', 'Elodie', "
             "'288125935020866', Praticien FROM Documents;";
    QCOMPARE(TestSupport::Run({"sqlite3", DatabaseFile(), Sql}).Status, 0);
    const std::vector<std::string> Before = Rows();
    QCOMPARE(Before.size(), size_t(1));
    QVERIFY(Before[0].ends_with("|2"));
    const auto Next = NextStart(2 * MaxFilingWait);
    QVERIFY(Next);
    const QString Said = Settled(*Next);
    QVERIFY2(Said.contains(QStringLiteral("« Compte rendu »")) && Said.contains(Told), qPrintable(Said));
    QVERIFY2(Said.contains(QStringLiteral("patient d'INS 284057511204537")) && !Said.contains(QStringLiteral("FAURE")),
             qPrintable(Said));
    const auto Left = TestSupport::Run({"sqlite3", DatabaseFile(), "SELECT etat, Patient FROM Documents"});
    QCOMPARE(QString::fromStdString(Left.Out).trimmed(), QStringLiteral("0|0"));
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
      QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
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
    QTRY_COMPARE_WITH_TIMEOUT(Next->LiveTasks(), 0, TestSupport::HangMs);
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
