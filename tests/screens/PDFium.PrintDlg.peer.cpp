// Printing to "Fichier PDF" checked with poppler: sheet count and paper
// orientation (pdfinfo), each cell's page by its colour (pdftoppm), copies,
// grey, the "DUPLICATA" mark and the page outlines; the preview of paper
// turned in "Propriétés" against the printout.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPageSetupDialog>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <signal.h>

#include "ModalAnswer.h"
#include "PDFium.PrintDlg.h"
#include "TestSupport.h"

using namespace Carvelin;

namespace {

const QColor PageColours[] = {{220, 40, 40}, {40, 160, 60},  {40, 70, 210}, {230, 200, 30},
                              {190, 40, 180}, {30, 190, 200}, {240, 130, 20}};

QByteArray Run(const QString& Program, const QStringList& Args) {
  QProcess Process;
  Process.start(Program, Args);
  if (!Process.waitForFinished(120000)) return {};
  return Process.readAllStandardOutput();
}

// The page (1-based) whose colour is nearest, 0 for white or none.
int PageOf(QRgb Pixel) {
  int Best = 0, BestDistance = 60;
  for (int I = 0; I < 7; ++I) {
    const QColor& C = PageColours[I];
    const int D = std::abs(qRed(Pixel) - C.red()) + std::abs(qGreen(Pixel) - C.green()) + std::abs(qBlue(Pixel) - C.blue());
    if (D < BestDistance) Best = I + 1, BestDistance = D;
  }
  return Best;
}

struct TPrinted {
  QList<QImage> Sheets;
  QString Info;
};

TPrinted Printed(const QString& File, int Dpi) {
  TPrinted Result;
  Result.Info = QString::fromUtf8(Run("pdfinfo", {"-f", "1", "-l", "999", File}));
  QTemporaryDir Dir;
  Run("pdftoppm", {"-r", QString::number(Dpi), "-png", File, Dir.filePath("sheet")});
  const QStringList Names = QDir(Dir.path()).entryList({"sheet*.png"}, QDir::Files, QDir::Name);
  for (const QString& Name : Names) Result.Sheets << QImage(Dir.filePath(Name)).convertToFormat(QImage::Format_RGB32);
  return Result;
}

// The page seen at the centre of each cell of a Columns × Rows grid.
QList<int> Cells(const QImage& Sheet, int Columns, int Rows) {
  QList<int> Pages;
  for (int Q = 0; Q < Rows; ++Q)
    for (int M = 0; M < Columns; ++M)
      Pages << PageOf(Sheet.pixel((2 * M + 1) * Sheet.width() / (2 * Columns), (2 * Q + 1) * Sheet.height() / (2 * Rows)));
  return Pages;
}

constexpr int Bound = 120000;  // no answer this late is a failure

class TPrintRun {
 public:
  TPrintRun() {
    QSignalSpy Opened(&Frame, &TPDFiumFrame::Opened);
    Frame.LoadFromFile(QString::fromStdString(TestSupport::Fixture("pdf/pages.pdf").string()));
    if (!QTest::qWaitFor([&Opened] { return !Opened.isEmpty(); }, Bound)) qWarning("the document did not open");
    Dialog = std::make_unique<TPrintDlg>(&Frame);
    auto* Printers = Dialog->findChild<QComboBox*>("cbPrinters");
    Printers->setCurrentIndex(Printers->count() - 1);
    File = Dir.filePath("out.pdf");
    TPrintDlg::SetPdfFileName(File);
  }
  template <class T>
  T* Get(const char* Name) { return Dialog->findChild<T*>(Name); }
  void Sheets(const QString& PerSheet) {
    Get<QTabWidget>("pcLayout")->setCurrentIndex(1);
    Get<QComboBox>("cbSheets")->setCurrentText(PerSheet);
  }
  // Prints, once the renderer drew every sheet.
  TPrinted Print(int Dpi = 20) {
    QSignalSpy Done(Dialog.get(), &TPrintDlg::Printed);
    if (!Dialog->PrintDocument()) return {};
    if (!QTest::qWaitFor([&Done] { return !Done.isEmpty(); }, Bound) || !Done.first().first().toBool()) return {};
    return Printed(File, Dpi);
  }
  // The preview once its page came from the renderer (coloured at its centre).
  QImage Preview() {
    QImage Shot;
    (void)QTest::qWaitFor(
        [&] {
          Shot = Get<QWidget>("pbPreview")->grab().toImage().convertToFormat(QImage::Format_RGB32);
          return PageOf(Shot.pixel(Shot.width() / 2, Shot.height() / 2)) != 0;
        },
        Bound);
    return Shot;
  }

