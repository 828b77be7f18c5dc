// The mobile Vitale application dialog over a scripted main window: the
// scanner's code and Enter, the relay's messages, the busy flag.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <utility>

#include "ModalAnswer.h"
#include "ZbarImg.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "UFrmAppVitale.h"
#include "VCLPatches.h"
#include "Vantrel.ImageIcons.h"

using namespace Carvelin;
using namespace Talven;

namespace {

class TAnswer : public IAppVitale {
 public:
  char GetEnvType() override { return 'T'; }
  int GetCount() override { return 0; }
  const TIdentiteAMO* GetItem(int) override { return nullptr; }
  int GetDossier(int, std::shared_ptr<IDossierMedical>&) override { return ERR_NON_SUPPORTE; }
};

class THost : public IAppVitaleHost {
 public:
  bool Busy = false;
  int Result = ERR_OK;
  std::vector<std::string> Codes;
  std::vector<int> Errors;
  std::vector<QString> Statuses, Logs;
  std::string MakerURL;
  TImageList* List = nullptr;
  // Done while the service reads, and inside the first error box.
  std::function<void()> DuringCall, DuringError;

  // As the window's job: it holds the window until its completion, which
  // comes in a later turn of the event loop.
  bool ReadAppVitale(std::string Code, TRead Done) override {
    if (Busy) return false;
    Busy = true;
    Codes.push_back(std::move(Code));
    QTimer::singleShot(0, [this, Done = std::move(Done)] {
      if (DuringCall) std::exchange(DuringCall, nullptr)();
      std::shared_ptr<IAppVitale> Answer;
      if (Result == ERR_OK) Answer = std::make_shared<TAnswer>();
      Done(Result, std::move(Answer));
      Busy = false;
    });
    return true;
  }
  void ShowError(int Error) override {
    Errors.push_back(Error);
    if (DuringError) std::exchange(DuringError, nullptr)();
  }
  void ShowStatus(const QString& Text) override { Statuses.push_back(Text); }
  void Log(const QString& Text) override { Logs.push_back(Text); }
  std::string RelayUID() override { return "1.2.250.1.999.1"; }
  QString PraticienCaption() override { return QStringLiteral("Dr MARTIN Léa (810000000001)"); }
  std::string Maker() override { return MakerURL; }
  const TImageList* Images() override { return List; }
};

}  // namespace

class TUFrmAppVitaleTest : public QObject {
  Q_OBJECT

  THost Host;
  std::shared_ptr<IAppVitale> Received;

  // Runs the dialog; Act is done on it once it is shown, and the reading
  // it started, if any, ends.
  int Run(const std::function<void(TAppVitale&)>& Act, bool& LeftOpen) {
    Received.reset();
    const auto Answer = AnswerModal<TAppVitale>([&](TAppVitale& Form) {
      Act(Form);
      QVERIFY(QTest::qWaitFor([&] { return !Form.Reading(); }, TestSupport::HangMs));
      LeftOpen = Form.isVisible();
      if (LeftOpen) Form.reject();
    });
    return TAppVitale::Execute(nullptr, Host, [this](std::shared_ptr<IAppVitale> A) { Received = std::move(A); });
  }

 private slots:
  void init() { Host = THost(); }

  void enter_reads_the_memo_as_typed_data() {
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<int>("Result");
    QTest::addColumn<int>("Dialog");
    QTest::addColumn<bool>("LeftOpen");
    QTest::newRow("a code") << QStringLiteral("DMP<x a=\"1\" b='2'>&amp; &") << ERR_OK << int(QDialog::Accepted) << false;
    QTest::newRow("an empty memo") << QString() << ERR_PARAMETRE << int(QDialog::Rejected) << true;
    QTest::newRow("the card changed") << QStringLiteral("X") << ERR_CHANGEMENT_CARTE << TAppVitale::mrCardChanged
                                      << false;
  }
  void enter_reads_the_memo_as_typed() {
    QFETCH(QString, Typed);
    QFETCH(int, Result);
    QFETCH(int, Dialog);
    QFETCH(bool, LeftOpen);
    Host.Result = Result;
    bool Open = false, Focused = false, StayedWhileReading = false;
    const int Answer = Run(
        [&](TAppVitale& Form) {
          Focused = QApplication::focusWidget() == Form.Memo1;
          QTest::keyClicks(Form.Memo1, Typed);
          QTest::keyClick(Form.Memo1, Qt::Key_Return);
          // Escape while the service reads: the dialog waits for its answer.
          QTest::keyClick(&Form, Qt::Key_Escape);
          StayedWhileReading = Form.Reading() && Form.isVisible();
        },
        Open);
    QVERIFY(Focused);
    QVERIFY(StayedWhileReading);
    QCOMPARE(Answer, Dialog);
    QCOMPARE(Open, LeftOpen);
    QCOMPARE(Host.Codes, std::vector<std::string>{Typed.toStdString()});
    QVERIFY(!Host.Busy);
    QCOMPARE(Host.Errors, Result == ERR_OK ? std::vector<int>{} : std::vector<int>{Result});
    QCOMPARE(Received != nullptr, Result == ERR_OK);
  }

