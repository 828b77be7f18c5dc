// The patient's web access from the main window with the real client core,
// a SoftHSM2 CPS card and the simulator: the requests of each work step in
// order (read by Python from the request log), the letter's query decoded
// by Python, the letter file read by poppler, and what the desktop was
// asked to open.
#include <QMessageBox>
#include <QtTest>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "Carvelin.Letters.h"
#include "DesktopOpener.h"
#include "JobGate.h"
#include "ModalAnswer.h"
#include "ShellSimPeer.h"
#include "UAccesWeb.h"
#include "Vantrel.SysUtils.h"

namespace fs = std::filesystem;
using namespace Carvelin;
using namespace Talven;

namespace {

// The record is reopened by this INS in each test; Letter() turns it into the letter's file name
// DMP_284057511204537.PDF.
constexpr std::string_view MartinINS = "284057511204537";  // an account with both channels
// Used for new accesses; the rows with AccessExists also use this record, so the simulator answers
// its first createPatientAccess as an existing account.
constexpr std::string_view NdiayeINS = "299109934104413";  // no web access

// A simulator rule with "times": 1, so only the first createPatientAccess gets the access_exists
// variant. Any request the chosen follow-up sends is answered normally.
const char* AccessExists = R"([{"match": {"operation": "createPatientAccess"}, "variant": "access_exists", "times": 1}])";

// Builds the simulator rules for the letter service. An empty Variant gives "[]", so the default
// PDF is served. Any other value gives one rule on /dmp/index.php with no "times", so every letter
// request gets that variant. For example "slow" makes every download slower than the client's
// time-out.
std::string LetterRules(const QString& Variant) {
  return Variant.isEmpty() ? "[]"
                           : R"([{"match": {"path": "/dmp/index.php"}, "variant": ")" + Variant.toStdString() + "\"}]";
}

}  // namespace

// One main window is built on first use and kept across all slots. Reset() returns the simulator,
// the counters, the opener and the letter files to a known state, so each slot must call it before
// opening a record.
class TDMP2MainAccesWebPeer : public QObject, ShellSim::TShellSimPeer {
  Q_OBJECT

  std::vector<QString> Boxes;
  // Tests set it before running the form. When it is left at mrCancel, no task dialog may appear,
  // as the check on Asked requires.
  int TaskChoice = mrCancel;  // the task dialog's answer
  // Set back to zero by Reset(), so it counts only the dialogs of the current test.
  int Asked = 0;          // task dialogs shown
  // The current folder before initTestCase changed it; cleanupTestCase restores it.
  fs::path Previous;
  // Created lazily by OpenRecord. cleanupTestCase destroys it before Close().
  std::unique_ptr<TDMPMain> Window;
  // Only second_press_during_the_job_is_refused sets it, and that test resets it right after its
  // wait. Every other test therefore runs the form's steps unheld.
  std::unique_ptr<TJobGate> Gate;  // holds the form's work steps when set

  // The desktop's opener, first on the PATH.
  std::unique_ptr<TestSupport::TDesktopOpener> Opener;
  // What the opener was asked to open, one path a line.
  std::string OpenedPaths() const {
    // Each target is followed by a newline. With no target the result is an empty string, which is
    // what the tests compare against when nothing may have been opened.
    std::string Lines;
    // Targets stay recorded even while the opener is set to fail, so the failing-opener tests can
    // still read what was asked.
    for (const QString& Target : Opener->Targets()) Lines += Target.toStdString() + "\n";
    return Lines;
  }

  // Returns an empty string when no box was recorded, so it is safe to use as the message of a
  // check that expects no boxes.
  QString FirstBox() const { return Boxes.empty() ? QString() : Boxes.front(); }
  // The letter lives in the working folder, e.g. Work/DMP_299109934104413.PDF. initTestCase also
  // makes that folder current.
  fs::path Letter(std::string_view INS) const { return Work.Path() / ("DMP_" + std::string(INS) + ".PDF"); }

