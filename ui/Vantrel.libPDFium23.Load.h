// Opening a document with QtPdf, shared by the engine and by the program
// that tries each document in a process of its own first (pdf-check/).
#pragma once

#include <QEventLoop>
#include <QIODevice>
#include <QPdfDocument>
#include <QTimer>

namespace Vantrel::detail {

// Loads Device into Document, waiting at most WaitMs for a document still
// loading. 0 when it is ready, else a QPdfDocument::Error (Unknown when
// QtPdf names none): the checking program's exit code.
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