  // While a job or a host request holds the window, Enter and a relayed
  // code do nothing; the code waits in the memo for the next Enter.
  void busy_window_leaves_the_code_in_the_memo() {
    Host.Busy = true;
    QString Memo;
    bool Open = false;
    int Calls = -1;
    const int Answer = Run(
        [&](TAppVitale& Form) {
          AppVitalSocket()->Received(true, R"({"qrCode":"RELAYED"})");
          QTest::keyClick(Form.Memo1, Qt::Key_Return);
          Memo = Form.Memo1->toPlainText();
          Calls = int(Host.Codes.size());
          Host.Busy = false;
          QTest::keyClick(Form.Memo1, Qt::Key_Return);
        },
        Open);
    QCOMPARE(Calls, 0);
    QCOMPARE(Memo, QStringLiteral("RELAYED"));
    QCOMPARE(Host.Codes, std::vector<std::string>{"RELAYED"});
    QCOMPARE(Answer, int(QDialog::Accepted));
    QVERIFY(!Open);
  }

  // A window held by another job: the status bar says so, and the latest
  // relayed code is read once the window is free, without a key.
  void busy_window_reads_the_latest_code_once_free() {
    Host.Busy = true;
    QString Memo;
    bool Open = false;
    const int Answer = Run(
        [&](TAppVitale& Form) {
          AppVitalSocket()->Received(true, R"({"qrCode":"FIRST"})");
          AppVitalSocket()->Received(true, R"({"qrCode":"LATEST"})");
          Memo = Form.Memo1->toPlainText();
          Host.Busy = false;
          QTRY_VERIFY_WITH_TIMEOUT(!Host.Codes.empty(), TestSupport::HangMs);
        },
        Open);
    QCOMPARE(Memo, QStringLiteral("LATEST"));
    QCOMPARE(Host.Codes, std::vector<std::string>{"LATEST"});
    QVERIFY(!Host.Statuses.empty());
    QCOMPARE(Host.Statuses.back(), QStringLiteral("Une autre opération est en cours : le code de l'application carte "
                                                  "Vitale sera lu dès qu'elle sera terminée."));
    QCOMPARE(Answer, int(QDialog::Accepted));
    QVERIFY(!Open);
  }

  // Codes relayed during the dialog's own reading, its error box included,
  // are dropped and logged: a burst makes one request and at most one box.
  void codes_during_the_reading_are_dropped_data() {
    QTest::addColumn<bool>("InErrorBox");
    QTest::newRow("during the request") << false;
    QTest::newRow("during the error box") << true;
  }
  void codes_during_the_reading_are_dropped() {
    QFETCH(bool, InErrorBox);
    const auto Burst = [] {
      for (int I = 0; I < 3; ++I) AppVitalSocket()->Received(true, "{\"qrCode\":\"AGAIN" + std::to_string(I) + "\"}");
    };
    (InErrorBox ? Host.DuringError : Host.DuringCall) = Burst;
    Host.Result = InErrorBox ? ERR_PARAMETRE : ERR_OK;
    QString Memo;
    bool Open = false;
    Run(
        [&](TAppVitale& Form) {
          AppVitalSocket()->Received(true, R"({"qrCode":"FIRST"})");
          Memo = Form.Memo1->toPlainText();
        },
        Open);
    QCOMPARE(Host.Codes, std::vector<std::string>{"FIRST"});
    QCOMPARE(Host.Errors, InErrorBox ? std::vector<int>{ERR_PARAMETRE} : std::vector<int>{});
    QCOMPARE(Memo, QStringLiteral("FIRST"));
    QCOMPARE(Host.Logs, std::vector<QString>(3, QStringLiteral("Code de l'application carte Vitale ignoré : une "
                                                               "lecture est déjà en cours.")));
    QCOMPARE(Open, InErrorBox);
  }

