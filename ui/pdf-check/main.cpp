// carvelin2-pdf-check: the renderer of one open document. The engine
// (Vantrel.libPDFium23) starts one per document and sends it calls, one
// after another (Vantrel.libPDFium23.Wire.h): open the document, draw a
// clip of a page, read a page's text, hit-test a point, box a range of
// characters. Every call is answered in turn; the engine kills this process
// when one takes too long, so that a document QtPdf never finishes with
// costs this process, not the program.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPdfSelection>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <limits>
#include <unistd.h>

#include "Vantrel.libPDFium23.Confine.h"
#include "Vantrel.libPDFium23.Wire.h"

using namespace Vantrel::detail;

namespace {

// Render flags, as the engine's header names them.
constexpr int AnnotFlag = 1;
constexpr int GrayscaleFlag = 8;
// The largest pipe an unprivileged process may ask for by default.
constexpr int MaxPipe = 1024 * 1024;

bool ReadExactly(char* Buffer, size_t Size) { return std::fread(Buffer, 1, Size, stdin) == Size; }

bool ReadMessage(QByteArray& Body) {
  QByteArray Head(4, '\0');
  if (!ReadExactly(Head.data(), 4)) return false;
  const qint64 Size = FramedSize(Head, MaxRequest);
  if (Size < 0) return false;
  Body.resize(Size);
  return ReadExactly(Body.data(), size_t(Size));
}

void Reply(const QByteArray& Body) {
  const QByteArray Message = Frame(Body);
  std::fwrite(Message.constData(), 1, size_t(Message.size()), stdout);
  std::fflush(stdout);
}

// Copies QtPdf's picture as it is when every pixel is opaque (a scanned
// page, a page that paints its own background): the pixels are then the
// same in both formats. False, partly written, at the first line that is not.
bool CopiedOpaque(const QImage& Drawn, uchar* Target, qint64 Line) {
  if (Drawn.format() != QImage::Format_ARGB32) return false;
  const int Width = Drawn.width(), Height = Drawn.height();
  for (int Y = 0; Y < Height; ++Y) {
    const auto* Pixels = reinterpret_cast<const quint32*>(Drawn.constScanLine(Y));
    quint32 All = 0xFF000000u;
    for (int X = 0; X < Width; ++X) All &= Pixels[X];
    if (All < 0xFF000000u) return false;
    std::memcpy(Target + Y * Line, Pixels, size_t(Width) * 4);
  }
  return true;
}

double Distance(const QRectF& Box, QPointF Point) {
  if (Box.isNull()) return std::numeric_limits<double>::infinity();
  const double DX = std::max({Box.left() - Point.x(), 0.0, Point.x() - Box.right()});
  const double DY = std::max({Box.top() - Point.y(), 0.0, Point.y() - Box.bottom()});
  return std::hypot(DX, DY);
}

class TRenderer {
 public:
  void Open(QDataStream& In, QDataStream& Out) {
    In >> FBytes;
    quint32 Size = 0;
    std::memcpy(&Size, FShared, sizeof Size);
    Size = std::min(Size, MaxPassword);
    QByteArray Password(reinterpret_cast<const char*>(FShared) + sizeof Size, qsizetype(Size));
    explicit_bzero(FShared, sizeof Size + Size);
    FDevice.setBuffer(&FBytes);
    FDevice.open(QIODevice::ReadOnly);
    const int Result = LoadPdf(FPdf, FDevice, QString::fromUtf8(Password), std::numeric_limits<int>::max());
    Password.fill('\0');
    QList<QSizeF> Sizes;
    for (int I = 0; Result == 0 && I < FPdf.pageCount(); ++I) Sizes.append(FPdf.pagePointSize(I));
    Out << qint32(Result) << Sizes;
  }

  // QtPdf renders a clip of the page unturned; the clip is turned here, so
  // that the engine draws it the way the page lies.
  explicit TRenderer(uchar* Shared) : FShared(Shared) {}

  // The picture goes to the room the call names in the shared memory, laid
  // on white (QtPdf leaves what the page does not paint transparent) and
  // turned in one pass: the engine paints it as it is.
  void Draw(QDataStream& In, QDataStream& Out) {
    qint32 Page = 0, Turn = 0, Flags = 0;
    QSize Scaled;
    QRect Band;
    qint64 Offset = -1, Room = 0;
    In >> Page >> Scaled >> Band >> Turn >> Flags >> Offset >> Room;
    QPdfDocumentRenderOptions Options;
    QPdfDocumentRenderOptions::RenderFlags RenderFlags;
    if (Flags & AnnotFlag) RenderFlags |= QPdfDocumentRenderOptions::RenderFlag::Annotations;
    if (Flags & GrayscaleFlag) RenderFlags |= QPdfDocumentRenderOptions::RenderFlag::Grayscale;
    Options.setRenderFlags(RenderFlags);
    Options.setScaledSize(Scaled);
    Options.setScaledClipRect(Band);
    const QImage Image = Laid(FPdf.render(Page, Band.size(), Options), Turn % 4, Flags & GrayscaleFlag, Offset, Room);
    Out << qint32(Image.format()) << qint32(Image.width()) << qint32(Image.height()) << qint32(Image.bytesPerLine());
  }

  void Text(QDataStream& In, QDataStream& Out) {
    qint32 Page = 0;
    In >> Page;
    Out << FPdf.getAllText(Page).text();
  }

