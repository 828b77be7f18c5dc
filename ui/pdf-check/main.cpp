// carvelin2-pdf-check: opens one document with QtPdf and exits with the
// load result (0, or the QPdfDocument::Error). The engine runs it before
// opening a document itself, so that a document QtPdf never finishes
// loading costs this process, not the program.
//
// Standard input: the password's length in bytes, a line feed, the
// password (UTF-8), then the document.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <limits>

#include "Vantrel.libPDFium23.Load.h"

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const int Unreadable = int(QPdfDocument::Error::Unknown);
  QFile Input;
  if (!Input.open(stdin, QIODevice::ReadOnly)) return Unreadable;
  QByteArray Document = Input.readAll();
  const qsizetype LineEnd = Document.indexOf('\n');
  bool Number = false;
  const qsizetype Length = LineEnd > 0 ? Document.left(LineEnd).toLongLong(&Number) : 0;
  if (!Number || Length < 0 || Length > Document.size() - LineEnd - 1) return Unreadable;
  const QString Password = QString::fromUtf8(Document.mid(LineEnd + 1, Length));
  Document.remove(0, LineEnd + 1 + Length);
  QBuffer Device(&Document);
  Device.open(QIODevice::ReadOnly);
  QPdfDocument Pdf;
  // The engine's own bound ends this process.
  return Vantrel::detail::LoadPdf(Pdf, Device, Password, std::numeric_limits<int>::max());
}
