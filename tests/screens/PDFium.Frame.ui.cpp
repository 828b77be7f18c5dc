// The PDF viewer frame on the fixture document: zoom clamp, the current
// page rule, the page cache, selection across pages, copy, rotation, the
// password loop and a missing engine.
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>

#include "ModalAnswer.h"
#include "PDFium.Frame.h"
#include "PDFium.PrintDlg.h"
#include "TestSupport.h"

using namespace Carvelin;

namespace {

QByteArray FixtureBytes(const char* Name) {
  QFile File(QString::fromStdString(TestSupport::Fixture(std::string("pdf/") + Name).string()));
  return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

std::unique_ptr<TPDFiumFrame> Shown(int Width = 900, int Height = 800) {
  auto Frame = std::make_unique<TPDFiumFrame>(nullptr);
  Frame->resize(Width, Height);
  Frame->show();
  if (!QTest::qWaitForWindowExposed(Frame.get())) qWarning("frame not exposed");
  return Frame;
}

void Repaint(TPDFiumFrame& Frame) { Frame.viewport()->repaint(); }

constexpr int Bound = 120000;  // no answer this late is a failure

// The load result, once the renderer answered (and the password loop ended).
int Load(TPDFiumFrame& Frame, const QByteArray& Bytes) {
  QSignalSpy Opened(&Frame, &TPDFiumFrame::Opened);
  const int Started = Frame.LoadFromMemory(Bytes.constData(), size_t(Bytes.size()));
  if (Started != 0) return Started;
  if (!QTest::qWaitFor([&Opened] { return !Opened.isEmpty(); }, Bound)) return -100;
  return Opened.first().first().toInt();
}

// Repaints until no visible page waits for the renderer.
bool Painted(TPDFiumFrame& Frame) {
  return QTest::qWaitFor(
      [&Frame] {
        Repaint(Frame);
        return !Frame.Drawing();
      },
      Bound);
}

// Copies and answers the clipboard's text once the copy was made.
QString Copied(TPDFiumFrame& Frame) {
  QSignalSpy Done(&Frame, &TPDFiumFrame::Copied);
  Frame.Copy();
  (void)QTest::qWaitFor([&Done] { return !Done.isEmpty(); }, Bound);
  return Done.isEmpty() ? QString("(not copied)") : QApplication::clipboard()->text();
}

// Answers the password boxes in turn (an empty answer cancels), each once.
class TPasswordAnswers : public QObject {
 public:
  explicit TPasswordAnswers(QStringList Answers) : FAnswers(std::move(Answers)) { startTimer(0); }
  int Asked = 0;

 protected:
  void timerEvent(QTimerEvent*) override {
    auto* Box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!Box || Box == FLast || Asked >= FAnswers.size()) return;
    FLast = Box;
    QCOMPARE(Box->windowTitle(), QString("PDFium"));
    QCOMPARE(Box->labelText(), QString("Password"));
    QCOMPARE(Box->textEchoMode(), QLineEdit::Password);
    const QString Answer = FAnswers[Asked++];
    if (Answer.isEmpty()) {
      Box->reject();
    } else {
      Box->setTextValue(Answer);
      Box->accept();
    }
  }

 private:
  QStringList FAnswers;
  QInputDialog* FLast = nullptr;
};

// The bytes of File as tests/tools/hostile_pdfs.py writes it.
QByteArray HostileBytes(const QString& File) {
  QTemporaryDir Dir;
  const auto Made = TestSupport::Run(
      {TestSupport::Python, (TestSupport::Fixture("..") / "tools" / "hostile_pdfs.py").string(), Dir.path().toStdString()});
  QFile Source(Dir.filePath(File));
  return Made.Status == 0 && Source.open(QIODevice::ReadOnly) ? Source.readAll() : QByteArray();
}

// The text of the note the frame or its print dialog showed, empty when none.
QString NoteShown(QObject& Owner) {
  auto* Box = Owner.findChild<QMessageBox*>("PDFNote", Qt::FindDirectChildrenOnly);
  return Box && Box->isVisible() ? Box->text() : QString();
}

// Whether a call queued to the window's loop runs within half the shortest
// call deadline these tests set: a loop that waited on a page that never
// ends would be held to that deadline at least.
bool Answering(QObject& Window) {
  bool Ran = false;
  QMetaObject::invokeMethod(&Window, [&Ran] { Ran = true; }, Qt::QueuedConnection);
  return QTest::qWaitFor([&Ran] { return Ran; }, 2500);
}

void Unset() {
  qunsetenv("CARVELIN_PDF_CALL_MS");
  qunsetenv("CARVELIN_PDF_LOAD_MS");
}

// Where the page of index Index was last painted.
QRect PageArea(const QSignalSpy& Pages, int Index) {
  QRect Area;
  for (const QList<QVariant>& Paint : Pages)
    if (const auto* Page = Paint.at(0).value<TPDFPage*>(); Page && Page->Index == Index) Area = Page->Rect;
  return Area.adjusted(0, 0, -1, -1);  // inside its frame
}

// A page's area as the frame shows one that could not be drawn in time.
QImage Note(QSize Size) {
  QImage Image(Size, QImage::Format_RGB32);
  Image.fill(Qt::white);
  QPainter Dc(&Image);
  DrawPageNote(Dc, Image.rect(), Vantrel::TDrawState::Failed);
  return Image;
}

// Whether a page's area holds the document's black print.
bool HasInk(const QImage& Image) {
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X)
      if (qGray(Image.pixel(X, Y)) < 40) return true;
  return false;
}

