// The INS search dialog over the fake core's session, with a recording host
// in place of the main window: the fields read, the search thread and its
// completion, the window's busy flag, and closing during a search.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "FakeCarvelin.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "UFrmSearchiNS.h"
#include "Vantrel.ComboEdit.h"
#include "Vantrel.HTTPClient.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

namespace {

// Stands in for the main window and records every request from the dialog: errors, info texts,
// questions, closes, identity checks and loads. HoldBusy and SubmitFetch share the Busy flag the
// way the window's job gate would. SubmitFetch runs its job and completion at once on the calling
// thread.
struct THost : ISearchINSHost {
  std::shared_ptr<IVaspoCNX> CNX;
  std::vector<int> Errors;
  QStringList Infos, Questions;
  // BusyAtLoad starts true, so it reads false only after a LoadDossier call made with the flag
  // down and both arguments set. Answer is the reply to every question.
  bool Busy = false, BusyInControl = false, BusyAtLoad = true, Answer = true;
  // Control is returned unchanged by every ControlINSi call. The test rows set 0, 4, 8 or
  // ERR-driven values to steer what the dialog does next.
  int Control = 40, Controls = 0, Loaded = 0, Closed = 0;
  std::thread::id ControlThread;

  void SubmitSearch(std::function<int()>, std::function<void(int)>) override {}
  void ShowSearchError(int Error) override { Errors.push_back(Error); }
  void ShowSearchInfo(const QString& Text) override { Infos << Text; }
  std::shared_ptr<IVaspoCNX> SearchSession() override { return CNX; }
  void SearchDossierV1(const TPatientInfo&) override {}
  void OpenSearchedDossier(std::function<int(std::shared_ptr<IDossierMedical>&)>, std::function<bool()>) override {}
  // Fails without touching the flag while another holder has it. Otherwise it sets the flag and
  // returns the assignment's value, true.
  bool HoldBusy() override {
    if (Busy) return false;
    return Busy = true;
  }
  void ReleaseBusy() override { Busy = false; }
  // Refuses while Busy. Otherwise Done receives Proc's result synchronously, before this returns
  // true.
  bool SubmitFetch(std::function<int()> Proc, std::function<void(int)> Done) override {
    if (Busy) return false;
    Done(Proc());
    return true;
  }
  // Takes the busy flag and the calling thread at the moment of the check, so the tests can see
  // where the check ran and what the flag was then.
  int ControlINSi(const TINSiResponse&) override {
    ++Controls;
    BusyInControl = Busy;
    ControlThread = std::this_thread::get_id();
    return Control;
  }
  void LoadDossier(std::shared_ptr<IDossierMedical> DOS, const TINSiResponse* INSi) override {
    ++Loaded;
    // True if the flag was still held, or if either the record or the response was null.
    BusyAtLoad = Busy || !DOS || !INSi;
  }
  bool AskSearchQuestion(const QString& Text) override {
    Questions << Text;
    return Answer;
  }
  void ibCloseCPXClick() override { ++Closed; }
  TImageList* SearchImages() override { return nullptr; }
};

// The maker's commune list served in clear on 127.0.0.1, on a thread of its
// own: every request gets one commune, and its request line is kept.
class TPlainCommunes {
 public:
  // The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it back.
  // If bind, listen or getsockname fails, FPort stays 0; Serve's first accept then fails and the
  // thread ends at once.
  TPlainCommunes() {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&Address), Length) == 0 && listen(FListener, 8) == 0 &&
        getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
      FPort = ntohs(Address.sin_port);
    // Started last, once FListener (set by its member initializer) and FPort are ready, because
    // Serve uses both.
    FThread = std::thread([this] { Serve(); });
  }
  // The shutdown must come before join: it makes the blocked accept return an error, which ends
  // Serve's loop. Only after the join is it closed, once the thread has stopped using it.
  ~TPlainCommunes() {
    shutdown(FListener, SHUT_RDWR);  // ends the accept below
    FThread.join();
    close(FListener);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  // Copied under the lock because Serve appends from its own thread.
  QStringList Requests() {
    const std::lock_guard Lock(FMutex);
    return FRequests;
  }

 private:
  void Serve() {
    // One client at a time. The request is read until the header's blank line or until the peer
    // stops sending, its first line is kept, and the fixed answer is sent. The loop's third clause
    // closes the client. Any accept error ends the thread.
    for (int Client; (Client = accept(FListener, nullptr, nullptr)) >= 0; close(Client)) {
      std::string Head;
      char Buffer[1024];
      // The search runs over everything read so far, so the reading stops at the first "\r\n\r\n"
      // even if it came split across two recv calls.
      for (ssize_t N; Head.find("\r\n\r\n") == std::string::npos && (N = recv(Client, Buffer, sizeof Buffer, 0)) > 0;)
        Head.append(Buffer, size_t(N));
      {
        const std::lock_guard Lock(FMutex);
        // Only the request line is kept, e.g. "GET /sonde HTTP/1.1".
        FRequests << QString::fromStdString(Head.substr(0, Head.find("\r\n")));
      }
      const std::string Body = R"([{"cp":"20000","nom":"Ajaccio","code":"2A004"}])";
      const std::string Answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                 "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
      // MSG_NOSIGNAL stops a client that has already hung up from raising SIGPIPE in the test
      // process.
      send(Client, Answer.data(), Answer.size(), MSG_NOSIGNAL);
    }
  }

  // Member initializers run before the constructor body, so the socket exists by the time bind
  // runs.
  int FListener = socket(AF_INET, SOCK_STREAM, 0);
  int FPort = 0;
  std::thread FThread;
  std::mutex FMutex;
  QStringList FRequests;
};

