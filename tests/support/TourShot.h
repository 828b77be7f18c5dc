#pragma once
// The tour of the screens (tests/e2e/screens_tour.sh) keeps a picture of the
// screens the running program does not reach with the demo's data: their
// window tests add them to its folder, named by CARVELIN_SCREENSHOTS.
#include <QDir>
#include <QString>
#include <QWidget>
#include <QtTest>

namespace TestSupport {

inline void TourShot(QWidget& Screen, const QString& Name) {
  const QString Folder = qEnvironmentVariable("CARVELIN_SCREENSHOTS");
  if (Folder.isEmpty()) return;
  QVERIFY(QDir().mkpath(Folder));
  QVERIFY(Screen.grab().save(Folder + QStringLiteral("/ui-") + Name + QStringLiteral(".png")));
}

}  // namespace TestSupport