// The device point of the middle of character Char of a laid-out page.
QPoint CharPoint(TPDFPage& Page, int Char) {
  if (!QTest::qWaitFor([&Page] { return Page.HasText(); }, Bound)) return {};
  (void)QTest::qWaitFor([&] { return Page.Text->RectCount(Char, 1) != Vantrel::PDF_PENDING; }, Bound);
  Vantrel::TRectD R;
  Page.Text->GetRect(0, R);
  return Page.Handle->PageToDevice(Page.Rect, (R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
}

}  // namespace

class TPDFiumFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void zoom_is_clamped_data() {
    QTest::addColumn<float>("Asked");
    QTest::addColumn<float>("Kept");
    QTest::newRow("below") << 0.1f << 0.65f;
    QTest::newRow("lowest") << 0.65f << 0.65f;
    QTest::newRow("actual") << 100.0f << 100.0f;
    QTest::newRow("highest") << 6400.0f << 6400.0f;
    QTest::newRow("above") << 10000.0f << 6400.0f;
  }

  void zoom_is_clamped() {
    QFETCH(float, Asked);
    QFETCH(float, Kept);
    auto Frame = Shown();
    Frame->SetZoom(Asked);
    QCOMPARE(Frame->Zoom(), Kept);
  }

  void loads_and_sizes_pages() {
    auto Frame = Shown();
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    QCOMPARE(Frame->PageCount(), 7);
    QCOMPARE(Frame->PageNumber(), 1);
    QCOMPARE(Frame->PageWidth(3), 842.0f);
    QVERIFY(Frame->IsLandscape(3) && Frame->IsLandscape(4) && !Frame->IsLandscape(1));
    QCOMPARE(Frame->PageWidth(0), 1.0f);
    QCOMPARE(Frame->PageHeight(8), 1.0f);
    QVERIFY(!Frame->IsLandscape(8));
    // Zoom modes follow the current page and the client area.
    Frame->SetZoomMode(TPDFiumFrame::zmPageWidth);
    const double Ppi = Frame->viewport()->logicalDpiY();
    QVERIFY(std::abs(Frame->Zoom() - (Frame->viewport()->width() * 100.0 - 1000) * 72 / Ppi / 595) < 0.01);
    Frame->SetZoomMode(TPDFiumFrame::zmPageLevel);
    QVERIFY(std::abs(Frame->Zoom() - (Frame->viewport()->height() - 10) / (842 * Ppi / 72) * 100) < 0.01);
    Frame->SetZoomMode(TPDFiumFrame::zmActualSize);
    QCOMPARE(Frame->Zoom(), 100.0f);
  }

  // The current page is the last whose top is above the middle of the view.
  void current_page_is_at_the_middle() {
    auto Frame = Shown(900, 600);
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    Frame->GoPage(2);
    QCOMPARE(Frame->PageNumber(), 3);
    const double S = Frame->Zoom() / 100 * Frame->viewport()->logicalDpiY() / 72;
    const int Page3Top = 5 * 3 + int(std::lround((842 + 842) * S));  // page index 2
    const int Middle = Frame->viewport()->height() / 2;
    Frame->verticalScrollBar()->setValue(Page3Top - Middle - 10);  // its top just below the middle
    Repaint(*Frame);
    QCOMPARE(Frame->PageNumber(), 2);
    Frame->verticalScrollBar()->setValue(Page3Top - Middle + 10);  // just above
    Repaint(*Frame);
    QCOMPARE(Frame->PageNumber(), 3);
    Frame->NextPage();
    QCOMPARE(Frame->PageNumber(), 4);
    Frame->GoPage(7);  // out of range: nothing
    QCOMPARE(Frame->PageNumber(), 4);
  }

  void pages_stay_cached_for_five_layouts() {
    auto Frame = Shown(900, 600);
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    Repaint(*Frame);
    QVERIFY(!Frame->CachedPages().empty());
    QCOMPARE(Frame->CachedPages().front(), 0);
    Frame->GoPage(6);
    auto Cached = [&Frame](int Index) {
      const auto Pages = Frame->CachedPages();
      return std::find(Pages.begin(), Pages.end(), Index) != Pages.end();
    };
    int Layouts = 1;  // GoPage laid out once
    for (; Layouts < 10 && Cached(0); ++Layouts) {
      Frame->verticalScrollBar()->setValue(Frame->verticalScrollBar()->value() - 1);
      Repaint(*Frame);
    }
    QVERIFY2(Layouts >= 6 && Layouts <= 7, qPrintable(QString::number(Layouts)));
  }

  void selection_runs_across_pages_and_is_kept() {
    auto Frame = Shown(900, 800);
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    Frame->SetZoom(50);
    Repaint(*Frame);
    QVERIFY(Frame->CachedPages().size() >= 2);
    TPDFPage* First = nullptr;
    TPDFPage* Second = nullptr;
    QSignalSpy Clicks(Frame.get(), &TPDFiumFrame::OnPageClick);
    Repaint(*Frame);
    // The frame's pages are reached through their click signal.
    QTest::mousePress(Frame->viewport(), Qt::LeftButton, {}, QPoint(450, 20));
    QCOMPARE(Clicks.count(), 1);
    First = Clicks.takeFirst().at(0).value<TPDFPage*>();
    QVERIFY(First && First->Index == 0);
    const QPoint Start = CharPoint(*First, 9);  // the "a" of "alpha"
    QTest::mouseRelease(Frame->viewport(), Qt::LeftButton, {}, QPoint(450, 20));
    QTest::mousePress(Frame->viewport(), Qt::LeftButton, {}, First->Rect.bottomLeft() + QPoint(5, 20));
    Second = Clicks.takeLast().at(0).value<TPDFPage*>();
    QVERIFY(Second && Second->Index == 1);
    QTest::mouseRelease(Frame->viewport(), Qt::LeftButton);
    const QPoint End = CharPoint(*Second, 6);  // the "d" of "deuxième"

    QTest::mousePress(Frame->viewport(), Qt::LeftButton, {}, Start);
    QTest::mouseMove(Frame->viewport(), Start + QPoint(30, 0));
    QTest::mouseMove(Frame->viewport(), End);
    QTest::mouseRelease(Frame->viewport(), Qt::LeftButton, {}, End);
    QTRY_COMPARE_WITH_TIMEOUT(Frame->GetSelectionText(), QString("alpha premierbravo d"), Bound);
    QCOMPARE(Copied(*Frame), QString("alpha premierbravo d"));
    // Scrolled far away, the selected pages stay in the cache.
    Frame->GoPage(6);
    for (int I = 0; I < 8; ++I) {
      Frame->verticalScrollBar()->setValue(Frame->verticalScrollBar()->value() - 1);
      Repaint(*Frame);
    }
    const auto Pages = Frame->CachedPages();
    QVERIFY(std::find(Pages.begin(), Pages.end(), 0) != Pages.end());
    QCOMPARE(Frame->GetSelectionText(), QString("alpha premierbravo d"));
    Frame->ClearSelection();
    QCOMPARE(Frame->GetSelectionText(), QString());
  }

  void copy_without_selection_agrees_with_pdftotext() {
    if (!TestSupport::HaveTool("pdftotext")) QSKIP("pdftotext is needed (poppler-utils)");
    auto Frame = Shown();
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    QString Ours = Copied(*Frame);
    QProcess Poppler;
    Poppler.start("pdftotext",
                  {"-enc", "UTF-8", QString::fromStdString(TestSupport::Fixture("pdf/pages.pdf").string()), "-"});
    QVERIFY(Poppler.waitForFinished(120000));
    // Pages are joined without a separator: compare the words.
    QString Theirs = QString::fromUtf8(Poppler.readAllStandardOutput()).simplified();
    Theirs.remove(' ');
    Ours.remove(' ');
    QCOMPARE(Ours, Theirs);
  }

  void rotate_turns_the_current_page_or_all() {
    auto Frame = Shown();
    QVERIFY(!Frame->Rotate(true, false));  // no page yet
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    Frame->GoPage(1);
    QVERIFY(Frame->Rotate(true, false));
    QCOMPARE(Frame->PageNumber(), 2);
    QCOMPARE(Frame->PageWidth(2), 842.0f);
    QCOMPARE(Frame->PageWidth(1), 595.0f);
    QVERIFY(Frame->Rotate(false, true));
    QCOMPARE(Frame->PageWidth(2), 595.0f);
    QCOMPARE(Frame->PageWidth(1), 842.0f);
  }

  void paints_the_page_at_the_highest_zoom() {
    auto Frame = Shown(400, 300);
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    Frame->SetZoom(6400);
    Frame->GoPage(2);  // blue, landscape
    Frame->horizontalScrollBar()->setValue(Frame->horizontalScrollBar()->maximum() / 2);
    QVERIFY(Painted(*Frame));
    const QImage Shot = Frame->viewport()->grab().toImage();
    QCOMPARE(QColor(Shot.pixel(200, 150)), QColor(40, 70, 210));
  }

  // What the renderer drew is kept and serves the views that meet it: a
  // view scrolled to in small steps, each step asking only what came into
  // view, shows what a frame opened there shows; and once the renderer is
  // idle, the view below was drawn ahead, so scrolling to it asks nothing.
  void scrolling_reuses_what_was_drawn_and_finds_the_next_view_drawn() {
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    auto Frame = Shown(600, 400);
    QCOMPARE(Load(*Frame, Bytes), 0);
    Frame->SetZoom(75);
    QVERIFY(Painted(*Frame));
    for (int Step = 0; Step < 12; ++Step) {
      Frame->verticalScrollBar()->setValue(Frame->verticalScrollBar()->value() + 97);
      QVERIFY(Painted(*Frame));
    }
    const int At = Frame->verticalScrollBar()->value();
    auto Fresh = Shown(600, 400);
    QCOMPARE(Load(*Fresh, Bytes), 0);
    Fresh->SetZoom(75);
    Fresh->verticalScrollBar()->setValue(At);
    QVERIFY(Painted(*Fresh));
    QCOMPARE(Frame->viewport()->grab().toImage(), Fresh->viewport()->grab().toImage());

    QVERIFY(QTest::qWaitFor([&Frame] { return !Frame->Busy(); }, Bound));
    Frame->verticalScrollBar()->setValue(At + Frame->viewport()->height());
    Repaint(*Frame);
    QVERIFY(!Frame->Drawing());
  }

  void password_is_asked_until_right_or_cancelled() {
    const QByteArray Bytes = FixtureBytes("locked.pdf");
    {
      auto Frame = Shown();
      TPasswordAnswers Answers({"wrong", "secret"});
      QCOMPARE(Load(*Frame, Bytes), 0);
      QCOMPARE(Answers.Asked, 2);
      QCOMPARE(Frame->PageCount(), 7);
    }
    {
      auto Frame = Shown();
      TPasswordAnswers Answers({"wrong", ""});
      QCOMPARE(Load(*Frame, Bytes), Vantrel::PDF_ERR_PASSWORD);
      QCOMPARE(Answers.Asked, 2);
      QCOMPARE(Frame->PageCount(), 0);
      QCOMPARE(Frame->PageNumber(), 0);
    }
  }

  // A password asked for one document answers only that one: another
  // document opened while the box was up is not reopened with it.
  void password_answers_only_its_document() {
    auto Frame = Shown();
    QSignalSpy Opened(Frame.get(), &TPDFiumFrame::Opened);
    const QByteArray Good = FixtureBytes("pages.pdf");
    int Shown = 0;
    auto Answer = AnswerModal<QInputDialog>([&](QInputDialog& Box) {
      Frame->Open(Good);
      if (!QTest::qWaitFor([&Opened] { return !Opened.isEmpty(); }, Bound)) return;
      Shown = Frame->PageCount();
      Box.setTextValue("secret");
      Box.accept();
    });
    Frame->Open(FixtureBytes("locked.pdf"));
    QVERIFY(QTest::qWaitFor([&Opened] { return !Opened.isEmpty(); }, Bound));
    QCOMPARE(Shown, 7);
    QVERIFY(Answering(*Frame));  // anything the answer set off has run
    QTRY_COMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 1);
    QCOMPARE(Opened.count(), 1);
    QCOMPARE(Frame->PageCount(), 7);
  }

  // "Imprimer..." runs the print dialog over the frame; Print says whether it printed.
  void print_item_runs_the_dialog() {
    auto Frame = Shown();
    QVERIFY(!Frame->Print());  // nothing loaded: no dialog
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), 0);
    QAction* Item = Frame->PopupMenu()->actions().value(2);
    QVERIFY(Item);
    QCOMPARE(Item->text(), QString("Imprimer..."));
    QCOMPARE(Frame->PopupMenu()->actions().value(0)->text(), QString("Copier"));
    int Shown = 0;
    auto Cancel = AnswerModal<TPrintDlg>([&Shown](TPrintDlg& Dialog) {
      Shown = int(Dialog.Options().Pages.size());
      Dialog.findChild<QPushButton*>("btCancel")->click();
    });
    Item->trigger();
    QCOMPARE(Shown, 7);
    QTemporaryDir Dir;
    TPrintDlg::SetPdfFileName(Dir.filePath("printed.pdf"));
    auto Print = AnswerModal<TPrintDlg>([](TPrintDlg& Dialog) {
      auto* Printers = Dialog.findChild<QComboBox*>("cbPrinters");
      Printers->setCurrentIndex(Printers->count() - 1);
      Dialog.findChild<QPushButton*>("btPrint")->click();
    });
    QVERIFY(Frame->Print());
    TPrintDlg::SetPdfFileName({});
    QVERIFY(QFileInfo(Dir.filePath("printed.pdf")).size() > 0);
  }

  void missing_engine_is_said() {
    Vantrel::SetPDFiumAvailable(false);
    auto Frame = Shown();
    Vantrel::SetPDFiumAvailable(true);
    auto* Status = Frame->findChild<QLabel*>("FStatus");
    QVERIFY(Status);
    QCOMPARE(Status->text(), QString("Unable to load QtPdf"));
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Bytes), -1);
    QCOMPARE(Frame->PageCount(), 0);
    QCOMPARE(Frame->GetText(), QString());
  }

  // A document the engine never finishes opening is said over the empty
  // frame, and a load made while the frame waits for it is the one shown.
  void document_never_opening_is_said_and_a_later_load_wins() {
    qputenv("CARVELIN_PDF_LOAD_MS", "1500");
    auto Frame = Shown();
    const QByteArray Hostile = FixtureBytes("page-tree-loop.pdf");
    const QByteArray Good = FixtureBytes("pages.pdf");
    QCOMPARE(Load(*Frame, Hostile), Vantrel::PDF_ERR_TIMEOUT);
    QCOMPARE(Frame->PageCount(), 0);
    auto* Status = Frame->findChild<QLabel*>("FStatus");
    QVERIFY(Status && Status->isVisible());
    QCOMPARE(Status->text(), QString("Ce document PDF ne peut pas être affiché : son ouverture n'a pas abouti dans le "
                                     "délai prévu (le fichier est peut-être endommagé)."));
    QSignalSpy Opened(Frame.get(), &TPDFiumFrame::Opened);
    Frame->Open(Hostile);
    qunsetenv("CARVELIN_PDF_LOAD_MS");  // the good document opens under the program's own bound
    QCOMPARE(Load(*Frame, Good), 0);
    // The first document's renderer is gone with it: it says nothing more.
    QCOMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 1);
    QCOMPARE(Opened.count(), 1);
    QCOMPARE(Frame->Error(), 0);
    QCOMPARE(Frame->PageCount(), 7);
    QVERIFY(!Status->isVisible());
    QVERIFY(Copied(*Frame).contains("Carvelin alpha premier"));
  }

  // Open returns at once while the renderer opens the document; the pages
  // show when it opened, and a frame deleted first (its window closed) ends
  // the renderer with it.
  void open_never_waits_and_a_deleted_frame_ends_its_renderer() {
    auto Frame = Shown();
    QSignalSpy Opened(Frame.get(), &TPDFiumFrame::Opened);
    Frame->Open(FixtureBytes("pages.pdf"));
    QCOMPARE(Frame->PageCount(), 0);
    QTRY_COMPARE(Opened.count(), 1);
    QCOMPARE(Opened[0][0].toInt(), 0);
    QCOMPARE(Frame->PageCount(), 7);

    qputenv("CARVELIN_PDF_LOAD_MS", "600000");  // only the frame's deletion ends this renderer
    Frame->Open(FixtureBytes("page-tree-loop.pdf"));
    qunsetenv("CARVELIN_PDF_LOAD_MS");
    QCOMPARE(Frame->PageCount(), 0);
    QTRY_COMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 1);
    QCOMPARE(Opened.count(), 1);
    Frame.reset();
    QCOMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 0);
  }

  // While a page QtPdf would spend minutes on is shown, scrolled to, copied
  // and printed, the window's loop keeps answering; the page says in French
  // that it could not be drawn in time, and the document's other page
  // still draws. A long text page draws and copies; a looping page tree
  // never opens, and says so.
  // A paint waits while the renderer draws what it asked: a page drawn in
  // that time is painted at once, with no note before it (the wait made as
  // long as a hang, it ends when the page comes); a renderer that does not
  // answer in time leaves the page's note, and the page comes later.
  void a_paint_waits_for_the_page_it_asked() {
    const QByteArray Bytes = FixtureBytes("pages.pdf");
    auto Frame = Shown(600, 400);
    QCOMPARE(Load(*Frame, Bytes), 0);
    QVERIFY(Painted(*Frame));
    const auto NewView = [&Frame](int Page) {
      QVERIFY(QTest::qWaitFor([&Frame] { return !Frame->Busy(); }, Bound));
      Frame->SetZoom(Frame->Zoom() + 10);  // nothing drawn at this zoom
      Frame->GoPage(Page);
      Repaint(*Frame);
    };
    qputenv("CARVELIN_PDF_SETTLE_MS", QByteArray::number(TestSupport::HangMs));
    NewView(2);
    QVERIFY(!Frame->Drawing());
    QCOMPARE(QColor(Frame->viewport()->grab().toImage().pixel(300, 200)), QColor(40, 70, 210));

    qputenv("CARVELIN_PDF_SETTLE_MS", "200");
    const std::vector<int> Renderer = TestSupport::Children(getpid(), "/carvelin2-pdf-check");
    QCOMPARE(Renderer.size(), size_t(1));
    QVERIFY(QTest::qWaitFor([&Frame] { return !Frame->Busy(); }, Bound));
    QVERIFY(kill(Renderer[0], SIGSTOP) == 0);
    NewView(5);
    QVERIFY(Frame->Drawing());
    QVERIFY(kill(Renderer[0], SIGCONT) == 0);
    QVERIFY(Painted(*Frame));
    QCOMPARE(QColor(Frame->viewport()->grab().toImage().pixel(300, 200)), QColor(30, 190, 200));
    qunsetenv("CARVELIN_PDF_SETTLE_MS");
  }

  void hostile_documents_never_hold_the_window_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<int>("Trap");  // the page that never finishes; -1 none, -2 the document never opens
    QTest::newRow("function shading, page 1") << "shading-page1.pdf" << 0;
    QTest::newRow("function shading, page 2") << "shading-page2.pdf" << 1;
    QTest::newRow("nested forms") << "nested-forms.pdf" << 0;
    QTest::newRow("long text") << "long-text.pdf" << -1;
    QTest::newRow("looping page tree") << "page-tree-loop.pdf" << -2;
  }

  void hostile_documents_never_hold_the_window() {
    QFETCH(QString, File);
    QFETCH(int, Trap);
    const QByteArray Bytes = HostileBytes(File);
    QVERIFY(!Bytes.isEmpty());
    QTemporaryDir Dir;
    // The program's own call deadline, far beyond what the plain pages need
    // on any machine (the traps never end); a third of its opening one.
    qputenv("CARVELIN_PDF_CALL_MS", "5000");
    qputenv("CARVELIN_PDF_LOAD_MS", "10000");
    auto Frame = Shown(700, 500);
    QSignalSpy Opened(Frame.get(), &TPDFiumFrame::Opened);
    Frame->Open(Bytes);
    QVERIFY(Answering(*Frame));
    QVERIFY(QTest::qWaitFor([&Opened] { return !Opened.isEmpty(); }, Bound));
    if (Trap == -2) {
      QCOMPARE(Opened.first().first().toInt(), Vantrel::PDF_ERR_TIMEOUT);
      QVERIFY(Frame->findChild<QLabel*>("FStatus")->isVisible());
      return Unset();
    }
    QCOMPARE(Opened.first().first().toInt(), 0);
    QSignalSpy Pages(Frame.get(), &TPDFiumFrame::OnPagePaint);
    for (int Page = 0; Page < 2; ++Page) {
      Frame->GoPage(Page);  // scrolled to
      Repaint(*Frame);
      QVERIFY(Answering(*Frame));
      QVERIFY(Painted(*Frame));
      const QImage Shot = Frame->viewport()->grab().toImage();
      const QRect Area = PageArea(Pages, Page) & Frame->viewport()->rect();
      QVERIFY(!Area.isEmpty());
      if (Page == Trap) QCOMPARE(Shot.copy(Area), Note(Area.size()));
      else QVERIFY2(HasInk(Shot.copy(Area)), qPrintable(QString("page %1 not drawn").arg(Page + 1)));
    }
    QSignalSpy Copies(Frame.get(), &TPDFiumFrame::Copied);
    Frame->Copy();
    QVERIFY(Answering(*Frame));
    QVERIFY(QTest::qWaitFor([&Copies] { return !Copies.isEmpty(); }, Bound));
    QVERIFY(QApplication::clipboard()->text().contains("Page ordinaire"));
    // Printing asks the page again; one that still cannot be drawn is said,
    // and the printing does not succeed.
    TPrintDlg Dialog(Frame.get());
    auto* Printers = Dialog.findChild<QComboBox*>("cbPrinters");
    Printers->setCurrentIndex(Printers->count() - 1);
    TPrintDlg::SetPdfFileName(Dir.filePath("printed.pdf"));
    QSignalSpy Printed(&Dialog, &TPrintDlg::Printed);
    QVERIFY(Dialog.PrintDocument());
    QVERIFY(Answering(*Frame));
    QVERIFY(QTest::qWaitFor([&Printed] { return !Printed.isEmpty(); }, Bound));
    TPrintDlg::SetPdfFileName({});
    QCOMPARE(Printed.first().first().toBool(), Trap < 0);
    QCOMPARE(NoteShown(Dialog), Trap < 0 ? QString()
                                         : QString("La page %1 n'a pas pu être dessinée à temps : une note la remplace "
                                                   "dans ce qui a été imprimé.")
                                               .arg(Trap + 1));
    QVERIFY(QFileInfo(Dir.filePath("printed.pdf")).size() > 0);
    if (Trap >= 0) {
      // Left and come back to, the page that failed is asked anew.
      Frame->GoPage(1 - Trap);
      Repaint(*Frame);
      Frame->GoPage(Trap);
      Repaint(*Frame);
      QVERIFY(Frame->Drawing());
    }
    Unset();
  }

  // A copy leaves out the text of a page the renderer could not read in
  // time (tried on a second renderer first) and says so; when no text could
  // be read, the clipboard keeps what it held.
  void copy_says_the_pages_it_could_not_read_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<QString>("Clipboard");
    QTest::addColumn<QString>("Said");
    QTest::newRow("beside a plain page") << "nested-forms.pdf" << "Page ordinaire"
                                         << "Le texte de la page 1 n'a pas pu être lu à temps : il manque à la copie.";
    QTest::newRow("alone") << "nested-forms-alone.pdf" << "avant"
                           << "Le texte de la page 1 n'a pas pu être lu à temps : rien n'a été copié.";
  }

  void copy_says_the_pages_it_could_not_read() {
    QFETCH(QString, File);
    QFETCH(QString, Clipboard);
    QFETCH(QString, Said);
    const QByteArray Bytes = HostileBytes(File);
    QVERIFY(!Bytes.isEmpty());
    // The program's own deadline, far beyond what the plain page needs.
    qputenv("CARVELIN_PDF_CALL_MS", "5000");
    auto Frame = Shown(700, 500);
    QCOMPARE(Load(*Frame, Bytes), 0);
    QApplication::clipboard()->setText("avant");
    QCOMPARE(Copied(*Frame).trimmed(), Clipboard);
    Unset();
    QCOMPARE(NoteShown(*Frame), Said);
  }
};

QTEST_MAIN(TPDFiumFrameTest)
#include "PDFium.Frame.ui.moc"