  TPDFiumFrame Frame{nullptr};
  std::unique_ptr<TPrintDlg> Dialog;
  QTemporaryDir Dir;
  QString File;
};

// The width and height of the page seen at the centre of the cell (M, Q):
// the runs of its colour through that point.
QSize PageExtent(const QImage& Sheet, int Columns, int Rows, int M, int Q) {
  const QPoint Centre((2 * M + 1) * Sheet.width() / (2 * Columns), (2 * Q + 1) * Sheet.height() / (2 * Rows));
  const int Page = PageOf(Sheet.pixel(Centre));
  const auto Run = [&](QPoint Step) {
    int Length = 1;
    for (int Sign : {-1, 1})
      for (QPoint P = Centre + Sign * Step; Sheet.valid(P) && PageOf(Sheet.pixel(P)) == Page; P += Sign * Step) ++Length;
    return Length;
  };
  return {Run({1, 0}), Run({0, 1})};
}

// The sizes of the pictures a printed file holds (pdfimages -list).
QList<QSize> PictureSizes(const QString& File) {
  QList<QSize> Sizes;
  const QStringList Lines = QString::fromUtf8(Run("pdfimages", {"-list", File})).split('\n', Qt::SkipEmptyParts);
  for (const QString& Line : Lines.mid(2)) {
    const QStringList Fields = Line.simplified().split(' ');
    if (Fields.size() > 4) Sizes << QSize(Fields[3].toInt(), Fields[4].toInt());
  }
  return Sizes;
}

int SheetCount(const QString& Info) {
  const auto Match = QRegularExpression(R"(Pages:\s+(\d+))").match(Info);
  return Match.hasMatch() ? Match.captured(1).toInt() : -1;
}

bool SheetIsLandscape(const QString& Info, int Sheet) {
  const auto Match =
      QRegularExpression(QString("Page %1 size:\\s+([\\d.]+) x ([\\d.]+)").arg(Sheet, 4)).match(Info);
  return Match.hasMatch() && Match.captured(1).toDouble() > Match.captured(2).toDouble();
}

// The paper drawn in a preview: the box of its grey outline.
QRect PreviewPaper(const QImage& Preview) {
  QRect Paper;
  const QRgb Outline = QColor(Qt::gray).rgb();
  for (int Y = 0; Y < Preview.height(); ++Y)
    for (int X = 0; X < Preview.width(); ++X)
      if (Preview.pixel(X, Y) == Outline) Paper |= QRect(X, Y, 1, 1);
  return Paper;
}

}  // namespace