  // The logged-in window, made once, with the record INS opened anew.
  TDMPMain* OpenRecord(std::string_view INS) {
    // Only the first call builds and logs in the window. Later calls just load the new record.
    if (!Window) {
      TDMPMainOptions Options = MainOptions();
      // Replaces the task dialog with a hook that counts each request and returns TaskChoice
      // without showing anything.
      Options.Screens = TScreens::Program();
      Options.Screens.AccesWebTaskDialog = [this](QWidget*) {
        ++Asked;
        return TaskChoice;
      };
      // The original step factory is captured by value before Options is moved. Gate is read each
      // time a form asks for its steps, not once here. A Gate set after the window exists
      // therefore still holds the next form's job.
      Options.Screens.AccesWebSteps = [this, Real = Options.Screens.AccesWebSteps](QWidget* Form) {
        const std::function<int(int)> Steps = Real(Form);
        return Gate ? std::function<int(int)>(Gate->Hold(Steps)) : Steps;
      };
      // The options, with both hooks, are moved into the window; the hooks capture this, so they
      // read the test's current TaskChoice and Gate.
      Window = std::make_unique<TDMPMain>(std::move(Options));
      if (!LogIn(*Window)) return nullptr;
      Window->ibCPX->SetImageIndex(1);
      Window->show();
    }
    // The record is reloaded on every call, even for the same INS, so each test starts from the
    // simulator's freshly reset data.
    Window->LoadINSC(std::string(INS));
    // Fails (null) if the load's tasks outlast TestSupport::HangMs or if no record (DOS) was
    // opened.
    if (!QTest::qWaitFor([&] { return Window->LiveTasks() == 0; }, TestSupport::HangMs) || !Window->DOS) return nullptr;
    return Window.get();
  }

  // Runs the record menu's web access, filling the form as given, until the form is gone.
  bool RunForm(TDMPMain& Main, const QString& EMail, const QString& Mobile, bool Renew) {
    // Keeps the wait from passing before the form appears. Before the menu acts there are no live
    // tasks and no modal widget, which would otherwise satisfy the condition at once.
    bool Filled = false;
    // The handler runs once the web access form is shown. It fills the three fields and presses
    // btAcces, so the form submits as a user would.
    const auto Answer = AnswerModal<TAccesWeb>([&](TAccesWeb& Form) {
      Form.edEMail->setText(EMail);
      Form.edMobile->setText(Mobile);
      Form.cbRenew->setChecked(Renew);
      Filled = true;
      Form.btAcces->click();
    });
    Main.mnCreerAccesPatientClick();
    // Waits up to 60 s until the form was filled, its job ended and no modal window (the form or a
    // later dialog) is left.
    return QTest::qWaitFor(
        [&] { return Filled && Main.LiveTasks() == 0 && !QApplication::activeModalWidget(); }, 60000);
  }

  // Deletes both letters so that any letter found afterwards was written by the current test.
  // Clearing the opener lets a later comparison see only this test's targets.
  void Reset(const std::string& Rules) {
    Sim.Reset();
    Sim.SetRules(Rules);
    Boxes.clear();
    Asked = 0;
    Opener->Clear();
    for (std::string_view INS : {MartinINS, NdiayeINS}) fs::remove(Letter(INS));
  }