// True while thread Tid sleeps in a futex wait on an object of its own
// stack, near Mark (an address of that stack): a local semaphore, as a call
// blocked until another thread served it has. The locks a thread takes on
// its way (the heap's, the event queue's) lie elsewhere.
bool WaitsOnItsStack(pid_t Tid, uintptr_t Mark) {
  // The file holds the syscall number and then its arguments in hex. For a futex call, the first
  // argument is the word's address and the second is the operation.
  std::ifstream In("/proc/self/task/" + std::to_string(Tid) + "/syscall");  // "running" when it runs
  long Number = -1;
  std::string Address, Operation;
  // A running thread shows "running" here, which does not read as a number, so the extraction
  // fails and the thread does not count as waiting.
  if (!(In >> Number >> Address >> Operation) || Number != SYS_futex) return false;
  const unsigned long Command = std::stoul(Operation, nullptr, 16) & 127;  // without FUTEX_PRIVATE_FLAG
  if (Command != 0 && Command != 9) return false;                          // FUTEX_WAIT, FUTEX_WAIT_BITSET
  // Counts as the thread's own stack when the word lies within 1 MiB of Mark on either side. For
  // example, Mark 0x7f0000101000 and a word at 0x7f0000100800 are 0x800 apart, which is under
  // 0x100000, so the result is true.
  const uintptr_t At = std::stoull(Address, nullptr, 16);
  return (At > Mark ? At - Mark : Mark - At) < (uintptr_t(1) << 20);
}

}  // namespace

// Before every test, init gives a new fake core and a reset host, so counts and scripts never
// carry over from one test to the next.
class TFrmSearchINSTest : public QObject {
  Q_OBJECT
  std::shared_ptr<TFakeCarvelin> Fake;
  THost Host;

  // Builds a dialog whose fields ReadFields accepts as they stand. Tests that need other input
  // overwrite them afterwards. The sex combo keeps its first item.
  std::unique_ptr<TFrmSearchINS> Form() {
    auto F = std::make_unique<TFrmSearchINS>(nullptr, Host, Fake, Host.CNX);
    F->edNom->setText(QStringLiteral("Casanova"));
    F->edPrenom->setText(QStringLiteral("Ange"));
    F->edDateNaissance->setText(QStringLiteral("07/05/1966"));
    F->edLieu->setText(QStringLiteral("20000 Ajaccio (2A004)"));
    return F;
  }

