// Record opening, the patient bar, the record's documents and the record
// actions of the main window, driven with the scripted fake core and a
// scripted screens table.
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "Carvelin.MessageDlg.h"
#include "DMP2Main.h"
#include "FakeCarvelin.h"
#include "FakeWindow.h"
#include "JobGate.h"
#include "ModalAnswer.h"
#include "ScriptedScreens.h"
#include "Talven.Carvelin.Utils.h"
#include "TestSupport.h"
#include "UAjoutDocument.h"
#include "UFrmSynthese.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;
using TestSupport::TFakeData;

namespace {

// One message box as the hook caught it. Text is the box's text followed by its informative text,
// so a check can match a sentence that spans both. Entries are kept in the order the boxes
// appeared, which lets tests check both how many boxes came and what each said.
struct TShownBox {
  QMessageBox::Icon Icon;
  QString Text;
  QString Detail;
};

}  // namespace

// The test case runs each private slot as a test, with init before it and cleanup after it. A test
// sets the scripting fields and the canned data first, then calls Open, which builds the window
// from Screens(). It then drives the window, usually through OpenRecord, and checks the recorded
// calls, screens and boxes. Because Screens() is read only inside Open, the Real* flags and the
// answer fields must be set before Open.
class TDMP2MainDossierTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  // A new fake core is made in init for each test. cleanup releases the window before this, so the
  // window never outlives the core it was built on.
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;
  // Filled by the message box hook in init, one entry per box, including boxes answered Yes by
  // default.
  std::vector<TShownBox> Boxes;
  std::vector<int> Answers;           // the next boxes' answers, then Yes
  std::vector<std::string> Screened;  // the screens opened, by entry name
  std::vector<QString> Registered;  // the host windows the document window was given
  // What the forced-access dialog returns. It is false by default, so that dialog declines unless
  // a test sets it.
  bool ForcerAnswer = false;
  // When true, the minor's dialog accepts and writes Secret = 2 into the canned record, so later
  // reads of the record see the changed value.
  bool AccesMineurAnswer = true;
  std::function<void()> OnAccesMineur;  // the window as the minor's question shows
  bool SwitchRecord = false;  // a host opens another record while a record dialog runs
  // Each scripted filing job takes the first value and removes it, so a test must supply one value
  // per filing it expects.
  std::vector<int> Results;  // the add-document form's filings, in turn
  // Deposits counts calls to the scripted deposit. Nexts counts NextDocument questions, and only
  // the first of them answers true.
  int Deposits = 0, Nexts = 0;
  bool RealLocaux = false;  // the program's local documents frame instead of a bare widget
  bool RealSynthese = false;  // the program's summary editor
  bool RealAjout = false;   // the program's add-document form instead of scripted filings
  TJobGate* Gate = nullptr;  // holds the add-document form's filings

  // The canned data the fake core answers from. Tests edit it before Open or OpenRecord, so the
  // record the window reads carries the changes.
  TFakeData& Data() { return Fake->Core->Data; }

  // Flattens the recorded calls into "Name Args" strings, or the bare name when a call has no
  // arguments. Tests match prefixes or whole strings of these.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> Names;
    for (const auto& C : Fake->Calls()) Names.push_back(C.Name + (C.Args.empty() ? "" : " " + C.Args));
    return Names;
  }
  // Matches on a prefix, so "QueryDocuments" finds a query whatever its flags, while a longer
  // prefix also pins the arguments.
  bool Called(std::string_view Prefix) const {
    const std::vector<std::string> Names = CallNames();
    return std::ranges::any_of(Names, [&](const std::string& N) { return N.starts_with(Prefix); });
  }
  // Needs an exact match, so an entry such as "DocumentShow <id>" only matches the whole string
  // with that id.
  bool Shown(std::string_view Screen) const { return std::ranges::find(Screened, Screen) != Screened.end(); }

  // Starts from the scripted screens and replaces entries with ones that record into Screened and
  // return the test's configured answers. The Real* flags then put selected program screens back.
  // This runs once per Open, so flags changed after Open have no effect.
  TScreens Screens() {
    TScreens S = ScriptedScreens();
    // A bare named widget in place of the local documents frame, so a test can check whether the
    // frame was made and shown without its content.
    S.DocumentsLocauxCreate = [this](QWidget* Owner, IDocumentsLocauxHost&) {
      Screened.push_back("DocumentsLocauxCreate");
      auto* W = new QWidget(Owner);
      W->setObjectName(QStringLiteral("DocumentsLocaux"));
      return W;
    };
    // Runs the forced-access dialog: it records that it ran, switches record first when
    // SwitchRecord is set, fills the motive and returns ForcerAnswer. The motive comes back in the
    // "Autorisation true \"URGENCE\"" call.
    S.ForcerDMPExecute = [this](QWidget*, const TPatientInfo&, std::string& Motif) {
      Screened.push_back("ForcerDMPExecute");
      // The switch happens before the answer, so when the dialog returns the window already shows
      // a different record from the one the dialog named.
      if (SwitchRecord) OpenOtherRecord();
      Motif = "URGENCE";
      return ForcerAnswer;
    };
    // Always accepts with a fixed motive. The closing test expects this motive as the second
    // argument of the FermerDossier call.
    S.FermerDMPExecute = [this](QWidget*, IDossierMedical&, std::string& Motif) {
      Screened.push_back("FermerDMPExecute");
      if (SwitchRecord) OpenOtherRecord();
      Motif = "Départ à l'étranger";
      return true;
    };
    // OnAccesMineur runs while the dialog counts as open and before it answers. This lets a test
    // look at the window in the state where no list is shown yet.
    S.AccesMineurExecute = [this](QWidget*, IDossierMedical&) {
      Screened.push_back("AccesMineurExecute");
      if (OnAccesMineur) OnAccesMineur();
      if (AccesMineurAnswer) Data().Dossier.Secret = 2;
      return AccesMineurAnswer;
    };
    // Keeps the list of host windows the document window was given and records the shown
    // document's unique id, which the tests compare against the canned document.
    S.DocumentShow = [this](QWidget*, std::shared_ptr<IDocument> DOC, std::shared_ptr<IDossierMedical>,
                            const QString&, int64_t, const std::string&, const std::vector<QString>& Windows) {
      Registered = Windows;
      Screened.push_back("DocumentShow " + DOC->GetInfo()->UniqueID);
    };
    // Recorded as "AjoutDocumentExecute <category> <number of file names>". For example, an upload
    // with no category and no files gives "AjoutDocumentExecute -1 0".
    S.AjoutDocumentExecute = [this](QWidget*, TScreenCallback, const QString&, std::shared_ptr<IDossierMedical>,
                                    int64_t, int Categorie, const std::vector<std::string>& Names, bool) {
      Screened.push_back("AjoutDocumentExecute " + std::to_string(Categorie) + " " + std::to_string(Names.size()));
      return false;
    };
    // Each job made here pops the front of Results when it runs. With Results =
    // {ERR_DOCUMENT_INTROUVABLE, ERR_OK, ERR_OK}, the first filing reports not found, the next
    // (the deposit) reports OK, and the third (the second file) reports OK.
    S.AjoutDocumentJob = [this] {
      return std::function<int()>([this] {
        const int R = Results.front();
        Results.erase(Results.begin());
        return R;
      });
    };
    S.AjoutDocumentDeposer = [this] { ++Deposits; };
    S.AccesWebExecute = [this](QWidget*, std::shared_ptr<IDossierMedical>, TScreenCallback, const std::string& EMail,
                               const std::string& Phone, bool) {
      Screened.push_back("AccesWebExecute " + EMail + " " + Phone);
    };
    S.NextDocument = [this] { return ++Nexts == 1; };  // a second file follows the first
    // Swaps in the program's add-document entries as one group (replace, execute, job, next,
    // shown, deposit, close, filed), so the real form runs against the fake core and none of the
    // scripted filing entries remain in use.
    if (RealAjout) {
      const TScreens P = TScreens::Program();
      S.Replace = P.Replace;
      S.AjoutDocumentExecute = P.AjoutDocumentExecute;
      // The program's job is wrapped so that, when Gate is set at the time the job is made, the
      // job waits at the gate until the test opens it. With no Gate set, the job runs as the
      // program made it.
      S.AjoutDocumentJob = [this, Job = P.AjoutDocumentJob] {
        return Gate ? std::function<int()>(Gate->Hold(Job())) : Job();
      };
      S.NextDocument = P.NextDocument;
      S.AjoutDocumentShown = P.AjoutDocumentShown;
      S.AjoutDocumentDeposer = P.AjoutDocumentDeposer;
      S.AjoutDocumentClose = P.AjoutDocumentClose;
      S.AjoutDocumentFiled = P.AjoutDocumentFiled;
    }
    if (RealSynthese) S.SyntheseExecute = TScreens::Program().SyntheseExecute;
    if (RealLocaux) UseProgramLocaux(S);
    return S;
  }

  // Builds the window on the temporary directory and the fake core. It gives the fake's card as
  // both CPx and CNX, and sets the card image to 1, the value the structure test treats as the
  // card allowed to add documents anywhere. It shows the window and waits until it is active.
  void Open() {
    Main = std::make_unique<TDMPMain>(FakeWindowOptions(Dir, Fake, Screens()));
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Main->CPx = CPS;
    Main->CNX = CPS;
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));
    // Startup calls are cleared here, so tests only see the calls their own actions caused.
    Fake->Core->ClearCalls();
  }

  // Another record, as a host program opens one.
  void OpenOtherRecord() {
    // Gets a record from the fake through xmlDossierExiste and hands it straight to OpenDossier,
    // as a host would, without using the INS box.
    std::shared_ptr<IDossierMedical> Other;
    QCOMPARE(Fake->xmlDossierExiste("", Other), ERR_OK);
    Main->OpenDossier(Other);
  }

  // Opens the canned record by its INS as the INS box does, and waits for
  // the job and the actions it posted.
  void OpenRecord(const std::string& INS = "279035121518989") {
    Main->LoadINSC(INS);
    // The job posted by LoadINSC ends first. The following processEvents then runs the actions
    // that job queued to the window.
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCoreApplication::processEvents();
  }

 private slots:
  // Points the XDG config and data locations into the temporary directory, so settings and data
  // files the window writes stay inside it.
  void initTestCase() {
    QVERIFY(Dir.isValid());
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
  }

  // Resets every scripting field to its default and removes the stored database, so each test
  // starts with no stored patient or document. It then installs a hook that answers boxes from
  // Answers, and answers Yes once Answers is empty.
  void init() {
    Boxes.clear();
    Answers.clear();
    Screened.clear();
    ForcerAnswer = false;
    AccesMineurAnswer = true;
    OnAccesMineur = nullptr;
    SwitchRecord = false;
    Results.clear();
    Deposits = Nexts = 0;
    RealLocaux = RealAjout = RealSynthese = false;
    Gate = nullptr;
    QFile::remove(Dir.filePath(QStringLiteral("Carvelin2.db3")));
    SetMessageBoxHook([this](QMessageBox& Box) {
      // The box is recorded before the answer is chosen, so boxes answered by default appear in
      // Boxes too.
      Boxes.push_back({Box.icon(), Box.text() + Box.informativeText(), Box.detailedText()});
      if (Answers.empty()) return int(QMessageBox::Yes);
      const int Answer = Answers.front();
      Answers.erase(Answers.begin());
      return Answer;
    });
    Fake = std::make_shared<TFakeCarvelin>();
  }

  // Releases the window before the fake core it uses, then removes the hook so no later code
  // answers boxes through this test.
  void cleanup() {
    Main.reset();
    Fake.reset();
    // Clears the URL that ParseDmpUrl set in a test, so a later test's LoadURL does not pick it
    // up.
    PendingURL = {};
    SetMessageBoxHook(nullptr);
  }

  // Each row maps a typed value and a card category to the first DossierExiste call. A
  // 22-character value is sent whole with C. A value with CX separators, escaped or not, is sent
  // whole with N. A 16-character value ending in a letter loses that letter, which becomes the
  // type. A 15-digit value takes R with category 0x10 and T with category 0x80.
  void ins_type_letter_follows_the_identifier_shape_data() {
    QTest::addColumn<QString>("Value");
    QTest::addColumn<int>("Categorie");
    QTest::addColumn<QString>("Expected");
    QTest::newRow("22 characters") << "0123456789012345678901" << 0 << "DossierExiste 0123456789012345678901 C";
    QTest::newRow("CX text") << "123^^^&1.2.250&ISO^NH" << 0 << "DossierExiste 123^^^&1.2.250&ISO^NH N";
    QTest::newRow("escaped CX text") << "123^^^&amp;1.2&amp;ISO^NH" << 0
                                     << "DossierExiste 123^^^&amp;1.2&amp;ISO^NH N";
    QTest::newRow("16 characters ending in a letter") << "279035121518989T" << 0 << "DossierExiste 279035121518989 T";
    QTest::newRow("INS, production card") << "279035121518989" << 0x10 << "DossierExiste 279035121518989 R";
    QTest::newRow("INS, training card") << "279035121518989" << 0x80 << "DossierExiste 279035121518989 T";
  }
  void ins_type_letter_follows_the_identifier_shape() {
    QFETCH(QString, Value);
    QFETCH(int, Categorie);
    QFETCH(QString, Expected);
    // The card category is written before Open, so the card the window receives already carries
    // it.
    Data().Carte.Categorie = uint8_t(Categorie);
    Open();
    OpenRecord(Value.toStdString());
    // front() works here because Open cleared the calls, so the first recorded call is the opening
    // lookup.
    QCOMPARE(QString::fromStdString(CallNames().front()), Expected);
  }

  // Each row sets the authorisation string and the closed, treating doctor, web and ENS flags. It
  // gives the expected patient line, status image index, tooltip and the status stored for the
  // local patient. For example, "forbidden" shows "ACCES INTERDIT" in place of the doctor text
  // even though the treating doctor flag is set.
  void patient_bar_shows_the_record_state_data() {
    QTest::addColumn<QString>("Autorisation");
    QTest::addColumn<bool>("Ferme");
    QTest::addColumn<bool>("MT");
    QTest::addColumn<bool>("Web");
    QTest::addColumn<bool>("ENS");
    QTest::addColumn<QString>("Line");
    QTest::addColumn<int>("Image");
    QTest::addColumn<QString>("Hint");
    QTest::addColumn<int>("Status");
    const QString INS = QStringLiteral("NIR-T : 279035121518989");
    QTest::newRow("valid") << "VALIDE" << false << false << false << false
                           << INS + ", Médecin traitant non déclaré" << 14 << "Autorisation valide" << 1;
    QTest::newRow("treating doctor, web, ENS")
        << "VALIDE" << false << true << true << true
        << INS + ", Médecin traitant déclaré, Accès web ouvert [ENS]" << 14 << "Autorisation valide" << 2;
    QTest::newRow("emergency") << "BRIS_DE_GLACE" << false << false << false << false
                               << INS + ", Médecin traitant non déclaré (BRIS DE GLACE)" << 14
                               << "Accès bris de glace" << 1;
    QTest::newRow("forbidden") << "INTERDIT" << false << true << true << false << INS + ", ACCES INTERDIT" << 16
                               << "Blocage d’accès" << -2;
    QTest::newRow("ended") << "EXPIREE" << false << false << false << false
                           << INS + ", Médecin traitant non déclaré" << 16 << "Autorisation ayant pris fin" << -3;
    QTest::newRow("none") << "NON_AUTORISE" << false << false << false << false
                          << INS + ", Médecin traitant non déclaré" << 16 << "Pas d’autorisation existante" << -1;
    QTest::newRow("other") << "AUTRE" << false << false << false << false << INS + ", Médecin traitant non déclaré"
                           << 17 << "AUTRE" << 0;
    QTest::newRow("closed") << "" << true << true << false << false
                            << INS + ", FERMÉ le 01/02/2024 (<b>Décès</b>)" << 15 << "<b>Décès</b>" << -4;
  }
  void patient_bar_shows_the_record_state() {
    QFETCH(QString, Autorisation);
    QFETCH(bool, Ferme);
    QFETCH(bool, MT);
    QFETCH(bool, Web);
    QFETCH(bool, ENS);
    QFETCH(QString, Line);
    QFETCH(int, Image);
    QFETCH(QString, Hint);
    QFETCH(int, Status);
    TDossierInfo& D = Data().Dossier;
    D.Autorisation = Autorisation.toStdString();
    // The closing carries a date, a code and a label with markup. The "closed" row expects the
    // line and the tooltip to show that label with its markup as written.
    if (Ferme) D.Fermeture = TFermeture{"01/02/2024", "DECES", "<b>Décès</b>"};
    D.StatutMT = MT;
    D.AccesWeb = Web;
    D.ENS = ENS;
    Open();
    OpenRecord();
    QVERIFY(!Main->pnCSV->isHidden());
    QCOMPARE(Main->lbMedecin->text(), Line);
    QCOMPARE(Main->lbMedecin->toolTip(), QStringLiteral("279035121518989"));
    // The line is plain text, so the closing label's markup appears literally instead of being
    // rendered.
    QCOMPARE(Main->lbMedecin->textFormat(), Qt::PlainText);
    QCOMPARE(Main->StatusImage(), Image);
    QCOMPARE(Main->ibStatus->toolTip(), Hint);
    QCOMPARE(Main->ibStatus->accessibleName(), Hint);
    // The emergency button is visible only for the BRIS_DE_GLACE authorisation.
    QCOMPARE(Main->btUrgence->isHidden(), Autorisation != QLatin1String("BRIS_DE_GLACE"));
    QCOMPARE(Main->mnCreerAccesPatient->text(),
             Web ? QStringLiteral("Modifier l'accès Internet") : QStringLiteral("Créer un accès Internet"));
    // The local patient is stored with the record's identifiers and status.
    TVaspoPatient Stored;
    // The local patient is looked up by the 15-digit identifier plus the letter T.
    QVERIFY(Main->Database.LoadPatient("279035121518989T", Stored));
    QCOMPARE(Stored.Status, Status);
    QCOMPARE(Stored.INSN, std::string("279035121518989T"));
    QCOMPARE(Stored.Nom, std::string("DUPONT"));
    // Only a granted access reads the service's documents.
    QCOMPARE(Called("QueryDocuments"), Image == 14);
    // The documents list is hidden for every image index other than 14, the rows where no document
    // query was made.
    QCOMPARE(Main->Documents->isHidden(), Image != 14);
  }

  void birth_date_is_read_day_first_whatever_the_locale() {
    // Under a US English default a locale-aware read would take the month first. The expected date
    // is encoded from explicit year, month and day numbers, so a month-first read would fail the
    // comparison.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Data().Dossier.Patient.Identite.NomUsage.clear();  // the birth name stands in
    Open();
    OpenRecord();
    // The default locale is restored before any check. A failing QCOMPARE returns from the test
    // early, and without this the US English default would carry on into the following tests.
    QLocale::setDefault(QLocale::c());
    Vantrel::TDateTime Expected = 0;
    QVERIFY(Vantrel::TryEncodeDate(1979, 3, 15, Expected));
    QCOMPARE(double(Main->FPatient.Naissance), Expected);
    QCOMPARE(Main->lbPatient->text(), QStringLiteral("Mme DUPONT MARIE née le 15/03/1979"));
    QCOMPARE(Main->mnRetirerAutorisation->text(),
             QStringLiteral("Mettre fin à mon autorisation d'accès au DMP de Mme DUPONT MARIE"));
  }

  // With both the usage name and the birth name cleared, the stored name becomes a fixed
  // placeholder instead of staying empty.
  void nameless_patient_is_stored_as_not_given() {
    Data().Dossier.Patient.Identite.NomUsage.clear();
    Data().Dossier.Patient.Identite.NomNaissance.clear();
    Open();
    OpenRecord();
    QCOMPARE(Main->FPatient.Nom, std::string("NON RENSEIGNE"));
  }

  void granted_record_lists_its_documents_from_last_month() {
    Open();
    OpenRecord();
    // The opening query uses flags=1, no type, a fixed "after" date written day first with hours
    // and minutes, and no "before" bound.
    QVERIFY(Called("QueryDocuments flags=1 type=\"\" after=\"10/03/2024 09:15\" before=\"\""));
    TDocuments& F = *Main->Documents;
    QVERIFY(!F.isHidden());
    // The canned record has three documents. None of them is selected after opening, and the list
    // gets focus through queued events, hence the retrying check.
    QCOMPARE(F.ListBox->Count(), 3);
    QCOMPARE(F.ListBox->ItemIndex(), -1);
    QTRY_VERIFY(F.ListBox->hasFocus());
    // Slot 0 counts every document. A document type's slot is its TypeDocumentIndex plus one, so
    // the consultation report's single document is counted at that offset.
    QCOMPARE(F.Categories[0]->FCount, 3);
    QCOMPARE(F.Categories[size_t(TypeDocumentIndex("11488-4")) + 1]->FCount, 1);

    // The new documents since the last visit: submission dates from LastDate.
    Vantrel::TDateTime Last = 0;
    // With LastDate set, a refresh asks for submissions instead of documents. It uses LastDate as
    // the "after" bound, written as dd/MM/yyyy hh:mm, and the window marks the query as a
    // submission query.
    QVERIFY(Vantrel::TryEncodeDateTime({2024, 3, 1, 14, 5, 0, 0}, Last));
    Main->FPatient.LastDate = Last;
    Fake->Core->ClearCalls();
    Main->ibRefreshClick(true);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("QuerySubmissions flags=1 type=\"\" after=\"01/03/2024 14:05\" before=\"\""));
    QVERIFY(Main->QuerySubmission);

    // A filter flag is one more bit of the query.
    Fake->Core->ClearCalls();
    // Toggling the archive flag adds one bit to the query flags, taking them from 1 to 3.
    Main->Toggle(TQueryFlag::Archive);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("QuerySubmissions flags=3 "));
  }

  void closed_record_shows_local_documents_then_warns() {
    Data().Dossier.Autorisation.clear();
    Data().Dossier.Fermeture = TFermeture{"01/02/2024", "FERMETURE_DEMANDE_PATIENT", "Demande du patient"};
    Open();
    OpenRecord();
    // The closed-record warning arrives after the job, so the check retries until exactly one box
    // has been shown. The local documents frame is made and visible by then.
    QTRY_COMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Text, QStringLiteral("Le DMP du patient est fermé, il peut le réactiver sur Mon Espace Santé"));
    QVERIFY(Shown("DocumentsLocauxCreate"));
    QVERIFY(!Main->DocumentsLocaux->isHidden());
  }

  void record_without_authorisation_offers_forced_access_after_the_job() {
    Data().Dossier.Autorisation = "NON_AUTORISE";
    ForcerAnswer = true;
    Open();
    Fake->Script("Autorisation", {});
    OpenRecord();
    // The forced-access dialog appears only after the opening job. Its accepted motive is sent in
    // the Autorisation call and kept in FBrisDeGlace.
    QTRY_VERIFY(Shown("ForcerDMPExecute"));
    QTRY_VERIFY(Called("Autorisation true \"URGENCE\""));
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Main->FBrisDeGlace.Motif, std::string("URGENCE"));
  }

  // With no list under them (a minor's record before its mode is chosen),
  // the bars keep their height: the room left stays below them.
  void record_bars_keep_their_height_without_a_list() {
    Data().Dossier.Mineur = true;
    Data().Dossier.Secret = 0;
    Open();
    Main->resize(1000, 700);
    QStringList Grown;
    OnAccesMineur = [this, &Grown] {
      // The layout is activated first so bar heights reflect the window without a list. A visible
      // bar taller than its size hint has taken the room the missing list left.
      Main->centralWidget()->layout()->activate();
      // The cast gives the initializer list one element type, since pnCSV is a more specific
      // widget type than findChild returns.
      for (const QWidget* Bar : {Main->findChild<QWidget*>(QStringLiteral("pnTop")), static_cast<QWidget*>(Main->pnCSV)})
        if (Bar->isVisible() && Bar->height() > Bar->sizeHint().height())
          Grown << QStringLiteral("%1: %2 > %3").arg(Bar->objectName()).arg(Bar->height()).arg(Bar->sizeHint().height());
    };
    OpenRecord();
    QVERIFY(Shown("AccesMineurExecute"));
    QVERIFY2(Grown.isEmpty(), qPrintable(Grown.join(QStringLiteral(", "))));
  }

  void minor_record_asks_its_mode_once_and_never_in_api_mode() {
    Data().Dossier.Mineur = true;
    Data().Dossier.Secret = 0;
    Open();
    // A host program's opening asks nothing and lists nothing.
    Main->ModeAPI = true;
    std::shared_ptr<IDossierMedical> DOS;
    // The record is opened through CNX with type T and given to OpenDossier as a host would. In
    // API mode neither the minor's question nor a document query may follow.
    QCOMPARE(Main->CNX->DossierExiste("279035121518989", 'T', DOS), ERR_OK);
    Main->OpenDossier(DOS);
    QVERIFY(!Shown("AccesMineurExecute"));
    QCOMPARE(Main->Documents->ListBox->Count(), 0);
    QVERIFY(!Called("QueryDocuments"));

    Main->ModeAPI = false;
    OpenRecord();
    // Back in normal mode, opening the same record asks the minor's question exactly once, shows
    // the secret button and lists the documents.
    QCOMPARE(std::ranges::count(Screened, std::string("AccesMineurExecute")), 1);
    QVERIFY(!Main->btSecret->isHidden());
    QVERIFY(Called("QueryDocuments"));

    // The same minor refreshed: the chosen mode is applied, not asked.
    Data().Dossier.Secret = 0;
    Fake->Core->ClearCalls();
    Main->ibRefreshClick(false);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(std::ranges::count(Screened, std::string("AccesMineurExecute")), 1);
    QVERIFY(Called("SetAccesSecret true"));

    // Making the connection visible again.
    Main->btSecretClick();
    QVERIFY(Called("SetAccesSecret false"));
    // After the button click the mode is 1, and the button is hidden again.
    QCOMPARE(Main->FMineur.Mode, 1);
    QVERIFY(Main->btSecret->isHidden());
  }

  void typed_ins_is_normalised_or_refused() {
    Open();
    // The spaces are removed, leaving 13 digits. The window adds the two-digit key, giving the
    // 15-digit INS that is then looked up with type T.
    Main->edINSC->setText(QStringLiteral("2 79 03 51 215 189"));  // the key is added
    Main->ibINSCClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("DossierExiste 279035121518989 T"));

    Fake->Core->ClearCalls();
    // A letter in the value is refused before any job starts. LiveTasks is already 0 without
    // retrying, exactly one box ends with the invalid-INS message, and no call was made.
    Main->edINSC->setText(QStringLiteral("27903A"));
    Main->ibINSCClick();
    QCOMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Boxes.size(), size_t(1));
    QVERIFY(Boxes[0].Text.endsWith(QString::fromUtf8(ErrorMessage(ERR_INS_INVALIDE).data())));
    QVERIFY(CallNames().empty());
  }

  void opening_a_hidden_document_asks_first() {
    // With both visibility bits set, opening the document asks two questions in turn. A No to
    // either question stops before any job starts.
    Data().Documents[0].Visibilite = 2 | 4;
    Open();
    OpenRecord();
    Main->Documents->ListBox->SetItemIndex(0);
    Fake->Core->ClearCalls();

    Answers = {int(QMessageBox::No)};
    Main->ListBoxDblClick();
    QCOMPARE(Boxes.size(), size_t(1));
    QVERIFY(Boxes[0].Text.startsWith(QStringLiteral("Attention, ce document n'est pas visible du patient.")));
    QCOMPARE(Main->LiveTasks(), 0);

    // Yes to the first question and No to the second gives three boxes in all. The third one, the
    // second question of this attempt, is about legal representatives.
    Answers = {int(QMessageBox::Yes), int(QMessageBox::No)};
    Main->ListBoxDblClick();
    QCOMPARE(Boxes.size(), size_t(3));
    QVERIFY(Boxes[2].Text.contains(QStringLiteral("représentants légaux")));
    QCOMPARE(Main->LiveTasks(), 0);

    // The document window can send the document to the registered hosts.
    Main->FWindows = {QStringLiteral(":1.40"), QStringLiteral(":1.41")};
    Main->ListBoxDblClick();  // Yes to both
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("List.GetDocument " + Data().Documents[0].UniqueID));
    QVERIFY(Shown("DocumentShow " + Data().Documents[0].UniqueID));
    QCOMPARE(Registered, Main->FWindows);
  }

  void deleting_a_document_asks_then_reloads() {
    Open();
    OpenRecord();
    Main->Documents->ListBox->SetItemIndex(1);
    Fake->Core->ClearCalls();
    Answers = {int(QMessageBox::No)};
    Main->mnDeleteDocumentClick();
    QCOMPARE(Main->LiveTasks(), 0);
    // A No to the warning-icon confirmation deletes nothing, so no call is recorded.
    QCOMPARE(Boxes.back().Icon, QMessageBox::Warning);
    QVERIFY(CallNames().empty());

    Main->mnDeleteDocumentClick();
    // The default Yes deletes the document and reads the list again. Only the two confirmations
    // were shown, with no error box.
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("QueryDocuments"));  // the list is read again
    QVERIFY(Boxes.size() == 2);
  }

  // With the card image at 2, only exact structure codes from the window's list may add documents:
  // a code that is only a prefix, or a combined list of codes, is refused. With image 1 any
  // structure may add documents.
  void cpe_card_adds_documents_only_for_listed_structures_data() {
    QTest::addColumn<int>("Image");
    QTest::addColumn<QString>("Structure");
    QTest::addColumn<bool>("Allowed");
    QTest::newRow("CPE SA40") << 2 << "SA40" << true;
    QTest::newRow("CPE SA52") << 2 << "SA52" << true;
    QTest::newRow("CPE SA41") << 2 << "SA41" << false;
    QTest::newRow("CPE SA4") << 2 << "SA4" << false;
    QTest::newRow("CPE SA07,SA08") << 2 << "SA07,SA08" << false;
    QTest::newRow("CPS any structure") << 1 << "SA41" << true;
  }
  void cpe_card_adds_documents_only_for_listed_structures() {
    QFETCH(int, Image);
    QFETCH(QString, Structure);
    QFETCH(bool, Allowed);
    Open();
    OpenRecord();
    Main->ibCPX->SetImageIndex(Image);
    // The card image and structure are set after opening and just before the upload, so only the
    // upload's check sees them.
    Main->FCodeStructure = Structure.toStdString();
    Main->ibUploadClick();
    QCOMPARE(Shown("AjoutDocumentExecute -1 0"), Allowed);
    // An allowed upload shows no box. A refused one shows exactly one box, the CPE refusal.
    QCOMPARE(Boxes.empty(), Allowed);
    if (!Allowed)
      QCOMPARE(Boxes[0].Text,
               QStringLiteral("Votre carte CPE ne vous permet pas d'ajouter des documents sur le DMP"));
  }

  // The rows use no category (-1), the consultation report's index and index 86. Each must reach
  // the add-document form unchanged.
  void adding_from_local_documents_files_into_their_category_data() {
    QTest::addColumn<int>("Categorie");
    QTest::newRow("all documents") << -1;
    QTest::newRow("consultation report") << TypeDocumentIndex("11488-4");
    QTest::newRow("further entry") << 86;
  }
  void adding_from_local_documents_files_into_their_category() {
    QFETCH(int, Categorie);
    RealLocaux = true;
    // Without an authorisation the program's local documents frame is shown. Its current category
    // is the one the upload passes to the form.
    Data().Dossier.Autorisation = "NON_AUTORISE";
    Open();
    OpenRecord();
    QVERIFY(Main->DocumentsLocaux && Main->DocumentsLocaux->isVisible());
    auto* Frame = qobject_cast<TDocumentsLocaux*>(Main->DocumentsLocaux.data());
    QVERIFY(Frame);
    // The frame's list sits inside the frame and the frame inside the window, so the frame is
    // embedded in the window and not a separate window.
    QVERIFY(Frame->isAncestorOf(Frame->ListBox) && Main->isAncestorOf(Frame));
    Frame->SetCategorie(Categorie);
    Main->ibUploadClick();
    QVERIFY(Shown("AjoutDocumentExecute " + std::to_string(Categorie) + " 0"));
  }

  void filing_a_replacement_of_a_vanished_document_offers_a_plain_deposit() {
    Open();
    OpenRecord();
    Results = {ERR_DOCUMENT_INTROUVABLE, ERR_OK, ERR_OK};
    Fake->Core->ClearCalls();
    // The first filing reports the document not found, and the default Yes accepts the plain
    // deposit, which takes the next OK. The first NextDocument answers true, so the second file
    // takes the last OK. The second NextDocument answers false, giving Nexts = 2.
    Main->OnAddClick(nullptr);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Boxes.size(), size_t(1));
    QVERIFY(Boxes[0].Text.startsWith(QStringLiteral("Le document que vous voulez remplacer n'a pas été trouvé")));
    QCOMPARE(Deposits, 1);
    QVERIFY(Results.empty());  // the deposit, then the second file
    QCOMPARE(Nexts, 2);
    QVERIFY(Called("QueryDocuments"));  // the list read again at the end

    // Declined: nothing more is filed.
    Results = {ERR_DOCUMENT_INTROUVABLE, ERR_OK};
    // After a No the deposit never runs, so one of the two results is left unused and Deposits
    // stays at 1.
    Answers = {int(QMessageBox::No)};
    Main->OnAddClick(nullptr);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Results.size(), size_t(1));
    QCOMPARE(Deposits, 1);
  }

  // A listed document found gone while its new version is filed: once the
  // user accepts, the form files it as a new document of the record, and
  // the documents are read again.
  void listed_document_found_gone_is_filed_as_a_new_one() {
    RealAjout = true;
    Open();
    OpenRecord();
    Main->Documents->ListBox->SetItemIndex(0);
    Fake->Script("Remplacer", {.Code = ERR_DOCUMENT_INTROUVABLE});
    Fake->Core->ClearCalls();
    bool Shown = false;
    const auto Dialog = AnswerModal<TAjoutDocument>([&Shown](TAjoutDocument& Form) {
      Shown = true;
      // Rejects the form after 30 seconds if the OK click has not ended it, so a stuck form cannot
      // hang the test.
      QTimer::singleShot(30000, &Form, [&Form] { Form.reject(); });
      Form.SetTypeDocumentIndex(TypeDocumentIndex("11488-4"));
      Form.mmTexte->setPlainText(QStringLiteral("Nouvelle version"));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
    });
    Main->mnReplaceDocumentClick();  // Yes to the replacement, then to the deposit
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Shown);
    // The add-document form is gone once the filing has finished.
    QVERIFY(!AjoutDocument);
    // Two boxes were shown: the replacement question and the not-found question offering the
    // deposit.
    QCOMPARE(Boxes.size(), size_t(2));
    QVERIFY(Boxes[1].Text.startsWith(QStringLiteral("Le document que vous voulez remplacer n'a pas été trouvé")));
    const std::vector<std::string> Calls = CallNames();
    const auto Count = [&Calls](std::string_view Name) {
      return std::ranges::count_if(Calls, [Name](const std::string& C) { return C.starts_with(Name); });
    };
    QCOMPARE(Count("Remplacer"), 1);
    QCOMPARE(Count("AddDocument"), 1);
    // Read again once, by the filing's job: a second query would share its connection.
    QCOMPARE(Count("QueryDocuments"), 1);
  }

  // While its filing runs the add-document form refuses a second OK and
  // closing: what the first OK checked is filed and stored, then the form
  // closes.
  void add_document_form_holds_while_filing_data() {
    QTest::addColumn<QString>("Act");
    QTest::newRow("second OK with other fields") << "ok";
    QTest::newRow("cancel") << "cancel";
  }
  void add_document_form_holds_while_filing() {
    QFETCH(QString, Act);
    RealAjout = true;
    // The gate holds the first filing's job so the test can act on the form while that filing is
    // still running.
    TJobGate Held;
    Gate = &Held;
    Open();
    OpenRecord();
    Fake->Core->ClearCalls();
    bool Arrived = false;
    const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& Form) {
      Form.edTitle->setText(QStringLiteral("Premier titre"));
      Form.SetTypeDocumentIndex(TypeDocumentIndex("11488-4"));
      Form.mmTexte->setPlainText(QStringLiteral("Examen normal."));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      // Waits until the job started by the first OK reaches the gate. If it never arrives, the
      // test cancels the form and the Arrived check fails afterwards.
      Arrived = Held.WaitArrived();
      if (Arrived && Act == "ok") {
        Form.edTitle->setText(QStringLiteral("Second titre"));
        Form.SetTypeDocumentIndex(TypeDocumentIndex("34112-3"));
        QTest::mouseClick(Form.btOK, Qt::LeftButton);
      } else {
        QTest::mouseClick(Form.btCancel, Qt::LeftButton);  // also ends a form whose job never came
      }
      // Opening the gate lets the held job finish after the second OK or the cancel.
      Held.Open();
    });
    Main->ibUploadClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    // Gate pointed at a local gate that ends with this test, so it is reset before any check can
    // return early.
    Gate = nullptr;
    QVERIFY(Arrived);
    QVERIFY(!AjoutDocument);
    QStringList Filed;
    for (const std::string& Call : CallNames())
      if (Call.starts_with("AddDocument")) Filed << QString::fromStdString(Call);
    QCOMPARE(Filed, QStringList{QStringLiteral("AddDocument \"Premier titre\" \"11488-4\"")});
    const std::string Database = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    // Reads the stored documents with the sqlite3 command-line tool. Its default output separates
    // columns with "|", so a single row gives "title|type\n", and only the first OK's fields may
    // appear.
    const auto Stored = TestSupport::Run({"sqlite3", Database, "SELECT titre, TypeDoc FROM Documents"});
    QCOMPARE(Stored.Status, 0);
    QCOMPARE(Stored.Out, std::string("Premier titre|11488-4\n"));
  }

  void accepted_web_access_offer_opens_the_web_access_form() {
    Open();
    OpenRecord();
    Fake->Core->ClearCalls();
    // A pending offer of 2 is consumed: CreerAccesWeb sets it back to 0 and asks the question. The
    // default Yes reads the administrative record, and the web access form opens with the
    // patient's email and phone number from it.
    Main->wAcces = 2;
    Main->CreerAccesWeb();
    QCOMPARE(Main->wAcces, 0);
    QCOMPARE(Boxes.back().Text, QStringLiteral("Voulez-vous créer un accès Web pour ce patient ?"));
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("GetVoletAdministratif"));
    QTRY_VERIFY(Shown("AccesWebExecute marie.dupont@example.org 0612345678"));
  }

  // With a record open the window still fits a 1024 x 768 screen.
  void open_record_fits_a_small_screen() {
    Open();
    OpenRecord();
    QVERIFY(!Main->Documents->isHidden());
    QString Wide;  // the widgets that ask for more than the screen, for the failure message
    // Collects every visible widget whose minimum width is above 1000, so a failure message names
    // what made the window too wide.
    for (const QWidget* W : Main->findChildren<QWidget*>())
      if (W->isVisibleTo(Main.get()) && W->minimumSizeHint().width() > 1000)
        Wide += QStringLiteral(" %1(%2)").arg(W->objectName().isEmpty() ? W->metaObject()->className() : W->objectName())
                    .arg(W->minimumSizeHint().width());
    // The limits of 1000 by 740 leave room inside a 1024 x 768 screen.
    QVERIFY2(Main->minimumSizeHint().width() <= 1000, qPrintable(QString::number(Main->minimumSizeHint().width()) + Wide));
    QVERIFY2(Main->minimumSizeHint().height() <= 740, qPrintable(QString::number(Main->minimumSizeHint().height())));
  }

  // The summary editor opens where it was left, under its own keys.
  void summary_editor_keeps_its_placement() {
    RealSynthese = true;
    Open();
    OpenRecord();
    QVERIFY(Main->ibSynthese->isVisible());
    // Clicks the summary button. The modal driver runs Act on the open editor and then rejects it,
    // so each call opens and closes the editor once.
    const auto OpenEditor = [this](const std::function<void(TFrmSynthese&)>& Act) {
      bool Shown = false;
      const auto Dialog = AnswerModal<TFrmSynthese>([&](TFrmSynthese& Form) {
        Shown = true;
        Act(Form);
        Form.reject();
      });
      QTest::mouseClick(Main->ibSynthese, Qt::LeftButton);
      QVERIFY(Shown);
    };
    // The first opening resizes the editor, which must write TFrmSynthese.Width=900 to
    // carvelin2.ini in the temporary directory. The second opening must come back at 900 x 600.
    OpenEditor([](TFrmSynthese& Form) { Form.resize(900, 600); });
    QFile Ini(Dir.filePath(QStringLiteral("carvelin2.ini")));
    QVERIFY(Ini.open(QIODevice::ReadOnly));
    QVERIFY(Ini.readAll().contains("TFrmSynthese.Width=900"));
    QSize Size;
    OpenEditor([&](TFrmSynthese& Form) { Size = Form.size(); });
    QCOMPARE(Size, QSize(900, 600));
  }

  // A summary filing that raises: the error box carries the exception's
  // text, and the editor stays open and unlocked for another try.
  void summary_filing_exception_reaches_the_error_box() {
    RealSynthese = true;
    Open();
    OpenRecord();
    // The fake raises on AddSynthese, with a detail text that must reach the error box.
    Fake->Script("AddSynthese", {.Detail = "Synthèse médicale : valeur inconnue pour le tabac", .Raise = true});
    bool Shown = false, Unlocked = false;
    const auto Dialog = AnswerModal<TFrmSynthese>([&](TFrmSynthese& Form) {
      Shown = true;
      Form.FMedecinTraitant = {"DUPONT", "Jean", "", "0102030405", "", ""};
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      // Waits up to HangMs for the filing job to end. The editor counts as unlocked only if it is
      // still visible with OK enabled once that job has ended.
      Unlocked = QTest::qWaitFor([&] { return Main->LiveTasks() == 0; }, TestSupport::HangMs) && Form.isVisible() &&
                 Form.btOK->isEnabled();
      Form.reject();
    });
    QTest::mouseClick(Main->ibSynthese, Qt::LeftButton);
    QVERIFY(Shown);
    QVERIFY(Unlocked);
    QCOMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Icon, QMessageBox::Critical);
    QVERIFY2(Boxes[0].Detail.contains(QStringLiteral("valeur inconnue pour le tabac")), qPrintable(Boxes[0].Detail));
  }

  void closing_the_record_empties_the_window() {
    Open();
    OpenRecord();
    // Closing empties the window: the patient bar and the list are hidden, the record and the
    // document list are released, the category goes back to -1 and the patient's INS is empty.
    Main->ibCloseCSVClick();
    QVERIFY(Main->pnCSV->isHidden());
    QVERIFY(Main->Documents->isHidden());
    QVERIFY(!Main->DOS);
    QVERIFY(!Main->Documents->List);
    QCOMPARE(Main->Documents->CurrentCategorie(), -1);
    QVERIFY(Main->FPatient.INS().empty());
  }

  void withdrawing_the_authorisation_closes_even_when_refused() {
    Open();
    OpenRecord();
    // The withdrawal is refused with a session error, yet the window still drops the record and
    // shows no box.
    Fake->Script("Autorisation", {.Code = ERR_SESSION});
    Main->mnRetirerAutorisationClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Called("Autorisation false \"\""));
    QVERIFY(!Main->DOS);
    QVERIFY(Boxes.empty());
  }

  // The closing request carries the dialog's motive; the patient context
  // closes only when the service closed the record.
  void closing_at_the_patients_request_data() {
    QTest::addColumn<int>("Code");
    QTest::newRow("closed") << ERR_OK;
    QTest::newRow("refused") << 0x5003;
  }
  // With ERR_OK the service closes the record, so the window drops it and hides the patient bar.
  // With 0x5003 the record stays open, and one critical box ends with the fake's message for that
  // code.
  void closing_at_the_patients_request() {
    QFETCH(int, Code);
    Open();
    OpenRecord();
    Fake->Script("FermerDossier", {.Code = Code});
    Main->mnFermerDMPClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Shown("FermerDMPExecute"));
    QVERIFY(Called("FermerDossier \"FERMETURE_DEMANDE_PATIENT\" \"Départ à l'étranger\""));
    QCOMPARE(!Main->DOS, Code == ERR_OK);
    QCOMPARE(Main->pnCSV->isHidden(), Code == ERR_OK);
    QCOMPARE(Boxes.size(), size_t(Code == ERR_OK ? 0 : 1));
    if (Code == ERR_OK) return;
    const std::string_view Message = Fake->GetErrMsg(Code);
    QCOMPARE(Boxes.front().Icon, QMessageBox::Critical);
    QVERIFY(Boxes.front().Text.endsWith(QString::fromUtf8(Message.data(), qsizetype(Message.size()))));
  }

  // The rows listed for one record go when another record is shown: when
  // the record chosen next in the search frame is not listed (its listing
  // fails, its minor's mode is not chosen), the
  // window lists none of the last patient's documents under the new name,
  // and neither a double-click on the first row nor a link naming the new
  // patient with the last one's document opens that document for him.
  void shown_record_lists_none_of_the_last_ones_documents_data() {
    QTest::addColumn<bool>("Minor");
    QTest::newRow("listing fails") << false;
    QTest::newRow("minor's mode not chosen") << true;
  }
  void shown_record_lists_none_of_the_last_ones_documents() {
    QFETCH(bool, Minor);
    // The second record is a copy of the first with its own INS, identity and minor flag, and one
    // document under a new unique id. Data().Others makes the fake answer for it.
    const std::string DupontINS = Data().Dossier.Patient.INSi.Code;
    const std::string DupontDocument = Data().Documents[0].UniqueID;
    const std::string MartinINS = "285077512345655";
    TestSupport::TFakeRecord Martin;
    Martin.Dossier = Data().Dossier;
    Martin.Dossier.Patient.INSi.Code = MartinINS;
    Martin.Dossier.Patient.Identite = {2, "MARTIN-DURAND", "MARTIN", "SOPHIE", "04/07/1985", 'F'};
    Martin.Dossier.Mineur = Minor;
    Martin.Volet.Identite = Martin.Dossier.Patient.Identite;
    Martin.Documents = {Data().Documents[1]};
    Martin.Documents[0].UniqueID = "1.2.250.1.999.2.1.1";
    Martin.Contents = {Data().Contents[1]};
    Data().Others = {Martin};
    Open();
    OpenRecord(DupontINS);
    QCOMPARE(Main->Documents->ListBox->Count(), 3);

    // The listing of the second record is stopped in one of two ways: the minor's question is
    // answered No, or the document query fails with a connection error.
    if (Minor)
      AccesMineurAnswer = false;
    else
      Fake->Script("QueryDocuments", {.Code = ERR_CONNEXION});
    // Chosen in the search frame's rows, as the doctor finds a patient.
    Main->OpenSearchedDossier(
        [this, MartinINS](std::shared_ptr<IDossierMedical>& D) {
          return Fake->GetActiveCPS()->DossierExiste(MartinINS, 'T', D);
        },
        [] { return true; });
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCoreApplication::processEvents();
    QVERIFY(Main->lbPatient->text().contains(QStringLiteral("MARTIN-DURAND")));
    // The new name is shown, and the list is either hidden or empty, so no row of the earlier
    // record remains under it.
    QVERIFY(Main->Documents->isHidden() || Main->Documents->ListBox->Count() == 0);

    // Collects only the calls the fake recorded against the first record's INS.
    const auto DupontCalls = [&] {
      QStringList Found;
      for (const TestSupport::TFakeCall& C : Fake->Calls())
        if (C.Record == DupontINS) Found << QString::fromStdString(C.Name + " " + C.Args);
      return Found;
    };
    Fake->Core->ClearCalls();
    Screened.clear();
    Main->Documents->ListBox->SetItemIndex(0);
    Main->ListBoxDblClick();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    // Sets a pending link naming the second patient with the first record's document, and LoadURL
    // then follows it. Neither this nor the double-click may reach the first record or show its
    // document.
    QVERIFY(ParseDmpUrl("dmp:///" + MartinINS + "/" + DupontDocument));
    Main->LoadURL();
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(DupontCalls(), QStringList());
    QVERIFY(!Shown("DocumentShow " + DupontDocument));
  }

  // The access or closing answer was given for the record the dialog named:
  // when a host opened another one meanwhile, nothing is sent for either.
  void record_dialog_answer_is_dropped_and_said_when_another_record_opened_data() {
    QTest::addColumn<bool>("Closing");
    QTest::newRow("access") << false;
    QTest::newRow("closing") << true;
  }
  void record_dialog_answer_is_dropped_and_said_when_another_record_opened() {
    QFETCH(bool, Closing);
    // The access variant needs a record without authorisation, so clicking the status icon opens
    // the forced-access dialog.
    if (!Closing) Data().Dossier.Autorisation = "NON_AUTORISE";
    Open();
    OpenRecord();
    const std::shared_ptr<IDossierMedical> First = Main->DOS;
    Fake->Core->ClearCalls();
    // Both dialogs open another record before answering, and the access dialog accepts. The window
    // must find that the shown record changed and send nothing.
    SwitchRecord = ForcerAnswer = true;
    if (Closing)
      Main->mnFermerDMPClick();
    else
      Main->ibStatusClick(Main->ibStatus);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QVERIFY(Shown(Closing ? "FermerDMPExecute" : "ForcerDMPExecute"));
    // A different record is open afterwards. There is no closing or authorisation call, and
    // exactly one box says that nothing was done.
    QVERIFY(Main->DOS && Main->DOS != First);
    QVERIFY(!Called("FermerDossier"));
    QVERIFY(!Called("Autorisation"));
    QCOMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Text, QStringLiteral("Le dossier affiché a changé : aucune action n'a été faite."));
  }
};

// QTEST_MAIN creates the application and runs every private slot of the class. The moc include
// follows because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TDMP2MainDossierTest)
#include "DMP2Main.Dossier.ui.moc"
