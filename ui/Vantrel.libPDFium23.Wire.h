// What the engine and its renderer program (pdf-check/) say to each other:
// length-prefixed messages on the program's standard input and output,
// each a kind, a call number and QDataStream fields. Neither side trusts a
// length above its bound: the program is ours, but it reads a document.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QEventLoop>
#include <QIODevice>
#include <QPdfDocument>
#include <QTimer>

#include <cstdint>

namespace Vantrel::detail {

enum class TCallKind : quint8 {
  Open = 1,   // document (its password: see MaxPassword) -> result, page point sizes
  Draw = 2,   // page, scaled size, clip, quarter turns, flags -> image of the clip
  Text = 3,   // page -> the page's text
  Hit = 4,    // page, point, tolerance -> character index or -1
  Rects = 5,  // page, first, count -> rectangles in page points
};

constexpr quint32 MaxReply = 1024 * 1024;  // a page's text is the longest
constexpr quint32 MaxRequest = 512u * 1024 * 1024;
// A drawn band (at most 4 M pixels) is not sent in the message but left in
// memory shared with the engine (a file descriptor given as the program's
// argument), at the offset and within the room its call names: the engine
// keeps its drawings there and paints from them, copying no picture. The
// bound keeps the program's resident memory under 80 MB.
constexpr qint64 SharedBytes = 40 * 1024 * 1024;
// A password is not sent in the opening's message, which would leave it in
// buffers of the pipe that nobody wipes, but at the start of the shared
// memory, which no drawing holds yet: its size (32 bits, at most
// MaxPassword), then its bytes, which each side wipes once it has handed or
// read them.
constexpr quint32 MaxPassword = 4096;

inline QByteArray Frame(const QByteArray& Body) {
  QByteArray Message;
  Message.reserve(Body.size() + 4);
  const quint32 Size = quint32(Body.size());
  for (int Shift = 0; Shift < 32; Shift += 8) Message.append(char((Size >> Shift) & 0xFF));
  return Message + Body;
}

// The body's size announced at the start of Bytes, or -1 while fewer than
// four bytes are there; above Max answers -2.
inline qint64 FramedSize(const QByteArray& Bytes, quint32 Max) {
  if (Bytes.size() < 4) return -1;
  quint32 Size = 0;
  for (int I = 0; I < 4; ++I) Size |= quint32(quint8(Bytes[I])) << (8 * I);
  return Size > Max ? -2 : qint64(Size);
}

inline QDataStream& Stream(QDataStream& S) {
  S.setVersion(QDataStream::Qt_6_0);
  return S;
}

// Loads Device into Document, waiting at most WaitMs for a document still
// loading. 0 when it is ready, else a QPdfDocument::Error (Unknown when
// QtPdf names none).
inline int LoadPdf(QPdfDocument& Document, QIODevice& Device, const QString& Password, int WaitMs) {
  Document.setPassword(Password);
  Document.load(&Device);
  if (Document.status() == QPdfDocument::Status::Loading) {
    QEventLoop Loop;
    QObject::connect(&Document, &QPdfDocument::statusChanged, &Loop, [&Loop](QPdfDocument::Status Status) {
      if (Status != QPdfDocument::Status::Loading) Loop.quit();
    });
    QTimer::singleShot(WaitMs, &Loop, &QEventLoop::quit);
    if (Document.status() == QPdfDocument::Status::Loading) Loop.exec();
  }
  if (Document.status() == QPdfDocument::Status::Ready) return 0;
  const QPdfDocument::Error Error = Document.error();
  return int(Error == QPdfDocument::Error::None ? QPdfDocument::Error::Unknown : Error);
}

}  // namespace Vantrel::detail