  // The argument texts of the fake's recorded calls with this name, in the order they were made.
  std::vector<std::string> Calls(std::string_view Name) {
    std::vector<std::string> Out;
    for (const auto& Call : Fake->Calls())
      if (Call.Name == Name) Out.push_back(Call.Args);
    return Out;
  }

 private slots:
  // Host = {} also clears CNX, so the session from the fake's slot 0 is put back after the reset.
  void init() {
    Fake = std::make_shared<TFakeCarvelin>();
    Host = {};
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Host.CNX = CPS;
  }

  // The wait bar stays hidden until a search starts.
  void controls_and_texts() {
    const auto F = Form();
    QCOMPARE(F->windowTitle(), QStringLiteral("Recherche d'un patient sans INS"));
    QCOMPARE(F->cbSexe->currentText(), QStringLiteral("Masculin"));
    QCOMPARE(F->cbSexe->itemText(1), QStringLiteral("Féminin"));
    QCOMPARE(F->edLieu->toolTip(), QStringLiteral("Commune de naissance"));
    QVERIFY(F->btSearch->isDefault());
    QVERIFY(F->pbWait->isHidden());
  }

  // An empty Message means ReadFields accepts the row and Code is the commune code it should keep.
  // The code reads with or without a closing parenthesis ("Lyon (69123"), but not when cut to four
  // digits ("Lyon (6938") or when the letter is not A or B ("X (2C004)"). Text after the code is
  // ignored: "20200 Bastia (2B033) Corse" gives 2B033.
  void read_fields_data() {
    QTest::addColumn<QString>("Nom");
    QTest::addColumn<QString>("Prenom");
    QTest::addColumn<QString>("Date");
    QTest::addColumn<QString>("Lieu");
    QTest::addColumn<QString>("Message");  // empty: accepted
    QTest::addColumn<QString>("Focus");
    QTest::addColumn<QString>("Code");
    // Default-constructed, hence empty: the row is accepted.
    const QString Ok;
    QTest::newRow("no name") << " " << "Ange" << "07/05/1966" << "" << "Veuillez renseigner le nom du patient"
                             << "edNom" << "";
    QTest::newRow("no first name") << "Casanova" << "" << "07/05/1966" << ""
                                   << "Veuillez renseigner le prénom du patient" << "edPrenom" << "";
    QTest::newRow("31 February") << "Casanova" << "Ange" << "31/02/1966" << "" << "Date de naissance invalide"
                                 << "edDateNaissance" << "";
    QTest::newRow("no date") << "Casanova" << "Ange" << "" << "" << "Date de naissance invalide"
                             << "edDateNaissance" << "";
    QTest::newRow("Corsica A") << "Casanova" << "Ange" << "7/5/66" << "Ajaccio (2A004)" << Ok << "" << "2A004";
    QTest::newRow("Corsica B, text after") << "Casanova" << "Ange" << "07051966" << "20200 Bastia (2B033) Corse"
                                           << Ok << "" << "2B033";
    QTest::newRow("name alone") << "Casanova" << "Ange" << "07/05/1966" << "Paris" << Ok << "" << "";
    QTest::newRow("code cut short") << "Casanova" << "Ange" << "07/05/1966" << "Lyon (6938" << Ok << "" << "";
    QTest::newRow("code without ')'") << "Casanova" << "Ange" << "07/05/1966" << "Lyon (69123" << Ok << ""
                                      << "69123";
    QTest::newRow("code alone") << "Casanova" << "Ange" << "07/05/1966" << "75056" << Ok << "" << "75056";
    QTest::newRow("2C is no code") << "Casanova" << "Ange" << "07/05/1966" << "X (2C004)" << Ok << "" << "";
  }
  void read_fields() {
    QFETCH(QString, Nom);
    QFETCH(QString, Prenom);
    QFETCH(QString, Date);
    QFETCH(QString, Lieu);
    QFETCH(QString, Message);
    QFETCH(QString, Focus);
    QFETCH(QString, Code);
    const auto F = Form();
    F->show();
    F->edNom->setText(Nom);
    F->edPrenom->setText(Prenom);
    F->edDateNaissance->setText(Date);
    F->edLieu->setText(Lieu);
    // Focus is moved away first, so the check below proves that ReadFields itself put focus on the
    // faulty field.
    F->btCancel->setFocus();
    QCOMPARE(F->ReadFields(), Message.isEmpty());
    // Each refusal shows exactly one info text; an accepted row shows none.
    QCOMPARE(Host.Infos, Message.isEmpty() ? QStringList() : QStringList{Message});
    if (!Message.isEmpty()) {
      QCOMPARE(F->focusWidget()->objectName(), Focus);
      return;
    }
    // 'M' follows from Form leaving the combo on its first item, "Masculin".
    QCOMPARE(F->Lieu, Code.toStdString());
    QCOMPARE(F->Nom, std::string("Casanova"));
    QCOMPARE(Vantrel::FormatDateTime("yyyy-mm-dd", F->DNais), std::string("1966-05-07"));
    QCOMPARE(F->Sexe, 'M');
  }