  // Only a text frame of a JSON object with "qrCode" or "id" counts.
  void relay_messages_data() {
    QTest::addColumn<bool>("Text");
    QTest::addColumn<QByteArray>("Data");
    QTest::addColumn<QString>("Code");  // read by the dialog, empty: none
    QTest::addColumn<QString>("UID");
    QTest::newRow("a code") << true << QByteArray(R"({"qrCode":"ABC"})") << "ABC" << "1.2.250.1.999.1";
    QTest::newRow("a code as binary") << false << QByteArray(R"({"qrCode":"ABC"})") << "" << "1.2.250.1.999.1";
    QTest::newRow("not JSON") << true << QByteArray("qrCode=ABC") << "" << "1.2.250.1.999.1";
    QTest::newRow("a JSON array") << true << QByteArray(R"(["ABC"])") << "" << "1.2.250.1.999.1";
    QTest::newRow("another object") << true << QByteArray(R"({"hello":"ABC"})") << "" << "1.2.250.1.999.1";
    QTest::newRow("a new id") << true << QByteArray(R"({"id":"R-42"})") << "" << "R-42";
    QTest::newRow("a code above 64 KiB")
        << true << QByteArray(R"({"qrCode":")") + QByteArray(70000, 'A') + QByteArray(R"("})") << ""
        << "1.2.250.1.999.1";
  }
  void relay_messages() {
    QFETCH(bool, Text);
    QFETCH(QByteArray, Data);
    QFETCH(QString, Code);
    QFETCH(QString, UID);
    bool Open = false;
    std::string Seen;
    Run(
        [&](TAppVitale&) {
          AppVitalSocket()->Received(Text, Data.toStdString());
          Seen = AppVitalSocket()->UID();
        },
        Open);
    QCOMPARE(Host.Codes, Code.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{Code.toStdString()});
    QCOMPARE(QString::fromStdString(Seen), UID);
  }

  // A dialog that is not shown (made, or closed) leaves a relayed code alone.
  void relayed_code_without_the_dialog_shown_is_ignored() {
    TAppVitale Form(nullptr, Host);
    AppVitalSocket()->Received(true, R"({"qrCode":"LATE"})");
    QVERIFY(Host.Codes.empty());
    QVERIFY(Form.Memo1->toPlainText().isEmpty());
  }

  void no_maker_no_relay() {
    TAppVitale Form(nullptr, Host);
    QVERIFY(AppVitalSocket()->URL().empty());
    QCOMPARE(AppVitalSocket()->Status(), vsInit);
    QVERIFY(Form.Image1->pixmap().isNull());
  }

  // The relay's announcement shows its page's address as a QR code that a
  // phone reads; the same id again only draws it again.
  void announced_id_shows_the_relay_page() {
    TImageList Images(32, 32);
    Vantrel::UseIconTheme();
    Vantrel::LoadImageList(Images);
    Host.List = &Images;
    Host.MakerURL = "https://127.0.0.1:9";  // refused at once: the socket goes off, the picture stays
    QString First, Second, Connected;
    TAppVitalSocketStatus Status = vsInit;
    bool Open = false;
    Run(
        [&](TAppVitale& Form) {
          Connected = QString::fromStdString(AppVitalSocket()->URL());
          AppVitalSocket()->Received(true, R"({"id":"R 7&8"})");
          Status = AppVitalSocket()->Status();
          First = TestSupport::ZbarDecode(Form.Image1->pixmap());
          AppVitalSocket()->Received(true, R"({"id":"R 7&8"})");
          Second = TestSupport::ZbarDecode(Form.Image1->pixmap());
        },
        Open);
    QCOMPARE(Connected, QStringLiteral("wss://127.0.0.1:9/hello?id=1.2.250.1.999.1&name=Dr+MARTIN+L%C3%A9a+%28810000000001%29"));
    QCOMPARE(Status, vsOn);
    QCOMPARE(First, QStringLiteral("https://127.0.0.1:9/scanner.html?id=R+7%268"));
    QCOMPARE(Second, First);
    QVERIFY(Host.Codes.empty());
  }
};

QTEST_MAIN(TUFrmAppVitaleTest)
#include "UFrmAppVitale.ui.moc"
