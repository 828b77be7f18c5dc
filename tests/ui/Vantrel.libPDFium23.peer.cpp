// The engine on QtPdf against poppler on the same files: page sizes and
// rotation (pdfinfo), text (pdftotext), word boxes (pdftotext -bbox) and
// renderings (pdftoppm); page trees that never finish loading or are deep;
// pages that never finish drawing. Every answer comes from the renderer
// program, waited for through the engine's signals.
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "TestSupport.h"
#include "Vantrel.libPDFium23.h"

using namespace Vantrel;

Q_DECLARE_METATYPE(Vantrel::TDrawState)

namespace {

const QString Pages = QString::fromStdString(TestSupport::Fixture("pdf/pages.pdf").string());
const QString Locked = QString::fromStdString(TestSupport::Fixture("pdf/locked.pdf").string());
constexpr int PageTotal = 7;

QByteArray Run(const QString& Program, const QStringList& Args) {
  QProcess Process;
  Process.start(Program, Args);
  if (!Process.waitForFinished(120000)) return {};
  return Process.readAllStandardOutput();
}

QString Normalised(QString Text) { return Text.simplified(); }

// Writes the hostile documents (tests/tools/hostile_pdfs.py).
std::string HostileScript() { return (TestSupport::Fixture("..") / "tools" / "hostile_pdfs.py").string(); }

constexpr int Bound = 120000;  // no answer this late is a failure

// The load result once the renderer answered.
int Loaded(IPDFium& Engine, int Started) {
  if (Started != PDF_ERR_SUCCESS) return Started;
  QSignalSpy Spy(&Engine, &IPDFium::Loaded);
  if (!QTest::qWaitFor([&Spy] { return !Spy.isEmpty(); }, Bound)) return -100;
  return Spy.first().first().toInt();
}

std::shared_ptr<IPDFium> Open(const QString& File, const char* Password = nullptr) {
  std::shared_ptr<IPDFium> Engine;
  if (PDF_Create(23, Engine) != 0) return nullptr;
  if (Loaded(*Engine, Engine->LoadFromFile(File.toStdString(), Password)) != 0) return nullptr;
  return Engine;
}

// Asks until the renderer answered.
template <typename TAsk>
auto Answer(TAsk Ask) {
  auto Result = Ask();
  (void)QTest::qWaitFor([&] { return (Result = Ask()) != PDF_PENDING; }, Bound);
  return Result;
}

std::shared_ptr<IPDFText> TextOf(IPDFPage& Page) {
  (void)QTest::qWaitFor([&Page] { return !Page.TextPending(); }, Bound);
  return Page.GetText();
}

// Draws until every part came or the page failed.
TDrawState Draw(IPDFPage& Page, QPainter& Painter, const QRect& Target, int Rotation, int Flags) {
  TDrawState State = TDrawState::Pending;
  (void)QTest::qWaitFor([&] { return (State = Page.Render(Painter, Target, Rotation, Flags)) != TDrawState::Pending; }, Bound);
  return State;
}

QString PageText(IPDFPage& Page) {
  const auto Text = TextOf(Page);
  if (!Text) return {};
  std::u16string Buffer(size_t(Text->CharCount()), u'\0');
  Buffer.resize(size_t(Text->GetText(0, Text->CharCount(), Buffer.data())));
  return QString::fromStdU16String(Buffer);
}

struct TWord {
  QString Text;
  QRectF Box;
};

QList<TWord> PopplerWords(int Page) {
  QList<TWord> Words;
  const QString Html = QString::fromUtf8(
      Run("pdftotext", {"-bbox", "-f", QString::number(Page), "-l", QString::number(Page), Pages, "-"}));
  static const QRegularExpression Word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto Match = Word.globalMatch(Html); Match.hasNext();) {
    const auto M = Match.next();
    Words.append({M.captured(5), QRectF(QPointF(M.captured(1).toDouble(), M.captured(2).toDouble()),
                                        QPointF(M.captured(3).toDouble(), M.captured(4).toDouble()))});
  }
  return Words;
}