  void date_is_rewritten_on_leaving_data() {
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<QString>("Shown");
    QTest::newRow("one-digit day and month, two-digit year") << "7/5/66" << "07/05/1966";
    QTest::newRow("digits only") << "07051966" << "07/05/1966";
    QTest::newRow("year first") << "1966-05-07" << "07/05/1966";
    QTest::newRow("not a date: kept") << "le 7 mai" << "le 7 mai";
  }
  void date_is_rewritten_on_leaving() {
    QFETCH(QString, Typed);
    QFETCH(QString, Shown);
    const auto F = Form();
    F->show();
    // The field takes focus before it is edited, and the window must be active, so that moving to
    // edNom makes the field lose focus.
    F->edDateNaissance->setFocus();
    F->edDateNaissance->setText(Typed);
    QVERIFY(QTest::qWaitForWindowActive(F.get()));
    F->edNom->setFocus();  // leaving the field
    // QTRY is used because the rewrite may land through the event loop after focus has left.
    QTRY_COMPARE(F->edDateNaissance->text(), Shown);
  }

  // open() shows the dialog and returns at once, so the test keeps control while the search runs
  // on another thread.
  void a_confirmed_search_opens_the_record_without_the_busy_flag() {
    const auto F = Form();
    // Index 1 is "Féminin", which appears as F in the recorded query below.
    F->cbSexe->setCurrentIndex(1);
    F->open();
    F->btSearchClick();
    QVERIFY(F->Searching());
    QVERIFY(Host.Busy);
    QVERIFY(!F->pnInput->isEnabled());
    QVERIFY(F->pbWait->isVisible());
    F->btSearchClick();  // the search button does nothing meanwhile
    // QTRY spins the event loop, letting the completion queued to this thread run.
    QTRY_VERIFY_WITH_TIMEOUT(!F->Searching(), TestSupport::HangMs);
    // The date goes in as ISO, and the code is the one read from "20000 Ajaccio (2A004)".
    QCOMPARE(Calls("rechercherInsAvecTraitsIdentite"),
             std::vector<std::string>{"\"Casanova\" \"Ange\" F 1966-05-07 \"2A004\""});
    QCOMPARE(Host.Controls, 1);
    QCOMPARE(Host.ControlThread, std::this_thread::get_id());  // handed to this thread
    QVERIFY(Host.BusyInControl);
    QCOMPARE(Calls("DossierExiste").size(), size_t(1));
    QCOMPARE(Host.Questions.size(), 1);
    QVERIFY2(Host.Questions[0].startsWith(QStringLiteral("Voulez-vous accéder au DMP de ")),
             qPrintable(Host.Questions[0]));
    QCOMPARE(Host.Loaded, 1);
    QVERIFY(!Host.BusyAtLoad);  // released first, so the window's document job can start
    QCOMPARE(F->result(), int(QDialog::Accepted));
    QVERIFY(Host.Errors.empty());
  }

