// The local documents frame over a real local database: the rows and their
// display texts, the categories, the questions, and verification and
// deletion against the fake core through a scripted window.
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include "FakeCarvelin.h"
#include "JobGate.h"
#include "Talven.Carvelin.Utils.h"
#include "TestSupport.h"
#include "UDocumentsLocaux.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.JSON.UTF8.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;

namespace {

// The practitioner and patient identifiers used for every row the tests save and for every Load; a
// row saved with another patient number stays out of the frame's list.
constexpr int64_t Praticien = 1, Patient = 2;

// The window as the frame sees it: jobs run on a thread of their own (held
// at Gate when one is set, while the window drops any other job), and
// every box and form is recorded and answered from a script.
class TScriptedHost : public IDocumentsLocauxHost {
 public:
  // The dossier returned for any patient by LocauxDossier; init fills it from the fake core's CPS
  // for dossier "1" in environment 'T'.
  std::shared_ptr<IDossierMedical> DOS;
  TVaspoDatabase* Database = nullptr;
  TDocumentsLocaux* Frame = nullptr;
  std::vector<QString> Shown;    // questions, messages and errors, in order
  std::vector<std::string> Forms;  // the replacements opened
  // Answer is what every question returns; Filed is what both replacement forms return, and a
  // false value means the form was not filed.
  bool Answer = true, Filed = true;
  // Jobs counts every submission, including one dropped while a gated job is running; Reloads
  // counts ShowDocumentsLocaux calls.
  int Jobs = 0, Reloads = 0;
  TJobGate* Gate = nullptr;
  // True from the start of a gated job until just before its completion runs; LocauxBusy reports
  // it to the frame.
  bool Running = false;
  std::function<void()> WhileAsking;  // what happens while a question is shown

  // With a Gate, a second job submitted while one is Running is dropped without calling Done.
  // Without a Gate, Proc runs on a thread that is joined before Done runs, so the whole job
  // finishes inside the menu trigger and tests can check results right after it.
  void SubmitLocaux(std::function<int()> Proc, std::function<void(int Error)> Done) override {
    ++Jobs;
    if (Gate) {
      if (Running) return;
      Running = true;
      // Running is cleared before Done runs, so a completion that submits another job is not
      // dropped.
      return Gate->Run(std::move(Proc), [this, Done = std::move(Done)](int Error) {
        Running = false;
        Done(Error);
      });
    }
    int Error = -1;
    std::thread([&] { Error = Proc(); }).join();
    Done(Error);
  }
  bool LocauxBusy() override { return Running; }
  void ShowLocauxError(int Error) override { Shown.push_back(QStringLiteral("error %1").arg(Error)); }
  void ShowLocauxInfo(const QString& Text) override { Shown.push_back(Text); }
  bool AskLocaux(const QString& Text) override {
    Shown.push_back(Text);
    // Runs after the question is recorded and before the answer returns, so a test can change the
    // database and reload the frame while the question is open.
    if (WhileAsking) WhileAsking();
    return Answer;
  }
  std::shared_ptr<IDossierMedical> LocauxDossier(int64_t) override { return DOS; }
  bool ReplaceLocal(QWidget* Owner, const std::string& UniqueID, const std::string& TypeDoc) override {
    // The suffix appears only when the frame does not pass itself as owner; the expected forms in
    // the tests carry no suffix.
    Forms.push_back("document " + UniqueID + " " + TypeDoc + (Owner == Frame ? "" : " (other owner)"));
    return Filed;
  }
  bool ReplaceVaccin(QWidget*, const std::string& UniqueID, const TVaspoVaccin& Vaccin) override {
    // The note form receives the name, lot and vaccination id that the frame read from the stored
    // note's JSON.
    Forms.push_back("note " + UniqueID + " " + Vaccin.Nom + " " + Vaccin.Lot + " " + Vaccin.VaccinationId);
    return Filed;
  }
  // Reloads the frame from the same database and identifiers; this needs Frame and Database, which
  // init sets.
  void ShowDocumentsLocaux() override {
    ++Reloads;
    Frame->Load(*Database, Praticien, Patient);
  }
  void OnFavoris(QWidget*) override {}
};

// The note's JSON goes in a row's title; the frame shows it as name, lot in brackets and the date
// as dd/mm/yyyy, for example "PREVENAR 13 [L0T-7] 05/03/2024".
std::string NoteJSON() {
  TVaspoVaccin V;
  V.Nom = "PREVENAR 13";
  V.CIS = "61107438";
  V.Lot = "L0T-7";
  V.VaccinationId = "1.2.250.1.213.1.4.8.5";
  Vantrel::TDateTime D = 0;
  // The result of TryEncodeDate is not checked; if encoding fails, D stays 0.
  Vantrel::TryEncodeDate(2024, 3, 5, D);
  V.Date = D;
  return Vantrel::JSON::buildJSON(V);
}

}  // namespace

class TDocumentsLocauxTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  // Replaced in each init, so every test starts with no scripted answers and no recorded calls.
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TVaspoDatabase> Database;
  TScriptedHost Host;
  // Declared after Host, so on destruction the frame goes before the host it holds by reference;
  // cleanup also resets it first.
  std::unique_ptr<TDocumentsLocaux> Frame;

  // Day D of March 2024 at 10:00.
  static Vantrel::TDateTime March(int D) {
    Vantrel::TDateTime Value = 0;
    // The result is not checked; an invalid day leaves the value at 0.
    Vantrel::TryEncodeDateTime({2024, 3, D, 10, 0, 0, 0}, Value);
    return Value;
  }

  // Saves a row for practitioner 1 and returns the rowid that SaveDocument leaves in Row.
  int64_t AddRow(const std::string& UniqueID, const std::string& Titre, const std::string& TypeDoc, int Day,
                 int32_t Pat = int32_t(Patient)) {
    TVaspoDocument Row;
    Row.Patient = Pat;
    Row.Praticien = int32_t(Praticien);
    Row.uniqueId = UniqueID;
    Row.titre = Titre;
    Row.TypeDoc = TypeDoc;
    Row.date = March(Day);
    Database->SaveDocument(Row);
    return Row.rowid;
  }

  // Reads the stored state column directly; returns -1 when no row has that uniqueId.
  int Etat(const std::string& UniqueID) {
    Vantrel::TSQLite3Stmt S;
    Database->Connection().PrepareSQL("SELECT etat FROM Documents WHERE uniqueId = ?", S);
    S.SetParamAsString(1, UniqueID);
    return S.Fetch() ? int(S.AsInteger(0)) : -1;
  }

  // Display titles of the rows the frame currently lists, which change with the category and after
  // deletions.
  std::vector<std::string> Titles() const {
    std::vector<std::string> T;
    for (const TDocumentLocalRow* Row : Frame->List) T.push_back(Row->Document->Data.titre);
    return T;
  }

  // Categories[0] is the "all documents" entry, so a type's entry sits at its TypeDocumentIndex
  // plus one.
  TCategorieOption* Entry(std::string_view Code) const {
    return Frame->Categories[size_t(TypeDocumentIndex(Code)) + 1];
  }

  // Four rows, newest first: a vaccination note, a consultation report, the
  // summary titled as notes' summaries are, and a note whose title reads as
  // no note.
  void Fill() {
    AddRow("1.2.3.1", "Compte rendu & suivi", "11488-4", 3);
    AddRow("1.2.3.2", NoteJSON(), "87273-9", 5);
    AddRow("1.2.3.3", "Note de vaccinations", "87273-9", 2);
    AddRow("1.2.3.4", "{ pas une note", "87273-9", 1);
    // Dated day 4 but saved for patient 7, so Load never lists it, and row indices 0 to 3 always
    // mean the four rows of patient 2.
    AddRow("1.2.3.9", "Autre patient", "11488-4", 4, 7);
    Frame->Load(*Database, Praticien, Patient);
  }

  void Select(int Row) { Frame->ListBox->SetItemIndex(Row); }

  // A menu choice: "verify all", or "delete", "verify" or "replace" and a row.
  void Choose(const QString& Choice) {
    const QStringList Words = Choice.split(QLatin1Char(' '));
    if (Words[1] != QLatin1String("all")) Select(Words[1].toInt());
    const std::map<QString, QAction*> Menu = {{QStringLiteral("delete"), Frame->mnDelDoc},
                                              {QStringLiteral("verify"), Frame->mnVerifyDoc},
                                              {QStringLiteral("replace"), Frame->mnReplaceDoc}};
    (Words[1] == QLatin1String("all") ? Frame->mnVerifyDocs : Menu.at(Words[0]))->trigger();
  }

  // The fake core's calls, as "name arguments".
  QStringList CallNames() const {
    QStringList Names;
    for (const auto& C : Fake->Calls()) Names << QString::fromStdString(C.Name + " " + C.Args);
    return Names;
  }

  // The stored state of the four rows of Fill, newest first, as sqlite3 reads them.
  QString Etats() const {
    const std::string Order = "'1.2.3.2 1.2.3.1 1.2.3.3 1.2.3.4'";
    const auto R = TestSupport::Run({"sqlite3", Dir.filePath(QStringLiteral("local.db3")).toStdString(),
                                     "SELECT group_concat(etat, '') FROM (SELECT etat FROM Documents WHERE instr(" +
                                         Order + ", uniqueId) ORDER BY instr(" + Order + ", uniqueId))"});
    return QString::fromStdString(R.Out).trimmed();
  }

 private slots:
  void initTestCase() { QVERIFY(Dir.isValid()); }

  void init() {
    // Removing the file gives each test an empty database.
    QFile::remove(Dir.filePath(QStringLiteral("local.db3")));
    Database = std::make_unique<TVaspoDatabase>();
    Database->Init(Dir.filePath(QStringLiteral("local.db3")).toStdString());
    Fake = std::make_shared<TFakeCarvelin>();
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    // Clears the recorded boxes, forms, counters, gate and WhileAsking left by the previous test.
    Host = TScriptedHost();
    QCOMPARE(CPS->DossierExiste("1", 'T', Host.DOS), ERR_OK);
    // The frame keeps a reference to Host; Host.Frame and Host.Database are set before any test
    // calls Load.
    Frame = std::make_unique<TDocumentsLocaux>(nullptr, Host);
    Frame->resize(1000, 600);
    Host.Frame = Frame.get();
    Host.Database = Database.get();
    // Drops the calls made while fetching the dossier, so tests count only the frame's calls.
    Fake->Core->ClearCalls();
  }

  void cleanup() {
    // The frame is released before the dossier, the fake core and the database it may still point
    // to.
    Frame.reset();
    Host.DOS.reset();
    Fake.reset();
    Database.reset();
  }

  void designed_controls_as_laid_out() {
    QCOMPARE(Frame->Headers->SectionCount(), 3);
    QCOMPARE(Frame->Headers->SectionText(0), QStringLiteral("Titre"));
    QCOMPARE(Frame->Headers->SectionWidth(0), 400);
    QCOMPARE(Frame->Headers->SectionText(1), QStringLiteral("Date"));
    QCOMPARE(Frame->Headers->SectionWidth(1), 200);
    QCOMPARE(Frame->Headers->SectionText(2), QStringLiteral("Catégorie"));
    const QList<QAction*> Menu = Frame->PopupMenu1->actions();
    QCOMPARE(Menu.size(), 5);
    QCOMPARE(Menu[0]->text(), QStringLiteral("Remplacer le document..."));
    QCOMPARE(Menu[1]->text(), QStringLiteral("Supprimer le document..."));
    QCOMPARE(Menu[2]->text(), QStringLiteral("Vérifier l'existence de ce document sur le DMP"));
    QVERIFY(Menu[3]->isSeparator());
    QCOMPARE(Menu[4]->text(), QStringLiteral("Vérifier l'existence de tous les documents sur le DMP"));
    QCOMPARE(Frame->Categories[89]->parentWidget()->height(), 100);
  }

  void rows_show_notes_by_caption_and_type_names() {
    Fill();
    QVERIFY(!Frame->isHidden());
    QCOMPARE(Titles(), (std::vector<std::string>{"PREVENAR 13 [L0T-7] 05/03/2024", "Compte rendu & suivi",
                                                 "Note de vaccinations", "{ pas une note"}));
    // The stored texts stay beside the display ones.
    QCOMPARE(Frame->List[0]->Titre, NoteJSON());
    QCOMPARE(Frame->List[0]->TypeCode, std::string("87273-9"));
    // The note's TypeDoc holds the display label, while TypeCode keeps the stored code "87273-9".
    QCOMPARE(Frame->List[0]->Document->Data.TypeDoc, std::string("Note de vaccination"));
    QCOMPARE(Frame->List[1]->Document->Data.TypeDoc, TypeDocumentLabel("11488-4"));

    // Notes are counted under "all documents" only.
    QCOMPARE(Frame->Categories[0]->FCount, 4);
    QCOMPARE(Entry("11488-4")->FCount, 1);
    QCOMPARE(Frame->Categories[89]->FCount, 0);
    int Counted = 0;
    for (size_t I = 1; I < Frame->Categories.size(); ++I) Counted += Frame->Categories[I]->FCount;
    QCOMPARE(Counted, 1);

    // SetCategorie takes the type index, not the entry index; -1 goes back to all documents.
    Frame->SetCategorie(TypeDocumentIndex("11488-4"));
    QCOMPARE(Frame->ListBox->Count(), 1);
    QCOMPARE(Titles(), std::vector<std::string>{"Compte rendu & suivi"});
    Frame->SetCategorie(-1);
    QCOMPARE(Frame->ListBox->Count(), 4);

    // The last row of that note's identifier is chosen.
    QCOMPARE(Frame->SelectDocID("1.2.3.3"), 2);
    QCOMPARE(Frame->ListBox->ItemIndex(), 2);
    // An unknown identifier selects nothing and returns -1.
    QCOMPARE(Frame->SelectDocID("inconnu"), -1);

  }

  // A group's heading shows the count of its entries: it is drawn again
  // when a new load changes it, not only once the group is clicked.
  void group_heading_repaints_its_count_on_load() {
    Frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(Frame.get()));
    auto* Group = qobject_cast<TCategoriePanel*>(Entry("60591-5")->parentWidget());
    QVERIFY(Group);
    struct TPaints : QObject {
      int Count = 0;
      bool eventFilter(QObject*, QEvent* E) override {
        Count += E->type() == QEvent::Paint;
        return false;
      }
    } Paints;
    // Pending paints are handled before the filter is installed, so only repaints caused by the
    // new Load are counted.
    QCoreApplication::processEvents();
    Group->installEventFilter(&Paints);
    AddRow("1.2.3.5", "Synthèse", "60591-5", 6);
    Frame->Load(*Database, Praticien, Patient);
    QCOMPARE(Group->FCount, 1);
    // Waits for a repaint queued by Load; the count check alone would pass even if the heading
    // were never redrawn.
    QTRY_VERIFY(Paints.Count > 0);
  }

  void further_entries_keep_their_tags_and_favourites_come_back() {
    Fill();
    // Each of tags 84 to 88 is accepted as the current category and lists no rows.
    for (int Tag = 84; Tag <= 88; ++Tag) {
      Frame->SetCategorie(Tag);
      QCOMPARE(Frame->CurrentCategorie(), Tag);
      QCOMPARE(Frame->ListBox->Count(), 0);
    }
    Frame->SetCategorie(-1);
    QCOMPARE(Frame->CurrentCategorie(), -1);

    const std::string Last(TypesDocument[TypeDocumentCount - 1].Code);
    // The favourites come back in a different order from the one given: "11488-4|" first, then the
    // last type.
    Frame->SetFavoris(Last + "|11488-4|");
    QCOMPARE(Frame->Favoris->Options().size(), 2);
    QCOMPARE(Frame->GetFavoris(), "11488-4|" + Last + "|");
    QCOMPARE(Frame->Favoris->Options()[1]->Hint(), QStringLiteral("Autorisation de soins et actes non usuels sanitaires"));
    // Favourite 0 is 11488-4, and its count of 1 is the consultation report.
    QCOMPARE(Frame->Favoris->Options()[0]->FCount, 1);
  }

  void double_click_tells_where_deletion_is() {
    Fill();
    Select(0);
    QTest::mouseDClick(Frame->ListBox->viewport(), Qt::LeftButton, {}, Frame->ListBox->ItemRect(0).center());
    // A double-click only shows this message; it deletes nothing and submits no job.
    QCOMPARE(Host.Shown, std::vector<QString>{QStringLiteral("Pour supprimer le document, utilisez le clic droit.")});
  }

  void replacement_asks_then_opens_the_form_of_the_row_kind_data() {
    QTest::addColumn<int>("Row");
    QTest::addColumn<bool>("Answer");
    QTest::addColumn<bool>("Filed");
    QTest::addColumn<QString>("Question");
    QTest::addColumn<QString>("Form");
    QTest::addColumn<int>("Reloads");
    const QString Note = QStringLiteral("PREVENAR 13 [L0T-7] 05/03/2024");
    QTest::newRow("note by the note form") << 0 << true << true << Note
                                           << "note 1.2.3.2 PREVENAR 13 L0T-7 1.2.250.1.213.1.4.8.5" << 1;
    QTest::newRow("document by the add form") << 1 << true << true << QStringLiteral("Compte rendu & suivi")
                                              << "document 1.2.3.1 11488-4" << 1;
    // The title reads like a note's, but the row is not parsed as a note, so the document form
    // opens; Filed is false, so there is no reload.
    QTest::newRow("summary titled as notes") << 2 << true << false << QStringLiteral("Note de vaccinations")
                                             << "document 1.2.3.3 87273-9" << 0;
    // An unreadable note title falls back to the document form with the stored type code.
    QTest::newRow("note title unreadable") << 3 << true << true << QStringLiteral("{ pas une note")
                                           << "document 1.2.3.4 87273-9" << 1;
    // A refused question opens no form and does not reload.
    QTest::newRow("refused") << 1 << false << true << QStringLiteral("Compte rendu & suivi") << QString() << 0;
  }

  void replacement_asks_then_opens_the_form_of_the_row_kind() {
    QFETCH(int, Row);
    QFETCH(bool, Answer);
    QFETCH(bool, Filed);
    QFETCH(QString, Question);
    QFETCH(QString, Form);
    QFETCH(int, Reloads);
    Fill();
    Host.Answer = Answer;
    Host.Filed = Filed;
    Select(Row);
    Frame->mnReplaceDoc->trigger();
    QCOMPARE(Host.Shown, std::vector<QString>{
                             QStringLiteral("Voulez-vous remplacer le document \"%1\" par une nouvelle version ?")
                                 .arg(Question)});
    QCOMPARE(Host.Forms, Form.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{Form.toStdString()});
    QCOMPARE(Host.Reloads, Reloads);
  }

  void verifying_all_of_an_empty_category_does_nothing() {
    Fill();
    // No rows are listed here, so verify-all submits no job, calls nothing and shows nothing.
    Frame->SetCategorie(TypeDocumentIndex("SYNTH"));
    QCOMPARE(Frame->ListBox->Count(), 0);
    Frame->mnVerifyDocs->trigger();
    QCOMPARE(Host.Jobs, 0);
    QVERIFY(Fake->Calls().empty());
    QVERIFY(Host.Shown.empty());
  }

  void rows_deleted_elsewhere_leave_silently_other_failures_show_once() {
    Fill();
    Frame->SetCategorie(TypeDocumentIndex("11488-4"));
    Frame->mnVerifyDocs->trigger();
    // Only the category's row was looked up, and it is there.
    QCOMPARE(Fake->Calls().size(), size_t(1));
    QCOMPARE(Fake->Calls()[0].Args, std::string("1.2.3.1"));
    QVERIFY(Host.Shown.empty());
    QCOMPARE(Frame->CurrentCategorie(), TypeDocumentIndex("11488-4"));
    QCOMPARE(Frame->ListBox->Count(), 1);

    // All four, looked up together: a failing look-up shows once and
    // changes nothing.
    Frame->SetCategorie(-1);
    Fake->Core->ClearCalls();
    Fake->Script("GetDocumentUUID", {.Code = ERR_OK});
    Fake->Script("GetDocumentUUID", {.Code = ERR_SESSION});
    Frame->mnVerifyDocs->trigger();
    // Exactly one error box appears, and neither row's state changes.
    QCOMPARE(Host.Shown, std::vector<QString>{QStringLiteral("error %1").arg(ERR_SESSION)});
    QCOMPARE(Etat("1.2.3.1"), 0);
    QCOMPARE(Etat("1.2.3.2"), 0);

    // Answered: the one gone elsewhere leaves silently.
    Host.Shown.clear();
    Fake->Core->ClearCalls();
    Fake->Script("GetDocumentUUID", {.Code = ERR_OK});
    Fake->Script("GetDocumentUUID", {.Code = ERR_DOCUMENT_INTROUVABLE});
    Frame->mnVerifyDocs->trigger();
    QCOMPARE(Fake->Calls().size(), size_t(4));
    QVERIFY(Host.Shown.empty());
    QCOMPARE(Etat("1.2.3.1"), 1);
    QCOMPARE(Etat("1.2.3.2"), 0);
    QCOMPARE(Titles(), (std::vector<std::string>{"PREVENAR 13 [L0T-7] 05/03/2024", "Note de vaccinations",
                                                 "{ pas une note"}));
  }

  void deletion_asks_then_deletes_by_entry_identifier() {
    Fill();
    Select(1);
    // A refused deletion submits no job.
    Host.Answer = false;
    Frame->mnDelDoc->trigger();
    QCOMPARE(Host.Shown, std::vector<QString>{QStringLiteral("Voulez-vous supprimer ce document ?")});
    QCOMPARE(Host.Jobs, 0);

    // A refused deletion keeps the row and shows the error.
    Host.Answer = true;
    Host.Shown.clear();
    Fake->Script("SupprimerDocumentUUID", {.Code = ERR_CONNEXION});
    Frame->mnDelDoc->trigger();
    QCOMPARE(Host.Shown.back(), QStringLiteral("error %1").arg(ERR_CONNEXION));
    QCOMPARE(Etat("1.2.3.1"), 0);

    Fake->Core->ClearCalls();
    Select(1);
    Frame->mnDelDoc->trigger();
    std::vector<std::string> Names;
    for (const auto& C : Fake->Calls()) Names.push_back(C.Name + " " + C.Args);
    // Deletion first looks the document up by its uniqueId, then deletes it with the "urn:uuid:"
    // prefix.
    QCOMPARE(Names, (std::vector<std::string>{"GetDocumentUUID 1.2.3.1", "SupprimerDocumentUUID urn:uuid:1.2.3.1"}));
    QCOMPARE(Etat("1.2.3.1"), 1);
    // The deleted row leaves the list, so three of the four remain.
    QCOMPARE(Frame->ListBox->Count(), 3);

    // Verifying one row that is there changes nothing.
    Fake->Core->ClearCalls();
    Host.Shown.clear();
    Select(0);
    Frame->mnVerifyDoc->trigger();
    // Verifying one row makes a single lookup, and a found document leaves its state alone.
    QCOMPARE(Fake->Calls().size(), size_t(1));
    QVERIFY(Host.Shown.empty());
    QCOMPARE(Etat("1.2.3.2"), 0);
  }

  // A choice made while the frame's job is held: refused, the job checks
  // or deletes what it was given.
  void choices_while_a_job_runs_leave_it_alone_data() {
    QTest::addColumn<QString>("Start");
    QTest::addColumn<QString>("Then");
    QTest::addColumn<QStringList>("Calls");
    QTest::addColumn<QString>("Etats");
    QTest::addColumn<int>("Questions");
    const QStringList VerifiedAll = {"GetDocumentUUID 1.2.3.2", "GetDocumentUUID 1.2.3.1", "GetDocumentUUID 1.2.3.3",
                                     "GetDocumentUUID 1.2.3.4"};
    const QStringList Deleted = {"GetDocumentUUID 1.2.3.1", "SupprimerDocumentUUID urn:uuid:1.2.3.1"};
    // The deletion chosen while verify-all is held asks nothing, so no state changes and all four
    // lookups run.
    QTest::newRow("delete during verify all") << "verify all" << "delete 1" << VerifiedAll << "0000" << 0;
    // Deleting asks once; the verify-all chosen during the held deletion makes no lookups.
    QTest::newRow("verify all during delete") << "delete 1" << "verify all" << Deleted << "0100" << 1;
    QTest::newRow("verify one during delete") << "delete 1" << "verify 2" << Deleted << "0100" << 1;
    QTest::newRow("replace during verify one")
        << "verify 1" << "replace 2" << QStringList{"GetDocumentUUID 1.2.3.1"} << "0000" << 0;
  }

  void choices_while_a_job_runs_leave_it_alone() {
    QFETCH(QString, Start);
    QFETCH(QString, Then);
    QFETCH(QStringList, Calls);
    QFETCH(QString, Etats);
    QFETCH(int, Questions);
    // A gated run holds the first job in the gate, so the second choice arrives while the frame is
    // busy.
    TJobGate Gate;
    Host.Gate = &Gate;
    Fill();
    Choose(Start);
    QVERIFY(Gate.WaitArrived());
    Choose(Then);
    Gate.Open();
    QVERIFY(Gate.WaitDone());
    QCOMPARE(CallNames(), Calls);
    QCOMPARE(this->Etats(), Etats);
    QCOMPARE(int(Host.Shown.size()), Questions);
    QVERIFY(Host.Forms.empty());
    // Only one job ever reached the gate, so the second choice never ran a job of its own.
    QCOMPARE(Gate.Arrived(), 1);
  }

  // The rows reloaded while the question is shown: the answer applies to
  // the row chosen, or to nothing once it is gone.
  void the_row_chosen_is_the_row_acted_on_data() {
    QTest::addColumn<QString>("Choice");
    QTest::addColumn<QString>("Dropped");
    QTest::addColumn<QStringList>("Calls");
    QTest::addColumn<QString>("Form");
    QTest::addColumn<QString>("Etats");
    const QStringList Deleted = {"GetDocumentUUID 1.2.3.1", "SupprimerDocumentUUID urn:uuid:1.2.3.1"};
    QTest::newRow("delete, another row gone") << "delete 1" << "1.2.3.2" << Deleted << QString() << "1100";
    // When the chosen row itself is gone after the reload, the answer acts on nothing: no calls
    // are made.
    QTest::newRow("delete, the row gone") << "delete 1" << "1.2.3.1" << QStringList() << QString() << "0100";
    QTest::newRow("replace, another row gone")
        << "replace 1" << "1.2.3.2" << QStringList() << "document 1.2.3.1 11488-4" << "1000";
    QTest::newRow("replace, the row gone") << "replace 1" << "1.2.3.1" << QStringList() << QString() << "0100";
  }

  void the_row_chosen_is_the_row_acted_on() {
    QFETCH(QString, Choice);
    QFETCH(QString, Dropped);
    QFETCH(QStringList, Calls);
    QFETCH(QString, Form);
    QFETCH(QString, Etats);
    Fill();
    // Captured by reference, this runs while the question is shown, deleting a row and reloading
    // so row indices shift under the open question.
    Host.WhileAsking = [&] {
      Database->DeleteDocumentByUniqueID(Dropped.toStdString());
      Frame->Load(*Database, Praticien, Patient);
    };
    Choose(Choice);
    QCOMPARE(CallNames(), Calls);
    QCOMPARE(Host.Forms, Form.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{Form.toStdString()});
    QCOMPARE(this->Etats(), Etats);
  }
};

QTEST_MAIN(TDocumentsLocauxTest)
#include "UDocumentsLocaux.ui.moc"
