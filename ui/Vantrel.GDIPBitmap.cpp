#include "Vantrel.GDIPBitmap.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace Vantrel {

bool LoadGdipBitmap(QImage& Image, const QByteArray& Bytes, int Frame, int& FrameCount) {
  QBuffer Buffer;
  Buffer.setData(Bytes);
  Buffer.open(QIODevice::ReadOnly);
  QImageReader Reader(&Buffer);
  // Counted before reading: the TIFF reader answers 1 once a frame is read.
  // A reader that cannot count answers 0.
  const int Count = std::max(1, Reader.imageCount());
  if (Frame < 0 || (Frame > 0 && !Reader.jumpToImage(Frame))) return false;
  const QImage Decoded = Reader.read();
  if (Decoded.isNull()) return false;
  FrameCount = Count;
  QImage Opaque(Decoded.size(), QImage::Format_RGB32);
  Opaque.fill(Qt::white);
  QPainter Painter(&Opaque);
  Painter.drawImage(0, 0, Decoded);
  Painter.end();
  Image = Opaque;
  return true;
}

}  // namespace Vantrel
