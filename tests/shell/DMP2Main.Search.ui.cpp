// The search frames and the minor's access dialog as the main window
// reaches them through the program's screens table, over the fake core.
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>

#include "Carvelin.MessageDlg.h"
#include "DMP2Main.h"
#include "FakeCarvelin.h"
#include "JobGate.h"
#include "ModalAnswer.h"
#include "UAccesMineur.h"
#include "UFrameDossiers.h"
#include "UFramePatients.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

namespace {

// The window's search services, with each record lookup held at a gate
// before (Before) or after it reads its row.
class TGatedSearchHost : public ISearchHost {
 public:
  // Every service goes straight to Window except OpenSearchedDossier. Window and Gate are held by
  // reference, so both must outlive this host.
  TGatedSearchHost(ISearchHost& Window, TJobGate& Gate, bool Before) : FWindow(Window), FGate(Gate), FBefore(Before) {}
  void SubmitSearch(std::function<int()> Proc, std::function<void(int Error)> Done) override {
    FWindow.SubmitSearch(std::move(Proc), std::move(Done));
  }
  void ShowSearchError(int Error) override { FWindow.ShowSearchError(Error); }
  void ShowSearchInfo(const QString& Text) override { FWindow.ShowSearchInfo(Text); }
  std::shared_ptr<IVaspoCNX> SearchSession() override { return FWindow.SearchSession(); }
  void SearchDossierV1(const TPatientInfo& Patient) override { FWindow.SearchDossierV1(Patient); }
  void OpenSearchedDossier(std::function<int(std::shared_ptr<IDossierMedical>&)> Get,
                           std::function<bool()> Stands) override {
    // The lookup is wrapped so it stops at the gate. With FBefore true, the stop comes before Get
    // has filled DOS; otherwise it comes after the row is read. Either way the test can act while
    // the job is held, and then open the gate.
    FWindow.OpenSearchedDossier(
        [this, Get = std::move(Get)](std::shared_ptr<IDossierMedical>& DOS) {
          if (FBefore) FGate.Pass();
          const int Error = Get(DOS);
          if (!FBefore) FGate.Pass();
          return Error;
        },
        std::move(Stands));
  }

 private:
  ISearchHost& FWindow;
  TJobGate& FGate;
  bool FBefore;
};

}  // namespace

