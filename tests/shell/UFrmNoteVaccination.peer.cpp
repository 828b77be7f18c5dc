// The vaccination note form through the main window, with the real client
// core, a SoftHSM2 CPS card and the simulator: the note's CDA as filed
// (xmllint against the CDA schema, its values read by Python), the local
// copy in the database (sqlite3), and the catalogue read from the maker's
// stub in each of its answers, with the cache file it leaves.
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

#include <unistd.h>

#include "Carvelin.Resources.h"
#include "CpsToken.h"
#include "ModalAnswer.h"
#include "ShellSimPeer.h"
#include "UFrmNoteVaccination.h"

using namespace Carvelin;
using namespace Talven;

namespace {

// Two INS values of records the simulator knows: the first is the one every filing test opens, and
// the second is only loaded into the window while a form is open, to show that the note does not
// follow it.
constexpr std::string_view MartinINS = "284057511204537";
constexpr std::string_view FaureINS = "288125935020866";

// Only the catalogue is read: the form is never submitted.
struct TNoFiling : INoteVaccinationHost {
  // Host that files nothing. SubmitFiling reports failure, AddNoteVaccination returns -1 and the
  // other members do nothing. A form built on it can only load its catalogue, which is all the
  // catalogue tests read.
  bool SubmitFiling(std::string&, const TProprietesDocument&, const std::string&, std::function<int()>,
                    std::function<void(int)>) override {
    return false;
  }
  int AddNoteVaccination(const TProprietesDocument&, const TNoteVaccination&, std::string&) override { return -1; }
  void ShowError(int) override {}
  QString Patient() const override { return {}; }
  void ReloadDocuments() override {}
};

}  // namespace

