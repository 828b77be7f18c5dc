// The print dialog's rules without printing: the page-list syntax, the
// grid of a sheet, the page list and its sheet navigator, the tabs.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QRadioButton>
#include <QTabWidget>
#include <QSignalSpy>
#include <QtTest>

#include "PDFium.PrintDlg.h"
#include "TestSupport.h"

using namespace Carvelin;

using TRanges = std::vector<std::pair<int, int>>;
// Registers the vector of (first, last) page pairs with Qt's meta-type system so that
// QTest::addColumn and QFETCH can carry it as a column of data-driven rows.
Q_DECLARE_METATYPE(TRanges)

namespace {

// The fixture document, opened by the renderer.
bool Opened(TPDFiumFrame& Frame) {
  // The spy is made before LoadFromFile so that an Opened signal sent during or soon after the
  // load is recorded and not missed.
  QSignalSpy Done(&Frame, &TPDFiumFrame::Opened);
  Frame.LoadFromFile(QString::fromStdString(TestSupport::Fixture("pdf/pages.pdf").string()));
  // Waits up to two minutes for the first Opened emission and then reads its first argument. Only
  // 0 counts as an open, so any other code makes the caller's QVERIFY fail.
  return QTest::qWaitFor([&Done] { return !Done.isEmpty(); }, 120000) && Done.first().first().toInt() == 0;
}

}  // namespace

