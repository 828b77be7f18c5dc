// The About box against the system's own answers (/etc/os-release read by
// the shell, uname, pkcs11-tool) and version lines of library files named
// with a suffix.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include "CpsToken.h"
#include "DesktopOpener.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "UApropos.h"

using namespace Carvelin;

namespace {
// Runs the command through /bin/sh -c and waits with Qt's default timeout. It returns the trimmed
// standard output, and standard error is discarded.
QString Shell(const QString& Command) {
  QProcess P;
  P.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Command});
  P.waitForFinished();
  return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}
}  // namespace

class TUAproposTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;

  // Creates the named file in the temporary folder once, with a short fixed content, and returns
  // its path. Later calls reuse the existing file unchanged.
  std::string Library(const QString& Name) {
    QFile File(Dir.filePath(Name));
    if (!File.exists()) {
      File.open(QIODevice::WriteOnly);
      File.write("\x7F" "ELF");
    }
    return Dir.filePath(Name).toStdString();
  }

 private slots:
  void system_line_agrees_with_the_system() {
    // The expected system line is the os-release pretty name, read by sourcing the file in the
    // shell, followed by the kernel release and machine in parentheses.
    const QString Expected = QStringLiteral("%1 (%2 %3)")
                                 .arg(Shell(". /etc/os-release; printf %s \"$PRETTY_NAME\""), Shell("uname -r"),
                                      Shell("uname -m"));
    QCOMPARE(SystemDescription(), Expected);
    TFrmAPropos Form(nullptr, {}, Library("libcps3_pkcs11.so.2.12.0.0"));
    const QStringList Lines = Form.mmSystem->toPlainText().split(QLatin1Char('\n'));
    // The five lines are: system, blank, program version, blank, card module.
    QCOMPARE(Lines.size(), 5);
    QCOMPARE(Lines[0], Expected);
    QVERIFY(Lines[1].isEmpty() && Lines[3].isEmpty());
    const QString Exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The program line shows the executable's file name and the build's version macro with ".0"
    // appended.
    QCOMPARE(Lines[2], Exe + QStringLiteral("\tVersion ") + QStringLiteral(CARVELIN_VERSION) + QStringLiteral(".0"));
    QCOMPARE(Lines[4], QStringLiteral("libcps3_pkcs11.so.2.12.0.0\tVersion 2.12.0.0\tOK"));
  }

  void card_module_version_line_data() {
    QTest::addColumn<QString>("File");  // "" = missing
    QTest::addColumn<QString>("Line");
    QTest::newRow("2.11.99.99") << "libcps3_pkcs11.so.2.11.99.99" << "libcps3_pkcs11.so\tVersion 2.11.99.99\tpas OK";
    QTest::newRow("2.12.0.0") << "libcps3_pkcs11.so.2.12.0.0" << "libcps3_pkcs11.so\tVersion 2.12.0.0\tOK";
    QTest::newRow("3.0.0.1") << "libcps3_pkcs11.so.3.0.0.1" << "libcps3_pkcs11.so\tVersion 3.0.0.1\tOK";
    QTest::newRow("1.99.0.0") << "libcps3_pkcs11.so.1.99.0.0" << "libcps3_pkcs11.so\tVersion 1.99.0.0\tpas OK";
    // A suffix of three numbers, or a non-numeric suffix, gives an unknown version and a failing
    // verdict.
    QTest::newRow("three numbers") << "libcps3_pkcs11.so.2.12.0" << "libcps3_pkcs11.so\tVersion inconnue\tpas OK";
    QTest::newRow("no suffix") << "libcps3_pkcs11.so.real" << "libcps3_pkcs11.so\tVersion inconnue\tpas OK";
    // With an empty File no link is made, so the configured name does not resolve.
    QTest::newRow("missing") << "" << "libcps3_pkcs11.so\tVersion inconnue\tpas OK";
  }
  void card_module_version_line() {
    QFETCH(QString, File);
    QFETCH(QString, Line);
    // The configured name is a link to the versioned file, as installed.
    const std::filesystem::path Link = Dir.filePath("libcps3_pkcs11.so").toStdString();
    // Clears the previous row's link, so each row starts without one; removing a missing path is
    // not an error.
    std::filesystem::remove(Link);
    if (!File.isEmpty()) std::filesystem::create_symlink(Library(File), Link);
    QCOMPARE(FileVersionLine(Link.string(), TFrmAPropos::CardModuleMinimum), Line);
  }

  // A module whose file name carries no version: the version it gives
  // itself, as pkcs11-tool reads it, held to the minimum 2.12. The test
  // shim stands in front of SoftHSM2 and reports the version asked.
  void card_module_without_file_version_gives_its_own_data() {
    QTest::addColumn<QString>("Reported");  // "" = SoftHSM2's own
    QTest::addColumn<QString>("Verdict");   // "" = by the version read
    QTest::newRow("softhsm as installed") << "" << "";
    QTest::newRow("2.11") << "2.11" << "pas OK";
    QTest::newRow("2.12") << "2.12" << "OK";
    QTest::newRow("3.0") << "3.0" << "OK";
    QTest::newRow("1.20") << "1.20" << "pas OK";
  }
  void card_module_without_file_version_gives_its_own() {
    QFETCH(QString, Reported);
    QFETCH(QString, Verdict);
    TestSupport::TCpsToken Token;
    // An empty control string leaves the module reporting its own version; otherwise the shim is
    // told which library version to report.
    Token.Control(Reported.isEmpty() ? std::string() : "library_version=" + Reported.toStdString());
    const QString Module = QString::fromStdString(TestSupport::TCpsToken::Shim());
    const QString Info = Shell(QStringLiteral("pkcs11-tool --module %1 -I").arg(Module));
    // The multiline anchors pick out pkcs11-tool's "Library … (ver X.Y)" line among its other
    // output.
    const QRegularExpressionMatch Ver = QRegularExpression(QStringLiteral("^Library .*\\(ver ([0-9]+)\\.([0-9]+)\\)$"),
                                                           QRegularExpression::MultilineOption)
                                            .match(Info);
    QVERIFY2(Ver.hasMatch(), qPrintable(Info));
    const QString Version = Ver.captured(1) + QLatin1Char('.') + Ver.captured(2);
    if (!Reported.isEmpty()) QCOMPARE(Version, Reported);
    if (Verdict.isEmpty())
      Verdict = Ver.captured(1).toInt() * 65536 + Ver.captured(2).toInt() >= 0x0002000C ? QStringLiteral("OK")
                                                                                        : QStringLiteral("pas OK");
    const QString Line = QFileInfo(Module).fileName() + QStringLiteral("\tVersion ") + Version + QLatin1Char('\t') + Verdict;
    // The expected line uses only the module's file name, not its full path.
    QCOMPARE(CardModuleLine(Module.toStdString()), Line);
    TFrmAPropos Form(nullptr, {}, Module.toStdString());
    // value(4) yields an empty string when the text has fewer lines, so a short text fails the
    // comparison rather than indexing out of range.
    QCOMPARE(Form.mmSystem->toPlainText().split(QLatin1Char('\n')).value(4), Line);
  }

  void card_module_that_is_no_module_reads_unknown() {
    // The file has no version suffix and contains no working module, so both ways of finding a
    // version fail.
    QCOMPARE(CardModuleLine(Library(QStringLiteral("libcps3_pkcs11.so.real"))),
             QStringLiteral("libcps3_pkcs11.so.real\tVersion inconnue\tpas OK"));
  }

  void links_without_address_are_hidden() {
    // Only the first address is given, and the two empty ones must hide their labels.
    TFrmAPropos Form(nullptr, {QStringLiteral("https://example.org/navigateurs"), QString(), QString()},
                     Library("libcps3_pkcs11.so.2.12.0.0"));
    Form.show();
    QCOMPARE(Form.windowTitle(), QStringLiteral("Carvelin"));
    QVERIFY(Form.Label3->isVisible());
    QCOMPARE(Form.Label3->toolTip(), QStringLiteral("https://example.org/navigateurs"));
    QVERIFY(Form.Label3->text().contains(
        QStringLiteral("Consulter la matrice de compatibilité des Navigateurs avec le DMP")));
    // isVisibleTo checks each label against the form itself, so a label hidden for lack of an
    // address fails even though the form is shown.
    QVERIFY(!Form.Label4->isVisibleTo(&Form));
    QVERIFY(!Form.Label6->isVisibleTo(&Form));
    QCOMPARE(Form.PageControl1->tabText(0), QStringLiteral("Version"));
    QCOMPARE(Form.PageControl1->tabText(1), QStringLiteral("Système"));
    QVERIFY(!Form.Memo1->toPlainText().isEmpty());
  }

  // Each link hands its address to the desktop; without a program to open
  // it, the address is given.
  void links_open_their_address_or_give_it_data() {
    QTest::addColumn<QString>("Label");
    QTest::newRow("browsers") << "Label3";
    QTest::newRow("card module") << "Label4";
    QTest::newRow("tls test") << "Label6";
  }
  void links_open_their_address_or_give_it() {
    QFETCH(QString, Label);
    const QString Address = QStringLiteral("https://example.org/") + Label;
    TestSupport::TempDir Bin;
    // The opener records each address handed to the desktop, and SetFailing makes its later
    // openings fail.
    const TestSupport::TDesktopOpener Opener(Bin.Path());
    TFrmAPropos Form(nullptr, {QStringLiteral("https://example.org/Label3"), QStringLiteral("https://example.org/Label4"),
                               QStringLiteral("https://example.org/Label6")},
                     Library("libcps3_pkcs11.so.2.12.0.0"));
    auto* Link = Form.findChild<QLabel*>(Label);
    QVERIFY(Link);
    QCOMPARE(Link->toolTip(), Address);
    // Emitting the signal directly stands for a click on the link.
    emit Link->linkActivated(Address);
    // Polls while events run, so an opening that completes later still counts; exactly one address
    // is expected.
    QTRY_COMPARE(Opener.Targets(), QStringList{Address});
    Opener.SetFailing(true);
    QString Said;
    const auto Box = AnswerModal<QMessageBox>([&Said](QMessageBox& B) {
      Said = B.text();
      B.accept();
    });
    // The second activation meets a failing opener, and the box must then give the address in its
    // text.
    emit Link->linkActivated(Address);
    QTRY_VERIFY(!Said.isEmpty());
    QCOMPARE(Said, QStringLiteral("Aucun programme de ce poste n'a pu ouvrir la page.\nSon adresse est :\n%1\n"
                                  "Ouvrez-la dans un navigateur Internet.")
                       .arg(Address));
  }
};

QTEST_MAIN(TUAproposTest)
#include "UApropos.peer.moc"
