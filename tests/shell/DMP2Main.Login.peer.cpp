// The card login through the real dialogs, the real client core, a SoftHSM2
// CPS card and the national-service simulator: the PIN typed in the PIN
// dialog, the remembered value opened by Python's cryptography, and the
// token's own PIN counter read by pkcs11-tool. Then a Vitale card read
// through the stand-in reader library, and its copy compared by cmp.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <future>
#include <functional>

#include "Carvelin.MessageDlg.h"
#include "CpsToken.h"
#include "DMP2Main.h"
#include "ModalAnswer.h"
#include "Simulator.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Objects.h"
#include "TestSupport.h"
#include "UBeneficiaires.h"
#include "UCodePIN.h"
#include "Vantrel.ImageButtons.h"
#include "Vantrel.SysUtils.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TCpsToken;

namespace {

// One scripted answer to a PIN dialog. The test sets Code and Save before the window starts. The
// timer fills PinCount and ParametersBefore at the moment the dialog it answers opens.
struct TTyped {
  QString Code;
  // Whether the dialog's remember box is ticked before OK is clicked.
  bool Save;
  QString PinCount;  // what the dialog showed
  size_t ParametersBefore = 0;  // parameter requests the simulator had seen when it opened
};

}  // namespace

// The simulator is started once for the whole run and only reset between tests. Each test gets a
// fresh temporary directory, settings file and SoftHSM2 token in init. A test fills Typed before
// it calls StartWindow, because the PIN timer reads Typed as soon as a dialog opens.
class TDMP2MainLoginPeer : public QObject {
  Q_OBJECT

  std::unique_ptr<SimTest::TSimulator> Sim;
  // Holds the settings file, the database and the XDG data and config directories of one test.
  std::unique_ptr<TestSupport::TempDir> Dir;
  std::unique_ptr<TCpsToken> Token;
  std::unique_ptr<TDMPMain> Main;
  std::vector<TTyped> Typed;  // the PINs to type, filled with what was shown
  // Index of the next Typed entry to type. After a login it equals the number of dialogs answered,
  // which the tests compare.
  size_t Next = 0;
  // Called by the timer when a dialog opens. It returns zero unless a test replaces it, as the
  // wrong-PIN test does to count the parameter requests made since its window started.
  std::function<size_t()> CountParameters = [] { return size_t(0); };

  // Settings path. The Python check and pkcs11-free checks read this same file after the window
  // has written to it.
  std::string Ini() const { return (Dir->Path() / "Carvelin2.ini").string(); }

  // Types the next PIN into each PIN dialog that opens.
  void AnswerPinDialogs() {
    // A polling timer is used instead of a one-shot modal hook because one login may open the PIN
    // dialog several times. A tick that finds no PIN dialog as the active modal widget does
    // nothing.
    auto* Timer = new QTimer(this);
    connect(Timer, &QTimer::timeout, this, [this] {
      auto* Form = qobject_cast<TFrmCodePIN*>(QApplication::activeModalWidget());
      if (!Form) return;
      // Once the script is used up, the dialog is rejected. This is how a test with a single wrong
      // PIN cancels the retry.
      if (Next >= Typed.size()) return Form->reject();
      // Both values are read before anything is typed, so they describe the dialog as it opened.
      Typed[Next].PinCount = Form->lbPinCount->text();
      Typed[Next].ParametersBefore = CountParameters();
      QTest::keyClicks(Form->edCode, Typed[Next].Code);
      Form->cbSaveCode->setChecked(Typed[Next].Save);
      ++Next;
      Form->btOK->click();
    });
    // The timer is a child of this object and stays alive across tests. The test object is created
    // once per run.
    connect(this, &QObject::destroyed, Timer, &QObject::deleteLater);
    // Checked every 20 ms. The dialog is therefore answered within one tick of its opening.
    Timer->start(20);
  }

