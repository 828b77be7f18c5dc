// What zbarimg, an independent QR-code reader, reads from a picture.
#pragma once

#include <QPixmap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// The decoded text; empty when nothing was read within WaitMs.
inline QString ZbarDecode(const QPixmap& Picture, int WaitMs = 60000) {
  QTemporaryDir Dir;
  const QString File = Dir.filePath(QStringLiteral("code.png"));
  if (Picture.isNull() || !Picture.save(File)) return {};
  QProcess Zbar;
  Zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), File});
  if (!Zbar.waitForFinished(WaitMs)) return {};
  return QString::fromUtf8(Zbar.readAllStandardOutput()).trimmed();
}

}  // namespace TestSupport