// Each slot builds its own frame and dialog. No state is shared between slots apart from the
// environment variables, which the print-to-file test restores.
class TPrintDlgTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows pin the parser's rules. A trailing dash opens the range to INT_MAX, and a leading
  // dash is dropped, so "-5" is page 5 alone. A blank after a dash ends the range, so "3- 5" gives
  // 3 to INT_MAX and then 5, while blanks before a dash do not. Non-digits only separate numbers,
  // a number too long is clamped to INT_MAX, and a reversed pair is kept as written.
  void page_list_syntax_data() {
    QTest::addColumn<QString>("Text");
    QTest::addColumn<TRanges>("Ranges");
    QTest::newRow("ranges and an open end") << "1,3-5,8-" << TRanges{{1, 1}, {3, 5}, {8, INT_MAX}};
    QTest::newRow("leading dash") << "-5" << TRanges{{5, 5}};
    QTest::newRow("blank after the dash") << "3- 5" << TRanges{{3, INT_MAX}, {5, 5}};
    QTest::newRow("blank before the dash") << "2 \t-4" << TRanges{{2, 4}};
    QTest::newRow("no digit") << "pages" << TRanges{};
    QTest::newRow("empty") << "" << TRanges{};
    QTest::newRow("semicolons and words") << "p2;p7 - 9" << TRanges{{2, 2}, {7, INT_MAX}, {9, 9}};
    QTest::newRow("huge number") << "99999999999999" << TRanges{{INT_MAX, INT_MAX}};
    QTest::newRow("reversed") << "5-3" << TRanges{{5, 3}};
  }

  void page_list_syntax() {
    QFETCH(QString, Text);
    QFETCH(TRanges, Ranges);
    // The whole vector is compared, so the order, the count and the bounds of the ranges all
    // matter.
    QCOMPARE(ParsePageRanges(Text), Ranges);
  }

  // Positions are the list index that CellPosition returns for each cell, offset by the base 10
  // passed as its first argument. In the 2x2 rows, order 1 gives {11,10,13,12}, with each row read
  // from right to left. Order 2 gives {10,12,11,13}, which fills columns first. Rotation 1 with
  // order 0 gives {12,10,13,11}.
  void grid_cells_data() {
    QTest::addColumn<int>("PerSheet");
    QTest::addColumn<QSize>("Sheet");
    QTest::addColumn<int>("Order");
    QTest::addColumn<int>("Rotation");
    QTest::addColumn<QList<int>>("Positions");  // list position of each cell, base 10
    QTest::newRow("1") << 1 << QSize(100, 141) << 0 << 0 << QList<int>{10};
    // On a 100x141 sheet two pages make one column of two rows, while six pages on a 141x100 sheet
    // still come out in plain row order.
    QTest::newRow("2 portrait: one column") << 2 << QSize(100, 141) << 0 << 0 << QList<int>{10, 11};
    QTest::newRow("4 horizontal") << 4 << QSize(100, 141) << 0 << 0 << QList<int>{10, 11, 12, 13};
    QTest::newRow("4 horizontal reversed") << 4 << QSize(100, 141) << 1 << 0 << QList<int>{11, 10, 13, 12};
    QTest::newRow("4 vertical") << 4 << QSize(100, 141) << 2 << 0 << QList<int>{10, 12, 11, 13};
    QTest::newRow("4 vertical reversed") << 4 << QSize(100, 141) << 3 << 0 << QList<int>{11, 13, 10, 12};
    QTest::newRow("6 portrait vertical") << 6 << QSize(100, 141) << 2 << 0 << QList<int>{10, 13, 11, 14, 12, 15};
    QTest::newRow("6 landscape") << 6 << QSize(141, 100) << 0 << 0 << QList<int>{10, 11, 12, 13, 14, 15};
    QTest::newRow("9 vertical") << 9 << QSize(100, 141) << 2 << 0
                                << QList<int>{10, 13, 16, 11, 14, 17, 12, 15, 18};
    QTest::newRow("4 turned horizontal") << 4 << QSize(100, 141) << 0 << 1 << QList<int>{12, 10, 13, 11};
    QTest::newRow("4 turned vertical reversed") << 4 << QSize(100, 141) << 3 << 1 << QList<int>{10, 11, 12, 13};
    QList<int> Sixteen;
    for (int I = 0; I < 16; ++I) Sixteen << 10 + I;
    QTest::newRow("16 horizontal") << 16 << QSize(100, 141) << 0 << 0 << Sixteen;
  }

  void grid_cells() {
    QFETCH(int, PerSheet);
    QFETCH(QSize, Sheet);
    QFETCH(int, Order);
    QFETCH(int, Rotation);
    QFETCH(QList<int>, Positions);
    int Columns = 0, Rows = 0;
    // SheetGrid writes the column and row counts through its reference parameters. Their product
    // must equal PerSheet, so every cell of the grid holds one page.
    SheetGrid(PerSheet, Sheet.width(), Sheet.height(), Columns, Rows);
    QCOMPARE(Columns * Rows, PerSheet);
    QList<int> Ours;
    // Maps each cell index from 0 to PerSheet - 1 to the list position it shows.
    for (int Cell = 0; Cell < PerSheet; ++Cell) Ours << CellPosition(10, Cell, Columns, Rows, PerSheet, Order, Rotation);
    QCOMPARE(Ours, Positions);
  }

  // The fixture has seven pages: "5-" yields 5, 6 and 7, and the scale test shows "1/7". OddEven 0
  // keeps every page, 1 the odd ones and 2 the even ones. The navigator reads "current/total
  // (page)" and shows "0/0" when no page is left, as with page 9.
  void page_list_and_navigator_data() {
    QTest::addColumn<QString>("Ranges");
    QTest::addColumn<int>("OddEven");
    QTest::addColumn<std::vector<int>>("Pages");
    QTest::addColumn<QString>("Navigator");
    QTest::newRow("odd of 2-3") << "2-3" << 1 << std::vector<int>{3} << "1/1 (3)";
    QTest::newRow("open end") << "5-" << 0 << std::vector<int>{5, 6, 7} << "1/3 (5)";
    QTest::newRow("beyond the document") << "9" << 0 << std::vector<int>{} << "0/0";
    QTest::newRow("even of all") << "1-" << 2 << std::vector<int>{2, 4, 6} << "1/3 (2)";
  }

  void page_list_and_navigator() {
    QFETCH(QString, Ranges);
    QFETCH(int, OddEven);
    QFETCH(std::vector<int>, Pages);
    QFETCH(QString, Navigator);
    TPDFiumFrame Frame(nullptr);
    QVERIFY(Opened(Frame));
    TPrintDlg Dialog(&Frame);
    // Selects the custom range so that the typed list, filtered by cbOddPages, decides
    // Options().Pages.
    Dialog.findChild<QRadioButton*>("rbCustomPages")->setChecked(true);
    Dialog.findChild<QLineEdit*>("edPages")->setText(Ranges);
    Dialog.findChild<QComboBox*>("cbOddPages")->setCurrentIndex(OddEven);
    QCOMPARE(Dialog.Options().Pages, Pages);
    QCOMPARE(Dialog.findChild<QLineEdit*>("edPage")->text(), Navigator);
  }

  // "Fichier PDF" asks where to write in the user's documents folder, not
  // in the program's hidden data folder (the current one), and then in the
  // folder the user chose last.
  void print_to_file_starts_in_the_documents_then_the_last_folder() {
    // Home becomes HOME and holds a Documents folder. The files are written in Other, so the
    // second dialog's expected start folder differs from the first.
    QTemporaryDir Home, Other;
    QVERIFY(QDir(Home.path()).mkdir("Documents"));
    const QByteArray OldHome = qgetenv("HOME"), OldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", Home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", Home.filePath("config").toUtf8());  // no user-dirs.dirs
    TPDFiumFrame Frame(nullptr);
    QVERIFY(Opened(Frame));
    QStringList StartedIn;
    const auto PrintTo = [&](const QString& File) {
      TPrintDlg Dialog(&Frame);
      auto* Printers = Dialog.findChild<QComboBox*>("cbPrinters");
      // The last entry of cbPrinters is the one PrintDocument answers with a QFileDialog asking
      // for the target file.
      Printers->setCurrentIndex(Printers->count() - 1);
      Dialog.findChild<QRadioButton*>("rbCustomPages")->setChecked(true);
      Dialog.findChild<QLineEdit*>("edPages")->setText(QStringLiteral("1"));  // one page is enough
      // The file dialog over a dialog is not made the active window here:
      // answered as soon as it is the modal one.
      QTimer Answer;
      // The timer has interval 0, so it checks on each pass of the event loop until a QFileDialog
      // is the active modal widget. It stops itself at the first hit, so each dialog is answered
      // once.
      connect(&Answer, &QTimer::timeout, &Answer, [&] {
        auto* Ask = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!Ask) return;
        Answer.stop();
        // canonicalFilePath resolves symbolic links in the temporary paths so that they compare
        // equal to the expected folders.
        StartedIn << QFileInfo(Ask->directory().absolutePath()).canonicalFilePath();
        Ask->selectFile(File);
        static_cast<QDialog*>(Ask)->accept();  // QFileDialog::accept reads the chosen name
      });
      Answer.start(0);
      QSignalSpy Printed(&Dialog, &TPrintDlg::Printed);
      // The print succeeds only when PrintDocument returns true and then Printed fires within two
      // minutes with a true first argument.
      return Dialog.PrintDocument() && QTest::qWaitFor([&Printed] { return !Printed.isEmpty(); }, 120000) &&
             Printed.first().first().toBool();
    };
    // Both initialisers always run, so the second dialog is opened even when the first print
    // failed, and both outcomes are checked later.
    const bool First = PrintTo(Other.filePath("un.pdf")), Second = PrintTo(Other.filePath("deux.pdf"));
    // The environment is restored before any QVERIFY, because a failing check returns from the
    // slot and would otherwise leave the temporary home in place.
    qputenv("HOME", OldHome);
    qputenv("XDG_CONFIG_HOME", OldConfig);
    QVERIFY(First && Second);
    // The first dialog starts in Home/Documents. The second, made on the same frame, starts in
    // Other, the folder of un.pdf chosen just before.
    QCOMPARE(StartedIn, QStringList({QFileInfo(Home.filePath("Documents")).canonicalFilePath(),
                                     QFileInfo(Other.path()).canonicalFilePath()}));
    QVERIFY(QFileInfo(Other.filePath("deux.pdf")).size() > 0);
  }

  // On tab 1, four pages per sheet over seven pages make two sheets ("1/2"). Going back to tab 0
  // forces one page per sheet and drops the contour, so the navigator shows seven sheets.
  void scale_tab_forces_one_page_per_sheet() {
    TPDFiumFrame Frame(nullptr);
    QVERIFY(Opened(Frame));
    TPrintDlg Dialog(&Frame);
    auto* Tabs = Dialog.findChild<QTabWidget*>("pcLayout");
    Tabs->setCurrentIndex(1);
    Dialog.findChild<QComboBox*>("cbSheets")->setCurrentText("4");
    Dialog.findChild<QCheckBox*>("cbPageContour")->setChecked(true);
    QCOMPARE(Dialog.Options().PagePerSheet, 4);
    QVERIFY(Dialog.Options().PageContour);
    QCOMPARE(Dialog.findChild<QLineEdit*>("edPage")->text(), QString("1/2"));
    Tabs->setCurrentIndex(0);
    QCOMPARE(Dialog.Options().PagePerSheet, 1);
    QVERIFY(!Dialog.Options().PageContour);
    QCOMPARE(Dialog.findChild<QLineEdit*>("edPage")->text(), QString("1/7"));
    QCOMPARE(Dialog.windowTitle(), QString("Imprimer"));
    // The exact pixel size is compared, so any change to the dialog's layout or minimum sizes
    // fails here.
    QCOMPARE(Dialog.size(), QSize(720, 634));
  }
};

// QTEST_MAIN makes the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TPrintDlgTest)
#include "PDFium.PrintDlg.ui.moc"