// Our rendering of a page at 72 dpi, on white; within Inset pixels of the
// edges only when given (inside a filled page, every pixel drawn is opaque).
QImage Rendered(IPDFium& Engine, int Index, int Inset = 0) {
  TPointsSize Size;
  Engine.GetPageSize(Index, Size);
  QImage Image(qRound(Size.cx), qRound(Size.cy), QImage::Format_RGB32);
  Image.fill(Qt::white);
  QPainter Painter(&Image);
  if (Inset > 0) Painter.setClipRect(Image.rect().adjusted(Inset, Inset, -Inset, -Inset));
  if (Draw(*Engine.GetPage(Index), Painter, Image.rect(), 0, PDF_ANNOT) != TDrawState::Drawn) return {};
  return Image;
}

QImage Poppler(int Page, const QString& File = Pages) {
  QTemporaryDir Dir;
  Run("pdftoppm", {"-r", "72", "-png", "-singlefile", "-f", QString::number(Page), "-l", QString::number(Page), File,
                   Dir.filePath("page")});
  return QImage(Dir.filePath("page.png")).convertToFormat(QImage::Format_RGB32);
}

// Where the black words are.
QRect DarkBox(const QImage& Image) {
  QRect Box;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X)
      if (qGray(Image.pixel(X, Y)) < 40) Box |= QRect(X, Y, 1, 1);
  return Box;
}

bool Close(const QRect& A, const QRect& B, int Pixels) {
  return std::abs(A.left() - B.left()) <= Pixels && std::abs(A.top() - B.top()) <= Pixels &&
         std::abs(A.right() - B.right()) <= Pixels && std::abs(A.bottom() - B.bottom()) <= Pixels;
}

}  // namespace

