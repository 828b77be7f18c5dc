// The main window's card login, activity choice and Vitale card flows,
// driven with the scripted fake core and scripted dialogs.
#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <map>
#include <optional>
#include <filesystem>
#include <thread>

#include "Carvelin.MessageDlg.h"
#include "DMP2Main.h"
#include "FLogMessage.h"
#include "FakeCarvelin.h"
#include "ImageColours.h"
#include "ModalAnswer.h"
#include "ScriptedScreens.h"
#include "UBeneficiaires.h"
#include "UCodePIN.h"
#include "UFrmQualificationINSi.h"
#include "ULoadCertificat.h"
#include "Vantrel.ImageButtons.h"
#include "TestSupport.h"
#include "Vantrel.SysUtils.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeAnswer;
using TestSupport::TFakeCarvelin;

namespace {

// The fake core's card holder identifier, as shown in the practitioner label. It keys remembered
// PINs and stored practitioners.
constexpr std::string_view Holder = "899700218896";

// The three texts of one message box, recorded by the hook in order of appearance.
struct TBox {
  QString Text, Informative, Detail;
};

// One scripted PIN dialog answer. Save ticks the remember box.
struct TTypedPin {
  std::string Code;
  bool Save = false;
};

}  // namespace

// Each test gets a new window over a new fake root. The settings file and database are deleted
// first, and the clock is fixed to one day. Tests script the screens through the fields below,
// which init resets before each window is built.
class TDMP2MainLoginTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  // Shared with the window through CreateRoot. Tests script its answers and read its calls.
  std::shared_ptr<TFakeCarvelin> Fake;
  std::unique_ptr<TDMPMain> Main;
  std::vector<TBox> Boxes;
  std::deque<TTypedPin> Pins;  // typed in the PIN dialog; none left = cancelled
  // Runs before each scripted PIN answer, but not when the remembered-PIN path answers. A test
  // uses it to inspect state between dialogs.
  std::function<void()> OnPinDialog;
  // StructureChoice is what the structure screen returns, and -1 cancels it. StructuresAsked
  // counts how often that screen was called.
  int StructureChoice = -1, StructuresAsked = 0;
  // The value the qualification screen returns. The data rows use 3 for qualified, 2 for not
  // qualified and -1 for cancelled.
  int Qualification = 3;
  bool RealQualification = false;  // the program's dialog instead of Qualification
  // One entry per qualification call, so a test can check both how often and on which thread it
  // ran.
  std::vector<std::thread::id> QualificationThreads;

  std::vector<std::string> CallNames() const {
    std::vector<std::string> Names;
    for (const TestSupport::TFakeCall& C : Fake->Calls()) Names.push_back(C.Name);
    return Names;
  }
  size_t CallCount(std::string_view Name) const {
    const std::vector<std::string> Names = CallNames();
    return size_t(std::count(Names.begin(), Names.end(), Name));
  }
  // Waits, up to QTRY's default timeout, until no job of the window is running.
  void WaitForJobs() { QTRY_COMPARE(Main->LiveTasks(), 0); }

  // Logs in with the right PIN and the first activity. The fake's recorded calls are then cleared,
  // so a test counts only its own.
  void LogIn() {
    Pins = {{"1234", false}};
    StructureChoice = 0;
    Main->ibCarteCPSClick();
    WaitForJobs();
    QVERIFY(Main->CPx && Main->CPx->SelectedActivite() >= 0);
    Fake->Core->ClearCalls();
  }

  TScreens LoginScreens() {
    TScreens S = ScriptedScreens();
    S.GetCodePIN = [this](QWidget* Sender, IVaspoCPS& CPS, Vantrel::TIniFile& Ini, TCodePIN& Pin) {
      // The remembered PIN is taken only while the counter is full. In
      // remembered_pin_refused_by_the_card_is_forgotten, the stored 9999 is taken at count 3 and
      // refused. The next call, at a lower count, gets 1234 from the script, so SetCode runs
      // twice.
      if (CPS.PinCount() == 3 && !RememberedPIN(Ini, Holder).empty())
        return TFrmCodePIN::GetCodePIN(Sender, CPS, Ini, Pin);  // answers without a dialog
      if (OnPinDialog) OnPinDialog();
      // Returning false is how the screen reports a cancelled dialog.
      if (Pins.empty()) return false;
      Pin.Code = Pins.front().Code;
      Pin.Save = Pins.front().Save;
      Pins.pop_front();
      return true;
    };
    S.StructuresSelect = [this](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) {
      ++StructuresAsked;
      return StructureChoice;
    };
    S.BeneficiairesSelect = [](QWidget*, IVaspoCSV&) { return 0; };
    // Any certificate loads, as a fresh session from the fake.
    S.LoadCertificatExecute = [this](QWidget*, ICarvelin&, const Carvelin::TCertificat&,
                                     std::shared_ptr<IVaspoCRT>& CRT) {
      CRT = Fake->NewCertificateSession();
      return true;
    };
    S.ChoixPraticienExecute = [this](QWidget*, IVaspoCRT&, const TActivite&, TVaspoPraticien& Praticien) {
      // Succeeds only when a practitioner is stored for Holder.
      return Main->Database.LoadPraticien(std::string(Holder), Praticien);
    };
    S.QualificationINSiExecute = [this](QWidget* Sender, const TINSiResponse& Answer) {
      QualificationThreads.push_back(std::this_thread::get_id());
      // With RealQualification, the program's dialog answers and AnswerModal drives it. Otherwise
      // the scripted number is returned.
      return RealQualification ? TScreens::Program().QualificationINSiExecute(Sender, Answer) : Qualification;
    };
    return S;
  }

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    // Set once for the run, before any window reads per-user locations.
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
    // Created once and hidden. Tests read its memo for log lines.
    TLogMessage::Create()->hide();
  }

  void init() {
    Boxes.clear();
    Pins.clear();
    OnPinDialog = nullptr;
    StructureChoice = -1;
    StructuresAsked = 0;
    Qualification = 3;
    RealQualification = false;
    QualificationThreads.clear();
    // Clears log lines from earlier tests, so text checks see only this one.
    TLogMessage::Instance()->Memo1->clear();
    SetMessageBoxHook([this](QMessageBox& Box) {
      Boxes.push_back({Box.text(), Box.informativeText(), Box.detailedText()});
      return int(QMessageBox::Ok);
    });
    // Each window starts with no settings, remembered PINs or stored rows.
    QFile::remove(Dir.filePath("Carvelin2.ini"));
    QFile::remove(Dir.filePath("Carvelin2.db3"));
    TDMPMainOptions Options;
    Options.SettingsFile = Dir.filePath("Carvelin2.ini").toStdString();
    Options.DatabaseFile = Dir.filePath("Carvelin2.db3").toStdString();
    Options.Screens = LoginScreens();
    // Returns the fixed day plus half a day, which is noon. That is the 12:00:00 the stored INSi
    // date shows.
    Options.Clock = [] {
      Vantrel::TDateTime Today = 0;
      Vantrel::TryEncodeDate(2025, 3, 15, Today);
      return Today + 0.5;
    };
    Fake = std::make_shared<TFakeCarvelin>();
    Options.CreateRoot = [this] { return std::shared_ptr<ICarvelin>(Fake); };
    Main = std::make_unique<TDMPMain>(std::move(Options));
  }

  void cleanup() {
    // The window goes before the fake it holds as its root.
    Main.reset();
    Fake.reset();
    SetMessageBoxHook(nullptr);
  }

  void controls_have_names_hints_and_start_state() {
    const QStringList Names = {"pbWait",      "ibCarteCPS", "ibCSV",        "ibHelp",     "ibStats",
                               "ibAppVitale", "edINSC",     "ibINSC",       "pnCPX",      "ibCPX",
                               "lbPraticien", "lbProfession", "ibSearchPat", "ibPortailDMP", "ibCloseCPX",
                               "ibSearchDMP", "ibSearchINS", "ppCertificats", "ppVitale",  "imDMP"};
    for (const QString& Name : Names) {
      auto* W = Main->findChild<QWidget*>(Name);
      QVERIFY2(W, qPrintable(Name));
      // Image buttons must carry a tooltip, and screen readers get the same text.
      if (qobject_cast<Vantrel::TImageButton*>(W)) {
        QVERIFY2(!W->toolTip().isEmpty(), qPrintable(Name));
        QCOMPARE(W->accessibleName(), W->toolTip());
      }
    }
    QCOMPARE(Main->ibCSV->toolTip(), QStringLiteral("Lire la carte Vitale"));
    QVERIFY(!Main->ibCSV->isEnabled());
    QVERIFY(!Main->ibAppVitale->isEnabled());
    // The idle index. Login changes it to 42, and closing the session restores 43.
    QCOMPARE(Main->ibAppVitale->ImageIndex(), 43);
    QVERIFY(Main->edINSC->isHidden() && Main->ibINSC->isHidden() && Main->pnCPX->isHidden());
    QCOMPARE(Main->edINSC->placeholderText(), QStringLiteral("Recherche par INS"));
    QCOMPARE(Main->ppCertificats->actions().size(), 2);
    QCOMPARE(Main->ppVitale->actions().size(), 1);
  }

  // The stored practitioner's structure chooses the activity: none found
  // asks the user, several give the last of them.
  void login_selects_the_activity_data() {
    QTest::addColumn<QString>("Stored");
    QTest::addColumn<bool>("SameStructure");
    QTest::addColumn<int>("Asked");
    QTest::addColumn<int>("Selected");
    QTest::newRow("nothing stored") << QString() << false << 1 << 0;
    // Stored structure ids are compared with the fake activities' ids. "matches one" finds index 1
    // without asking. "matches several" also gives activity 0 that id and still selects 1.
    QTest::newRow("matches none") << "1234567890" << false << 1 << 0;
    QTest::newRow("matches one") << "1750000000" << false << 0 << 1;
    QTest::newRow("matches several") << "1750000000" << true << 0 << 1;
  }
  void login_selects_the_activity() {
    QFETCH(QString, Stored);
    QFETCH(bool, SameStructure);
    QFETCH(int, Asked);
    QFETCH(int, Selected);
    // Gives activity 0 the same id as activity 1, so two activities match.
    if (SameStructure) Fake->Core->Data.Activites[0].IdNational = "1750000000";
    if (!Stored.isEmpty()) {
      TVaspoPraticien P;
      P.IdNational = Holder;
      P.Nom = "MEDECIN";
      P.idStruct = Stored.toStdString();
      Main->Database.SavePraticien(P);
    }
    LogIn();
    QCOMPARE(StructuresAsked, Asked);
    QCOMPARE(Main->CPx->SelectedActivite(), Selected);
    // The holder's label is built by the window, including the identifier in brackets.
    QCOMPARE(Main->lbPraticien->text(), QStringLiteral("MEDECIN ANNE (899700218896)"));
    const TActivite& A = Fake->Core->Data.Activites[size_t(Selected)];
    // The profession label is the activity's company name followed by its id in brackets.
    QCOMPARE(Main->lbProfession->text(), QString::fromStdString(A.RaisonSociale + " (" + A.IdNational + ")"));
    QVERIFY(!Main->pnCPX->isHidden());
    QVERIFY(Main->ibCSV->isEnabled() && Main->ibAppVitale->isEnabled());
    QCOMPARE(Main->ibAppVitale->ImageIndex(), 42);
    QVERIFY(!Main->edINSC->isHidden());
    QCOMPARE(Main->ibCPX->ImageIndex(), 1);
    // The login stores the chosen activity's structure on the practitioner, and keeps the stored
    // name.
    TVaspoPraticien Saved;
    QVERIFY(Main->Database.LoadPraticien(Holder, Saved));
    QCOMPARE(Saved.idStruct, A.IdNational);
    QCOMPARE(Saved.Nom, std::string("MEDECIN"));
    QVERIFY(Boxes.empty());
  }

  // Once the activity is chosen, the practitioner's filings whose answers
  // were lost are looked up in their records: the one held is filed, the
  // one missing removed, and the user is told once; another
  // practitioner's stays pending.
  void login_settles_the_pending_filings() {
    TVaspoPraticien Me, Other;
    Me.IdNational = Holder;
    Me.Nom = "MEDECIN";
    Main->Database.SavePraticien(Me);
    Other.IdNational = "10000000001";
    Other.Nom = "AUTRE";
    Main->Database.SavePraticien(Other);
    TVaspoPatient Pa;
    Pa.Nom = "MARTIN";
    Pa.Prenom = "Jeanne";
    Pa.INSN = "284057511204537";
    Main->Database.SavePatient(Pa);
    // Two filings belong to the holder and one to the other practitioner. All are pending with a
    // send time twice MaxFilingWait ago.
    for (const auto& [Uid, Praticien] : {std::pair{"1.2.3.1", Me.rowid}, {"1.2.3.2", Me.rowid}, {"1.2.3.3", Other.rowid}}) {
      TVaspoDocument D;
      D.Praticien = int32_t(Praticien);
      D.Patient = int32_t(Pa.rowid);
      D.uniqueId = Uid;
      D.titre = std::string("CR ") + Uid;
      D.date = Main->Today();
      D.etat = EtatEnAttente;
      D.EnvoiUTC = Vantrel::LocalToUTC(Main->Today()) - 2 * MaxFilingWait;  // past the wait
      Main->Database.SaveDocument(D);
    }
    // Scripted answers are taken in call order. The first lookup finds its document, and the
    // second gets not-found.
    Fake->Script("GetDocumentUUID", {});
    Fake->Script("GetDocumentUUID", {.Code = ERR_DOCUMENT_INTROUVABLE});
    Pins = {{"1234", false}};
    StructureChoice = 0;
    Main->ibCarteCPSClick();
    WaitForJobs();
    const std::vector<std::string> Names = CallNames();
    // One record lookup for the single patient, and a document lookup for each of the holder's two
    // filings only.
    QCOMPARE(int(std::count(Names.begin(), Names.end(), "DossierExiste")), 1);
    QCOMPARE(int(std::count(Names.begin(), Names.end(), "GetDocumentUUID")), 2);
    std::vector<std::unique_ptr<TDocumentLocal>> Rows;
    Main->Database.GetDocumentsLocaux(Me.rowid, Pa.rowid, Rows);
    QCOMPARE(Rows.size(), size_t(1));
    QCOMPARE(Rows[0]->Data.uniqueId, std::string("1.2.3.1"));
    QCOMPARE(Rows[0]->Data.etat, EtatDepose);
    QCOMPARE(Main->Database.GetDocumentsEnAttente(Other.rowid).size(), size_t(1));
    // Both outcomes arrive in one box: filed and kept, or missing and removed.
    QCOMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Text, QStringLiteral("Dépôts non confirmés, vérifiés auprès du DMP :\n"
                                           "- « CR 1.2.3.1 » du 15/03/2025, patient MARTIN Jeanne : bien déposé sur le DMP\n"
                                           "- « CR 1.2.3.2 » du 15/03/2025, patient MARTIN Jeanne : absent du DMP, "
                                           "retiré de la base locale"));
    // Told once: the next login finds nothing of this practitioner's pending.
    Main->ibCloseCPXClick();
    Boxes.clear();
    Fake->Core->ClearCalls();
    LogIn();
    QVERIFY(Boxes.empty());
  }

  // A local base that fails while the look-ups are written down says so,
  // and the record a host asked for before the login still opens.
  void a_failing_base_while_settling_still_opens_the_asked_record() {
    TVaspoPraticien Me;
    Me.IdNational = Holder;
    Me.Nom = "MEDECIN";
    Main->Database.SavePraticien(Me);
    TVaspoPatient Pa;
    Pa.Nom = "MARTIN";
    Pa.INSN = "284057511204537";
    Main->Database.SavePatient(Pa);
    TVaspoDocument D;
    D.Praticien = int32_t(Me.rowid);
    D.Patient = int32_t(Pa.rowid);
    D.uniqueId = "1.2.3.1";
    D.titre = "CR";
    D.date = Main->Today();
    D.etat = EtatEnAttente;
    Main->Database.SaveDocument(D);
    // Another program takes the table away while the record is looked up.
    const std::string DB = Dir.filePath("Carvelin2.db3").toStdString();
    // While the lookup runs, a separate sqlite3 process renames the documents table. Writing the
    // result down then fails.
    Fake->Script("GetDocumentUUID", {.Hold = [DB] {
                   TestSupport::Run({"sqlite3", DB, "ALTER TABLE Documents RENAME TO Gone"});
                 }});
    // A host's request for a patient record made before the login. It is cleared afterwards so
    // later tests do not open it.
    PendingURL = {};
    PendingURL.INS = "284057511204537";
    LogIn();
    PendingURL = {};
    // The failure is said first (the missing table is said again as the
    // record reads its local documents).
    QVERIFY(!Boxes.empty());
    QCOMPARE(Boxes[0].Text, QStringLiteral("Une erreur est survenue"));
    QVERIFY(Main->DOS);  // the fake's record, opened for the link
  }

  // Changing the activity from the bar selects it on the card session and
  // names it in the bar; the practitioner keeps the structure of the login
  // (nothing else of the session changes, and no running job is released).
  void activity_changed_from_the_bar_keeps_the_login_structure() {
    LogIn();
    const std::string LoginStructure = Main->FPraticien.idStruct;
    StructureChoice = 1;
    // The bar opens the structure choice a second time; the login was the first.
    Main->ibCPXClick();
    QCOMPARE(StructuresAsked, 2);
    QCOMPARE(Main->CPx->SelectedActivite(), 1);
    const TActivite& A = Fake->Core->Data.Activites[1];
    QCOMPARE(Main->lbProfession->text(), QString::fromStdString(A.RaisonSociale + " (" + A.IdNational + ")"));
    QVERIFY(LoginStructure != A.IdNational);
    // Only the session's selection changes. The practitioner in memory and in the database keep
    // the login's structure.
    QCOMPARE(Main->FPraticien.idStruct, LoginStructure);
    TVaspoPraticien Saved;
    QVERIFY(Main->Database.LoadPraticien(Holder, Saved));
    QCOMPARE(Saved.idStruct, LoginStructure);
    QVERIFY(Main->ibCSV->isEnabled());
    QVERIFY(Boxes.empty());
  }

  void card_texts_show_literally() {
    Fake->Core->Data.Porteur.Nom = "<b>MEDECIN</b>";
    Fake->Core->Data.Activites[0].RaisonSociale = "<i>CABINET</i>";
    LogIn();
    // The name and company carry HTML tags. Drawn as rich text, the tags would vanish and the size
    // hint would be narrower than the plain text.
    for (const QLabel* Label : {Main->lbPraticien, Main->lbProfession}) {
      QVERIFY(Label->text().contains(QStringLiteral("</")));
      // Markup would be drawn without its tags, narrower than the text.
      QVERIFY(Label->sizeHint().width() >= Label->fontMetrics().horizontalAdvance(Label->text()));
    }
  }

  void activity_choice_cancelled_ends_without_activity() {
    // StructureChoice stays -1, so the choice is cancelled.
    Pins = {{"1234", false}};
    Main->ibCarteCPSClick();
    WaitForJobs();
    QCOMPARE(StructuresAsked, 1);
    QCOMPARE(Main->CPx->SelectedActivite(), -1);
    QVERIFY(!Main->ibCSV->isEnabled());
    QVERIFY(!Main->pnCPX->isHidden());  // logged in, without activity
  }

  // The card's last valid day already counts as expired.
  void card_validity_gates_the_vitale_buttons_data() {
    QTest::addColumn<QString>("End");
    QTest::addColumn<bool>("Valid");
    // With the clock fixed on that day, a card ending today is refused and one ending tomorrow is
    // accepted.
    QTest::newRow("last day is today") << "20250315" << false;
    QTest::newRow("last day is tomorrow") << "20250316" << true;
  }
  void card_validity_gates_the_vitale_buttons() {
    QFETCH(QString, End);
    QFETCH(bool, Valid);
    Fake->Core->Data.Carte.FinValidite = End.toStdString();
    LogIn();
    QCOMPARE(Main->ibCSV->isEnabled(), Valid);
    // The INS box is shown only for a valid card.
    QCOMPARE(Main->edINSC->isHidden(), !Valid);
    if (Valid) {
      QVERIFY(Boxes.empty());
    } else {
      QCOMPARE(Boxes.size(), size_t(1));
      QCOMPARE(Boxes[0].Text, QStringLiteral("Cette carte n'est plus valide depuis le 15/03/2025"));
    }
    TVaspoPraticien Saved;  // the activity is stored either way
    QVERIFY(Main->Database.LoadPraticien(Holder, Saved));
    QCOMPARE(Saved.idStruct, Fake->Core->Data.Activites[0].IdNational);
  }

  // A ticked box remembers the PIN only once the card accepted it.
  void wrong_pin_asks_again_and_only_the_accepted_pin_is_remembered() {
    // Both PINs tick the box. Only the one the card accepts may be written.
    Pins = {{"0000", true}, {"1234", true}};
    StructureChoice = 0;
    int Dialogs = 0;
    OnPinDialog = [&] {
      // When the second dialog opens, the refused PIN must not be stored already.
      if (++Dialogs == 2) QVERIFY(!HasRememberedPIN(*Main->INI, Holder));
    };
    Main->ibCarteCPSClick();
    WaitForJobs();
    QCOMPARE(Dialogs, 2);
    QCOMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Informative, QString::fromUtf8(ErrorMessage(ERR_CODE_INVALIDE).data()));
    QCOMPARE(CallCount("SetCode"), size_t(2));
    // Checked in memory and on disk, so the accepted PIN was also written out.
    QCOMPARE(RememberedPIN(*Main->INI, Holder), std::string("1234"));
    Vantrel::TIniFile OnDisk(Dir.filePath("Carvelin2.ini").toStdString());
    QCOMPARE(RememberedPIN(OnDisk, Holder), std::string("1234"));
    // The typed code is cleared after login and never appears in the log window.
    QVERIFY(Main->Code.empty());
    QVERIFY(!TLogMessage::Instance()->Memo1->toPlainText().contains(QStringLiteral("1234")));
  }

  void wrong_pin_with_box_ticked_remembers_nothing() {
    // The second dialog finds Pins empty and cancels.
    Pins = {{"0000", true}};  // the second dialog is cancelled
    Main->ibCarteCPSClick();
    WaitForJobs();
    QVERIFY(!HasRememberedPIN(*Main->INI, Holder));
    QVERIFY(Main->Code.empty());
  }

  void remembered_pin_refused_by_the_card_is_forgotten() {
    RememberPIN(*Main->INI, Holder, "9999");
    Pins = {{"1234", false}};
    StructureChoice = 0;
    Main->ibCarteCPSClick();
    WaitForJobs();
    QVERIFY(!HasRememberedPIN(*Main->INI, Holder));
    // Two SetCode calls are made: the remembered PIN, then the typed one.
    QCOMPARE(CallCount("SetCode"), size_t(2));
    QCOMPARE(Main->CPx->SelectedActivite(), 0);
  }

  void cancelled_pin_closes_the_session_and_tells_the_hosts() {
    Main->ibCarteCPSClick();  // no PIN given
    WaitForJobs();
    QVERIFY(!Main->CNX && !Main->CPx);
    QVERIFY(Main->pnCPX->isHidden());
    QCOMPARE(CallCount("SetCode"), size_t(0));
    QVERIFY(Boxes.empty());
    // When the PIN is cancelled, the window sends its message to every host and logs the line it
    // sent.
    QTRY_VERIFY(TLogMessage::Instance()->Memo1->toPlainText().contains(
        QStringLiteral("SEND> [*ALL] 40967 : Code de la carte CPS non renseigné")));
  }

  void second_card_reading_while_one_runs_is_ignored() {
    // GetCPS is held for 300 ms, so the second click arrives while the first reading runs.
    Fake->Script("GetCPS", {std::chrono::milliseconds(300)});
    Main->ibCarteCPSClick();
    Main->ibCarteCPSClick();
    WaitForJobs();
    QCOMPARE(CallCount("GetCPS"), size_t(1));
  }

  void closing_the_session_resets_the_bar() {
    LogIn();
    Main->ibCloseCPXClick();
    QVERIFY(!Main->CNX && !Main->CPx);
    // Closing returns the bar to the start state checked in
    // controls_have_names_hints_and_start_state.
    QVERIFY(Main->pnCPX->isHidden() && Main->edINSC->isHidden());
    QVERIFY(!Main->ibCSV->isEnabled());
    QCOMPARE(Main->ibAppVitale->ImageIndex(), 43);
    QVERIFY(Main->FPraticien.IdNational.empty());
  }

  // A certificate session gives the practitioner's favourites to the
  // document frame, as a card login does.
  void certificate_session_gives_the_favourites_to_the_frame() {
    TVaspoPraticien Stored;
    Stored.IdNational = std::string(Holder);
    Stored.Nom = "MARTIN";
    Stored.codeStruct = "SA07";
    Stored.idStruct = "10B0152872";
    Stored.Favoris = "11502-2|";
    Main->Database.SavePraticien(Stored);
    // One certificate entry. OnCertificat(0) goes through the scripted certificate and
    // practitioner screens.
    Main->FCerts.resize(1);
    Main->FCerts[0].Nom = "Cabinet";
    Main->OnCertificat(0);
    QVERIFY(Boxes.empty());
    QVERIFY(!Main->pnCPX->isHidden());
    // Index 33 is the one the certificate session gives the bar button, unlike the 1 of a card
    // login.
    QCOMPARE(Main->ibCPX->ImageIndex(), 33);
    QCOMPARE(Main->Documents->GetFavoris(), std::string("11502-2|"));
  }

  // The program's password form: a loader that raises is shown as the
  // client core's exception with its text, the form stays open and no
  // session is handed over.
  void program_certificate_form_shows_a_raising_loader() {
    Carvelin::TCertificat Pair;
    Pair.Nom = "Cabinet";
    // The fake's LoadCertificat raises, with this text as detail.
    Fake->Script("LoadCertificat", TFakeAnswer{.Detail = "TODO !", .Raise = true});
    bool StayedOpen = false;
    // Fills the password, then clicks OK. Visibility is read right after the click, and the form
    // is then cancelled.
    auto Answer = AnswerModal<TLoadCertificat>([&StayedOpen](TLoadCertificat& Form) {
      Form.edAuthPwd->setText("secret");
      Form.btOK->click();
      StayedOpen = Form.isVisible();
      Form.btCancel->click();
    });
    // CRT starts filled, so the test sees the failed form empty it.
    std::shared_ptr<IVaspoCRT> CRT = Fake->NewCertificateSession();
    QVERIFY(!TScreens::Program().LoadCertificatExecute(Main.get(), *Fake, Pair, CRT));
    QVERIFY(StayedOpen);
    QVERIFY(!CRT);
    QCOMPARE(Boxes.size(), size_t(1));
    const std::string_view Message = Fake->GetErrMsg(ERR_EXCEPTION);
    QCOMPARE(Boxes[0].Informative, QString::fromUtf8(Message.data(), qsizetype(Message.size())));
    QCOMPARE(Boxes[0].Detail, QStringLiteral("TODO !"));
  }

  void recent_cards_keep_six_and_move_a_card_read_again() {
    // Seven cards are added. The menu keeps the read action plus the six newest, so CARTE 1 drops
    // out.
    for (int I = 1; I <= 7; ++I) Main->AddCSVPopup("CARTE " + std::to_string(I), "<x/>", 0);
    auto Captions = [this] {
      QStringList C;
      for (QAction* A : Main->ppVitale->actions()) C << A->text();
      return C;
    };
    QCOMPARE(Captions(), QStringList({"Lire la carte Vitale", "CARTE 7", "CARTE 6", "CARTE 5", "CARTE 4", "CARTE 3",
                                      "CARTE 2"}));
    // A card read again moves to the top without a duplicate entry.
    Main->AddCSVPopup("CARTE 4", "<x/>", 0);
    QCOMPARE(Captions(), QStringList({"Lire la carte Vitale", "CARTE 4", "CARTE 7", "CARTE 6", "CARTE 5", "CARTE 3",
                                      "CARTE 2"}));
    // The same name with another type takes a new entry, and the oldest, CARTE 2, drops out,
    // leaving seven actions.
    Main->AddCSVPopup("CARTE 4", "<x/>", 1);  // another card type is another card
    QCOMPARE(Captions().value(1), QStringLiteral("CARTE 4"));
    QCOMPARE(Captions().value(2), QStringLiteral("CARTE 4"));
    QCOMPARE(Captions().size(), 7);
  }

  // The identity check of the job runs on the user-interface thread; a
  // cancelled check ends the lookup without a word.
  void vitale_reading_checks_the_identity_data() {
    QTest::addColumn<int>("Answer");
    QTest::addColumn<bool>("Looked");
    QTest::newRow("qualified") << 3 << true;
    QTest::newRow("cancelled") << -1 << false;
    QTest::newRow("not qualified") << 2 << false;
  }
  void vitale_reading_checks_the_identity() {
    QFETCH(int, Answer);
    QFETCH(bool, Looked);
    LogIn();
    Qualification = Answer;
    Main->ibCSVClick();
    WaitForJobs();
    // The qualification screen ran once, on the thread running the test, which is the
    // user-interface thread.
    QCOMPARE(QualificationThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    const std::vector<TestSupport::TFakeCall> Calls = Fake->Calls();
    std::vector<std::string> Names;
    for (const auto& C : Calls) {
      Names.push_back(C.Name);
      // Reading the card, the INS search and the record lookup run off the user-interface thread.
      if (C.Name == "rechercherInsAvecCarteVitale" || C.Name == "DossierExiste" || C.Name == "GetCSV")
        QVERIFY(C.Thread != std::this_thread::get_id());
    }
    const std::vector<std::string> Steps = {"GetCSV", "Verify", "rechercherInsAvecCarteVitale", "DossierExiste"};
    std::vector<std::string> Relevant;
    for (const std::string& N : Names)
      if (std::find(Steps.begin(), Steps.end(), N) != Steps.end()) Relevant.push_back(N);
    // When the identity is not qualified, or the check is cancelled, the steps stop before
    // DossierExiste.
    const std::vector<std::string> Expected(Steps.begin(), Steps.end() - (Looked ? 0 : 1));
    QCOMPARE(Relevant, Expected);
    QCOMPARE(bool(Main->DOS), Looked);
    QVERIFY(Boxes.empty());
    // A reading adds the card holder to the recent cards, just under the read action.
    QCOMPARE(Main->ppVitale->actions().value(1)->text(), QStringLiteral("DUPONT MARIE"));
  }

  void qualified_local_patient_skips_the_dialog() {
    TVaspoPatient P;
    P.Nom = "DUPONT";
    P.INSC = "279035121518989T";
    // Stored with the INSC of the fake's card and a status the window takes as already qualified.
    // The dialog is skipped and the record opened.
    P.INSiStatus = 4;
    Main->Database.SavePatient(P);
    LogIn();
    Main->ibCSVClick();
    WaitForJobs();
    QVERIFY(QualificationThreads.empty());
    QVERIFY(Main->DOS);
  }

  // A card of a patient known here but not yet qualified: the identity
  // check is answered in the program's dialog, the patient row keeps the
  // teleservice's identity block with the check's value, and the record opens.
  void unqualified_patient_is_checked_then_opened_data() {
    QTest::addColumn<int>("Lookup");  // the record lookup's result
    QTest::newRow("record found") << int(ERR_OK);
    QTest::newRow("lookup failed") << int(ERR_GENERAL);
  }
  void unqualified_patient_is_checked_then_opened() {
    QFETCH(int, Lookup);
    TVaspoPatient P;
    P.Nom = "DUPONT";
    P.INSC = "279035121518989T";
    Main->Database.SavePatient(P);
    LogIn();
    // In the failing row, only the record lookup fails. The qualification before it still runs.
    if (Lookup != ERR_OK) Fake->Script("DossierExiste", {.Code = Lookup});
    RealQualification = true;
    const auto Dialog = AnswerModal<TFrmQualificationINSi>([](TFrmQualificationINSi& Form) {
      // Chooses documents in both groups, then confirms, so the program's dialog computes the
      // qualification itself.
      Form.Documents1->button(3)->click();  // a minor's family book
      Form.Documents2->button(1)->click();  // and the guardian's passport
      Form.Button1->click();
    });
    Main->ibCSVClick();
    WaitForJobs();
    QCOMPARE(QualificationThreads.size(), size_t(1));
    QCOMPARE(bool(Main->DOS), Lookup == ERR_OK);
    QProcess Sqlite;
    // A separate sqlite3 process reads the patient row as the window stored it.
    Sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-separator"), QStringLiteral("|"),
                                             Dir.filePath("Carvelin2.db3"),
                                             QStringLiteral("SELECT INSi, INSiDate, INSiStatus FROM Patients;")});
    QVERIFY(Sqlite.waitForFinished(60000));
    QCOMPARE(Sqlite.exitCode(), 0);
    // The stored row holds the teleservice's identity block, the fixed clock's noon, and the
    // status the dialog derived. It is the same whether the record lookup succeeded or not.
    QCOMPARE(QString::fromUtf8(Sqlite.readAllStandardOutput()),
             QStringLiteral("<Individu><Identite><NomNaissance>DUPONT</NomNaissance></Identite></Individu>|"
                            "2025-03-15 12:00:00|40\n"));
  }

  void shift_press_saves_the_card_and_skips_the_click() {
    LogIn();
    std::shared_ptr<IVaspoCSV> Card;
    QCOMPARE(Fake->GetCSV(Card), ERR_OK);
    // A card already read is placed in the window, so the shift-press has something to save.
    Main->CSV = Card;
    Fake->Core->ClearCalls();
    const std::string File = VitaleXMLFile();
    std::filesystem::remove(File);
    // Mouse down with shift saves the card. The click that follows reads nothing.
    Main->ibCSVMouseDown(Qt::LeftButton, Qt::ShiftModifier);
    Main->ibCSVClick();
    WaitForJobs();
    std::string_view XML;
    Card->GetXML(XML);
    QCOMPARE(Vantrel::FileToBytes(File), std::string(XML));
    std::filesystem::remove(File);
    QCOMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Text, QStringLiteral("Carte vitale enregistrée dans le fichier Vitale.xml"));
    QCOMPARE(CallCount("GetCSV"), size_t(0));
    // The skip lasts one click only.
    Main->ibCSVClick();  // the next click reads again
    WaitForJobs();
    QCOMPARE(CallCount("GetCSV"), size_t(1));
  }

  void missing_reader_library_is_not_fetched() {
    LogIn();
    // Points the settings at a library the scripted reading reports it cannot load.
    Main->INI->WriteString("Services", "ApiLecture", "/opt/lecteur/libapi_lec.so.6.2.1.0");
    Fake->Script("GetCSV", {.Code = ERR_API_LECTURE, .Detail = "dlopen failed"});
    Main->ibCSVClick();
    WaitForJobs();
    QCOMPARE(CallCount("GetCSV"), size_t(1));
    QCOMPARE(CallCount("SetApiLecture"), size_t(0));
    QCOMPARE(Boxes.size(), size_t(1));
    QCOMPARE(Boxes[0].Informative, QString::fromUtf8(ErrorMessage(ERR_API_LECTURE).data()));
    // The box details the configured path rather than the core's detail text.
    QCOMPARE(Boxes[0].Detail, QStringLiteral("/opt/lecteur/libapi_lec.so.6.2.1.0"));
  }

  void card_file_read_with_ctrl_goes_through_the_root() {
    LogIn();
    const QString File = Dir.filePath("carte.xml");
    QVERIFY(Vantrel::UTF8ToFile(File.toStdString(), "<CARTE_VITALE/>"));
    // Replaces the file dialog with the test's file.
    Main->AskVitaleFile = [&](QWidget*) { return File; };
    // The qualification is cancelled, so the flow stops after the single qualification call.
    Qualification = -1;
    Main->ibCSVClick(Qt::ControlModifier);
    WaitForJobs();
    const std::vector<TestSupport::TFakeCall> Calls = Fake->Calls();
    QVERIFY(!Calls.empty());
    QCOMPARE(Calls[0].Name, std::string("SetCSV"));
    // The root gets the file's bytes through SetCSV. "<CARTE_VITALE/>" is 15 bytes.
    QCOMPARE(Calls[0].Args, std::string("15 bytes"));
    QCOMPARE(CallCount("Verify"), size_t(0));  // a file is not checked against a reader
    QCOMPARE(Main->CSV->GetCardType(), uint16_t(4096));
    QCOMPARE(QualificationThreads.size(), size_t(1));
  }

  // A card file that is a FIFO would hold the window until someone writes
  // into it: it is refused unread, like a file larger than the root takes.
  void card_file_that_is_no_regular_file_is_refused_unread_data() {
    QTest::addColumn<QString>("Kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("too large") << "too large";
  }
  void card_file_that_is_no_regular_file_is_refused_unread() {
    QFETCH(QString, Kind);
    LogIn();
    const QString File = Dir.filePath("carte-" + Kind + ".xml");
    // A FIFO fed with card text. Reading it would block until the feeder writes.
    std::optional<TestSupport::TFedFifo> Fifo;
    if (Kind == "fifo") {
      Fifo.emplace(File.toStdString(), "<CARTE_VITALE/>");
      QVERIFY(Fifo->Made());
    } else {
      // 2^20 + 1 bytes of spaces, one past 2^20.
      QVERIFY(Vantrel::UTF8ToFile(File.toStdString(), std::string((1 << 20) + 1, ' ')));
    }
    Main->AskVitaleFile = [&](QWidget*) { return File; };
    Main->ibCSVClick(Qt::ControlModifier);
    WaitForJobs();
    QCOMPARE(CallCount("SetCSV"), size_t(0));
    QCOMPARE(Boxes.size(), size_t(1));
    // The box names the refused file after " : ".
    QVERIFY2(Boxes[0].Text.endsWith(" : " + File), qPrintable(Boxes[0].Text));
  }

  // Every image button a state shows has a picture of several colours, and
  // no two commands of one bar look alike: idle, logged in, record open.
  void image_buttons_show_distinct_coloured_pictures() {
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
    const auto Check = [this](const char* State) {
      std::map<QWidget*, std::vector<std::pair<QString, QImage>>> Bars;
      for (Vantrel::TImageButton* B : Main->findChildren<Vantrel::TImageButton*>()) {
        // Only the buttons the current state shows are checked.
        if (!B->isVisibleTo(Main.get())) continue;
        const QString Name = QStringLiteral("%1: %2").arg(QLatin1String(State), B->objectName());
        QVERIFY2(B->Images(), qPrintable(Name));
        const QImage Image = B->Images()->Image(B->ImageIndex());
        QVERIFY2(!Image.isNull(), qPrintable(Name));
        // Fewer than four colours would mean a blank or flat picture.
        QVERIFY2(DistinctColours(Image) >= 4, qPrintable(Name));
        // Buttons inside pnCPX are grouped with the bar that holds pnCPX, so they are compared
        // with that bar's other buttons.
        QWidget* Bar = B->parentWidget() == Main->pnCPX ? Main->pnCPX->parentWidget() : B->parentWidget();
        for (const auto& [Other, OtherImage] : Bars[Bar])
          QVERIFY2(OtherImage != Image, qPrintable(Name + QStringLiteral(" = ") + Other));
        Bars[Bar].emplace_back(B->objectName(), Image);
      }
    };
    Check("idle");
    LogIn();
    Check("logged in");
    Main->ibCSVClick();
    WaitForJobs();
    // Reading a card opens the record panel, whose buttons the third check covers.
    QVERIFY(Main->pnCSV->isVisible());
    Check("record open");
  }

  // A typed INS shows whole at the designed width and at the narrowest
  // width the window allows.
  void ins_box_shows_a_whole_ins() {
    LogIn();
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
    QLineEdit* Box = Main->edINSC;
    QTest::keyClicks(Box, QStringLiteral("279035121518989"));
    QCOMPARE(Box->text(), QStringLiteral("279035121518989"));
    // The style's frame width counts on both sides of the box.
    const int Frame = 2 * Box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Box);
    // The width of 1 is clamped to the window's minimum size hint, the narrowest the window
    // allows.
    for (int Width : {1000, 1}) {
      Main->resize(Width, Main->height());
      QTRY_VERIFY(Main->width() == std::max(Width, Main->minimumSizeHint().width()));
      const QString Name = QString::number(Main->width());
      QVERIFY2(Box->isVisible(), qPrintable(Name));
      // 16 characters of the box's font, between its frame and margins.
      const int Text = Box->fontMetrics().horizontalAdvance(QStringLiteral("279035121518989T"));
      // The 4 pixels leave room for the line edit's inner margins.
      QVERIFY2(Text + Frame + 4 <= Box->contentsRect().width(),
               qPrintable(Name + QStringLiteral(": ") + QString::number(Box->contentsRect().width())));
    }
  }

  // A staff card names its holder after the whole organisation: the names
  // give way (ellipsis) and the window keeps its designed width, every
  // button of its bars on screen.
  void long_card_names_keep_the_window_width() {
    LogIn();
    Main->ibCSVClick();
    WaitForJobs();
    const QString Long = QStringLiteral("Centre Médical -Formation- -2 Secrétariat-Accueil-Centre-Hospitalier-Régional");
    Main->lbPraticien->setText(Long + QStringLiteral(" (310003456789)"));
    Main->lbProfession->setText(Long + QStringLiteral(" #2 (3345678901)"));
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
    Main->resize(1000, Main->height());
    QTRY_COMPARE(Main->width(), 1000);
    // The label keeps its full text. Any shortening is only in how it is drawn.
    QCOMPARE(Main->lbPraticien->text(), Long + QStringLiteral(" (310003456789)"));
    for (Vantrel::TImageButton* B : Main->findChildren<Vantrel::TImageButton*>()) {
      if (!B->isVisibleTo(Main.get())) continue;
      const QRect Placed(B->mapTo(Main.get(), QPoint(0, 0)), B->size());
      // Every visible image button must lie wholly inside the 1000-pixel window.
      QVERIFY2(Main->rect().contains(Placed), qPrintable(B->objectName()));
    }
  }
};

// Creates the application and runs every private slot, with init and cleanup around each.
QTEST_MAIN(TDMP2MainLoginTest)
#include "DMP2Main.Login.ui.moc"
