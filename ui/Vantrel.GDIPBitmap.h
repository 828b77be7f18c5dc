// Pictures decoded by Qt's image readers, multi-page TIFF included, within
// bounds checked against the picture's header before anything is decoded.
#pragma once

#include <QByteArray>
#include <QImage>

namespace Vantrel {

// How far one picture may be decoded: at most MaxSide pixels a side (scaled
// down past it), at most MaxPixels once scaled, and no reader allocating
// more than AllocationMB (a picture is read whole before it is scaled).
struct TBitmapLimits {
  int MaxSide;
  qint64 MaxPixels;
  int AllocationMB;
};

enum class TBitmapRead { Read, Unreadable, TooLarge };

// Decodes picture Frame (0 first) of Bytes within Limits: drawn over opaque
// white when Opaque, else in the form pixmaps take. FrameCount gets the
// number of pictures whenever the bytes are a picture, 0 otherwise.
TBitmapRead LoadGdipBitmap(QImage& Image, const QByteArray& Bytes, int Frame, int& FrameCount,
                           const TBitmapLimits& Limits, bool Opaque);

}  // namespace Vantrel