class TPDFiumPeer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    for (const char* Tool : {"pdfinfo", "pdftotext", "pdftoppm"})
      if (!TestSupport::HaveTool(Tool)) QSKIP("poppler-utils is needed");
  }

  void available_and_switched_off() {
    QVERIFY(PDFiumAvailable());
    SetPDFiumAvailable(false);
    std::shared_ptr<IPDFium> Engine;
    const bool Off = !PDFiumAvailable() && PDF_Create(23, Engine) != 0 && !Engine;
    SetPDFiumAvailable(true);
    QVERIFY(Off);
    QVERIFY(PDF_Create(22, Engine) != 0);
  }

  void page_sizes_and_rotation_agree_with_pdfinfo() {
    auto Engine = Open(Pages);
    QVERIFY(Engine);
    QCOMPARE(Engine->GetPageCount(), PageTotal);
    const QString Info = QString::fromUtf8(Run("pdfinfo", {"-f", "1", "-l", QString::number(PageTotal), Pages}));
    for (int I = 0; I < PageTotal; ++I) {
      const QString Key = QString("Page %1").arg(I + 1, 4);
      const auto Size = QRegularExpression(Key + R"( size:\s+([\d.]+) x ([\d.]+) pts)").match(Info);
      const auto Rot = QRegularExpression(Key + R"( rot:\s+(\d+))").match(Info);
      QVERIFY2(Size.hasMatch() && Rot.hasMatch(), qPrintable(Info));
      // pdfinfo gives the media box; /Rotate 90 or 270 shows it turned.
      const bool Turned = Rot.captured(1).toInt() % 180 == 90;
      const double W = Size.captured(Turned ? 2 : 1).toDouble(), H = Size.captured(Turned ? 1 : 2).toDouble();
      TPointsSize Ours;
      QVERIFY(Engine->GetPageSize(I, Ours));
      QVERIFY2(std::abs(Ours.cx - W) < 0.5 && std::abs(Ours.cy - H) < 0.5, qPrintable(Key));
    }
    // A view rotation swaps the size and stays with the engine, not the bytes.
    auto Page = Engine->GetPage(0);
    Page->SetRotation(1);
    TPointsSize Turned;
    Engine->GetPageSize(0, Turned);
    QCOMPARE(Engine->GetPage(0)->GetRotation(), 1);
    QVERIFY(std::abs(Turned.cx - 842) < 0.5 && std::abs(Turned.cy - 595) < 0.5);
    QBuffer Saved;
    Saved.open(QIODevice::WriteOnly);
    QVERIFY(Engine->SaveToStream(Saved));
    QFile Original(Pages);
    QVERIFY(Original.open(QIODevice::ReadOnly));
    QCOMPARE(Saved.data(), Original.readAll());
    QVERIFY(!Engine->GetPage(PageTotal) && !Engine->GetPage(-1));
  }

  void text_agrees_with_pdftotext() {
    auto Engine = Open(Pages);
    QVERIFY(Engine);
    for (int I = 0; I < PageTotal; ++I) {
      const QString Theirs = QString::fromUtf8(
          Run("pdftotext", {"-enc", "UTF-8", "-f", QString::number(I + 1), "-l", QString::number(I + 1), Pages, "-"}));
      QCOMPARE(Normalised(PageText(*Engine->GetPage(I))), Normalised(Theirs));
    }
  }

  // Glyph boxes are the ink, poppler's words the advance and the font's
  // height: the centres agree within a point and ours sit inside theirs.
  void word_boxes_and_hits_agree_with_pdftotext_bbox() {
    auto Engine = Open(Pages);
    QVERIFY(Engine);
    int Checked = 0;
    for (int I : {0, 1, 2, 4, 5, 6}) {
      auto Page = Engine->GetPage(I);
      auto Text = TextOf(*Page);
      QVERIFY(Text);
      const QString All = PageText(*Page);
      for (const TWord& Word : PopplerWords(I + 1)) {
        const int Start = int(All.indexOf(Word.Text));
        QVERIFY2(Start >= 0, qPrintable(Word.Text));
        const int Count = Answer([&] { return Text->RectCount(Start, int(Word.Text.size())); });
        QVERIFY(Count > 0);
        QRectF Ours;
        for (int R = 0; R < Count; ++R) {
          TRectD Rect;
          QVERIFY(Text->GetRect(R, Rect));
          Ours |= QRectF(QPointF(Rect.Left, Rect.Top), QPointF(Rect.Right, Rect.Bottom));
        }
        QVERIFY2(std::abs(Ours.center().x() - Word.Box.center().x()) <= 1.0, qPrintable(Word.Text));
        QVERIFY2(Word.Box.adjusted(-1, -1, 1, 1).contains(Ours), qPrintable(Word.Text));
        // The middle of poppler's word hits one of its letters.
        const int Hit = Answer([&] { return Text->CharIndexAt(Word.Box.center(), 5); });
        QVERIFY2(Hit >= Start && Hit < Start + Word.Text.size(), qPrintable(Word.Text));
        ++Checked;
      }
      // Far below the text: nothing within 5 points, the last character within any distance.
      QCOMPARE(Answer([&] { return Text->CharIndexAt(QPointF(40, 400), 5); }), -1);
      QCOMPARE(Answer([&] { return Text->CharIndexAt(QPointF(300, 400), 65535); }), Text->CharCount() - 1);
      QCOMPARE(Answer([&] { return Text->CharIndexAt(QPointF(20, 20), 65535); }), 0);
    }
    QCOMPARE(Checked, 18);
  }

  // The inside of each page, wholly opaque (each page is filled with its
  // colour), then the whole page, whose edges QtPdf leaves partly
  // transparent: in this order, the inside is not served from the page kept.
  void renderings_agree_with_pdftoppm() {
    auto Engine = Open(Pages);
    QVERIFY(Engine);
    for (int I = 0; I < PageTotal; ++I) {
      const QImage Theirs = Poppler(I + 1);
      for (const int Inset : {2, 0}) {
        const QImage Ours = Rendered(*Engine, I, Inset);
        const QString Case = QString("page %1, inset %2").arg(I + 1).arg(Inset);
        QVERIFY2(std::abs(Ours.width() - Theirs.width()) <= 1 && std::abs(Ours.height() - Theirs.height()) <= 1,
                 qPrintable(Case));
        const QPoint Centre(Ours.width() / 2, Ours.height() / 2);
        QCOMPARE(QColor(Ours.pixel(Centre)), QColor(Theirs.pixel(Centre)));
        QVERIFY2(Close(DarkBox(Ours), DarkBox(Theirs), 3), qPrintable(Case));
      }
    }
    // A view rotation turns the picture a quarter clockwise.
    Engine->GetPage(0)->SetRotation(1);
    const QImage Turned = Poppler(1).transformed(QTransform().rotate(90));
    QVERIFY(Close(DarkBox(Rendered(*Engine, 0)), DarkBox(Turned), 3));
  }

  void render_only_where_the_painter_shows() {
    auto Engine = Open(Pages);
    QVERIFY(Engine);
    QImage Image(200, 200, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter Painter(&Image);
    Painter.setClipRect(QRect(50, 50, 20, 20));
    // Page 1 at 6400 %: only the clipped square is drawn.
    QCOMPARE(Draw(*Engine->GetPage(0), Painter, QRect(-2000, -2000, 595 * 64, 842 * 64), 0, PDF_ANNOT | PDF_GRAYSCALE),
             TDrawState::Drawn);
    Painter.end();
    const QRgb Inside = Image.pixel(60, 60);
    QCOMPARE(qRed(Inside), qGreen(Inside));
    QVERIFY(Inside != qRgb(255, 255, 255));
    QCOMPARE(Image.pixel(49, 49), qRgb(255, 255, 255));
    QCOMPARE(Image.pixel(70, 70), qRgb(255, 255, 255));
  }

  void password_required_wrong_and_right() {
    std::shared_ptr<IPDFium> Engine;
    QCOMPARE(PDF_Create(23, Engine), 0);
    QCOMPARE(Loaded(*Engine, Engine->LoadFromFile(Locked.toStdString(), nullptr)), PDF_ERR_PASSWORD);
    QCOMPARE(Loaded(*Engine, Engine->LoadFromFile(Locked.toStdString(), "wrong")), PDF_ERR_PASSWORD);
    QCOMPARE(Engine->GetPageCount(), 0);
    QCOMPARE(Loaded(*Engine, Engine->LoadFromFile(Locked.toStdString(), "secret")), 0);
    QCOMPARE(Engine->GetPageCount(), PageTotal);
    QCOMPARE(Loaded(*Engine, Engine->LoadFromFile("/nonexistent/file.pdf", nullptr)), PDF_ERR_FILE);
    QCOMPARE(Engine->GetPageCount(), 0);
    const char Junk[] = "not a PDF at all";
    QCOMPARE(Loaded(*Engine, Engine->LoadFromMemory(Junk, sizeof Junk, nullptr)), PDF_ERR_FORMAT);
    QCOMPARE(Engine->GetPageCount(), 0);
  }

  // A renderer that cannot start (no descriptor left for its shared memory,
  // or no process) refuses the document as unreadable, not damaged, and
  // the engine opens the next document once descriptors are back.
  void a_renderer_that_cannot_start_refuses_the_document() {
    QFile File(Pages);
    QVERIFY(File.open(QIODevice::ReadOnly));
    const QByteArray Bytes = File.readAll();
    std::shared_ptr<IPDFium> Engine;
    QCOMPARE(PDF_Create(23, Engine), 0);
    rlimit Limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &Limit) == 0);
    const int Free = dup(0);  // the lowest free descriptor: none below the limit set to it
    QVERIFY(Free >= 0);
    close(Free);
    rlimit None = Limit;
    None.rlim_cur = rlim_t(Free);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &None) == 0);
    const int Started = Engine->LoadFromMemory(Bytes.constData(), size_t(Bytes.size()), nullptr);
    const int Result = Loaded(*Engine, Started);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &Limit) == 0);
    QCOMPARE(Result, PDF_ERR_UNKNOWN);
    QCOMPARE(Engine->GetPageCount(), 0);
    QCOMPARE(Loaded(*Engine, Engine->LoadFromMemory(Bytes.constData(), size_t(Bytes.size()), nullptr)), 0);
    QCOMPARE(Engine->GetPageCount(), PageTotal);
  }

  // A renderer stopped past a call's deadline, or killed, costs the call a
  // second try on a new renderer, not its page. The new renderer opens the
  // document without the password (never kept), so a locked document's page
  // then fails where an open one's draws.
  void a_lost_call_is_tried_again_on_a_new_renderer_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<QByteArray>("Password");
    QTest::addColumn<bool>("Killed");
    QTest::addColumn<bool>("Reading");  // the page's text, else its drawing
    QTest::addColumn<TDrawState>("Next");
    QTest::newRow("drawing, stopped past its deadline") << Pages << QByteArray() << false << false << TDrawState::Drawn;
    QTest::newRow("drawing, killed") << Pages << QByteArray() << true << false << TDrawState::Drawn;
    QTest::newRow("reading, stopped past its deadline") << Pages << QByteArray() << false << true << TDrawState::Drawn;
    QTest::newRow("reading, killed") << Pages << QByteArray() << true << true << TDrawState::Drawn;
    QTest::newRow("locked document") << Locked << QByteArray("secret") << true << false << TDrawState::Failed;
  }

  void a_lost_call_is_tried_again_on_a_new_renderer() {
    QFETCH(QString, File);
    QFETCH(QByteArray, Password);
    QFETCH(bool, Killed);
    QFETCH(bool, Reading);
    QFETCH(TDrawState, Next);
    auto Engine = Open(File, Password.isEmpty() ? nullptr : Password.constData());
    QVERIFY(Engine);
    const std::vector<int> First = TestSupport::Children(getpid(), "/carvelin2-pdf-check");
    QCOMPARE(First.size(), size_t(1));
    QVERIFY(kill(First[0], SIGSTOP) == 0);
    auto Page = Engine->GetPage(1);
    QImage Image(595, 842, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter Painter(&Image);
    if (Reading) QVERIFY(Page->TextPending());  // asked of the stopped renderer
    else QCOMPARE(Page->Render(Painter, Image.rect(), 0, PDF_ANNOT), TDrawState::Pending);
    if (Killed) QVERIFY(kill(First[0], SIGKILL) == 0);
    if (Reading) {
      QCOMPARE(TextOf(*Page) ? TDrawState::Drawn : TDrawState::Failed, Next);
    } else {
      QCOMPARE(Draw(*Page, Painter, Image.rect(), 0, PDF_ANNOT), Next);
      if (Next == TDrawState::Drawn) QCOMPARE(QColor(Image.pixel(297, 421)), QColor(Poppler(2).pixel(297, 421)));
    }
    const std::vector<int> Now = TestSupport::Children(getpid(), "/carvelin2-pdf-check");
    QVERIFY(std::find(Now.begin(), Now.end(), First[0]) == Now.end());
  }

  // The visible page's drawing goes to the renderer ahead of the texts a
  // copy asks of every page: at most the text already on its way comes first.
  void the_visible_page_goes_ahead_of_a_copys_texts() {
    auto Engine = Open(Pages);
    QVERIFY(Engine);
    const std::vector<int> Renderer = TestSupport::Children(getpid(), "/carvelin2-pdf-check");
    QCOMPARE(Renderer.size(), size_t(1));
    QVERIFY(kill(Renderer[0], SIGSTOP) == 0);  // nothing answered while all is asked
    for (int I = 0; I < PageTotal; ++I) QVERIFY(Engine->GetPage(I)->TextPending());
    QImage Image(595, 842, QImage::Format_RGB32);
    QPainter Painter(&Image);
    auto Shown = Engine->GetPage(0);
    QCOMPARE(Shown->Render(Painter, Image.rect(), 0, PDF_ANNOT), TDrawState::Pending);
    int TextsBefore = -1;
    connect(Engine.get(), &IPDFium::Changed, this, [&] {
      if (TextsBefore >= 0 || Shown->Render(Painter, Image.rect(), 0, PDF_ANNOT) != TDrawState::Drawn) return;
      TextsBefore = 0;
      for (int I = 0; I < PageTotal; ++I) TextsBefore += Engine->GetPage(I)->TextPending() ? 0 : 1;
    });
    QVERIFY(kill(Renderer[0], SIGCONT) == 0);
    QVERIFY(QTest::qWaitFor([&TextsBefore] { return TextsBefore >= 0; }, Bound));
    QVERIFY2(TextsBefore <= 1, qPrintable(QString::number(TextsBefore)));
    for (int I = 0; I < PageTotal; ++I) QVERIFY(TextOf(*Engine->GetPage(I)));
  }

  // A locked document is drawn only where it is shown: a drawing ahead
  // that did not end in time would cost it its renderer, and the next one
  // cannot open it without the password.
  void a_locked_document_is_not_drawn_ahead() {
    auto Engine = Open(Locked, "secret");
    QVERIFY(Engine);
    const QRect Page(0, 0, 595, 842);
    Engine->GetPage(1)->Ask(Page, Page, 1, 0, PDF_ANNOT, true);
    QVERIFY(!Engine->Busy());
    Engine->GetPage(1)->Ask(Page, Page, 1, 0, PDF_ANNOT, false);
    QVERIFY(Engine->Busy());
  }

  // A page drawn ahead of the view that never finishes is dropped at a
  // fifth of the deadline: not tried again, not drawn ahead again, and not
  // failed, so that shown it is asked anew.
  void a_drawing_ahead_that_never_ends_is_dropped() {
    QTemporaryDir Dir;
    const auto Made = TestSupport::Run({TestSupport::Python, HostileScript(), Dir.path().toStdString()});
    QVERIFY2(Made.Status == 0, Made.Err.c_str());
    qputenv("CARVELIN_PDF_CALL_MS", "3000");
    auto Engine = Open(Dir.filePath("shading-page2.pdf"));
    QVERIFY(Engine);
    const QRect Page(0, 0, 595, 842);
    auto Trap = Engine->GetPage(1);
    Trap->Ask(Page, Page, 1, 0, PDF_ANNOT, true);
    QVERIFY(Engine->Busy());
    QVERIFY(QTest::qWaitFor([&Engine] { return !Engine->Busy(); }, Bound));
    Trap->Ask(Page, Page, 1, 0, PDF_ANNOT, true);
    const bool AskedAgain = Engine->Busy();
    QImage Image(595, 842, QImage::Format_RGB32);
    QPainter Painter(&Image);
    const TDrawState Shown = Trap->Render(Painter, Page, 0, PDF_ANNOT);
    qunsetenv("CARVELIN_PDF_CALL_MS");
    QVERIFY(!AskedAgain);
    QCOMPARE(Shown, TDrawState::Pending);
  }

  // QtPdf never finishes loading a page tree that lists itself among its
  // kids, and once it hangs it blocks every later call: the document is
  // refused at the bound while the event loop keeps running, and the engine
  // still opens and draws the next one. A deep but finite tree opens.
  void page_trees_that_never_load_or_are_deep_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<QByteArray>("BoundMs");
    QTest::addColumn<int>("Result");
    QTest::addColumn<int>("PageCount");
    QTest::newRow("kids listing their parent") << "page-tree-loop.pdf" << QByteArray("1500") << PDF_ERR_TIMEOUT << 0;
    QTest::newRow("200 levels deep") << "page-tree-deep.pdf" << QByteArray() << 0 << 1;
  }

  void page_trees_that_never_load_or_are_deep() {
    QFETCH(QString, File);
    QFETCH(QByteArray, BoundMs);
    QFETCH(int, Result);
    QFETCH(int, PageCount);
    if (BoundMs.isEmpty()) qunsetenv("CARVELIN_PDF_LOAD_MS");
    else qputenv("CARVELIN_PDF_LOAD_MS", BoundMs);
    std::shared_ptr<IPDFium> Engine;
    QCOMPARE(PDF_Create(23, Engine), 0);
    int Ticks = 0;
    QTimer Ticker;
    Ticker.start(100);
    connect(&Ticker, &QTimer::timeout, this, [&Ticks] { ++Ticks; });
    QElapsedTimer Clock;
    Clock.start();
    const int Opened = Loaded(*Engine, Engine->LoadFromFile(TestSupport::Fixture("pdf/" + File.toStdString()).string(), nullptr));
    const qint64 Took = Clock.elapsed();
    qunsetenv("CARVELIN_PDF_LOAD_MS");
    QCOMPARE(Opened, Result);
    QCOMPARE(Engine->GetPageCount(), PageCount);
    if (Result == PDF_ERR_TIMEOUT) {
      QVERIFY2(Took >= BoundMs.toInt(), qPrintable(QString::number(Took)));
      QVERIFY(Ticks > 0);  // the event loop ran during the wait
    }
    const auto Next = Open(Pages);
    QVERIFY(Next);
    QCOMPARE(Next->GetPageCount(), PageTotal);
    const QPoint Centre(297, 421);
    QCOMPARE(QColor(Rendered(*Next, 0).pixel(Centre)), QColor(Poppler(1).pixel(Centre)));
  }

  // Pages QtPdf would spend minutes or hours on: the call fails at its
  // deadline and its renderer is killed, while the event loop runs on; the
  // document's other page then draws and reads from a new renderer.
  void pages_that_never_finish_fail_at_the_deadline_data() {
    QTest::addColumn<QString>("File");
    QTest::addColumn<int>("Trap");
    QTest::addColumn<bool>("TextHangs");
    QTest::newRow("function shading, page 1") << "shading-page1.pdf" << 0 << false;
    QTest::newRow("function shading, page 2") << "shading-page2.pdf" << 1 << false;
    QTest::newRow("nested forms") << "nested-forms.pdf" << 0 << true;
  }

  void pages_that_never_finish_fail_at_the_deadline() {
    QFETCH(QString, File);
    QFETCH(int, Trap);
    QFETCH(bool, TextHangs);
    QTemporaryDir Dir;
    const auto Made = TestSupport::Run({TestSupport::Python, HostileScript(), Dir.path().toStdString()});
    QVERIFY2(Made.Status == 0, Made.Err.c_str());
    qputenv("CARVELIN_PDF_CALL_MS", "3000");
    auto Engine = Open(Dir.filePath(File));
    QVERIFY(Engine);
    QCOMPARE(Engine->GetPageCount(), 2);
    int Ticks = 0;
    QTimer Ticker;
    connect(&Ticker, &QTimer::timeout, this, [&Ticks] { ++Ticks; });
    Ticker.start(50);
    QImage Image(595, 842, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter Painter(&Image);
    QCOMPARE(Draw(*Engine->GetPage(Trap), Painter, Image.rect(), 0, PDF_ANNOT), TDrawState::Failed);
    QVERIFY(Ticks > 0);  // the loop ran during the wait
    QCOMPARE(Engine->GetPage(Trap)->Render(Painter, Image.rect(), 0, PDF_ANNOT), TDrawState::Failed);  // not asked again
    if (TextHangs) QVERIFY(!TextOf(*Engine->GetPage(Trap)));
    qunsetenv("CARVELIN_PDF_CALL_MS");
    const int Plain = 1 - Trap;
    Image.fill(Qt::white);
    QCOMPARE(Draw(*Engine->GetPage(Plain), Painter, Image.rect(), 0, PDF_ANNOT), TDrawState::Drawn);
    QVERIFY(!DarkBox(Image).isEmpty());
    QCOMPARE(PageText(*Engine->GetPage(Plain)), QString("Page ordinaire"));
    QCOMPARE(TestSupport::ChildrenRunning("/carvelin2-pdf-check"), 1);
    // The user coming back to the page asks it anew.
    Engine->GetPage(Trap)->RetryDrawing();
    QCOMPARE(Engine->GetPage(Trap)->Render(Painter, Image.rect(), 0, PDF_ANNOT), TDrawState::Pending);
  }
};

QTEST_MAIN(TPDFiumPeer)
#include "Vantrel.libPDFium23.peer.moc"