  // Control 0 ends the flow after the identity check. A search error ends it before the check. A
  // record lookup error comes after the check. A refused question comes after the record was
  // found. None of these loads a record.
  void outcomes_that_keep_the_dialog_open_data() {
    QTest::addColumn<int>("SearchError");
    QTest::addColumn<int>("Control");
    QTest::addColumn<int>("DossierError");
    QTest::addColumn<bool>("Answer");
    QTest::addColumn<std::vector<int>>("Errors");
    QTest::addColumn<int>("Questions");
    QTest::newRow("identity check cancelled: nothing shown") << 0 << 0 << 0 << true << std::vector<int>{} << 0;
    QTest::newRow("teleservice error") << ERR_CONNEXION << 40 << 0 << true << std::vector<int>{ERR_CONNEXION} << 0;
    QTest::newRow("record lookup error") << 0 << 8 << ERR_CONNEXION << true << std::vector<int>{ERR_CONNEXION} << 0;
    QTest::newRow("record refused by the user") << 0 << 4 << 0 << false << std::vector<int>{} << 1;
  }
  void outcomes_that_keep_the_dialog_open() {
    QFETCH(int, SearchError);
    QFETCH(int, Control);
    QFETCH(int, DossierError);
    QFETCH(bool, Answer);
    QFETCH(std::vector<int>, Errors);
    QFETCH(int, Questions);
    // Each scripted answer gives this code to the fake's calls of that name.
    if (SearchError) Fake->Script("rechercherInsAvecTraitsIdentite", {.Code = SearchError});
    if (DossierError) Fake->Script("DossierExiste", {.Code = DossierError});
    Host.Control = Control;
    Host.Answer = Answer;
    const auto F = Form();
    F->open();
    F->btSearchClick();
    QTRY_VERIFY_WITH_TIMEOUT(!F->Searching(), TestSupport::HangMs);
    QCOMPARE(Host.Errors, Errors);
    QCOMPARE(Host.Questions.size(), Questions);
    QCOMPARE(Host.Loaded, 0);
    // The record lookup is skipped only when the search failed or the check returned 0. It still
    // runs when it fails itself and when the user refuses.
    QCOMPARE(Calls("DossierExiste").empty(), Control == 0 || SearchError != 0);
    QVERIFY(F->isVisible());
    QVERIFY(F->pnInput->isEnabled());
    QVERIFY(F->pbWait->isHidden());
    // Every one of these outcomes gives the busy flag back and restores the input panel.
    QVERIFY(!Host.Busy);
  }