class TPrintDlgPeer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!TestSupport::HaveTool("pdfinfo") || !TestSupport::HaveTool("pdftoppm") || !TestSupport::HaveTool("pdfimages")) QSKIP("poppler-utils is needed");
  }

  void cells_hold_the_pages_of_their_positions_data() {
    QTest::addColumn<QString>("PerSheet");
    QTest::addColumn<int>("Order");
    QTest::addColumn<QString>("Orientation");
    QTest::addColumn<int>("Columns");
    QTest::addColumn<int>("Rows");
    QTest::addColumn<QList<QList<int>>>("Sheets");
    // A landscape sheet lies turned a quarter clockwise on the portrait
    // paper: its top row becomes the paper's right column.
    QTest::addColumn<bool>("Turned");
    // Every page's picture lies wider than high in the file, as on the paper.
    QTest::addColumn<bool>("WidePictures");
    QTest::newRow("4 horizontal portrait") << "4" << 0 << "rbPortrait" << 2 << 2
                                           << QList<QList<int>>{{1, 2, 3, 4}, {5, 6, 7, 0}} << false << false;
    QTest::newRow("4 vertical portrait") << "4" << 2 << "rbPortrait" << 2 << 2
                                         << QList<QList<int>>{{1, 3, 2, 4}, {5, 7, 6, 0}} << false << false;
    QTest::newRow("4 horizontal landscape") << "4" << 0 << "rbLandscape" << 2 << 2
                                            << QList<QList<int>>{{3, 1, 4, 2}, {7, 5, 0, 6}} << true << false;
    QTest::newRow("2 auto") << "2" << 0 << "rbAuto" << 1 << 2
                            << QList<QList<int>>{{1, 2}, {3, 4}, {5, 6}, {7, 0}} << true << true;
    QTest::newRow("6 reversed") << "6" << 1 << "rbAuto" << 2 << 3
                                << QList<QList<int>>{{6, 3, 5, 2, 4, 1}, {0, 0, 0, 0, 0, 7}} << true << true;
    QTest::newRow("9 vertical") << "9" << 2 << "rbPortrait" << 3 << 3
                                << QList<QList<int>>{{1, 4, 7, 2, 5, 0, 3, 6, 0}} << false << false;
    QTest::newRow("16 horizontal") << "16" << 0 << "rbPortrait" << 4 << 4
                                   << QList<QList<int>>{{1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}} << false << false;
  }

  void cells_hold_the_pages_of_their_positions() {
    QFETCH(QString, PerSheet);
    QFETCH(int, Order);
    QFETCH(QString, Orientation);
    QFETCH(int, Columns);
    QFETCH(int, Rows);
    QFETCH(QList<QList<int>>, Sheets);
    QFETCH(bool, Turned);
    QFETCH(bool, WidePictures);
    TPrintRun Run;
    Run.Get<QRadioButton>(qPrintable(Orientation))->setChecked(true);
    Run.Sheets(PerSheet);
    Run.Get<QComboBox>("cbPageOrder")->setCurrentIndex(Order);
    const TPrinted Out = Run.Print();
    QCOMPARE(SheetCount(Out.Info), int(Sheets.size()));
    QCOMPARE(Out.Sheets.size(), Sheets.size());
    for (int S = 0; S < Sheets.size(); ++S) {
      const QImage& Sheet = Out.Sheets[S];
      QVERIFY(!SheetIsLandscape(Out.Info, S + 1) && Sheet.height() > Sheet.width());
      QCOMPARE(Cells(Sheet, Columns, Rows), Sheets[S]);
    }
    // The first page, a portrait one, turned or not.
    const int Cell = int(Sheets[0].indexOf(1));
    const QSize First = PageExtent(Out.Sheets[0], Columns, Rows, Cell % Columns, Cell / Columns);
    QVERIFY2((First.width() > First.height()) == Turned, qPrintable(QString("%1 x %2").arg(First.width()).arg(First.height())));
    if (WidePictures) {
      const QList<QSize> Pictures = PictureSizes(Run.File);
      QVERIFY(Pictures.size() >= 7);
      for (const QSize& Picture : Pictures) QVERIFY2(Picture.width() > Picture.height(), qPrintable(QString("%1 x %2").arg(Picture.width()).arg(Picture.height())));
    }
  }

  // A renderer stopped or killed while printing costs no page: the page it
  // held is drawn by the next one, and the printing succeeds.
  void a_lost_renderer_costs_no_printed_page_data() {
    QTest::addColumn<bool>("Killed");
    QTest::newRow("stopped past the deadline") << false;
    QTest::newRow("killed") << true;
  }

  void a_lost_renderer_costs_no_printed_page() {
    QFETCH(bool, Killed);
    TPrintRun Run;
    const std::vector<int> Renderer = TestSupport::Children(getpid(), "/carvelin2-pdf-check");
    QCOMPARE(Renderer.size(), size_t(1));
    QVERIFY(kill(Renderer[0], SIGSTOP) == 0);
    QSignalSpy Done(Run.Dialog.get(), &TPrintDlg::Printed);
    QVERIFY(Run.Dialog->PrintDocument());  // the first page asked of the stopped renderer
    if (Killed) QVERIFY(kill(Renderer[0], SIGKILL) == 0);
    QVERIFY(QTest::qWaitFor([&Done] { return !Done.isEmpty(); }, Bound));
    QVERIFY(Done.first().first().toBool());
    const TPrinted Out = Printed(Run.File, 20);
    QCOMPARE(Out.Sheets.size(), 7);
    for (int S = 0; S < 7; ++S) QCOMPARE(Cells(Out.Sheets[S], 1, 1), QList<int>{S + 1});
  }

  // Without copies on the printer the program repeats each sheet, or the
  // whole job with "Assembler"; automatic orientation follows the first page.
  void copies_and_orientation() {
    for (const bool Grouped : {false, true}) {
      TPrintRun Run;
      Run.Get<QSpinBox>("seCopies")->setValue(2);
      Run.Get<QCheckBox>("cbGrouped")->setChecked(Grouped);
      Run.Get<QRadioButton>("rbCustomPages")->setChecked(true);
      Run.Get<QLineEdit>("edPages")->setText("1-3");
      const TPrinted Out = Run.Print();
      QCOMPARE(SheetCount(Out.Info), 6);
      QList<int> Order;
      for (const QImage& Sheet : Out.Sheets) Order << Cells(Sheet, 1, 1);
      QCOMPARE(Order, Grouped ? QList<int>({1, 2, 3, 1, 2, 3}) : QList<int>({1, 1, 2, 2, 3, 3}));
      // The landscape third page lies turned on the portrait paper.
      for (int Sheet = 1; Sheet <= 6; ++Sheet) QVERIFY(!SheetIsLandscape(Out.Info, Sheet));
      const QSize Third = PageExtent(Out.Sheets[Grouped ? 2 : 4], 1, 1, 0, 0);
      QVERIFY(Third.height() > Third.width());
      QVERIFY(Out.Info.contains("(A4)"));
    }
  }

  // An A5 page after an oversized A4 on a sheet of two cells (A5 less the
  // printer's margins) is scaled for its own cell, not by the A4's 71 %:
  // turned in the lower half of the portrait paper, its short side upright.
  void shrink_keeps_small_pages_at_actual_size() {
    TPrintRun Run;
    Run.Get<QRadioButton>("rbCustomPages")->setChecked(true);
    Run.Get<QLineEdit>("edPages")->setText("1,5");
    Run.Sheets("2");
    Run.Get<QTabWidget>("pcLayout")->setCurrentIndex(0);
    Run.Get<QRadioButton>("rbReduice")->setChecked(true);
    Run.Get<QTabWidget>("pcLayout")->setCurrentIndex(1);
    const TPrinted Out = Run.Print(72);
    QCOMPARE(Out.Sheets.size(), 1);
    const QImage& Sheet = Out.Sheets[0];
    int Magenta = 0;
    for (int Y = Sheet.height() / 2; Y < Sheet.height(); ++Y) Magenta += PageOf(Sheet.pixel(Sheet.width() / 2, Y)) == 5;
    QVERIFY2(Magenta > 400 && Magenta <= 421, qPrintable(QString::number(Magenta)));
  }

  // Paper turned to landscape in "Propriétés": the size label and the
  // preview show the paper as it comes out, the page lying on it as it is
  // printed (a portrait page turned, a landscape one upright).
  void landscape_paper_is_previewed_as_printed_data() {
    QTest::addColumn<QString>("Page");
    QTest::newRow("portrait page") << "1";
    QTest::newRow("landscape page") << "3";
  }

  void landscape_paper_is_previewed_as_printed() {
    QFETCH(QString, Page);
    TPrintRun Run;
    Run.Get<QRadioButton>("rbCustomPages")->setChecked(true);
    Run.Get<QLineEdit>("edPages")->setText(Page);
    {
      const auto Setup = AnswerModal<QPageSetupDialog>([](QPageSetupDialog& Dialog) {
        auto* Landscape = Dialog.findChild<QRadioButton*>("landscape");
        QVERIFY(Landscape);
        Landscape->click();
        Dialog.accept();
      });
      Run.Get<QPushButton>("btProperties")->click();
    }
    QCOMPARE(Run.Get<QLabel>("lbPageSize")->text(), QString("29,70 x 21,00 cm"));
    const QImage Preview = Run.Preview();
    const QRect Paper = PreviewPaper(Preview);
    QVERIFY2(Paper.width() > Paper.height(), qPrintable(QString("%1 x %2").arg(Paper.width()).arg(Paper.height())));
    const QSize Shown = PageExtent(Preview.copy(Paper), 1, 1, 0, 0);

    const TPrinted Out = Run.Print();
    QCOMPARE(SheetCount(Out.Info), 1);
    QVERIFY(SheetIsLandscape(Out.Info, 1));
    const QSize Printed = PageExtent(Out.Sheets[0], 1, 1, 0, 0);
    QCOMPARE(Shown.width() > Shown.height(), Printed.width() > Printed.height());
    // The page fills the same share of the paper's width.
    const double ShownShare = double(Shown.width()) / Paper.width();
    const double PrintedShare = double(Printed.width()) / Out.Sheets[0].width();
    QVERIFY2(std::abs(ShownShare - PrintedShare) < 0.05, qPrintable(QString("%1 %2").arg(ShownShare).arg(PrintedShare)));
  }

  void grey_duplicata_and_outlines() {
    TPrintRun Run;
    Run.Get<QRadioButton>("rbCurrentPage")->setChecked(true);
    Run.Get<QCheckBox>("cbGrayscale")->setChecked(true);
    Run.Get<QCheckBox>("cbDuplicata")->setChecked(true);
    const TPrinted Out = Run.Print(72);
    QCOMPARE(Out.Sheets.size(), 1);
    const QImage& Sheet = Out.Sheets[0];
    const QRgb Centre = Sheet.pixel(Sheet.width() / 4, Sheet.height() / 4);
    QVERIFY(qRed(Centre) == qGreen(Centre) && qGreen(Centre) == qBlue(Centre));
    // The mark's outline crosses the rising diagonal through the centre.
    int Silver = 0;
    for (int I = -Sheet.width() / 3; I < Sheet.width() / 3; ++I) {
      const QRgb P = Sheet.pixel(Sheet.width() / 2 + I, Sheet.height() / 2 - I);
      if (qRed(P) > 150 && std::abs(qRed(P) - qBlue(P)) < 12) ++Silver;
    }
    QVERIFY2(Silver > 10, qPrintable(QString::number(Silver)));

    // Outlines: a frame around each page, nothing more.
    auto DarkInFirstCell = [](bool Contour) {
      TPrintRun Framed;
      Framed.Sheets("4");
      Framed.Get<QCheckBox>("cbPageContour")->setChecked(Contour);
      const QImage First = Framed.Print(300).Sheets.value(0);
      int Dark = 0;
      for (int Y = 0; Y < First.height() / 2; ++Y)
        for (int X = 0; X < First.width() / 2; ++X)
          if (qGray(First.pixel(X, Y)) < 60) ++Dark;
      return std::pair(Dark, First.height() / 2);
    };
    const auto [Plain, CellHeight] = DarkInFirstCell(false);
    const auto [Outlined, Unused] = DarkInFirstCell(true);
    QVERIFY2(Outlined - Plain > CellHeight, qPrintable(QString("%1 %2").arg(Plain).arg(Outlined)));
  }
};

QTEST_MAIN(TPrintDlgPeer)
#include "PDFium.PrintDlg.peer.moc"
