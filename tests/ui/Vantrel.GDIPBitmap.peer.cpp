// Pictures read by LoadGdipBitmap against imagemagick's identify: frame
// counts of multi-page TIFFs, each frame's colour and size within the
// limits, transparency over white.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"
#include "Vantrel.GDIPBitmap.h"

using namespace Vantrel;

namespace {

// Starts the program and returns its standard output, or empty bytes if it has not finished within
// 120000 ms.
QByteArray Run(const QString& Program, const QStringList& Args) {
  QProcess Process;
  Process.start(Program, Args);
  if (!Process.waitForFinished(120000)) return {};
  return Process.readAllStandardOutput();
}

// Returns the whole file, or empty bytes when it cannot be opened.
QByteArray ReadAll(const QString& Path) {
  QFile File(Path);
  return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// The document window's.
constexpr TBitmapLimits Limits{4096, qint64(64) << 20, 128};

// Read within Limits, over white.
TBitmapRead Load(QImage& Image, const QByteArray& Bytes, int Frame, int& Count) {
  return LoadGdipBitmap(Image, Bytes, Frame, Count, Limits, true);
}

}  // namespace

// Each test builds its pictures with convert in a temporary directory, then checks
// LoadGdipBitmap's result, page count and pixels against what identify reports for the same file.
class TGDIPBitmapPeer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Every test makes its input with these tools, so without either the whole class is skipped.
    if (!TestSupport::HaveTool("convert") || !TestSupport::HaveTool("identify")) QSKIP("imagemagick is needed");
  }

  // Pages of their own sizes: one past the limits' side is read scaled
  // down to it, its proportions kept.
  void frames_agree_with_identify_data() {
    QTest::addColumn<QStringList>("Colours");
    QTest::addColumn<QString>("Options");
    QTest::addColumn<QStringList>("Sizes");
    const QStringList Small{"40x30"};
    QTest::newRow("one page") << QStringList{"red"} << "" << Small;
    QTest::newRow("three pages") << QStringList{"red", "lime", "blue"} << "" << Small;
    QTest::newRow("four pages, LZW") << QStringList{"yellow", "cyan", "magenta", "white"} << "-compress lzw" << Small;
    QTest::newRow("a wide page, then a tall one") << QStringList{"red", "lime", "blue"} << "-compress lzw"
                                                  << QStringList{"40x30", "8192x64", "50x6000"};
  }

  void frames_agree_with_identify() {
    QFETCH(QStringList, Colours);
    QFETCH(QString, Options);
    QFETCH(QStringList, Sizes);
    QTemporaryDir Dir;
    const QString Tiff = Dir.filePath("pages.tif");
    QStringList Args;
    for (int I = 0; I < Colours.size(); ++I)
      Args << "-size" << Sizes[std::min(I, int(Sizes.size()) - 1)] << "xc:" + Colours[I];
    // "-compress lzw" becomes two arguments, placed after the pages and before the output path.
    if (!Options.isEmpty()) Args << Options.split(' ');
    Args << Tiff;
    Run("convert", Args);
    // identify prints one "width height" line per page; trimming drops the final newline so the
    // split yields exactly one entry per page.
    const QList<QByteArray> Identified = Run("identify", {"-format", "%w %h\n", Tiff}).trimmed().split('\n');
    QCOMPARE(Identified.size(), Colours.size());
    const QByteArray Bytes = ReadAll(Tiff);
    for (int Frame = 0; Frame < Colours.size(); ++Frame) {
      const QList<QByteArray> Size = Identified[Frame].split(' ');
      const QSize Natural(Size[0].toInt(), Size[1].toInt());
      QImage Image;
      int Count = 0;
      QCOMPARE(Load(Image, Bytes, Frame, Count), TBitmapRead::Read);
      QCOMPARE(Count, Identified.size());
      // A page within MaxSide on both sides keeps its natural size; otherwise it is fitted into a
      // MaxSide square with its ratio kept, so 8192x64 becomes 4096x32.
      QCOMPARE(Image.size(), Natural.boundedTo({Limits.MaxSide, Limits.MaxSide}) == Natural
                                 ? Natural
                                 : Natural.scaled(Limits.MaxSide, Limits.MaxSide, Qt::KeepAspectRatio));
      // Only the centre pixel is compared, against the colour convert was given by name.
      QCOMPARE(QColor(Image.pixel(Image.width() / 2, Image.height() / 2)), QColor(Colours[Frame]));
    }
    QImage Image;
    int Count = 0;
    // An index equal to the page count is past the end and unreadable, yet Count is still set to
    // the number of pages.
    QCOMPARE(Load(Image, Bytes, int(Colours.size()), Count), TBitmapRead::Unreadable);
    QCOMPARE(Count, Identified.size());
    QCOMPARE(Load(Image, Bytes, -1, Count), TBitmapRead::Unreadable);
  }

  // A page left out by the limits is told from an unreadable one, its
  // pages still counted.
  void limits_leave_pages_out() {
    QTemporaryDir Dir;
    const QString Tiff = Dir.filePath("pages.tif");
    Run("convert", {"-size", "40x30", "xc:red", "-size", "6000x6000", "xc:blue", "-compress", "lzw", Tiff});
    const QByteArray Bytes = ReadAll(Tiff);
    QImage Image;
    int Count = 0;
    // The 6000x6000 page is refused as too large rather than unreadable, and both pages are still
    // counted.
    QCOMPARE(Load(Image, Bytes, 1, Count), TBitmapRead::TooLarge);  // past what the reader may allocate
    QCOMPARE(Count, 2);
    // The first page is 40x30, so its threshold lies at 1200: one below is refused, 1200 itself is
    // read.
    QCOMPARE(LoadGdipBitmap(Image, Bytes, 0, Count, {4096, 1199, 128}, true), TBitmapRead::TooLarge);
    QCOMPARE(LoadGdipBitmap(Image, Bytes, 0, Count, {4096, 1200, 128}, true), TBitmapRead::Read);
    // With a side limit of 20 the 40x30 page keeps its 4:3 proportion and comes out 20x15.
    QCOMPARE(LoadGdipBitmap(Image, Bytes, 0, Count, {20, 1200, 128}, true), TBitmapRead::Read);
    QCOMPARE(Image.size(), QSize(20, 15));
  }

  void transparency_is_drawn_over_white_and_junk_refused() {
    QTemporaryDir Dir;
    const QString Png = Dir.filePath("clear.png");
    // xc:none makes a fully transparent 8x8 picture.
    Run("convert", {"-size", "8x8", "xc:none", Png});
    QImage Image;
    int Count = 0;
    QCOMPARE(Load(Image, ReadAll(Png), 0, Count), TBitmapRead::Read);
    QCOMPARE(Count, 1);
    // Drawn over white, a transparent pixel becomes opaque white.
    QCOMPARE(Image.pixel(4, 4), qRgb(255, 255, 255));
    // Passing false keeps the alpha channel, so the same pixel stays fully transparent.
    QCOMPARE(LoadGdipBitmap(Image, ReadAll(Png), 0, Count, Limits, false), TBitmapRead::Read);
    QCOMPARE(qAlpha(Image.pixel(4, 4)), 0);
    // The first 40 bytes alone are a truncated file that must be refused.
    QByteArray Broken = ReadAll(Png).left(40);
    QCOMPARE(Load(Image, Broken, 0, Count), TBitmapRead::Unreadable);
    QCOMPARE(Load(Image, QByteArray("not a picture"), 0, Count), TBitmapRead::Unreadable);
    // After input that is not a picture, Count is left at zero.
    QCOMPARE(Count, 0);
  }
};

QTEST_MAIN(TGDIPBitmapPeer)
#include "Vantrel.GDIPBitmap.peer.moc"