// Sim, Work, Boxes, BoxAnswer, AnswerModal and ExpectLog come from TShellSimPeer. Cache is the
// catalogue file in the working folder. It is set once in initTestCase and deleted before each
// test by init, so a test only finds a cache it wrote itself.
class TUFrmNoteVaccinationPeer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

  std::filesystem::path Cache;

  // The form filled with a Gripalis Tetra booster of 15/03/2025, batch Lot,
  // in the right deltoid, intramuscular.
  static void Fill(TFrmNoteVaccination& Form, const QString& Lot) {
    // Typed as six digits. The Python expects effectiveTime 20250315 and the first table cell
    // 15/03/2025, so the form reads the digits as day, month and two-digit year.
    Form.edDate->setText(QStringLiteral("150325"));
    Form.edSearch->setText(QStringLiteral("gripalis tetra"));
    // Picks the first hit of the search just typed. The expected CIS and names in the CDA depend
    // on the search leaving the wanted vaccine at index 0.
    Form.lbVaccins->SetItemIndex(0);
    Form.edLot->setText(Lot);
    // The Python checks show how these indexes land. cbRang index 1 comes back as rank 2 in the
    // CDA and as Rang 2 in the local row. cbVaccination index 2 comes back as the
    // substanceAdministration code BOOSTER and as Vaccination 2.
    Form.cbRang->setCurrentIndex(1);
    Form.cbVaccination->setCurrentIndex(2);
    Form.cbSite->setCurrentIndex(2);   // RD
    Form.cbRoute->setCurrentIndex(4);  // IM
  }

  // The stub's answer in a variant, as curl receives it.
  std::string StubAnswer(const char* Variant) {
    // The rule is set before curl runs, so curl gets the same answer the form will get. A failed
    // curl (non-zero status) gives an empty string, which callers treat as no answer.
    Rules(Variant);
    const std::filesystem::path Out = Work.Path() / "stub.json";
    const auto R = TestSupport::Run({"curl", "-s", "--max-time", "30", "--cacert", Sim.TrustFile, "-o", Out.string(),
                                     "https://127.0.0.1:" + std::to_string(Sim.PublicPort) + "/vaccins/vaccins.json"});
    return R.Status == 0 ? TestSupport::ReadFile(Out) : std::string();
  }
  void Rules(const char* Variant) {
    // One rule that matches the service "vaccins". Variant is pasted into the JSON as it is, so it
    // must not contain a quote or a backslash.
    Sim.SetRules(std::string(R"([{"match": {"service": "vaccins"}, "variant": ")") + Variant + "\"}]");
  }

 private slots:
  void initTestCase() {
    // Every box is answered No unless a test says otherwise. The replace step sets Yes only around
    // its own click.
    BoxAnswer = QMessageBox::No;
    QVERIFY2(OpenRecordingBoxes(), Sim.Ready.c_str());
    // The catalogue's cache goes to the working folder.
    const auto Folder = Work.Path() / "cwd";
    std::filesystem::create_directories(Folder);
    // The process's current directory moves to Folder, so a cache written with a relative path
    // lands where Cache points. The last test moves to "/" and comes back.
    std::filesystem::current_path(Folder);
    Cache = Folder / "vaccins.json";
  }
  void cleanupTestCase() { Close(); }
  void init() {
    // Each data row of the catalogue test starts without a cache. Rows with CachedBefore write
    // their own cache, so a cache left by an earlier row cannot count.
    std::filesystem::remove(Cache);
    Boxes.clear();
  }

  void note_is_filed_as_a_valid_cda_and_kept_locally() {
    // An empty pointer means the login with the card failed. The QVERIFY then stops the test
    // before the record is dereferenced.
    const auto Owned = LoggedInMain();
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;
    Main.LoadINSC(std::string(MartinINS));
    // Loading the record starts background tasks. The box and button checks are only meaningful
    // once LiveTasks is back to 0.
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QVERIFY(Main.ibVaccin->isVisible());
    // Every document listed, whatever the simulator's day.
    Main.Documents->cbDateDocAfter->setChecked(false);
    Main.ibRefreshClick(false);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);

    // In the catalogue data, variant "same" leaves no cache file, which the check after the filing
    // relies on.
    Rules("same");
    // ExpectLog only reads log entries after this index, so the requests from loading the record
    // are not counted.
    const size_t Since = Sim.LogSize();
    QStringList Warnings;
    bool Shown = false;
    // The handler is registered before the click, because the click opens the form modally and the
    // handler must run inside that modal loop.
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      Shown = true;
      // The lot contains an ampersand and angle brackets. The Python must read back exactly the
      // same text from both the CDA and the database row, which checks that the text was escaped
      // and then unescaped.
      Fill(Form, QStringLiteral("LT-2025/07 & <B>"));
      // Any box the form shows while OK is handled is recorded and accepted. Warnings is then
      // expected to stay empty.
      const auto Box = AnswerModal<QMessageBox>([&](QMessageBox& B) {
        Warnings << B.text();
        B.accept();
      });
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Main.ibVaccin, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(Shown);
    QCOMPARE(Warnings, QStringList{});
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    QVERIFY(!std::filesystem::exists(Cache));  // the maker's copy is the embedded one

    const std::string Schema = TestSupport::SharedData("cda/schema/CDA_extended.xsd").string();
    // An empty path makes the script skip xmllint. The value checks still run.
    if (Schema.empty()) qInfo("CDA schema absent (shared data): the schema check is skipped");
    const std::string Embedded(Resources::VACCINS());
    const std::string Cda = (Work.Path() / "note.xml").string();
    // ExpectLog passes the simulator's state folder as sys.argv[1], so request_file is joined to
    // it. These three values become sys.argv[2] to sys.argv[4].
    std::vector<std::string> Args = {Cda, Schema, DatabaseFile()};
    // The script expects exactly one GET to the catalogue and one
    // ProvideAndRegisterDocumentSetRequest. It rebuilds the saved body as a multipart message by
    // prefixing a header with the boundary, takes the third part as the CDA and saves it to
    // note.xml for xmllint. It then checks the codes, date, route, site and rank, and checks that
    // the only local row holds the note as JSON under the uniqueId that was filed.
    ExpectLog(Since, R"PY(
import email, email.policy, subprocess
cda_file, schema, db = sys.argv[2:5]
vaccins = [e for e in entries if 'vaccins' in e]
assert len(vaccins) == 1 and vaccins[0]['vaccins']['method'] == 'GET', vaccins
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 1, [e.get('operation') for e in requests]
data = open(os.path.join(sys.argv[1], filed[0]['request_file']), 'rb').read()
m = email.message_from_bytes(b'Content-Type: multipart/related; boundary="=_carvelin_boundary_"\r\n\r\n' + data,
                             policy=email.policy.HTTP)
xml = list(m.iter_parts())[2].get_payload(decode=True)
open(cda_file, 'wb').write(xml)
if schema:
    r = subprocess.run(['xmllint', '--noout', '--schema', schema, cda_file], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
H = '{urn:hl7-org:v3}'
cda = ET.fromstring(xml)
sa = next(cda.iter(H + 'substanceAdministration'))
material = next(sa.iter(H + 'manufacturedMaterial'))
code = material.find(H + 'code')
assert (code.get('code'), code.get('codeSystemName')) == ('61103377', 'CIS'), code.attrib
assert code.get('displayName') == 'GRIPALIS TETRA, suspension injectable en seringue préremplie', code.attrib
atc = [t for t in code.findall(H + 'translation') if t.get('codeSystemName') == 'ATC'][0]
assert (atc.get('code'), atc.get('displayName')) == ('J07BB02', 'Grippe, antigène purifié inactivé'), atc.attrib
assert material.find(H + 'name').text == 'GRIPALIS TETRA'
assert material.find(H + 'lotNumberText').text == 'LT-2025/07 & <B>'
assert sa.find(H + 'code').get('code') == 'BOOSTER', sa.find(H + 'code').attrib
assert sa.find(H + 'effectiveTime').get('value') == '20250315', sa.find(H + 'effectiveTime').attrib
assert sa.find(H + 'routeCode').get('code') == 'IM'
assert sa.find(H + 'approachSiteCode').get('code') == 'RD'
rank = [v for v in sa.iter(H + 'value') if v.get('value')][-1]
assert rank.get('value') == '2', rank.attrib
cells = [td.text for td in cda.iter(H + 'td')]
assert cells[0] == '15/03/2025', cells
row = subprocess.run(['sqlite3', '-json', db, 'SELECT titre, TypeDoc, uniqueId FROM Documents'],
                     capture_output=True, text=True, check=True).stdout
rows = json.loads(row)
assert len(rows) == 1 and rows[0]['TypeDoc'] == '87273-9' and rows[0]['uniqueId'] == filed[0]['filed'][0], rows
note = json.loads(rows[0]['titre'])
assert (note['CIS'], note['Nom'], note['Lot'], note['Rang'], note['Vaccination']) == \
       ('61103377', 'GRIPALIS TETRA', 'LT-2025/07 & <B>', 2, 2), note
assert (note['Site'], note['Route'], note['Vaccinateur']) == ('RD', 'IM', 'moi-même'), note
assert note['Date'].startswith('2025-03-15') and note['VaccinationId'].startswith('2.25.'), note
)PY",
              Args);

    // The note replaced from the list: the form comes prefilled, files the
    // new version over the old one (whose row is marked replaced), and the
    // documents are queried once, with no error.
    std::string Old = TestSupport::Run({"sqlite3", DatabaseFile(), "SELECT uniqueId FROM Documents"}).Out;
    while (!Old.empty() && Old.back() == '\n') Old.pop_back();
    // Row is the index in Main.List whose UniqueID equals the id read by sqlite3, with trailing
    // newlines stripped. The last match wins, and Row stays -1 if nothing matches or there is no
    // list.
    int Row = -1;
    for (int I = 0; Main.List && I < Main.List->Count(); ++I)
      if (Main.List->Info(I)->UniqueID == Old) Row = I;
    // On failure the message shows the id looked for and the list size, or -1 when there is no
    // list.
    QVERIFY2(Row >= 0, (Old + " among " + std::to_string(Main.List ? Main.List->Count() : -1)).c_str());
    Main.Documents->ListBox->SetItemIndex(Row);
    const size_t Before = Sim.LogSize();
    QString Prefilled;
    const auto Replacing = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      // Lot, displayed date and selected CIS are joined with '|' so one comparison checks all
      // three. The date typed as 150325 must come back displayed as 15/03/2025.
      Prefilled = Form.edLot->text() + '|' + Form.edDate->text() + '|' +
                  (Form.Selected() ? QString::fromStdString(Form.Selected()->cis) : QString());
      Form.edLot->setText(QStringLiteral("LT-2025/08"));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
    });
    // Yes answers the replace confirmation. It goes back to No right after the call, so any later
    // box is refused.
    BoxAnswer = QMessageBox::Yes;
    Main.mnReplaceDocumentClick();
    BoxAnswer = QMessageBox::No;
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Prefilled, QStringLiteral("LT-2025/07 & <B>|15/03/2025|61103377"));
    QStringList Texts(Boxes.begin(), Boxes.end());
    // The confirmation must be the only box recorded during the replacement.
    QVERIFY2(Texts == QStringList{QStringLiteral("Voulez-vous remplacer ce document par une nouvelle version ?")}, qPrintable(Texts.join(" / ")));
    // After the replacement the script expects one filing and one FindDocuments. The old row must
    // have etat 1 and the newly filed id etat 0. The new row's JSON must hold the changed lot and
    // the same CIS.
    ExpectLog(Before, R"PY(
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
finds = [e for e in requests if e.get('operation') == 'FindDocuments']
assert len(filed) == 1 and len(finds) == 1, [e.get('operation') for e in requests]
db, old = sys.argv[2:4]
import subprocess
rows = json.loads(subprocess.run(['sqlite3', '-json', db, 'SELECT titre, uniqueId, etat FROM Documents'],
                                 capture_output=True, text=True, check=True).stdout)
state = {r['uniqueId']: r['etat'] for r in rows}
assert state == {old: 1, filed[0]['filed'][0]: 0}, rows
new = json.loads(next(r['titre'] for r in rows if r['uniqueId'] != old))
assert new['Lot'] == 'LT-2025/08' and new['CIS'] == '61103377', new
)PY",
              {DatabaseFile(), Old});
  }

  // The main window shows another record while the form is open: the note
  // goes into the record the form was opened on.
  void note_is_filed_into_the_record_the_form_was_opened_on() {
    const auto Owned = LoggedInMain();
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;
    Main.LoadINSC(std::string(MartinINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    // The pointer is kept so the test can later check that the window moved to another record
    // while the note still went to this one.
    const std::shared_ptr<IDossierMedical> Martin = Main.DOS;
    QVERIFY(Martin);
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      Fill(Form, QStringLiteral("LT-2025/09"));
      // A record the window adopts as the INS search's does.
      std::shared_ptr<IDossierMedical> Faure;
      // The second record is looked up through the connection and loaded into the window while the
      // form is still open. The wait lets its document list finish loading before OK is clicked.
      QCOMPARE(Main.CNX->DossierExiste(FaureINS, 'T', Faure), ERR_OK);
      Main.LoadDossier(Faure, nullptr);
      QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);  // its documents listed
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
    });
    const size_t Since = Sim.LogSize();
    QTest::mouseClick(Main.ibVaccin, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Boxes.empty(), Boxes.empty() ? "" : qPrintable(Boxes.front()));
    // The window shows the second record when filing ends.
    QVERIFY(Main.DOS && Main.DOS != Martin);
    // The saved filing body must contain the first INS and not the second.
    ExpectLog(Since, R"PY(
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert len(filed) == 1, [e.get('operation') for e in requests]
data = open(os.path.join(sys.argv[1], filed[0]['request_file']), 'rb').read()
opened_on, shown = sys.argv[2].encode(), sys.argv[3].encode()
assert opened_on in data and shown not in data, (opened_on in data, shown in data)
)PY",
              {std::string(MartinINS), std::string(FaureINS)});
  }

  // A local row that cannot be written sends nothing: the form stays open
  // and the box says the note was not filed.
  void unwritable_row_files_nothing() {
    const auto Owned = LoggedInMain();
    QVERIFY(Owned);
    TDMPMain& Main = *Owned;
    Main.LoadINSC(std::string(MartinINS));
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    // Runs the SQL through sqlite3, outside the application, on the same database file. A QVERIFY2
    // failure here only returns from the lambda.
    const auto Refuse = [this](const char* Sql) {
      const auto R = TestSupport::Run({"sqlite3", DatabaseFile(), Sql});
      QVERIFY2(R.Status == 0, R.Err.c_str());
    };
    // The table read through a view that takes no row.
    Refuse("ALTER TABLE Documents RENAME TO Kept; CREATE VIEW Documents AS SELECT * FROM Kept;");
    Rules("same");
    Boxes.clear();
    const size_t Since = Sim.LogSize();
    bool StillOpen = false;
    // The handler waits for the tasks started by OK while the form is still modal. It records
    // whether the form is still visible, then rejects the form so the modal loop ends.
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      Fill(Form, QStringLiteral("LT-2025/10"));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
      StillOpen = Form.isVisible();
      Form.reject();
    });
    QTest::mouseClick(Main.ibVaccin, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Main.LiveTasks(), 0, TestSupport::HangMs);
    // The table is restored before any assertion, so a failing check cannot leave the database
    // without its Documents table.
    Refuse("DROP VIEW Documents; ALTER TABLE Kept RENAME TO Documents;");
    QVERIFY(StillOpen);
    QVERIFY2(std::ranges::any_of(Boxes, [](const QString& B) {
               return B.contains(QStringLiteral("Le document n'a pas été déposé sur le DMP : "));
             }),
             qPrintable(QStringList(Boxes.begin(), Boxes.end()).join(" / ")));
    // No ProvideAndRegisterDocumentSetRequest may appear after a failed local write.
    ExpectLog(Since, R"PY(
filed = [e for e in requests if e.get('operation') == 'ProvideAndRegisterDocumentSetRequest']
assert not filed, filed
)PY",
              {});
  }

  // The stub's answer; the catalogue the form lists (its first vaccine and
  // whether the ATC labels came), and the cache after: the stub's bytes,
  // the cache left as it was, or none.
  void catalogue_from_the_maker_data() {
    // Variant is the stub's rule. CachedBefore writes the "other" answer into the cache first.
    // First is the shortName of the first vaccine. Labels says whether its ATC name is filled.
    // CacheAfter is one of none, stub or kept.
    QTest::addColumn<QString>("Variant");
    QTest::addColumn<bool>("CachedBefore");
    QTest::addColumn<QString>("First");
    QTest::addColumn<bool>("Labels");
    QTest::addColumn<QString>("CacheAfter");
    QTest::newRow("same: the cache goes") << "same" << true << "GRIPALIS" << true << "none";
    // A valid answer that differs from the embedded catalogue is used, and the cache ends up byte
    // for byte equal to it.
    QTest::newRow("other: cached") << "other" << false << "GRIPALIS PLUS" << true << "stub";
    QTest::newRow("plain ATC codes: cached") << "string-atc" << false << "GRIPALIS" << false << "stub";
    // A truncated answer is not used. The form lists the cached "other" catalogue, and the cache
    // is left unchanged.
    QTest::newRow("truncated: the cache is used") << "truncated" << true << "GRIPALIS PLUS" << true << "kept";
    // With no cache, an HTML page served with status 200 falls back to the embedded catalogue, and
    // nothing is written.
    QTest::newRow("error page, no cache: embedded") << "html_200" << false << "GRIPALIS" << true << "none";
    QTest::newRow("status 500: the cache is used") << "status_500" << true << "GRIPALIS PLUS" << true << "kept";
    // The "slow" answer arrives after the form's time-out, so the cached copy is used.
    QTest::newRow("past the time-out: the cache is used") << "slow" << true << "GRIPALIS PLUS" << true << "kept";
  }
  void catalogue_from_the_maker() {
    QFETCH(QString, Variant);
    QFETCH(bool, CachedBefore);
    QFETCH(QString, First);
    QFETCH(bool, Labels);
    QFETCH(QString, CacheAfter);
    // The "other" answer is fetched for every row. It serves both as the cache contents for
    // CachedBefore and as the expected file for "kept".
    const std::string Other = StubAnswer("other");
    QVERIFY(!Other.empty());
    if (CachedBefore) TestSupport::WriteFile(Cache, Other);
    // The slow variant is not fetched with curl, which could wait up to its 30 s limit. Stub stays
    // empty because only the "stub" rows use it.
    const std::string Stub = Variant == QLatin1String("slow") ? std::string() : StubAnswer(qPrintable(Variant));
    // StubAnswer already set this rule for the other variants. For "slow", the last rule set was
    // "other", so this line is what gives the form the slow answer.
    Rules(qPrintable(Variant));
    TNoFiling Host;
    // Constructing the form is enough to read the catalogue: the checks follow at once, without
    // the form being shown.
    TFrmNoteVaccination Form(nullptr, Host);
    QVERIFY(!Form.Vaccins().empty());
    QCOMPARE(QString::fromStdString(Form.Vaccins()[0].shortName), First);
    QCOMPARE(!Form.Vaccins()[0].atc.name.empty(), Labels);
    if (CacheAfter == QLatin1String("none")) QVERIFY(!std::filesystem::exists(Cache));
    if (CacheAfter == QLatin1String("kept")) QVERIFY(TestSupport::ReadFile(Cache) == Other);
    if (CacheAfter == QLatin1String("stub")) {
      // The stub's bytes are written to a file and compared with cmp, so "stub" means the cache is
      // an exact byte copy of what the service sent.
      TestSupport::WriteFile(Work.Path() / "answer.json", Stub);
      const auto Cmp = TestSupport::Run({"cmp", Cache.string(), (Work.Path() / "answer.json").string()});
      QVERIFY2(Cmp.Status == 0, Cmp.Out.c_str());
    }
  }

  // A run without a working folder works in "/": the catalogue is not
  // cached there, whoever may write in it.
  void no_cache_without_a_working_folder() {
    const std::filesystem::path InRoot = "/vaccins.json";
    // The test is skipped when "/" is not writable, since it would prove nothing. It is also
    // skipped when a file is already there, since the cleanup below would delete it.
    if (access("/", W_OK) != 0 || std::filesystem::exists(InRoot)) QSKIP("no catalogue of ours can be put in /");
    Rules("other");
    TNoFiling Host;
    const std::filesystem::path Started = std::filesystem::current_path();
    std::filesystem::current_path("/");
    bool Listed = false;
    {
      // The form lives in its own scope, so it is destroyed before the directory is restored. Any
      // write made while it is torn down still lands in "/".
      TFrmNoteVaccination Form(nullptr, Host);
      Listed = !Form.Vaccins().empty();
    }
    std::filesystem::current_path(Started);
    const bool Written = std::filesystem::exists(InRoot);
    // The file is removed before the assertions, so a failing run does not leave a catalogue in
    // "/".
    std::filesystem::remove(InRoot);
    QVERIFY(Listed);
    QVERIFY(!Written);
  }
};

QTEST_MAIN(TUFrmNoteVaccinationPeer)
#include "UFrmNoteVaccination.peer.moc"