  // The account's requests after Since as Python tuples, the letter's
  // decoded data compared with the credentials the simulator made.
  static constexpr std::string_view Prelude = R"PY(
import hashlib
def steps():
    out = []
    for e in requests:
        op = e.get('operation')
        if op in ('createPatientAccess', 'updatePatientAccess', 'patientOTPUpdate'):
            b = body(e)
            out.append((op, first(b, 'type'), first(b, 'canal') or '', first(b, 'action')))
    return out
def credentials(ins, round_):
    h = hashlib.sha256(('%s/%d' % (ins, round_)).encode()).hexdigest()
    return 'DMP' + h[:8].upper(), 'Pw-' + h[8:16]
letters = [e['acces_web'] for e in entries if 'acces_web' in e]
)PY";

 private slots:
  // Every message box gets recorded in Boxes as its text plus its informative text and is answered
  // Yes. If the simulator cannot be opened, Sim.Ready becomes the failure message.
  void initTestCase() {
    QVERIFY2(Open([this](QMessageBox& Box) {
               Boxes.push_back(Box.text() + Box.informativeText());
               return int(QMessageBox::Yes);
             }),
             Sim.Ready.c_str());
    // The fake opener's folder is Work/bin; only the paths it is asked to open are checked.
    Opener = std::make_unique<TestSupport::TDesktopOpener>(Work.Path() / "bin");
    // Kept so cleanupTestCase can restore the folder the test run started in.
    Previous = fs::current_path();
    fs::current_path(Work.Path());  // the letters' working folder
  }

  // Order matters here: the window goes first, then the starting folder is restored, then the peer
  // closes.
  void cleanupTestCase() {
    Window.reset();
    fs::current_path(Previous);
    Close();
  }

  // Each row gives the channels typed, the simulator rules and the task dialog's answer. It also
  // gives the expected (operation, type, channel, action) tuples and the credentials round of the
  // letter. Round 1 means a letter carrying the Prelude's credentials for "INS/1". Round 2 follows
  // an updatePatientAccess. Round 0 means no letter, only an update message.
  void work_steps_send_their_requests_in_order_data() {
    QTest::addColumn<QString>("INS");
    QTest::addColumn<QString>("EMail");
    QTest::addColumn<QString>("Mobile");
    QTest::addColumn<bool>("Renew");
    QTest::addColumn<QString>("Rules");
    QTest::addColumn<int>("Choice");
    QTest::addColumn<QString>("Expected");  // the Python list of steps
    QTest::addColumn<int>("Round");         // the credentials' round in the letter, 0: no letter
    const QString N = QString::fromLatin1(NdiayeINS), M = QString::fromLatin1(MartinINS);
    QTest::newRow("new by e-mail") << N << "aminata@exemple.fr" << "" << false << "[]" << mrCancel
                                   << "[('createPatientAccess', 'EMAIL', 'aminata@exemple.fr', None)]" << 1;
    QTest::newRow("new by mobile") << N << "" << "0712345678" << false << "[]" << mrCancel
                                   << "[('createPatientAccess', 'SMS', '0712345678', None)]" << 1;
    QTest::newRow("new by both") << N << "aminata@exemple.fr" << "0712345678" << false << "[]" << mrCancel
                                 << "[('createPatientAccess', 'EMAIL', 'aminata@exemple.fr', None),"
                                    " ('patientOTPUpdate', 'SMS', '0712345678', 'AJOUT')]"
                                 << 1;
    // Martin already has both channels, so each channel sent produces an AJOUT followed by a
    // MODIFICATION and no new letter.
    QTest::newRow("changed mobile") << M << "zoe.martin@exemple.fr" << "0799999999" << false << "[]" << mrCancel
                                    << "[('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'AJOUT'),"
                                       " ('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'MODIFICATION'),"
                                       " ('patientOTPUpdate', 'SMS', '0799999999', 'AJOUT'),"
                                       " ('patientOTPUpdate', 'SMS', '0799999999', 'MODIFICATION')]"
                                    << 0;
    // With the e-mail field empty, the address the account held is sent with SUPPRESSION after the
    // mobile's pair.
    QTest::newRow("cleared e-mail") << M << "" << "0612345678" << false << "[]" << mrCancel
                                    << "[('patientOTPUpdate', 'SMS', '0612345678', 'AJOUT'),"
                                       " ('patientOTPUpdate', 'SMS', '0612345678', 'MODIFICATION'),"
                                       " ('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'SUPPRESSION')]"
                                    << 0;
    // Ticking cbRenew adds updatePatientAccess after the contact updates and moves the letter to
    // round 2.
    QTest::newRow("renew") << M << "" << "0612345678" << true << "[]" << mrCancel
                           << "[('patientOTPUpdate', 'SMS', '0612345678', 'AJOUT'),"
                              " ('patientOTPUpdate', 'SMS', '0612345678', 'MODIFICATION'),"
                              " ('updatePatientAccess', None, '', None)]"
                           << 2;
    // Rows from here on start with a create answered access_exists. The task dialog's answer (100,
    // 101 or 102) picks the follow-up: new codes, a contact update, or an update with contact
    // changes.
    QTest::newRow("existing: new codes") << N << "aminata@exemple.fr" << "" << false << AccessExists << 100
                                         << "[('createPatientAccess', 'EMAIL', 'aminata@exemple.fr', None),"
                                            " ('updatePatientAccess', None, '', None)]"
                                         << 2;
    QTest::newRow("existing: contact") << N << "aminata@exemple.fr" << "" << false << AccessExists << 101
                                       << "[('createPatientAccess', 'EMAIL', 'aminata@exemple.fr', None),"
                                          " ('patientOTPUpdate', 'EMAIL', 'aminata@exemple.fr', 'AJOUT'),"
                                          " ('patientOTPUpdate', 'SMS', '', 'SUPPRESSION')]"
                                       << 0;
    QTest::newRow("existing: recreate") << N << "" << "0712345678" << false << AccessExists << 102
                                        << "[('createPatientAccess', 'SMS', '0712345678', None),"
                                           " ('updatePatientAccess', None, '', None),"
                                           " ('patientOTPUpdate', 'SMS', '0712345678', 'AJOUT'),"
                                           " ('patientOTPUpdate', 'EMAIL', '@', 'SUPPRESSION')]"
                                        << 2;
  }
  // Runs one row from the form's submission to its message box or its letter.
  void work_steps_send_their_requests_in_order() {
    QFETCH(QString, INS);
    QFETCH(QString, EMail);
    QFETCH(QString, Mobile);
    QFETCH(bool, Renew);
    QFETCH(QString, Rules);
    QFETCH(int, Choice);
    QFETCH(QString, Expected);
    QFETCH(int, Round);
    Reset(Rules.toStdString());
    TaskChoice = Choice;
    TDMPMain* Main = OpenRecord(INS.toStdString());
    QVERIFY(Main);
    // No message box may have appeared while the record opened.
    QVERIFY2(Boxes.empty(), qPrintable(FirstBox()));
    // Taken before the form so the log check only sees the requests this form caused.
    const size_t Since = Sim.LogSize();
    QVERIFY(RunForm(*Main, EMail, Mobile, Renew));
    // The task dialog is expected only in rows whose Choice is not mrCancel, i.e. the
    // access_exists rows.
    QCOMPARE(Asked, Choice == mrCancel ? 0 : 1);
    // The list is appended as an assertion. Adding ", steps()" makes a failure print the actual
    // list.
    ExpectLog(Since, std::string(Prelude) + "assert steps() == " + Expected.toStdString() + ", steps()\n");
    const fs::path File = Letter(INS.toStdString());
    // Rows that only change contacts end with the update message and must leave no letter file.
    if (Round == 0) {
      QCOMPARE(Boxes, std::vector<QString>{QStringLiteral("Le dossier à été mis à jour")});
      QVERIFY(!fs::exists(File));
      return;
    }
    QVERIFY2(Boxes.empty(), qPrintable(FirstBox()));
    // The letter's data as the service decoded it: the credentials of that round.
    ExpectLog(Since, std::string(Prelude) + R"PY(
assert len(letters) == 1, letters
d = letters[0]['data']
login, pwd = credentials(sys.argv[2], int(sys.argv[3]))
assert (d['ins'], d['login'], d['pwd']) == (sys.argv[2], login, pwd), d
assert sorted(d) == ['ins', 'login', 'name', 'pwd'], d
)PY",
              {INS.toStdString(), std::to_string(Round)});
    // Retries until HangMs; the opener must have been asked once, with exactly the letter's path.
    QTRY_COMPARE_WITH_TIMEOUT(OpenedPaths(), File.string() + "\n", TestSupport::HangMs);
    // Value-initialised so St is defined even if stat fails; the comparison with 0 reports that
    // case first.
    struct stat St {};
    QCOMPARE(stat(File.c_str(), &St), 0);
    // Only the permission bits are compared. The letter must be readable and writable by its owner
    // alone.
    QCOMPARE(St.st_mode & 0777, mode_t(0600));
    // The password never reaches the log window's text or the status bar.
    QVERIFY(!Main->statusBar()->currentMessage().contains(QStringLiteral("Pw-")));
  }

  // A second press while the access job runs is refused: the job sends the
  // channels and the choice of the first press only.
  void second_press_during_the_job_is_refused_data() {
    // Each row gives the first press's channels, a second press with different input, and the
    // steps only the first press may produce.
    QTest::addColumn<QString>("INS");
    QTest::addColumn<QStringList>("First");   // e-mail, mobile
    QTest::addColumn<QStringList>("Second");  // e-mail, mobile, "renew" when new codes are asked
    QTest::addColumn<QString>("Expected");    // the Python list of steps
    // The second press changes both channels, yet only the first e-mail's create may be sent.
    QTest::newRow("other channels") << QString::fromLatin1(NdiayeINS) << QStringList{"aminata@exemple.fr", ""}
                                    << QStringList{"autre@exemple.fr", "0712345678", ""}
                                    << "[('createPatientAccess', 'EMAIL', 'aminata@exemple.fr', None)]";
    QTest::newRow("new codes asked") << QString::fromLatin1(MartinINS)
                                     << QStringList{"zoe.martin@exemple.fr", "0612345678"}
                                     << QStringList{"zoe.martin@exemple.fr", "0612345678", "renew"}
                                     << "[('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'AJOUT'),"
                                        " ('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'MODIFICATION'),"
                                        " ('patientOTPUpdate', 'SMS', '0612345678', 'AJOUT'),"
                                        " ('patientOTPUpdate', 'SMS', '0612345678', 'MODIFICATION')]";
  }
  // The gate holds the first press's job at its steps, so the second press happens while that job
  // is still running.
  void second_press_during_the_job_is_refused() {
    QFETCH(QString, INS);
    QFETCH(QStringList, First);
    QFETCH(QStringList, Second);
    QFETCH(QString, Expected);
    Reset("[]");
    TDMPMain* Main = OpenRecord(INS.toStdString());
    QVERIFY(Main);
    const size_t Since = Sim.LogSize();
    // Set after the record opened, so loading the record runs unheld. The window's step hook reads
    // Gate when the form starts its job.
    Gate = std::make_unique<TJobGate>();
    bool Pressed = false;
    const auto Answer = AnswerModal<TAccesWeb>([&](TAccesWeb& Form) {
      Form.edEMail->setText(First[0]);
      Form.edMobile->setText(First[1]);
      Form.btAcces->click();
      // The second press happens only once the first job has reached the gate. If the job never
      // arrives, Pressed stays false and the wait fails after 60 s.
      if (Gate->WaitArrived()) {
        Form.edEMail->setText(Second[0]);
        Form.edMobile->setText(Second[1]);
        Form.cbRenew->setChecked(Second[2] == "renew");
        Form.btAcces->click();
        Pressed = true;
      }
      // Releases the held job in every case, so the first job can finish and the form can close.
      Gate->Open();
    });
    Main->mnCreerAccesPatientClick();
    const bool Ended = QTest::qWaitFor(
        [&] { return Pressed && Main->LiveTasks() == 0 && !QApplication::activeModalWidget(); }, 60000);
    // Reset before the check: QVERIFY returns at once on failure, and a gate left set would hold
    // every later form's job.
    Gate.reset();
    QVERIFY(Ended);
    ExpectLog(Since, std::string(Prelude) + "assert steps() == " + Expected.toStdString() + ", steps()\n");
  }

  // The offer after the contact changed, accepted: the form opens with the
  // panel's channels and submits them at once.
  void accepted_offer_submits_the_panel_channels() {
    // Opens the offer that follows a changed contact without going through the panel.
    Reset("[]");
    TDMPMain* Main = OpenRecord(MartinINS);
    QVERIFY(Main);
    const size_t Since = Sim.LogSize();
    // Sets the window's wAcces to 2 directly before calling CreerAccesWeb; afterwards it must read
    // 0.
    Main->wAcces = 2;
    Main->CreerAccesWeb();
    // The box handler answers Yes, so the offer's question is accepted and the form submits by
    // itself. The update message is the second box.
    QVERIFY(QTest::qWaitFor([&] { return Boxes.size() == 2 && Main->LiveTasks() == 0; }, 60000));
    QCOMPARE(Boxes, (std::vector<QString>{QStringLiteral("Voulez-vous créer un accès Web pour ce patient ?"),
                                          QStringLiteral("Le dossier à été mis à jour")}));
    QCOMPARE(Main->wAcces, 0);
    ExpectLog(Since, std::string(Prelude) + R"PY(
assert steps() == [('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'AJOUT'),
                   ('patientOTPUpdate', 'EMAIL', 'zoe.martin@exemple.fr', 'MODIFICATION'),
                   ('patientOTPUpdate', 'SMS', '0612345678', 'AJOUT'),
                   ('patientOTPUpdate', 'SMS', '0612345678', 'MODIFICATION')], steps()
)PY");
  }

  // A Base64 text holding '+' and '/' reaches the service whole.
  void letter_query_survives_base64_specials() {
    // Calls the letter download directly, without the window or a form.
    Reset("[]");
    // The characters of Data were chosen so that its Base64 text holds both '+' and '/'; the
    // script checks that in the raw query.
    const std::string Data = R"({"name":"Zoé ~~~>>>???","ins":"1","login":"L","pwd":"P"})";
    const std::string File = (Work.Path() / "specials.pdf").string();
    const size_t Since = Sim.LogSize();
    QVERIFY(DownloadLetter(AccessLetterURL(HostsConfig().Maker, Data), File));
    // parse_qs turns a literal '+' into a space. A '+' left in the decoded value therefore shows
    // it was sent percent-encoded, and the service's decoded JSON must equal Data.
    ExpectLog(Since, R"PY(
import base64
e = [e['acces_web'] for e in entries if 'acces_web' in e][0]
raw = urllib.parse.parse_qs(e['query'])['data'][0]
assert '+' in raw and '/' in raw, raw
assert e['data'] == json.loads(sys.argv[2]), e
)PY",
              {Data});
  }

  // Only the default PDF counts as downloaded. An HTML page, a 404, a 500 or a slow answer each
  // leave a letter built by the program itself.
  void letter_path_by_stub_variant_data() {
    QTest::addColumn<QString>("Variant");
    QTest::addColumn<bool>("Downloaded");
    QTest::newRow("pdf") << "" << true;
    QTest::newRow("html 200") << "html" << false;
    QTest::newRow("404") << "not_found" << false;
    QTest::newRow("500") << "error" << false;
    QTest::newRow("slower than the time-out") << "slow" << false;
  }
  void letter_path_by_stub_variant() {
    QFETCH(QString, Variant);
    QFETCH(bool, Downloaded);
    // The rule's variant applies to every letter request made during this row.
    Reset(LetterRules(Variant));
    TaskChoice = mrCancel;
    TDMPMain* Main = OpenRecord(NdiayeINS);
    QVERIFY(Main);
    QVERIFY(RunForm(*Main, "aminata@exemple.fr", "", false));
    QVERIFY2(Boxes.empty(), qPrintable(FirstBox()));
    const std::string File = Letter(NdiayeINS).string();
    // Every row must leave a readable PDF at the letter's path, whichever way it was made.
    const auto Info = TestSupport::Run({"pdfinfo", File});
    QCOMPARE(Info.Status, 0);
    const auto Text = TestSupport::Run({"pdftotext", "-layout", File, "-"});
    // A served letter is recognised by its text and needs no further checks.
    if (Downloaded) {
      QVERIFY2(Text.Out.find("Identifiant DMP") != std::string::npos, Text.Out.c_str());
      return;
    }
    // A letter built by the program: creator Carvelin, one page, and a page size of 595 by 841 or
    // 842 points, with any fractional part accepted.
    for (const char* Line : {"Creator: +Carvelin\n", "Pages: +1\n", "Page size: +595(\\.\\d+)? x 84[12](\\.\\d+)? pts"})
      QVERIFY2(std::regex_search(Info.Out, std::regex(Line)), (Line + std::string("\n") + Info.Out).c_str());
    // The maker's name is looked for in the XMP metadata that pdfinfo -meta prints.
    const auto Meta = TestSupport::Run({"pdfinfo", "-meta", File});
    QVERIFY2(Meta.Out.find("Talven Systèmes") != std::string::npos, Meta.Out.c_str());
    // Here the INS is sys.argv[1] and the page text comes on stdin. The script checks the name,
    // the round-1 credentials, the headings and today's or yesterday's date in day/month/year
    // order.
    const auto Checked = TestSupport::RunPython(R"PY(
import hashlib, sys
ins, text = sys.argv[1], sys.stdin.read()
h = hashlib.sha256(('%s/1' % ins).encode()).hexdigest()
for word in ('Aminata', ins, 'DMP' + h[:8].upper(), 'Pw-' + h[8:16], 'Dossier Médical Partagé',
             'Votre identifiant de connexion:', 'Votre mot de passe initial'):
    assert word in text, word
# Dated as a French letter is, whatever the machine's language (a run may
# cross midnight).
import datetime
today = datetime.date.today()
assert any(d.strftime('%d/%m/%Y') in text for d in (today, today - datetime.timedelta(1))), text
)PY",
                                                {std::string(NdiayeINS)}, Text.Out);
    QVERIFY2(Checked.Status == 0, (Checked.Out + Checked.Err).c_str());
    // Words where the layout puts them: units of 1/96 inch are 0.75 point.
    const auto Box = TestSupport::Run({"pdftotext", "-bbox", File, "-"});
    // Each word gets layout units multiplied by 0.75 to give points. For example ('Votre', 50,
    // 630) needs a "Votre" with xMin within 1 of 37.5 and yMin within 12 of 472.5. Two entries for
    // "Votre" check two different lines.
    const auto Placed = TestSupport::RunPython(R"PY(
import re, sys
words = [(m.group(5), float(m.group(1)), float(m.group(2))) for m in
         re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', sys.stdin.read())]
for word, x, y in (('Pour', 220, 40), ('Dossier', 220, 70), ('Votre', 50, 630), ('Votre', 50, 880),
                   ('du', 30, 750), ('de', 100, 510), ('Les', 30, 790)):
    assert any(w == word and abs(wx - x * 0.75) <= 1 and abs(wy - y * 0.75) <= 12 for w, wx, wy in words), \
        (word, x, y, [(w, wx, wy) for w, wx, wy in words if w == word])
)PY",
                                               {}, Box.Out);
    QVERIFY2(Placed.Status == 0, (Placed.Out + Placed.Err).c_str());
  }

  // The access is made but its letter cannot be written (a folder holds its
  // name): the doctor is told, not that the record was merely updated.
  void unwritable_letter_is_said() {
    // With the "error" variant the download fails, so the letter must be written locally.
    Reset(LetterRules(QStringLiteral("error")));
    TaskChoice = mrCancel;
    const fs::path Blocked = Letter(NdiayeINS);
    // A non-empty folder at the letter's path keeps any file from being created there.
    fs::create_directories(Blocked / "occupied");
    TDMPMain* Main = OpenRecord(NdiayeINS);
    QVERIFY(Main);
    QString Said;
    // Catches the message box the form's run shows, keeps its text and closes it.
    const auto Warning = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Said = Box.text();
      Box.accept();
    });
    const bool Ran = RunForm(*Main, "aminata@exemple.fr", "", false);
    // Removed before any check so a failure cannot leave the path blocked for later tests.
    fs::remove_all(Blocked);
    QVERIFY(Ran);
    QVERIFY2(Boxes.empty(), qPrintable(FirstBox()));
    QVERIFY2(Said.startsWith(QStringLiteral("Le courrier de l'accès Internet du patient n'a pas pu être enregistré")),
             qPrintable(Said));
    // No letter was written, so nothing may have been handed to the opener.
    QCOMPARE(OpenedPaths(), std::string());
  }

  // A run without a working folder works in "/": even where it may write
  // there (as root), the letter is not written, and the doctor is told.
  void without_a_working_folder_no_letter_is_written() {
    // No rules: the download would succeed, so only the working folder decides whether a letter is
    // written.
    Reset(LetterRules(QString()));
    TaskChoice = mrCancel;
    TDMPMain* Main = OpenRecord(NdiayeINS);
    QVERIFY(Main);
    QString Said;
    const auto Warning = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Said = Box.text();
      Box.accept();
    });
    // The letter's name placed at the filesystem root, where a run as root could write it.
    const fs::path InRoot = fs::path("/") / Letter(NdiayeINS).filename();
    // The current folder is "/" only while the form runs. It is restored before any check can
    // return early.
    fs::current_path("/");
    const bool Ran = RunForm(*Main, "aminata@exemple.fr", "", false);
    fs::current_path(Work.Path());
    // Existence is read before removal, so a file written as root is deleted and the result is
    // still checked.
    const bool Written = fs::exists(InRoot);
    fs::remove(InRoot);
    QVERIFY(Ran);
    QVERIFY(!Written);
    QVERIFY2(Said.contains(QStringLiteral("aucun dossier de travail accessible en écriture")), qPrintable(Said));
    QCOMPARE(OpenedPaths(), std::string());
  }

  // On a desktop without a PDF viewer the doctor is told where the letter
  // with the patient's codes is.
  // Once the access is made, the patient bar says so without "Actualiser".
  void a_new_access_shows_in_the_patient_bar() {
    // The patient bar must change right after the access is made, without reloading the record.
    Reset(LetterRules(QString()));
    TaskChoice = mrCancel;
    TDMPMain* Main = OpenRecord(NdiayeINS);
    QVERIFY(Main);
    QVERIFY2(!Main->lbMedecin->text().contains(QStringLiteral("Accès web ouvert")), qPrintable(Main->lbMedecin->text()));
    QVERIFY(RunForm(*Main, "aminata@exemple.fr", "", false));
    // Waits for any task still refreshing the bar after the form closed.
    QTRY_COMPARE_WITH_TIMEOUT(Main->LiveTasks(), 0, TestSupport::HangMs);
    QVERIFY2(Main->lbMedecin->text().contains(QStringLiteral("Accès web ouvert")), qPrintable(Main->lbMedecin->text()));
    // Once an access exists, the menu entry offers to modify it.
    QCOMPARE(Main->mnCreerAccesPatient->text(), QStringLiteral("Modifier l'accès Internet"));
  }

  // The globe buttons hand the web DMP's page to the desktop; with no
  // program to open it, the user is given its address.
  void a_web_page_no_program_opens_is_said_with_its_address_data() {
    // One row per globe button: the patient's record page or the portal.
    QTest::addColumn<bool>("Portal");
    QTest::newRow("the patient's record") << false;
    QTest::newRow("the portal") << true;
  }
  void a_web_page_no_program_opens_is_said_with_its_address() {
    QFETCH(bool, Portal);
    Reset("[]");
    TDMPMain* Main = OpenRecord(NdiayeINS);
    QVERIFY(Main);
    // While failing, the opener still records the address it was given, so the test can read the
    // page it was asked to open.
    Opener->SetFailing(true);
    QString Said;
    const auto Information = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Said = Box.text();
      Box.accept();
    });
    if (Portal)
      Main->ibPortailDMPClick();
    else
      Main->ibWebClick();
    // Waits for the information box caused by the failed opening.
    QTRY_VERIFY_WITH_TIMEOUT(!Said.isEmpty(), TestSupport::HangMs);
    // Set back to working before the checks that follow.
    Opener->SetFailing(false);
    const QString Page = QString::fromStdString(OpenedPaths()).trimmed();
    QVERIFY2(Page.startsWith(QStringLiteral("https://")), qPrintable(Page));
    // The message must quote exactly the address the opener was given.
    QCOMPARE(Said, QStringLiteral("Aucun programme de ce poste n'a pu ouvrir la page du DMP.\n"
                                  "Son adresse est :\n%1\n"
                                  "Ouvrez-la dans un navigateur Internet.")
                       .arg(Page));
    QVERIFY2(Boxes.empty(), qPrintable(FirstBox()));
  }

  // The opener fails from the start, so the letter's opening fails once the access is made.
  void a_letter_no_viewer_opens_is_said_with_its_place() {
    Reset(LetterRules(QString()));
    TaskChoice = mrCancel;
    Opener->SetFailing(true);
    TDMPMain* Main = OpenRecord(NdiayeINS);
    QVERIFY(Main);
    QString Said;
    const auto Information = AnswerModal<QMessageBox>([&](QMessageBox& Box) {
      Said = Box.text();
      Box.accept();
    });
    const bool Ran = RunForm(*Main, "aminata@exemple.fr", "", false);
    QTRY_VERIFY_WITH_TIMEOUT(!Said.isEmpty(), TestSupport::HangMs);
    Opener->SetFailing(false);
    QVERIFY(Ran);
    const fs::path File = Letter(NdiayeINS);
    // The letter was written and handed to the opener once, even though opening it failed.
    QCOMPARE(OpenedPaths(), File.string() + "\n");
    QVERIFY(fs::exists(File));
    // The message must name the letter's full path and start with the no-program wording.
    QVERIFY2(Said.contains(QString::fromStdString(File.string())), qPrintable(Said));
    QVERIFY2(Said.startsWith(QStringLiteral("Aucun programme de ce poste n'a pu ouvrir le courrier du patient.")),
             qPrintable(Said));
  }
};

QTEST_MAIN(TDMP2MainAccesWebPeer)
#include "DMP2Main.AccesWeb.peer.moc"
