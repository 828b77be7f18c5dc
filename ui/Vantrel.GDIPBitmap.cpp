/*
 * Decodes one picture of a byte array through a QImageReader over an in-memory buffer. The size
 * from the header is checked against the limits before anything is decoded. The picture is then
 * read scaled down if needed, and either converted to a 32-bit format or drawn over white.
 */
#include "Vantrel.GDIPBitmap.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace Vantrel {

TBitmapRead LoadGdipBitmap(QImage& Image, const QByteArray& Bytes, int Frame, int& FrameCount,
                           const TBitmapLimits& Limits, bool Opaque) {
  // Cleared first, so every Unreadable answer before the count leaves it 0.
  FrameCount = 0;
  QBuffer Buffer;
  Buffer.setData(Bytes);
  Buffer.open(QIODevice::ReadOnly);
  QImageReader Reader(&Buffer);
  Reader.setAllocationLimit(Limits.AllocationMB);
  if (!Reader.canRead()) return TBitmapRead::Unreadable;
  // Counted before reading: the TIFF reader answers 1 once a frame is read.
  // A reader that cannot count answers 0.
  FrameCount = std::max(1, Reader.imageCount());
  if (Frame < 0 || (Frame > 0 && !Reader.jumpToImage(Frame))) return TBitmapRead::Unreadable;
  const QSize Natural = Reader.size();  // from the header alone
  if (Natural.isEmpty()) return TBitmapRead::Unreadable;
  // Example: 8000×4000 with MaxSide 2000 gives 2000×1000; expandedTo keeps a 10000×1 strip at
  // 2000×1 rather than 2000×0.
  const QSize Shown = Natural.width() > Limits.MaxSide || Natural.height() > Limits.MaxSide
                          ? Natural.scaled(Limits.MaxSide, Limits.MaxSide, Qt::KeepAspectRatio).expandedTo({1, 1})
                          : Natural;
  // The whole natural picture is charged at four bytes a pixel, since the reader reads it before
  // scaling; 64-bit products keep large sides from overflowing.
  if (qint64(Natural.width()) * Natural.height() * 4 > (qint64(Limits.AllocationMB) << 20) ||
      qint64(Shown.width()) * Shown.height() > Limits.MaxPixels)
    return TBitmapRead::TooLarge;
  if (Shown != Natural) Reader.setScaledSize(Shown);
  const QImage Decoded = Reader.read();
  if (Decoded.isNull()) return TBitmapRead::Unreadable;
  if (!Opaque) {
    Image = Decoded.convertToFormat(Decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    return TBitmapRead::Read;
  }
  QImage Sheet(Decoded.size(), QImage::Format_RGB32);
  Sheet.fill(Qt::white);
  QPainter Painter(&Sheet);
  Painter.drawImage(0, 0, Decoded);
  Painter.end();
  Image = Sheet;
  return TBitmapRead::Read;
}

}  // namespace Vantrel