  // QtPdf hit-tests both ends of a selection: anchored on the first
  // character, the selection ends next to the character under the point
  // (after it when the point is past its middle).
  void Hit(QDataStream& In, QDataStream& Out) {
    qint32 Page = 0;
    QPointF Point;
    double Tolerance = 0;
    In >> Page >> Point >> Tolerance;
    const int Count = FPdf.getAllText(Page).endIndex();
    Out << qint32(Count <= 0 ? -1 : HitChar(Page, Count, Point, Tolerance));
  }

  void Rects(QDataStream& In, QDataStream& Out) {
    qint32 Page = 0, First = 0, Count = 0;
    In >> Page >> First >> Count;
    QList<QRectF> Boxes;
    if (First >= 0 && Count > 0)
      for (const QPolygonF& Polygon : FPdf.getSelectionAtIndex(Page, First, Count).bounds())
        Boxes.append(Polygon.boundingRect());
    Out << Boxes;
  }

 private:
  int HitChar(int Page, int Count, QPointF Point, double Tolerance) {
    const QRectF First = CharBox(Page, 0), Last = CharBox(Page, Count - 1);
    const QPdfSelection Selection = FPdf.getSelection(Page, First.center(), Point);
    if (Selection.isValid()) {
      const int Caret = Selection.startIndex() == 0 ? Selection.endIndex() : Selection.startIndex();
      if (Caret >= Count) return Count - 1;
      return Caret > 0 && Distance(CharBox(Page, Caret - 1), Point) < Distance(CharBox(Page, Caret), Point) ? Caret - 1
                                                                                                             : Caret;
    }
    // On the first character, between lines or past the text: the nearer end
    // of the text, when the tolerance allows.
    const double ToFirst = Distance(First, Point), ToLast = Distance(Last, Point);
    if (ToFirst <= Tolerance && ToFirst <= ToLast) return 0;
    if (ToLast <= Tolerance) return Count - 1;
    return -1;
  }

  QRectF CharBox(int Page, int Index) {
    const QList<QPolygonF> Bounds = FPdf.getSelectionAtIndex(Page, Index, 1).bounds();
    return Bounds.isEmpty() ? QRectF() : Bounds.first().boundingRect();
  }

  // Drawn laid on white and turned Turn quarters clockwise, at Offset of
  // the shared memory within Room bytes (grey made from it); null when it
  // does not fit.
  QImage Laid(const QImage& Drawn, int Turn, bool Grey, qint64 Offset, qint64 Room) {
    const QSize Size = Turn % 2 ? Drawn.size().transposed() : Drawn.size();
    const qint64 Line = Grey ? (Size.width() + 3) / 4 * 4 : qint64(Size.width()) * 4;
    if (Drawn.isNull() || Offset < 0 || Room < Line * Size.height() || Offset > SharedBytes - Room) return {};
    QImage Target(FShared + Offset, Size.width(), Size.height(), int(Line),
                  Grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (Turn == 0 && !Grey && CopiedOpaque(Drawn, FShared + Offset, Line)) return Target;
    QImage Colour = Grey ? QImage(Size, QImage::Format_RGB32) : QImage();
    {
      QPainter Painter(Grey ? &Colour : &Target);
      Painter.fillRect(QRect(QPoint(0, 0), Size), Qt::white);
      Painter.translate(Turn == 1 || Turn == 2 ? Size.width() : 0, Turn >= 2 ? Size.height() : 0);
      Painter.rotate(90.0 * Turn);
      Painter.drawImage(0, 0, Drawn);
    }
    if (Grey) {
      const QImage Gray = Colour.convertToFormat(QImage::Format_Grayscale8);
      for (int Y = 0; Y < Size.height(); ++Y) std::memcpy(Target.scanLine(Y), Gray.constScanLine(Y), size_t(Size.width()));
    }
    return Target;
  }

  uchar* FShared;
  QByteArray FBytes;  // QtPdf reads the device lazily: both outlive the document
  QBuffer FDevice;
  QPdfDocument FPdf;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  // A picture crosses in a few large writes rather than many pipe-sized
  // ones, each waiting for the program to read (a busy machine makes every
  // such wait long).
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, MaxPipe);
  bool Number = false;
  const int Memory = QByteArray(argc > 1 ? argv[1] : "").toInt(&Number);
  void* Shared = Number ? mmap(nullptr, SharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, Memory, 0) : MAP_FAILED;
  if (Shared == MAP_FAILED) return 1;
  // From here on, the system's files are all it reads, it writes none and
  // reaches no other process; when the confinement failed, it does not read
  // the document at all.
  if (!ConfineStarted()) return 1;
  TRenderer Renderer(static_cast<uchar*>(Shared));
  for (QByteArray Body; ReadMessage(Body);) {
    QDataStream In(Body);
    Stream(In);
    quint8 Kind = 0;
    quint32 Id = 0;
    In >> Kind >> Id;
    QByteArray Answer;
    QDataStream Out(&Answer, QIODevice::WriteOnly);
    Stream(Out) << Kind << Id;
    switch (TCallKind(Kind)) {
      case TCallKind::Open: Renderer.Open(In, Out); break;
      case TCallKind::Draw: Renderer.Draw(In, Out); break;
      case TCallKind::Text: Renderer.Text(In, Out); break;
      case TCallKind::Hit: Renderer.Hit(In, Out); break;
      case TCallKind::Rects: Renderer.Rects(In, Out); break;
      default: return 1;
    }
    Reply(Answer);
  }
  return 0;
}
