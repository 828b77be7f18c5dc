// Pictures decoded by Qt's image readers, multi-page TIFF included.
#pragma once

#include <QByteArray>
#include <QImage>

namespace Vantrel {

// Decodes picture Frame (0 first) of Bytes drawn over opaque white; FrameCount
// gets the number of pictures. False when the bytes or the frame cannot be read.
bool LoadGdipBitmap(QImage& Image, const QByteArray& Bytes, int Frame, int& FrameCount);

}  // namespace Vantrel
