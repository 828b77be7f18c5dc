// Pictures read by LoadGdipBitmap against imagemagick's identify: frame
// counts of multi-page TIFFs, each frame's colour, transparency over white.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"
#include "Vantrel.GDIPBitmap.h"

using namespace Vantrel;

namespace {

QByteArray Run(const QString& Program, const QStringList& Args) {
  QProcess Process;
  Process.start(Program, Args);
  if (!Process.waitForFinished(120000)) return {};
  return Process.readAllStandardOutput();
}

QByteArray ReadAll(const QString& Path) {
  QFile File(Path);
  return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

}  // namespace

class TGDIPBitmapPeer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!TestSupport::HaveTool("convert") || !TestSupport::HaveTool("identify")) QSKIP("imagemagick is needed");
  }

  void frames_agree_with_identify_data() {
    QTest::addColumn<QStringList>("Colours");
    QTest::addColumn<QString>("Options");
    QTest::newRow("one page") << QStringList{"red"} << "";
    QTest::newRow("three pages") << QStringList{"red", "lime", "blue"} << "";
    QTest::newRow("four pages, LZW") << QStringList{"yellow", "cyan", "magenta", "white"} << "-compress lzw";
  }

  void frames_agree_with_identify() {
    QFETCH(QStringList, Colours);
    QFETCH(QString, Options);
    QTemporaryDir Dir;
    const QString Tiff = Dir.filePath("pages.tif");
    QStringList Args{"-size", "40x30"};
    for (const QString& Colour : Colours) Args << "xc:" + Colour;
    if (!Options.isEmpty()) Args << Options.split(' ');
    Args << Tiff;
    Run("convert", Args);
    const int Identified = int(Run("identify", {Tiff}).trimmed().split('\n').size());
    QCOMPARE(Identified, Colours.size());
    const QByteArray Bytes = ReadAll(Tiff);
    for (int Frame = 0; Frame < Colours.size(); ++Frame) {
      QImage Image;
      int Count = 0;
      QVERIFY(LoadGdipBitmap(Image, Bytes, Frame, Count));
      QCOMPARE(Count, Identified);
      QCOMPARE(Image.size(), QSize(40, 30));
      QCOMPARE(QColor(Image.pixel(20, 15)), QColor(Colours[Frame]));
    }
    QImage Image;
    int Count = 0;
    QVERIFY(!LoadGdipBitmap(Image, Bytes, int(Colours.size()), Count));
    QVERIFY(!LoadGdipBitmap(Image, Bytes, -1, Count));
  }

  void transparency_is_drawn_over_white_and_junk_refused() {
    QTemporaryDir Dir;
    const QString Png = Dir.filePath("clear.png");
    Run("convert", {"-size", "8x8", "xc:none", Png});
    QImage Image;
    int Count = 0;
    QVERIFY(LoadGdipBitmap(Image, ReadAll(Png), 0, Count));
    QCOMPARE(Count, 1);
    QCOMPARE(Image.pixel(4, 4), qRgb(255, 255, 255));
    QByteArray Broken = ReadAll(Png).left(40);
    QVERIFY(!LoadGdipBitmap(Image, Broken, 0, Count));
    QVERIFY(!LoadGdipBitmap(Image, QByteArray("not a picture"), 0, Count));
  }
};

QTEST_MAIN(TGDIPBitmapPeer)
#include "Vantrel.GDIPBitmap.peer.moc"