  // Escape and Enter on the birthplace list are the list's: what was typed
  // stays, and nothing is searched before "Rechercher". The user types
  // through the window; the list shows what the maker's service answers.
  void birthplace_list_keys_stay_in_the_list() {
    // A dialog on the stack; keys go through its window handle as real key events.
    TFrmSearchINS F(nullptr, Host, Fake, Host.CNX);
    F.open();
    QVERIFY(QTest::qWaitForWindowActive(&F));
    QWindow* Window = F.windowHandle();
    const auto Type = [&](QLineEdit* Edit, const QString& Text) {
      Edit->setFocus();
      // keyClick takes a char here. Every character typed below is ASCII.
      for (const QChar C : Text) QTest::keyClick(Window, C.toLatin1());
    };
    Type(F.edNom, QStringLiteral("Casanova"));
    Type(F.edPrenom, QStringLiteral("Ange"));
    Type(F.edDateNaissance, QStringLiteral("07/05/1966"));
    Type(F.edLieu, QStringLiteral("Ajac"));
    // Stopping the timer keeps its lookup from replacing the list filled by hand below.
    F.Combo->Timer()->stop();
    const auto ShowCommunes = [&] {
      F.Combo->clear();
      F.Combo->addItems({QStringLiteral("20000 Ajaccio (2A004)"), QStringLiteral("20090 Ajaccio (2A004)")});
      F.Combo->setVisible(true);
      F.Combo->showPopup();
      F.Combo->view()->setCurrentIndex(QModelIndex());  // as it opens on typing: no row chosen
      QTRY_VERIFY(F.Combo->IsOpen());
    };
    ShowCommunes();
    // Escape reaches the open popup, which closes. The dialog must stay open, which it would not
    // do if the Escape reached it.
    QTest::keyClick(Window, Qt::Key_Escape);
    QTRY_VERIFY(!F.Combo->IsOpen());
    QVERIFY(F.isVisible());
    QCOMPARE(F.edNom->text(), QStringLiteral("Casanova"));
    QCOMPARE(F.edLieu->text(), QStringLiteral("Ajac"));
    ShowCommunes();
    // Down picks the first row and Return takes it into edLieu. Since btSearch is the default
    // button, a Return reaching the dialog would start a search, which is checked below.
    QTest::keyClick(Window, Qt::Key_Down);
    QTest::keyClick(Window, Qt::Key_Return);
    QTRY_VERIFY(!F.Combo->IsOpen());
    QCOMPARE(F.edLieu->text(), QStringLiteral("20000 Ajaccio (2A004)"));
    QVERIFY(F.isVisible());
    QVERIFY(!F.Searching());
    QVERIFY(Calls("rechercherInsAvecTraitsIdentite").empty());
  }

  // Another holder already has the flag, so the click neither starts a search nor takes the flag.
  void a_search_while_the_window_is_busy_is_refused() {
    Host.Busy = true;
    const auto F = Form();
    F->btSearchClick();
    QVERIFY(!F->Searching());
    QVERIFY(F->pnInput->isEnabled());
    QVERIFY(Calls("rechercherInsAvecTraitsIdentite").empty());
    QVERIFY(Host.Busy);  // still the other holder's
  }

  void a_card_change_closes_the_card_session_and_the_dialog() {
    // This code makes the host close the card session once and the dialog end as rejected.
    Fake->Script("rechercherInsAvecTraitsIdentite", {.Code = ERR_CHANGEMENT_CARTE});
    const auto F = Form();
    F->open();
    F->btSearchClick();
    QTRY_VERIFY_WITH_TIMEOUT(!F->Searching(), TestSupport::HangMs);
    QCOMPARE(Host.Errors, std::vector<int>{ERR_CHANGEMENT_CARTE});
    QCOMPARE(Host.Closed, 1);
    QVERIFY(!F->isVisible());
    QCOMPARE(F->result(), int(QDialog::Rejected));
    QVERIFY(!Host.Busy);
  }

  // Hold runs inside the fake's query on the search thread. Because Ended is already true when
  // reset returns, the dialog's destruction must have waited for the query.
  void closing_during_a_search_waits_for_it_and_skips_the_rest() {
    std::atomic<bool> Ended = false;
    Fake->Script("rechercherInsAvecTraitsIdentite", {.Hold = [&Ended] {
                   std::this_thread::sleep_for(std::chrono::milliseconds(500));  // long enough to be seen cut short
                   Ended = true;
                 }});
    auto F = Form();
    F->btSearchClick();
    F.reset();
    QVERIFY(Ended);  // the query ended first
    // Once the dialog has gone, neither the identity check nor the record lookup runs after the
    // query.
    QCOMPARE(Host.Controls, 0);
    QVERIFY(Calls("DossierExiste").empty());
    QVERIFY(!Host.Busy);
  }

