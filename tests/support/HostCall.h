// A host program's command to the main window over the session bus, sent
// with gdbus as another program sends it, while this thread's event loop
// serves the window's answer. The window must be shown (its bus name is
// taken at the first showing) and the test run under dbus-run-session.
#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdint>

// The main window's bus name in this process.
inline QString WindowBusName() {
  return QStringLiteral("org.talven.Carvelin2.p") + QString::number(QCoreApplication::applicationPid());
}

// S as a GVariant string literal for gdbus.
inline QString GVariantString(QString S) {
  return "'" + S.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'")) +
         "'";
}

// The window's answer to CopyData(Code, Text), or -999 when none came.
inline int HostCopyData(uint32_t Code, const QString& Text) {
  QProcess P;
  P.start(QStringLiteral("gdbus"), {"call", "--session", "--dest", WindowBusName(), "--object-path", "/Vaspo",
                                    "--method", "Talven.Vaspo.Message.CopyData", QString::number(Code),
                                    GVariantString(Text)});
  // Our own loop answers the call: wait without blocking it.
  if (!QTest::qWaitFor([&] { return P.state() == QProcess::NotRunning; }, TestSupport::HangMs)) return -999;
  const QString Out = QString::fromUtf8(P.readAllStandardOutput()).trimmed();  // "(40963,)"
  const QRegularExpressionMatch M = QRegularExpression(QStringLiteral("^\\((-?\\d+),\\)$")).match(Out);
  if (!M.hasMatch()) qWarning() << Out << P.readAllStandardError();
  return M.hasMatch() ? M.captured(1).toInt() : -999;
}
