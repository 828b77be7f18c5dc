// The log window: nothing kept without it, lines appended in call order from
// any thread, shown as plain text.
#include <QApplication>
#include <QMessageBox>
#include <QWindow>
#include <QtTest>

#include <thread>

#include "FLogMessage.h"
#include "ModalAnswer.h"
#include "VCLPatches.h"

using namespace Carvelin;

// The slots run in declaration order, which matters here: the first slot checks the state before
// any window exists and creates the only window, and every later slot reaches that window through
// Instance().
class TFLogMessageTest : public QObject {
  Q_OBJECT

  static QStringList Lines() {
    // Splits the text widget's contents on newlines and drops empty pieces, so a trailing newline
    // or a cleared widget adds no entry.
    return TLogMessage::Instance()->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private slots:
  // Runs first: the window is made once per program.
  void without_window_no_line_is_kept() {
    AddLogLine(std::string_view("DMP> avant la fenêtre"));
    // The other thread is joined before events are processed, so a line it posted to the event
    // loop has been queued before the window exists.
    std::thread([] { AddLogLine(QStringLiteral("DMP> depuis un autre fil")); }).join();
    // Delivers pending events, so any line queued for a window would be handled now; with no
    // window yet, it must be dropped.
    QCoreApplication::processEvents();
    QCOMPARE(TLogMessage::Instance(), nullptr);
    TLogMessage* Log = TLogMessage::Create();
    // A second Create returns the pointer of the first, so the window is never built twice.
    QCOMPARE(TLogMessage::Create(), Log);  // the single instance
    QCoreApplication::processEvents();
    // The new window is still empty after events run, which shows that the earlier lines were
    // discarded rather than held and replayed.
    QVERIFY(Log->Memo1->toPlainText().isEmpty());
  }

  void window_shape() {
    TLogMessage* Log = TLogMessage::Instance();
    QCOMPARE(Log->windowTitle(), QStringLiteral("LogMessage"));
    QCOMPARE(Log->size(), QSize(624, 441));
    QVERIFY(Log->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(Log->isVisible());
    QCOMPARE(Log->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(QFontInfo(Log->Memo1->font()).fixedPitch());
    QCOMPARE(Log->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(Log->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }

  // At the screen's bottom right, its frame on the screen; the program's
  // questions come above it, and it keeps the program from ending with its
  // main window.
  void placed_on_the_screen_under_the_questions() {
    TLogMessage* Log = TLogMessage::Instance();
    const QRect Free = Log->screen()->availableGeometry();
    // The frame allowance is added so that the window's decorations, not only its client area,
    // must fit inside the free area of the screen.
    const QRect Framed = Log->geometry().marginsAdded(FrameAllowance(Log));
    QVERIFY2(Free.contains(Framed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(Framed.x()).arg(Framed.y())
                                                   .arg(Framed.width()).arg(Framed.height())));
    // Both centre coordinates lie right of and below the free area's centre, which places the
    // window in the bottom-right quarter.
    QVERIFY(Log->geometry().center().x() > Free.center().x() && Log->geometry().center().y() > Free.center().y());
    QVERIFY(!Log->testAttribute(Qt::WA_QuitOnClose));
    bool Above = false;
    // The handler runs when the box appears. It requires stays-on-top both in the widget's flags
    // and in its native window's flags, and a missing native window counts as a failure.
    const auto Box = AnswerModal<QMessageBox>([&Above](QMessageBox& B) {
      Above = (B.windowFlags() & Qt::WindowStaysOnTopHint) && B.windowHandle() &&
              (B.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
      B.accept();
    });
    QMessageBox::warning(nullptr, QStringLiteral("Carvelin"), QStringLiteral("Question"));
    QVERIFY(Above);
  }

  void lines_keep_call_order_from_every_thread() {
    TLogMessage::Instance()->Memo1->clear();
    auto Writer = [](QChar Name) {
      for (int I = 0; I < 200; ++I) AddLogLine(QStringLiteral("%1 %2").arg(Name).arg(I));
    };
    std::thread A(Writer, QLatin1Char('A')), B(Writer, QLatin1Char('B'));
    A.join();
    B.join();
    AddLogLine(std::string_view("<b>texte brut</b> & é"));
    // Polls while events run until all lines have arrived: 2 × 200 writer lines plus the final
    // line gives 401.
    QTRY_COMPARE(Lines().size(), 401);
    int NextA = 0, NextB = 0;
    // Each letter has its own counter. A line passes only when its number, read after the letter
    // and space, equals the next expected value. For example, "B 7" passes only after B 0 to 6
    // were seen, so each thread's order is kept while the two threads may interleave.
    for (const QString& Line : Lines().mid(0, 400)) {
      int& Next = Line.startsWith('A') ? NextA : NextB;
      QVERIFY2(Line.mid(2).toInt() == Next, qPrintable(Line));
      ++Next;
    }
    QCOMPARE(NextA, 200);
    QCOMPARE(NextB, 200);
    // The markup and the ampersand come back literally, so text is never read as rich text.
    QCOMPARE(Lines().last(), QStringLiteral("<b>texte brut</b> & é"));  // plain text, as given
  }
};

QTEST_MAIN(TFLogMessageTest)
#include "FLogMessage.ui.moc"