  void closing_while_the_search_waits_on_this_thread_does_not_hang() {
    std::atomic<pid_t> Worker = 0;
    std::atomic<uintptr_t> Mark = 0;
    // Hold stores an address on the worker's stack and its kernel thread id, then returns. The
    // worker then waits for the identity check it queued to this thread.
    Fake->Script("rechercherInsAvecTraitsIdentite", {.Hold = [&] {
                   Mark = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
                   Worker = gettid();
                 }});
    auto F = Form();
    F->btSearchClick();
    // The thread's identity check is queued to this thread, which does not
    // serve it before the dialog goes: the thread waits on it.
    QVERIFY(TestSupport::WaitFor([&] { return Worker && WaitsOnItsStack(Worker, Mark); }));
    // Destroying the dialog here must not hang even though the worker waits on this thread, which
    // never served its check.
    F.reset();
    QCOMPARE(Host.Controls, 0);
    QVERIFY(Calls("DossierExiste").empty());
    QVERIFY(!Host.Busy);
  }

  // Anything that is not a JSON array of commune objects gives no rows. Extra keys such as "autre"
  // are ignored. Each caption reads "cp nom (code)".
  void communes_read_data() {
    QTest::addColumn<QString>("Body");
    QTest::addColumn<QStringList>("Captions");
    QTest::newRow("two") << "[{\"cp\":\"20000\",\"nom\":\"Ajaccio\",\"code\":\"2A004\"},"
                            "{\"cp\":\"94240\",\"nom\":\"L'Haÿ-les-Roses\",\"code\":\"94038\",\"autre\":1}]"
                         << QStringList{"20000 Ajaccio (2A004)", "94240 L'Haÿ-les-Roses (94038)"};
    QTest::newRow("empty array") << "[]" << QStringList{};
    QTest::newRow("empty body") << "" << QStringList{};
    QTest::newRow("blank body") << " \r\n" << QStringList{};
    QTest::newRow("malformed") << "[{\"cp\":\"20000\",\"nom\":\"Aja" << QStringList{};
    QTest::newRow("HTML page") << "<!DOCTYPE html><html><body>Erreur</body></html>" << QStringList{};
    QTest::newRow("an object") << "{\"cp\":\"20000\",\"nom\":\"Ajaccio\",\"code\":\"2A004\"}" << QStringList{};
  }
  void communes_read() {
    QFETCH(QString, Body);
    QFETCH(QStringList, Captions);
    QStringList Got;
    for (const TCommune& C : ReadCommunes(Body.toStdString())) Got << C.Caption();
    QCOMPARE(Got, Captions);
  }

  // The patient's name and birth date never travel in clear: with no maker
  // (the default hosts) the list stays empty, and a maker in clear, which
  // the hosts file refuses, is not asked either.
  void no_maker_no_lookup() {
    // With the default hosts there is no maker, so UpdateList adds nothing and keeps no communes.
    const auto F = Form();
    F->edLieu->setText(QStringLiteral("Ajac"));
    F->Combo->UpdateList();
    QCOMPARE(F->Combo->count(), 0);
    QVERIFY(F->FCommunes.empty());
    TPlainCommunes Server;
    // The plain-HTTP address gets no answer from FetchCommunes. The request list checked below
    // shows that it never connected.
    QVERIFY(FetchCommunes(Server.URL(), "Ajaccio", "").empty());
    // The list is there for the asking: only this request reached it.
    Vantrel::THTTPClient Probe;
    // A direct GET with the same client reaches the server and reads one commune. So the empty
    // result above does not come from the server.
    QCOMPARE(ReadCommunes(Probe.Get(Server.URL() + "/sonde")).size(), size_t(1));
    QCOMPARE(Server.Requests(), QStringList{"GET /sonde HTTP/1.1"});
  }
};

QTEST_MAIN(TFrmSearchINSTest)
#include "UFrmSearchiNS.ui.moc"