  // The window, listening on Port for hosts when it is not 0.
  void StartWindow(int Port = 0) {
    TScreens Screens = TScreens::Program();
    // Always picks activity 0 without a dialog, so the login never stops at the structure choice.
    Screens.StructuresSelect = [](QWidget*, IVaspoCPS&, Vantrel::TIniFile&) { return 0; };
    TDMPMainOptions Options;
    Options.SettingsFile = Ini();
    Options.DatabaseFile = (Dir->Path() / "Carvelin2.db3").string();
    Options.Screens = std::move(Screens);
    // With a port, the window is started with --port so that it serves hosts over HTTP on it.
    if (Port) Options.Arguments = {QStringLiteral("--port"), QString::number(Port)};
    // Each window gets a new real client core, with its instance identifier set before it is
    // handed over as the interface.
    Options.CreateRoot = [] {
      std::shared_ptr<TCarvelin> Root = TCarvelin::Create();
      Root->SetInstanceOID("2.25.329800735698586629295641978511506172918");
      return std::shared_ptr<ICarvelin>(Root);
    };
    Main = std::make_unique<TDMPMain>(std::move(Options));
  }

  // Counts the simulator log entries from index Since that mention the params service. Each entry
  // counts at most once. For example, with a log of 5 entries and Since = 3, only the last two are
  // inspected.
  size_t ParameterRequests(size_t Since) const {
    size_t N = 0;
    for (const std::string& E : Sim->Log(Since)) N += E.find(R"("service": "params")") != std::string::npos;
    return N;
  }

 private slots:
  void initTestCase() {
    Sim = std::make_unique<SimTest::TSimulator>();
    // The simulator's Ready text becomes the failure message when it did not start.
    QVERIFY2(*Sim, Sim->Ready.c_str());
  }