class TDMP2MainSearchTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;
  QStringList Boxes;

  // The prefix is matched against the name, a space and the arguments. "SetAccesSecret true" needs
  // a call of that name whose arguments begin with "true", while "DossierExiste" matches any
  // arguments. Only calls made since the last ClearCalls are seen.
  bool Called(std::string_view Prefix) const {
    return std::ranges::any_of(Fake->Calls(), [&](const auto& C) { return (C.Name + " " + C.Args).starts_with(Prefix); });
  }

  // Adjust may replace entries of the program's screens table before the window is built. The
  // window is then logged in with the fake's card 0 session as both CPx and CNX. The calls log is
  // cleared last, so Called sees only what the test itself triggers.
  void Open(const std::function<void(TScreens&)>& Adjust = {}) {
    TDMPMainOptions Options;
    Options.SettingsFile = Dir.filePath(QStringLiteral("carvelin2.ini")).toStdString();
    Options.DatabaseFile = Dir.filePath(QStringLiteral("Carvelin2.db3")).toStdString();
    Options.Screens = TScreens::Program();
    if (Adjust) Adjust(Options.Screens);
    Options.CreateRoot = [this] { return std::shared_ptr<ICarvelin>(Fake); };
    Main = std::make_unique<TDMPMain>(std::move(Options));
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Main->CPx = CPS;
    Main->CNX = CPS;
    Main->ibCPX->SetImageIndex(1);
    Main->show();
    Main->activateWindow();
    // Focus checks in the tests need the window to be the active one.
    QVERIFY(QTest::qWaitForWindowActive(Main.get()));
    Fake->Core->ClearCalls();
  }

  // LiveTasks reaching 0 is not enough. A further event pass delivers what the last job posted as
  // it ended, before the test inspects the window.
  void WaitForJobs() {
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCoreApplication::processEvents();
  }

  // The frame a button shows, after a search in it.
  TSearchFrame* SearchIn(void (TDMPMain::*Button)()) {
    (Main.get()->*Button)();
    // Only the patients button maps to FramePatients; any other button is taken as the records
    // frame. If that frame was not made, or is not a TSearchFrame, no search is run and nullptr is
    // returned.
    auto* Frame = qobject_cast<TSearchFrame*>(Button == &TDMPMain::ibSearchPatClick ? Main->FramePatients.data()
                                                                                     : Main->FrameDossiers.data());
    if (!Frame) return nullptr;
    // The search runs with the panel's fields untouched; with the fake's default data it finds one
    // row.
    Frame->btSearchClick();
    WaitForJobs();
    return Frame;
  }

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    // Standard config and data locations point into the temporary folder, so nothing the program
    // stores there reaches the user's home.
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
  }

  void init() {
    Boxes.clear();
    // Each test starts with no local database file, so the window creates a fresh one.
    QFile::remove(Dir.filePath(QStringLiteral("Carvelin2.db3")));
    // Every box is answered Yes and its message is recorded. Tests that expect no box check that
    // Boxes stays empty.
    SetMessageBoxHook([this](QMessageBox& Box) {
      // An error box's message is its informative text.
      Boxes << (Box.informativeText().isEmpty() ? Box.text() : Box.informativeText());
      return int(QMessageBox::Yes);
    });
    // A new fake for each test. Open runs here, so every test begins logged in with the default
    // screens.
    Fake = std::make_shared<TFakeCarvelin>();
    Open();
  }

  void cleanup() {
    // The window goes before the fake. The hook is removed last, so a box shown while the window
    // is destroyed is still answered.
    Main.reset();
    Fake.reset();
    SetMessageBoxHook(nullptr);
  }

  void buttons_show_their_frame_made_once_data() {
    QTest::addColumn<bool>("Patients");
    QTest::newRow("patients") << true;
    QTest::newRow("records") << false;
  }
  void buttons_show_their_frame_made_once() {
    QFETCH(bool, Patients);
    const auto Button = Patients ? &TDMPMain::ibSearchPatClick : &TDMPMain::ibSearchDMPClick;
    TSearchFrame* Frame = SearchIn(Button);
    QVERIFY(Frame);
    // The frame is embedded in the main window, not shown as its own top-level window.
    QCOMPARE(Frame->parentWidget()->window(), Main.get());
    QVERIFY(Frame->isVisible());
    QCOMPARE(Frame->ListBox->Count(), 1);
    // The focus is in the search panel's first field.
    QTRY_VERIFY(QApplication::focusWidget() &&
                (QApplication::focusWidget() == Frame->findChild<QWidget*>(Patients ? "edNom" : "dtDate") ||
                 Frame->findChild<QWidget*>(Patients ? "edNom" : "dtDate")->isAncestorOf(QApplication::focusWidget())));

    // Closing the record resets the frame; the button shows the same one.
    Main->ibCloseCSVClick();
    // Closing the record hides the frame and empties its list.
    QVERIFY(Frame->isHidden());
    QCOMPARE(Frame->ListBox->Count(), 0);
    // The same pointer back, with a single TSearchFrame child, shows the frame is reused rather
    // than made again.
    QCOMPARE(SearchIn(Button), Frame);
    QCOMPARE(Main->findChildren<TSearchFrame*>().size(), 1);

    // A record shown resets it too.
    Main->LoadINSC("279035121518989");
    WaitForJobs();
    QVERIFY(Main->DOS);
    QVERIFY(Frame->isHidden());
    QCOMPARE(Frame->ListBox->Count(), 0);
    QVERIFY(Boxes.isEmpty());
  }

  // At the window's first size on a common screen, every column of the
  // found records is in sight, with no sideways scrolling.
  void found_records_whole_at_the_first_size() {
    // The first-run placement for a 1280 by 1024 screen, as the program computes it.
    Main->setGeometry(FirstRunPlacement(QRect(0, 0, 1280, 1024)));
    TSearchFrame* Frame = SearchIn(&TDMPMain::ibSearchDMPClick);
    QVERIFY(Frame);
    // The layout is settled first so the list has its final width. QTRY then waits for the scroll
    // bar's range to follow.
    Main->centralWidget()->layout()->activate();
    QCOMPARE(Frame->ListBox->Count(), 1);
    QTRY_COMPARE(Frame->ListBox->horizontalScrollBar()->maximum(), 0);
    // The total length of the header sections must fit within the header's width.
    QVERIFY(Frame->Headers->length() <= Frame->Headers->width());
  }

  void empty_results_say_so_data() {
    QTest::addColumn<bool>("Patients");
    QTest::addColumn<QString>("Text");
    QTest::newRow("patients") << true << "Aucun dossier trouvé avec ces critères";
    QTest::newRow("records") << false << "Aucun dossier trouvé pour cette date";
  }
  void empty_results_say_so() {
    QFETCH(bool, Patients);
    QFETCH(QString, Text);
    // With no rows from the fake, the frame stays visible and shows only the message box.
    Fake->Core->Data.SearchRows = 0;
    TSearchFrame* Frame = SearchIn(Patients ? &TDMPMain::ibSearchPatClick : &TDMPMain::ibSearchDMPClick);
    QCOMPARE(Boxes, QStringList{Text});
    QCOMPARE(Frame->ListBox->Count(), 0);
    QVERIFY(Frame->isVisible());
  }

  // The chosen row's record is read as a job, then reopened with its
  // documents as the refresh button would.
  void a_chosen_row_opens_its_record() {
    TSearchFrame* Frame = SearchIn(&TDMPMain::ibSearchPatClick);
    // Cleared so that DossierExiste can only come from choosing the row.
    Fake->Core->ClearCalls();
    Frame->ListBox->SetItemIndex(0);
    // Return on the selected row opens its record.
    QTest::keyClick(Frame->ListBox, Qt::Key_Return);
    WaitForJobs();
    QVERIFY(Main->DOS);
    QVERIFY(Frame->isHidden());
    QVERIFY(Called("DossierExiste"));
    // Waited for, as the documents are queried after the record is shown.
    QTRY_VERIFY(Called("QueryDocuments"));
    QVERIFY(Boxes.isEmpty());
  }

  // A search button or closing the record while a row's record is read:
  // the lookup holds the door, so the command changes nothing and says why,
  // and the record of the row chosen opens.
  void a_lookup_holds_the_door_data() {
    QTest::addColumn<bool>("FromPatients");
    QTest::addColumn<bool>("Before");  // held before the lookup reads its row
    QTest::addColumn<QString>("Then");
    QTest::newRow("patients again before the row is read") << true << true << "patients";
    QTest::newRow("records after the row is read") << true << false << "records";
    QTest::newRow("record search again before the row is read") << false << true << "records";
    QTest::newRow("patients after the row is read") << false << false << "patients";
    QTest::newRow("record closed after the row is read") << true << false << "close";
  }
  void a_lookup_holds_the_door() {
    QFETCH(bool, FromPatients);
    QFETCH(bool, Before);
    QFETCH(QString, Then);
    TJobGate Gate;
    std::unique_ptr<TGatedSearchHost> Gated;
    // The window made by init is dropped so a new one is built with the wrapped factories, over
    // the same fake.
    Main.reset();
    Open([&](TScreens& S) {
      // Both frame factories are wrapped. Make copies the original factory before *Create is
      // overwritten, since calling through *Create would recurse into the wrapper. The first frame
      // made creates the one gated host, which both frames share.
      for (auto* Create : {&S.FramePatientsCreate, &S.FrameDossiersCreate})
        *Create = [&Gated, &Gate, Before, Make = *Create](QWidget* Owner, ISearchHost& Window) {
          if (!Gated) Gated = std::make_unique<TGatedSearchHost>(Window, Gate, Before);
          return Make(Owner, *Gated);
        };
    });
    TSearchFrame* Frame = SearchIn(FromPatients ? &TDMPMain::ibSearchPatClick : &TDMPMain::ibSearchDMPClick);
    QVERIFY(Frame);
    QCOMPARE(Frame->ListBox->Count(), 1);
    Fake->Core->ClearCalls();
    Frame->ListBox->SetItemIndex(0);
    QTest::keyClick(Frame->ListBox, Qt::Key_Return);
    // The job is now held at the gate, so the command below runs while the lookup is in progress.
    QVERIFY(Gate.WaitArrived());
    if (Then == QLatin1String("close"))
      Main->ibCloseCSVClick();
    else
      (Main.get()->*(Then == QLatin1String("patients") ? &TDMPMain::ibSearchPatClick : &TDMPMain::ibSearchDMPClick))();
    // The status bar must say a lookup is under way, which is the command's reason for changing
    // nothing.
    QVERIFY2(Main->statusBar()->currentMessage().contains(QStringLiteral("en cours")),
             qPrintable(Main->statusBar()->currentMessage()));
    // Releasing the gate lets the lookup end; the chosen row's record is still the one that opens.
    Gate.Open();
    WaitForJobs();
    QVERIFY(Main->DOS);
    QVERIFY2(Boxes.isEmpty(), qPrintable(Boxes.join(QLatin1Char('/'))));
    QVERIFY(Called("DossierExiste"));
    // Each frame is either not made or hidden.
    QVERIFY(!Main->FramePatients || Main->FramePatients->isHidden());
    QVERIFY(!Main->FrameDossiers || Main->FrameDossiers->isHidden());
  }

  // A minor's record with no access mode chosen asks it, then lists the
  // documents; cancelled, it shows none. A mode the record refuses is shown
  // as the core's error and counts as no choice: no documents.
  void minor_record_asks_the_access_mode_data() {
    QTest::addColumn<int>("Civilite");
    QTest::addColumn<QString>("Civility");
    QTest::addColumn<bool>("Secret");
    QTest::addColumn<bool>("Cancel");
    QTest::addColumn<bool>("Refused");
    QTest::newRow("normal") << 2 << "Mme" << false << false << false;
    QTest::newRow("secret") << 1 << "M" << true << false << false;
    QTest::newRow("cancelled") << 3 << "Mlle" << false << true << false;
    QTest::newRow("no civility") << 0 << "" << false << false << false;
    QTest::newRow("refused by the record") << 2 << "Mme" << true << false << true;
  }
  void minor_record_asks_the_access_mode() {
    QFETCH(int, Civilite);
    QFETCH(QString, Civility);
    QFETCH(bool, Secret);
    QFETCH(bool, Cancel);
    QFETCH(bool, Refused);
    // Id refers into the fake's data, so these fields shape the record that LoadINSC opens.
    TIdentite& Id = Fake->Core->Data.Dossier.Patient.Identite;
    // A minor with no access mode chosen yet, which makes the opening ask for one.
    Fake->Core->Data.Dossier.Mineur = true;
    Fake->Core->Data.Dossier.Secret = 0;
    Id.Civilite = Civilite;
    Id.DateNaissance = "05/06/2015";
    // The expected texts insert the patient with a single arg call, which does not substitute
    // again. The %1 in the first name must therefore appear verbatim in the caption and the line.
    Id.Prenom = "Léa %1";
    // SetAccesSecret answers ERR_PATIENT_MAJEUR, so the chosen mode is refused.
    if (Refused) Fake->Script("SetAccesSecret", {.Code = ERR_PATIENT_MAJEUR});
    QString Caption, Line;
    // The answer acts when the dialog appears during LoadINSC. The returned object is kept so the
    // answer stays armed until the test ends.
    const auto Dialog = AnswerModal<TFrmAccesMineur>([&](TFrmAccesMineur& Form) {
      Caption = Form.windowTitle();
      Line = Form.lbPatient->text();
      // Cancelling returns before Continuer is clicked, so no mode reaches the core.
      if (Cancel) return Form.btAnnuler->click();
      if (Secret) Form.rbSecret->click();
      Form.btContinuer->click();
    });
    Main->LoadINSC("279035121518989");
    WaitForJobs();
    const std::string_view Majeur = Fake->GetErrMsg(ERR_PATIENT_MAJEUR);
    // In the refused case, the only box is the core's own message for that code.
    QCOMPARE(Boxes, Refused ? QStringList{QString::fromUtf8(Majeur.data(), qsizetype(Majeur.size()))} : QStringList{});
    // trimmed drops the leading space left when Civility is empty, as in the row with civility 0.
    const QString Patient = QStringLiteral("%1 %2 %3")
                                .arg(Civility, QString::fromStdString(Id.NomUsage), QString::fromStdString(Id.Prenom))
                                .trimmed();
    QCOMPARE(Caption, QStringLiteral("Accès au DMP de ") + Patient);
    QCOMPARE(Line, QStringLiteral("Vous essayez d'accéder au DMP de %1 qui est mineur (05/06/2015).").arg(Patient));
    QCOMPARE(Called("SetAccesSecret"), !Cancel);
    // The call's arguments begin with true for the secret mode and with false otherwise.
    QCOMPARE(Called(Secret ? "SetAccesSecret true" : "SetAccesSecret false"), !Cancel);
    // Documents are listed only when a mode was chosen and the record accepted it.
    QCOMPARE(Called("QueryDocuments"), !Cancel && !Refused);
  }
};

// This moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TDMP2MainSearchTest)
#include "DMP2Main.Search.ui.moc"
