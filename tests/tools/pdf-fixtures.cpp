// pdf-fixtures OUT.pdf
//
// Writes the viewer's test document: seven pages, each filled with its own
// colour and carrying known words near its top-left corner (the centre stays
// a flat colour, so a rendering can be sampled there). Sizes are mixed: A4
// portrait, one A4 landscape, one A5 and one Letter. make-pdf-fixtures.sh
// turns one page with /Rotate and encrypts a copy.
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>

namespace {

struct TFixturePage {
  QPageSize::PageSizeId Size;
  QPageLayout::Orientation Orientation;
  QColor Colour;
  const char* Words;
};

const TFixturePage Pages[] = {
    {QPageSize::A4, QPageLayout::Portrait, QColor(220, 40, 40), "Carvelin alpha premier"},
    {QPageSize::A4, QPageLayout::Portrait, QColor(40, 160, 60), "bravo deuxième page"},
    {QPageSize::A4, QPageLayout::Landscape, QColor(40, 70, 210), "charlie paysage troisième"},
    {QPageSize::A4, QPageLayout::Portrait, QColor(230, 200, 30), "delta tournée quatrième"},
    {QPageSize::A5, QPageLayout::Portrait, QColor(190, 40, 180), "echo petite cinquième"},
    {QPageSize::A4, QPageLayout::Portrait, QColor(30, 190, 200), "foxtrot sixième page"},
    {QPageSize::Letter, QPageLayout::Portrait, QColor(240, 130, 20), "golf lettre septième"},
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdf-fixtures OUT.pdf\n");
    return 2;
  }
  QPdfWriter Writer(QString::fromLocal8Bit(argv[1]));
  Writer.setResolution(72);  // one device unit per point
  Writer.setCreator("Carvelin2 tests");
  QPainter Painter;
  bool First = true;
  for (const TFixturePage& Page : Pages) {
    Writer.setPageLayout(QPageLayout(QPageSize(Page.Size), Page.Orientation, QMarginsF()));
    if (First ? !Painter.begin(&Writer) : !Writer.newPage()) {
      std::fprintf(stderr, "pdf-fixtures: cannot write %s\n", argv[1]);
      return 1;
    }
    First = false;
    const QRect Area = Writer.pageLayout().fullRectPoints();
    Painter.fillRect(Area, Page.Colour);
    QFont Font("DejaVu Sans");
    Font.setPixelSize(18);
    Painter.setFont(Font);
    Painter.setPen(Qt::black);
    Painter.drawText(QPointF(36, 54), QString::fromUtf8(Page.Words));
  }
  return Painter.end() ? 0 : 1;
}