  void init() {
    Dir = std::make_unique<TestSupport::TempDir>();
    // Set before any window exists, so the per-user key and the data land in the temporary
    // directory. The Python check finds the key under data/Carvelin2.
    qputenv("XDG_DATA_HOME", (Dir->Path() / "data").c_str());
    qputenv("XDG_CONFIG_HOME", (Dir->Path() / "config").c_str());
    // The simulator is reset before the token is made, so its log starts empty for each test.
    Sim->Reset();
    Token = std::make_unique<TCpsToken>();
    QVERIFY(Vantrel::UTF8ToFile(Ini(), "[Services]\nCryptoLib=" + TCpsToken::SoftHSM() + "\nHosts=" + Sim->HostsFile +
                                           "\nApiLecture=" + TestSupport::ToolPath("libapi_lec_stub.so.6.2.1.0") +
                                           "\n"));
    // Every message box is answered OK without being shown. The Vitale test replaces this hook to
    // record the texts.
    SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });
    Typed.clear();
    Next = 0;
    CountParameters = [] { return size_t(0); };
    // Starts another polling timer for this test, reading the state just reset.
    AnswerPinDialogs();
  }

  void cleanup() {
    for (const char* Name : {"APILEC_STUB_XML", "APILEC_STUB_LOG"}) qunsetenv(Name);
    // The window goes before the token, so it no longer holds the token when the token is
    // destroyed.
    Main.reset();
    Token.reset();
    // Restores the host configuration the client core uses by default.
    SetHostsConfig(DefaultHostsConfig());
    SetMessageBoxHook(nullptr);
  }

  void pin_typed_in_the_dialog_logs_in_and_is_remembered() {
    Typed = {{"1234", true, {}}};
    StartWindow();
    // Taken after the window is built, so only requests made by the login are counted.
    const size_t Since = Sim->LogSize();
    Main->ibCarteCPSClick();
    // The login runs as jobs. The checks below wait until none is left, or until the hang timeout.
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Next, size_t(1));
    // The core's error detail is printed when the card session or the activity is missing.
    QVERIFY2(Main->CPx && Main->CPx->SelectedActivite() == 0, Main->DMP->GetErrDetail().c_str());
    const TPorteur* Porteur = Main->CPx->GetPorteur();
    QVERIFY(Porteur && !Porteur->Nom.empty());
    QVERIFY(Main->lbPraticien->text().startsWith(QString::fromStdString(Porteur->Nom)));
    QVERIFY(Main->ibCSV->isEnabled());
    QVERIFY(ParameterRequests(Since) > 0);  // the parameters come after the PIN
    // The value on disk opens with the per-user key: PIN + national identifier.
    const auto R = TestSupport::RunPython(R"PY(
import base64, configparser, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read(sys.argv[1], encoding='utf-8')
blob = base64.b64decode(ini['Secret'][sys.argv[2]])
key = open(os.path.join(sys.argv[3], 'Carvelin2', 'cryptstring.key'), 'rb').read()
assert blob[0] == 1, blob[0]
text = AESGCM(key).decrypt(blob[1:13], blob[13:], b'Vantrel.Win.CryptString').decode()
assert text == '1234' + sys.argv[2], 'unexpected secret'
)PY",
                                          {Ini(), Porteur->IdNational, (Dir->Path() / "data").string()});
    // The script fails on any assertion or exception, and its stderr becomes the failure text. It
    // reads the Secret entry keyed by the holder's national identifier. Byte 0 must be 1. Bytes 1
    // to 12 are the GCM nonce and the rest is ciphertext with tag, checked against the fixed
    // associated text.
    QVERIFY2(R.Status == 0, R.Err.c_str());
  }

  void wrong_pin_shows_the_tries_left_and_is_not_remembered() {
    // The wrong PIN ticks the remember box and the right one does not. Nothing may be remembered
    // from either.
    Typed = {{"0000", true, {}}, {"1234", false, {}}};
    StartWindow();
    const size_t Since = Sim->LogSize();
    // From now on, each dialog records how many parameter requests the simulator has seen since
    // the window started.
    CountParameters = [this, Since] { return ParameterRequests(Since); };
    Main->ibCarteCPSClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Next, size_t(2));
    // The second dialog shows the tries left after one refusal.
    QCOMPARE(Typed[1].PinCount, QStringLiteral("Plus que 2 essais"));
    QCOMPARE(Typed[1].ParametersBefore, size_t(0));  // nothing asked of the services after a wrong PIN
    QVERIFY(Main->CPx && Main->CPx->SelectedActivite() == 0);
    // The wrong PIN had its box ticked but was refused, and the accepted one was not ticked.
    QVERIFY(!HasRememberedPIN(Vantrel::TIniFile(Ini()), Main->CPx->GetPorteur()->IdNational));
  }

  void wrong_pin_lowers_the_token_counter() {
    Typed = {{"0000", false, {}}};  // the second dialog is cancelled
    StartWindow();
    Main->ibCarteCPSClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    // The window is destroyed first, so pkcs11-tool reads the SoftHSM2 token with none of the
    // window's sessions open.
    Main.reset();
    const auto R = TestSupport::Run({"pkcs11-tool", "--module", TCpsToken::SoftHSM(), "-L"});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    // pkcs11-tool -L prints this flag when the token reports a lowered user PIN counter.
    QVERIFY2(R.Out.find("user PIN count low") != std::string::npos, R.Out.c_str());
  }

  // A host's PINs are compared with the one the logged-in card accepted,
  // the card's counter standing still and the session going on: after
  // three wrong ones no code of a host is compared (not even the right
  // one), nor forced, until the PIN is typed again in the dialog.
  void host_pin_guesses_stop_until_the_dialog() {
    // The first entry is for the login. The second is for the dialog login once host guesses are
    // stopped, which is why Next must be 2.
    Typed = {{"1234", false, {}}, {"1234", false, {}}};
    TestSupport::TPortLease Lease;
    // Serve calls the lambda with candidate ports until one returns true. The previous window is
    // destroyed first, so a failed attempt frees its port before the next window starts.
    QVERIFY(Lease.Serve([&](int Port) {
      Main.reset();
      StartWindow(Port);
      return bool(Main->RESTServer);
    }));
    const int Port = Lease.Port();
    Main->ibCarteCPSClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(Main->CPx && Main->CPx->GetPorteur());
    // The REST server may accept connections a moment after the login ends.
    QVERIFY(TestSupport::WaitForPort(Port));
    const std::string Base = "http://127.0.0.1:" + std::to_string(Port);
    // The reply's status and error text (none for a list), read by Python
    // while the window serves the request: a GET without a body.
    auto Send = [&](const std::string& Path, const std::vector<std::string>& Body) {
      // The URL comes first, then an optional body. With no body Python sends a GET, and with one
      // it POSTs it.
      std::vector<std::string> Args{Base + Path};
      Args.insert(Args.end(), Body.begin(), Body.end());
      // The request runs on another thread because the window answers it on this thread.
      auto Done = std::async(std::launch::async, [&] {
        return TestSupport::RunPython(R"PY(
import json, sys, urllib.error, urllib.request
try:
    r = urllib.request.urlopen(sys.argv[1], sys.argv[2].encode() if len(sys.argv) > 2 else None, timeout=30)
except urllib.error.HTTPError as e:
    r = e
v = json.loads(r.read())
print(r.status, v.get('err', '') if isinstance(v, dict) else '', end='')
)PY",
                                      Args);
      });
      // Events are pumped until Python finishes. Without this, the request would wait on a window
      // that never runs, until Python's 30 s timeout.
      while (Done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      // The text is "status error". A list reply has no error, so it reads "200 ".
      return QString::fromStdString(Done.get().Out);
    };
    auto Post = [&](const std::string& Body) { return Send("/identite/" + Main->CPx->GetPorteur()->IdNational, {Body}); };
    // A list query that needs the logged-in session. It shows the session still serving after each
    // refused PIN.
    auto SessionServes = [&] { return Send("/patients/documents?Depuis=2024-01-01T00:00:00", {}); };
    const QString Wrong = "400 " + QString::fromUtf8(Main->DMP->GetErrMsg(ERR_CODE_INVALIDE).data());
    // Forcing is refused while the card is already authenticated.
    QCOMPARE(Post("Code=1234&Force=1"), QStringLiteral("400 Forçage refusé : la carte CPS est déjà authentifiée"));
    // Three wrong host PINs are each refused with the invalid-code text, and the session keeps
    // serving between them.
    for (int I = 0; I < 3; ++I) {
      QCOMPARE(Post("Code=0000"), Wrong);
      QCOMPARE(SessionServes(), QStringLiteral("200 "));
    }
    const QString Stopped =
        QStringLiteral("400 Trop de codes erronés : saisissez le code de la carte CPS dans la fenêtre du programme");
    // The fourth attempt is refused even with the right PIN. A PinCount of 3 shows the card's
    // counter was never touched.
    QCOMPARE(Post("Code=1234"), Stopped);
    QCOMPARE(Main->CPx->PinCount(), 3);
    QCOMPARE(SessionServes(), QStringLiteral("200 "));

    // A dialog login lifts the stop, and the right host PIN is then accepted again.
    Main->ibCarteCPSClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QCOMPARE(Next, size_t(2));
    QCOMPARE(Post("Code=1234"), QStringLiteral("200 "));
    Main.reset();
    const auto R = TestSupport::Run({"pkcs11-tool", "--module", TCpsToken::SoftHSM(), "-L"});
    QVERIFY2(R.Status == 0, R.Err.c_str());
    // After the whole sequence, the token reports no lowered counter.
    QVERIFY2(R.Out.find("user PIN count low") == std::string::npos, R.Out.c_str());
  }

  void stand_in_reader_lists_the_beneficiaries_and_shift_press_saves_the_card() {
    const std::string Card = (Dir->Path() / "carte.xml").string();
    const std::string Calls = (Dir->Path() / "lecteur.log").string();
    // The first beneficiary carries a certified number and the second only the plain one. The rows
    // below show which number the list takes for each.
    QVERIFY(Vantrel::UTF8ToFile(Card, R"(<?xml version="1.0" encoding="UTF-8"?>
<vitale><tech><numSerie>4455667788</numSerie></tech><T_AsnDonneesVitale><listeBenef>
<T_AsnBeneficiaire><ident><nomUsuel>LEFÈVRE</nomUsuel><prenomUsuel>Chloé</prenomUsuel>
<naissance><dateEnCarte>820704</dateEnCarte></naissance><nir>2820775112233</nir>
<nirCertifie>282077511223344</nirCertifie></ident><amo><qualBenef>0</qualBenef></amo></T_AsnBeneficiaire>
<T_AsnBeneficiaire><ident><nomUsuel>LEFÈVRE</nomUsuel><prenomUsuel>Noé</prenomUsuel>
<naissance><dateEnCarte>150311</dateEnCarte></naissance><nir>2820775112233</nir></ident>
<amo><qualBenef>6</qualBenef></amo></T_AsnBeneficiaire>
</listeBenef></T_AsnDonneesVitale></vitale>
)"));
    qputenv("APILEC_STUB_XML", Card.c_str());
    qputenv("APILEC_STUB_LOG", Calls.c_str());
    std::vector<QString> Said;
    // Every box text is recorded. The reading must show none, and the shift-press exactly one.
    SetMessageBoxHook([&](QMessageBox& Box) {
      Said.push_back(Box.text() + Box.informativeText());
      return int(QMessageBox::Ok);
    });
    Typed = {{"1234", false, {}}};
    StartWindow();
    Main->ibCarteCPSClick();
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY(Main->ibCSV->isEnabled());

    std::vector<QStringList> Rows;
    // Copies each row's cells, then rejects the list. The rows stay available after the window's
    // job ends.
    const auto Answer = AnswerModal<TFrmBeneficiaires>([&](TFrmBeneficiaires& Form) {
      for (int I = 0; I < Form.List->Count(); ++I) Rows.push_back(Form.Cells(I));
      Form.reject();
    });
    QTest::mouseClick(Main->ibCSV, Qt::LeftButton);
    // Two rows arrive once the list dialog has opened and been read.
    QTRY_COMPARE_WITH_TIMEOUT(Rows.size(), size_t(2), TestSupport::HangMs);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    // The card holds birth dates as yymmdd, and the list shows them as dd/mm/yyyy. Where present,
    // the certified number is shown instead of the plain one.
    QCOMPARE(Rows[0], (QStringList{"LEFÈVRE", "Chloé", "04/07/1982", "282077511223344"}));
    QCOMPARE(Rows[1], (QStringList{"LEFÈVRE", "Noé", "11/03/2015", "2820775112233"}));
    QVERIFY2(Said.empty(), qPrintable(QStringList(Said.begin(), Said.end()).join(u'\n')));

    // The reader was read once; the press and the click it ends read nothing more.
    const auto Readings = [&] {
      const std::string Log = Vantrel::FileToBytes(Calls);
      size_t N = 0;
      for (size_t At = Log.find("Lec_LectureVitale"); At != std::string::npos; At = Log.find("Lec_LectureVitale", At + 1))
        ++N;
      return N;
    };
    QCOMPARE(Readings(), size_t(1));
    const std::string Saved = VitaleXMLFile();
    // Removes any earlier copy, so cmp compares only what this press writes.
    std::filesystem::remove(Saved);
    // A shift-press saves the card kept from the earlier reading. The click it ends must not read
    // the reader again.
    QTest::mouseClick(Main->ibCSV, Qt::LeftButton, Qt::ShiftModifier);
    QTRY_COMPARE(Main->LiveTasks(), 0);
    QCOMPARE(Said, std::vector<QString>{QStringLiteral("Carte vitale enregistrée dans le fichier Vitale.xml")});
    QCOMPARE(Readings(), size_t(1));
    const auto Cmp = TestSupport::Run({"cmp", Saved, Card});
    std::filesystem::remove(Saved);
    QVERIFY2(Cmp.Status == 0, (Cmp.Out + Cmp.Err).c_str());
  }
};

// Creates the application, runs every private slot in order with init and cleanup around each, and
// returns the failure count.
QTEST_MAIN(TDMP2MainLoginPeer)
#include "DMP2Main.Login.peer.moc"
