// The update check against the simulator's maker services: archives made
// by Python's zipfile and signed by openssl with a key of the test's own,
// replacing a small program in a temporary folder.
#include <sys/mount.h>

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "Carvelin.MessageDlg.h"
#include "FLogMessage.h"
#include "Simulator.h"
#include "Talven.Carvelin.Hosts.h"
#include "UFrmCheckVersion.h"
#include "Vantrel.SChannel.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.TinyTLS12.h"

using namespace Carvelin;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

void Write(const fs::path& Path, std::string_view Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

// Writes a shell script that echoes Marker and makes it executable for its owner, so RunProgram
// can start it and, for "OLD", gets back "OLD\n".
void WriteProgram(const fs::path& Path, std::string_view Marker) {
  Write(Path, "#!/bin/sh\necho " + std::string(Marker) + "\n");
  fs::permissions(Path, fs::perms::owner_all);
}

// Only standard output is returned, so tests tell the old program from the new one by the marker
// it prints.
std::string RunProgram(const fs::path& Path) {
  return TestSupport::Run({Path.string()}).Out;
}

// A ZIP archive whose first entry is a program printing Marker.
void MakeArchive(const fs::path& Zip, std::string_view Marker) {
  // The program entry "carvelin2" is written first and a text entry second, both deflated, so
  // unpacking must pick the program by name or position from a real ZIP.
  const auto R = TestSupport::RunPython(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('carvelin2', '#!/bin/sh\\necho ' + sys.argv[2] + '\\n')\n"
      "    z.writestr('LISEZMOI.txt', 'notes')\n",
      {Zip.string(), std::string(Marker)});
  // A failing QCOMPARE records the failure and returns only from this helper, not from the calling
  // test.
  QCOMPARE(R.Status, 0);
}

// Writes a SHA-256 signature over File with the private key to Sig; tests name it after the
// archive plus ".sig", the file the download fetches beside the archive.
void Sign(const fs::path& Key, const fs::path& File, const fs::path& Sig) {
  QCOMPARE(TestSupport::Run({"openssl", "dgst", "-sha256", "-sign", Key.string(), "-out", Sig.string(), File.string()})
               .Status,
           0);
}

// Makes a prime256v1 key pair: the private key in Key for Sign, the public key as PEM in Public,
// which PublicKey reads into each environment.
void MakeKey(const fs::path& Key, const fs::path& Public) {
  QCOMPARE(TestSupport::Run({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Key.string()})
               .Status,
           0);
  QCOMPARE(TestSupport::Run({"openssl", "ec", "-in", Key.string(), "-pubout", "-out", Public.string()}).Status, 0);
}

}  // namespace

// Every slot shares one simulator, one key pair and one updates folder that the simulator serves;
// init resets the simulator and empties that folder before each test.
class TUFrmCheckVersionTest : public QObject {
  Q_OBJECT

  SimTest::TSimulator Sim;
  // Holds the key pair made once in initTestCase for the whole run.
  TestSupport::TempDir Keys;
  // The "updates" folder inside the simulator's state folder, where tests place archives and
  // signatures for the service to hand out.
  fs::path Updates;
  // Filled by the hook RecordBoxes installs and cleared by init, so each test sees only its own
  // boxes.
  std::vector<QString> Boxes;  // texts of the message boxes shown

  fs::path KeyFile() const { return Keys.Path() / "key.pem"; }
  std::string PublicKey() const { return Read(Keys.Path() / "public.pem"); }

  // A working copy "carvelin2" printing OLD in a new folder.
  TUpdateEnvironment Working(const fs::path& Folder) {
    // Each call makes a new folder holding a program that prints OLD, so a test can check that the
    // program was left as it was or replaced.
    fs::create_directories(Folder);
    WriteProgram(Folder / "carvelin2", "OLD");
    TUpdateEnvironment Env;
    Env.Maker = Talven::HostsConfig().Maker;
    Env.PublicKeyPEM = PublicKey();
    Env.Exe = (Folder / "carvelin2").string();
    // The default Start launches nothing and reports success only when the program file exists.
    Env.Start = [](const std::string& Program, const std::string&) { return fs::exists(Program); };
    return Env;
  }

  // Sends every request for /carvelin2.php to the named variant; for example, "archive" gives
  // [{"match": {"path": "/carvelin2.php"}, "variant": "archive"}]. Variant is pasted in unescaped,
  // so it must not contain a quote.
  void Rules(const char* Variant) {
    Sim.SetRules(std::string(R"([{"match": {"path": "/carvelin2.php"}, "variant": ")") + Variant + "\"}]");
  }

 private slots:
  void initTestCase() {
    // Every later step needs the simulator to be running.
    QVERIFY(bool(Sim));
    // Clears the proxy settings so checks reach the simulator directly; environment_proxy sets
    // them and clears them again.
    TestSupport::SetProxyEnvironment(nullptr, nullptr, nullptr);
    Vantrel::RegisterTinyTLSEngine();
    Vantrel::RegisterSChannelSocketMaker();
    // Points the maker's address at the simulator, which Working copies into each environment.
    Talven::SetHostsConfig(Talven::LoadHostsConfig(Sim.HostsFile));
    const std::string Key = "\"state\": \"";
    // Finds the text after "state": " in the ready message and cuts it at the next quote; for
    // example, "state": "/tmp/s1" gives /tmp/s1/updates.
    const size_t At = Sim.Ready.find(Key) + Key.size();
    Updates = fs::path(Sim.Ready.substr(At, Sim.Ready.find('"', At) - At)) / "updates";
    fs::create_directories(Updates);
    // One key pair serves all tests; a test that needs a wrong key makes its own.
    MakeKey(KeyFile(), Keys.Path() / "public.pem");
    // Boxes are recorded and answered with Ok, so no dialog waits for a user.
    RecordBoxes();
  }
  void init() {
    Boxes.clear();
    Sim.Reset();
    // Removes the archives left by earlier tests so each test serves only the files it writes.
    for (const auto& E : fs::directory_iterator(Updates)) fs::remove(E.path());
  }

  void version_strings_data() {
    QTest::addColumn<QString>("Version");
    QTest::addColumn<int>("Build");
    QTest::addColumn<QString>("Product");
    QTest::addColumn<QString>("BuildText");
    QTest::newRow("release") << "2.0.0" << 0 << "V2.0.0" << "2.0.0.0";
    QTest::newRow("candidate") << "2.1.13" << 4 << "V2.1.13 RC4" << "2.1.13.4";
    QTest::newRow("none compiled in") << "" << 0 << "DEBUG" << "0.0.0.0";
    QTest::newRow("two parts") << "2.1" << 3 << "DEBUG" << "0.0.0.0";
  }
  void version_strings() {
    QFETCH(QString, Version);
    QFETCH(int, Build);
    QFETCH(QString, Product);
    QFETCH(QString, BuildText);
    QCOMPARE(QString::fromStdString(FormatProductVersion(Version.toStdString(), Build)), Product);
    QCOMPARE(QString::fromStdString(FormatBuildString(Version.toStdString(), Build)), BuildText);
  }

  // A body of "ok\r\n" means go on with no text, an empty body counts as a message, and a relative
  // path counts as an archive. HTML counts as a failure even with status 200, and status 407 gives
  // the proxy text.
  void answers_data() {
    QTest::addColumn<int>("Status");
    QTest::addColumn<QString>("ContentType");
    QTest::addColumn<QString>("Body");
    QTest::addColumn<int>("Verdict");
    QTest::addColumn<QString>("Text");
    const int Go = int(TUpdateVerdict::Go), Message = int(TUpdateVerdict::Message),
              Archive = int(TUpdateVerdict::Archive), Failure = int(TUpdateVerdict::Failure);
    QTest::newRow("ok") << 200 << "text/plain" << "ok\r\n" << Go << "";
    QTest::newRow("message") << 200 << "text/plain" << "Mettez à jour" << Message << "Mettez à jour";
    QTest::newRow("empty") << 200 << "text/plain" << "" << Message << "";
    QTest::newRow("archive") << 200 << "text/plain" << "updates/c.zip" << Archive << "updates/c.zip";
    QTest::newRow("error page") << 500 << "text/html" << "<html>x</html>" << Failure
                                << "Impossible d'accéder à Internet\rHTTP/1.1 500 Internal Server Error";
    QTest::newRow("html with 200") << 200 << "text/plain" << "<!DOCTYPE html><p>ok" << Failure
                                   << "Impossible d'accéder à Internet\rHTTP/1.1 500 Internal Server Error";
    QTest::newRow("proxy") << 407 << "text/html" << "" << Failure << "Impossible de s'authentifier sur votre Proxy";
  }
  void answers() {
    QFETCH(int, Status);
    QFETCH(QString, ContentType);
    QFETCH(QString, Body);
    QFETCH(int, Verdict);
    QFETCH(QString, Text);
    // The status line is always the 500 line, so the failure rows show that their text comes from
    // this argument, not from Status: the 200 HTML row still reports the 500 line.
    const TUpdateAnswer A = ReadUpdateAnswer(Status, "HTTP/1.1 500 Internal Server Error", ContentType.toStdString(),
                                             Body.toStdString());
    QCOMPARE(int(A.Verdict), Verdict);
    QCOMPARE(QString::fromStdString(A.Text), Text);
  }

  // Only a non-empty relative path with no scheme, leading slash, "..", control character or query
  // is accepted.
  void archive_paths_data() {
    QTest::addColumn<QString>("Path");
    QTest::addColumn<bool>("Safe");
    QTest::newRow("relative") << "updates/carvelin2-2.1.zip" << true;
    QTest::newRow("scheme") << "http://evil/c.zip" << false;
    QTest::newRow("network path") << "//evil/c.zip" << false;
    QTest::newRow("absolute") << "/c.zip" << false;
    QTest::newRow("dot dot") << "updates/../c.zip" << false;
    QTest::newRow("leading dot dot") << "../c.zip" << false;
    QTest::newRow("control") << "updates/c\r\n.zip" << false;
    QTest::newRow("query") << "c.zip?x=1" << false;
    QTest::newRow("empty") << "" << false;
  }
  void archive_paths() {
    QFETCH(QString, Path);
    QFETCH(bool, Safe);
    QCOMPARE(IsSafeArchivePath(Path.toStdString()), Safe);
  }

  void signed_archive_replaces_the_program() {
    TestSupport::TempDir Dir;
    TUpdateEnvironment Env = Working(Dir.Path() / "bin");
    std::vector<std::string> Started;
    // Records the program and folder in place of launching, so the test can check what a real
    // start would receive.
    Env.Start = [&](const std::string& Program, const std::string& Folder) {
      Started = {Program, Folder};
      return true;
    };
    MakeArchive(Updates / "carvelin2-2.1.zip", "NEW");
    Sign(KeyFile(), Updates / "carvelin2-2.1.zip", Updates / "carvelin2-2.1.zip.sig");
    Rules("archive");
    // Marks the simulator log, so Sim.Log(Since).front() is this test's own request.
    const size_t Since = Sim.LogSize();
    const TUpdateCheck Check(Env);
    const TUpdateAnswer Answer = Check.Ask();
    QCOMPARE(int(Answer.Verdict), int(TUpdateVerdict::Archive));
    QCOMPARE(Answer.Text, std::string("updates/carvelin2-2.1.zip"));
    int64_t Size = -1, Last = -1;
    // The first callback gets the total size and the second the bytes received so far; after a
    // full download both equal the archive's size on disk.
    TDownloadProgress Progress{[&](int64_t S) { Size = S; }, [&](int64_t R) { Last = R; }};
    // Starts with a non-empty value to show that a successful Download clears the refusal.
    std::string Refusal = "stale";
    QVERIFY(Check.Download(Answer.Text, Refusal, Progress));
    QCOMPARE(Refusal, std::string());
    QCOMPARE(Size, int64_t(fs::file_size(Updates / "carvelin2-2.1.zip")));
    QCOMPARE(Last, Size);
    // Download only fetches and checks: the working folder is untouched, with no archive copied
    // into it, until Install.
    QCOMPARE(RunProgram(Dir.Path() / "bin" / "carvelin2"), std::string("OLD\n"));  // nothing replaced yet
    QVERIFY(!fs::exists(Dir.Path() / "bin" / "carvelin2.zip"));
    QVERIFY(Check.Install());
    QCOMPARE(RunProgram(Dir.Path() / "bin" / "carvelin2"), std::string("NEW\n"));
    // Install leaves no "carvelin2_new" behind after it swaps the program.
    QVERIFY(!fs::exists(Dir.Path() / "bin" / "carvelin2_new"));
    // Start gets the program path and its folder with a trailing slash.
    QCOMPARE(Started, (std::vector<std::string>{Env.Exe, (Dir.Path() / "bin").string() + "/"}));
    // The service got the version, the build and the program, in that order.
    const std::string Log = Sim.Log(Since).front();
    // The simulator's log lists the form fields in the order they were received, so this checks
    // the order as well as the values.
    QVERIFY2(Log.find(R"("field_order": ["Version", "Build", "EXE"])") != std::string::npos, Log.c_str());
    QVERIFY(Log.find("\"EXE\": \"" + Env.Exe + "\"") != std::string::npos);
    QVERIFY(Log.find("\"Version\": \"" + GetProductVersion() + "\"") != std::string::npos);
  }

  // Each Fault spoils the archive or its signature. Changes made after signing fail the signature,
  // while an archive that is cut or junk but signed again passes the signature and fails when
  // unpacked.
  void bad_archives_leave_the_program_data() {
    QTest::addColumn<QString>("Fault");
    QTest::addColumn<QString>("Refusal");
    const QString Invalid = QStringLiteral("signature invalide");
    const QString Unreadable = QStringLiteral("archive illisible ou impossible à écrire");
    QTest::newRow("one byte changed") << "one byte changed" << Invalid;
    QTest::newRow("other key") << "other key" << Invalid;
    QTest::newRow("no signature") << "no signature" << "signature absente (HTTP/1.1 404 Not Found)";
    QTest::newRow("truncated signature") << "truncated signature" << Invalid;
    QTest::newRow("cut archive") << "cut archive" << Invalid;
    QTest::newRow("cut and signed") << "cut and signed" << Unreadable;
    QTest::newRow("junk signed") << "junk signed" << Unreadable;
  }
  void bad_archives_leave_the_program() {
    QFETCH(QString, Fault);
    QFETCH(QString, Refusal);
    TestSupport::TempDir Dir;
    const TUpdateEnvironment Env = Working(Dir.Path() / "bin");
    const fs::path Zip = Updates / "carvelin2-2.2.zip", Sig = Updates / "carvelin2-2.2.zip.sig";
    MakeArchive(Zip, "NEW");
    // The intact bytes are read before any change, so "one byte changed" and "cut archive" start
    // from the signed archive.
    std::string Bytes = Read(Zip);
    Sign(KeyFile(), Zip, Sig);
    if (Fault == "one byte changed") {
      // Flips the lowest bit of the middle byte, so 0x41 becomes 0x40, while the signature still
      // covers the original.
      Bytes[Bytes.size() / 2] ^= 1;
      Write(Zip, Bytes);
    } else if (Fault == "other key") {
      // The new signature checks only against other.pub, not the public key in Env.
      MakeKey(Dir.Path() / "other.pem", Dir.Path() / "other.pub");
      Sign(Dir.Path() / "other.pem", Zip, Sig);
    } else if (Fault == "no signature") {
      fs::remove(Sig);
    } else if (Fault == "truncated signature") {
      // Keeps the first 20 bytes of the signature, too few to verify.
      Write(Sig, Read(Sig).substr(0, 20));
    } else if (Fault == "cut archive") {
      // Keeps half the archive, while the signature still covers the whole.
      Write(Zip, Bytes.substr(0, Bytes.size() / 2));
    } else if (Fault == "cut and signed") {
      // Removes the last 30 bytes and signs again, so the signature holds and the refusal must
      // come from reading the archive.
      Write(Zip, Bytes.substr(0, Bytes.size() - 30));
      Sign(KeyFile(), Zip, Sig);
    } else {
      Write(Zip, "pas une archive");
      Sign(KeyFile(), Zip, Sig);
    }
    Rules("archive");
    const TUpdateCheck Check(Env);
    const TUpdateAnswer Answer = Check.Ask();
    QCOMPARE(int(Answer.Verdict), int(TUpdateVerdict::Archive));
    std::string Why;
    // Called without a progress argument.
    QVERIFY(!Check.Download(Answer.Text, Why));
    QCOMPARE(QString::fromStdString(Why), Refusal);
    QCOMPARE(RunProgram(Env.Exe), std::string("OLD\n"));
    // The folder holds only the program, so no partial or temporary file is left after a refusal.
    QCOMPARE(int(std::distance(fs::directory_iterator(Dir.Path() / "bin"), fs::directory_iterator())), 1);
  }

  // A refused update is said in the log window and the program log, with
  // the archive and the reason; the program goes on unchanged and silent.
  void refused_update_is_logged() {
    // The log window is cleared so the comparison below sees only this test's lines.
    TLogMessage* Log = TLogMessage::Create();
    Log->Memo1->clear();
    // The log file is removed so reading it back gives only this test's line.
    const std::string LogFile = Vantrel::ProgramLogFileName(UpdateLogExtension);
    fs::remove(LogFile);
    TestSupport::TempDir Dir;
    MakeArchive(Updates / "carvelin2-2.3.zip", "NEW");  // and no signature
    Rules("archive");
    const TUpdateEnvironment Env = Working(Dir.Path());
    // A refused update lets the run go on with no box; the refusal only goes to the logs.
    QVERIFY(TFrmCheckVersion::Execute(nullptr, Env));
    QVERIFY(Boxes.empty());
    QCOMPARE(RunProgram(Env.Exe), std::string("OLD\n"));
    const QString Line = QStringLiteral("Mise à jour refusée : updates/carvelin2-2.3.zip "
                                        "(signature absente (HTTP/1.1 404 Not Found))");
    // QTRY waits, since the window may show the line after Execute returns.
    QTRY_COMPARE(Log->Memo1->toPlainText(), Line);
    QCOMPARE(QString::fromStdString(Read(LogFile)), Line + QLatin1Char('\n'));

    // A path that is not below the maker's base is not even fetched.
    const size_t Since = Sim.LogSize();
    std::string Why;
    // The path is refused before any request, so the simulator's log size stays unchanged.
    QVERIFY(!TUpdateCheck(Env).Download("../carvelin2.zip", Why));
    QCOMPARE(Why, std::string("chemin non sûr"));
    QCOMPARE(Sim.LogSize(), Since);
    // The logged archive name shows the newline as a space: "../x\n.zip" appears as "../x .zip" on
    // the window's second line.
    ReportRefusedUpdate("../x\n.zip", Why);
    QTRY_COMPARE(Log->Memo1->toPlainText().split(QLatin1Char('\n')).value(1),
                 QStringLiteral("Mise à jour refusée : ../x .zip (chemin non sûr)"));
    // Removes the log file so later runs do not find this test's lines.
    fs::remove(LogFile);
  }

  void full_disk_leaves_the_program() {
    TestSupport::TempDir Dir;
    const fs::path Small = Dir.Path() / "small";
    fs::create_directories(Small);
    // Mounting needs privileges, so the test is skipped where a 64 KiB tmpfs cannot be mounted.
    if (mount("tmpfs", Small.c_str(), "tmpfs", 0, "size=64k") != 0) QSKIP("cannot mount a small tmpfs here");
    // Unmounts when the test leaves, even when a check returns early. Unmount is declared after
    // Dir, so it is destroyed first and the folder is unmounted before Dir is removed.
    struct TUnmount {
      fs::path P;
      ~TUnmount() { umount(P.c_str()); }
    } Unmount{Small};
    const TUpdateEnvironment Env = Working(Small);
    // 200 KiB that do not compress: the new program cannot fit.
    const auto R = TestSupport::RunPython(
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "    z.writestr('carvelin2', os.urandom(200 * 1024))\n",
        {(Updates / "big.zip").string()});
    QCOMPARE(R.Status, 0);
    Sign(KeyFile(), Updates / "big.zip", Updates / "big.zip.sig");
    Rules("archive");
    const TUpdateCheck Check(Env);
    std::string Why;
    // The archive path goes straight from Ask to Download; writing 200 KiB into 64 KiB must fail
    // as an unreadable or unwritable archive.
    QVERIFY(!Check.Download(Check.Ask().Text, Why));
    QCOMPARE(QString::fromStdString(Why), QStringLiteral("archive illisible ou impossible à écrire"));
    QCOMPARE(RunProgram(Env.Exe), std::string("OLD\n"));
    // After the failed write, only the old program remains in the small folder.
    QCOMPARE(int(std::distance(fs::directory_iterator(Small), fs::directory_iterator())), 1);
  }

  // Box is checked as a prefix, so the slow and huge rows give only the fixed start of a text
  // whose rest may vary.
  void execute_decides_data() {
    QTest::addColumn<QString>("Variant");  // "" the ordinary answer
    QTest::addColumn<bool>("GoesOn");
    QTest::addColumn<QString>("Box");
    QTest::newRow("ok") << "" << true << "";
    QTest::newRow("message") << "message" << false
                             << "Cette version de Carvelin n'est plus autorisée, contactez le support.";
    QTest::newRow("error page") << "html_500" << true
                                << "Impossible d'accéder à Internet\rHTTP/1.1 500 Internal Server Error";
    QTest::newRow("html page") << "html_200" << true << "Impossible d'accéder à Internet\rHTTP/1.1 200 OK";
    QTest::newRow("slow") << "slow" << true << "Impossible d'accéder à Internet\r";
    QTest::newRow("huge") << "huge" << true << "Impossible d'accéder à Internet\r";
  }
  void execute_decides() {
    QFETCH(QString, Variant);
    QFETCH(bool, GoesOn);
    QFETCH(QString, Box);
    TestSupport::TempDir Dir;
    // An empty Variant sets no rule and keeps the simulator's ordinary answer.
    if (!Variant.isEmpty()) Rules(Variant.toUtf8().constData());
    const size_t Since = Sim.LogSize();
    // Execute returns whether this run goes on: false only when the service's message stops it.
    QCOMPARE(TFrmCheckVersion::Execute(nullptr, Working(Dir.Path())), GoesOn);
    if (Box.isEmpty()) {
      QVERIFY(Boxes.empty());
    } else {
      QCOMPARE(int(Boxes.size()), 1);
      QVERIFY2(Boxes.front().startsWith(Box), qPrintable(Boxes.front()));
    }
    // Logged before a later test counts the log: a slow answer's check once
    // the client gave up.
    QVERIFY(!Sim.WaitForLog(1, Since).empty());
  }

  // The check, the archive and its signature go through the proxy that
  // https_proxy names, one tunnel each, unless no_proxy names the maker.
  void environment_proxy_data() {
    QTest::addColumn<int>("ProxyStatus");  // 0: the proxy opens tunnels
    QTest::addColumn<QString>("NoProxy");
    QTest::addColumn<int>("Tunnels");
    QTest::addColumn<QString>("Box");  // "": the update is installed
    // One tunnel each for the check, the archive and the signature makes 3. A proxy that refuses
    // stops things after the first, and naming the maker in no_proxy bypasses the proxy, even one
    // that would answer 407.
    QTest::newRow("tunnels") << 0 << "" << 3 << "";
    QTest::newRow("proxy wants credentials") << 407 << "" << 1 << "Impossible de s'authentifier sur votre Proxy";
    QTest::newRow("proxy refuses") << 403 << "" << 1 << "Impossible d'accéder à Internet\rHTTP/1.1 403 Forbidden";
    QTest::newRow("maker bypassed") << 407 << "localhost,127.0.0.1" << 0 << "";
  }
  void environment_proxy() {
    QFETCH(int, ProxyStatus);
    QFETCH(QString, NoProxy);
    QFETCH(int, Tunnels);
    QFETCH(QString, Box);
    // The proxy answers CONNECT with ProxyStatus, or opens the tunnel when it is 0, and logs each
    // request.
    HTTPTest::TProxy Proxy(ProxyStatus);
    QVERIFY(Proxy.Port > 0);
    // Sets the proxy URL, and sets no_proxy only when the row gives one.
    TestSupport::SetProxyEnvironment(nullptr, Proxy.URL().c_str(), NoProxy.isEmpty() ? nullptr : qPrintable(NoProxy));
    MakeArchive(Updates / "p.zip", "NEW");
    Sign(KeyFile(), Updates / "p.zip", Updates / "p.zip.sig");
    Rules("archive");
    TestSupport::TempDir Dir;
    const TUpdateEnvironment Env = Working(Dir.Path());
    const bool GoesOn = TFrmCheckVersion::Execute(nullptr, Env);
    // Cleared before the checks, so later tests run without a proxy.
    TestSupport::SetProxyEnvironment(nullptr, nullptr, nullptr);
    const std::string Maker = Env.Maker.substr(Env.Maker.find("://") + 3);
    const std::vector<std::string> Log = Proxy.Log();
    QCOMPARE(int(Log.size()), Tunnels);
    for (const std::string& Line : Log)
      QVERIFY2(Line.find("\tCONNECT " + Maker + " HTTP/1.1\t" + Maker) != std::string::npos, Line.c_str());
    // An installed update ends the run, so GoesOn is true only when a box was shown.
    QCOMPARE(GoesOn, !Box.isEmpty());
    QCOMPARE(Boxes, Box.isEmpty() ? std::vector<QString>{} : std::vector<QString>{Box});
    QCOMPARE(RunProgram(Env.Exe), std::string(Box.isEmpty() ? "NEW\n" : "OLD\n"));
  }

  // The service answering after 20 s: the dialog serves queued calls while
  // the check waits, and the check gives up after its time-out.
  void slow_service_leaves_the_window_responsive() {
    // Holds the answer for 20 s, far longer than the time-out set below.
    Sim.SetRules(R"([{"match": {"path": "/carvelin2.php"}, "delay_ms": 20000}])");
    const size_t Since = Sim.LogSize();
    TestSupport::TempDir Dir;
    TUpdateEnvironment Env = Working(Dir.Path());
    Env.AnswerTimeoutMs = 3000;  // the dialog is up long before, however slow the machine
    QString Served;
    // A zero-delay timer fires only when an event loop serves queued calls. Because it fires while
    // Execute waits, it records the active modal dialog's name.
    QTimer::singleShot(0, [&] {
      QWidget* Modal = QApplication::activeModalWidget();
      Served = Modal ? Modal->objectName() : QStringLiteral("no dialog");
    });
    QVERIFY(TFrmCheckVersion::Execute(nullptr, Env));
    // Proves the queued call ran while the check dialog was open, not after Execute returned.
    QCOMPARE(Served, QStringLiteral("FrmCheckVersion"));
    QCOMPARE(Boxes, std::vector<QString>{QStringLiteral("Impossible d'accéder à Internet\r"
                                                        "WINSOCK Error #0000274C on function recv")});
    QVERIFY(!Sim.WaitForLog(1, Since).empty());  // once the client gave up, before a later test counts
  }

  // A service trickling its answer, each byte well within the time-out: the
  // check still ends at its bound.
  void trickling_service_ends_the_check_at_its_bound() {
    Sim.SetRules(R"([{"match": {"path": "/carvelin2.php"}, "trickle_ms": 250,
                      "status": {"code": 200, "body": "une réponse servie un octet à la fois, sans fin proche"}}])");
    TestSupport::TempDir Dir;
    TUpdateEnvironment Env = Working(Dir.Path());
    // Each byte arrives within this bound, so only a bound on the whole answer can stop the check;
    // the test accepts 500 ms to 8 s.
    Env.AnswerTimeoutMs = 1500;
    const auto Start = std::chrono::steady_clock::now();
    const TUpdateAnswer Answer = TUpdateCheck(Env).Ask();
    const auto Took = std::chrono::steady_clock::now() - Start;
    QCOMPARE(int(Answer.Verdict), int(TUpdateVerdict::Failure));
    QCOMPARE(QString::fromStdString(Answer.Text),
             QStringLiteral("Impossible d'accéder à Internet\rWINSOCK Error #0000274C on function recv"));
    // The whole answer would take over 13 s.
    QVERIFY2(Took >= std::chrono::milliseconds(500) && Took < std::chrono::seconds(8),
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Took).count()).c_str());
  }

  void signed_update_ends_this_run() {
    TestSupport::TempDir Dir;
    MakeArchive(Updates / "u.zip", "NEW");
    Sign(KeyFile(), Updates / "u.zip", Updates / "u.zip.sig");
    Rules("archive");
    TUpdateEnvironment Env = Working(Dir.Path());
    // A signed archive is installed and started, and Execute returns false to end this run.
    QVERIFY(!TFrmCheckVersion::Execute(nullptr, Env));
    QCOMPARE(RunProgram(Env.Exe), std::string("NEW\n"));
    QVERIFY(Boxes.empty());
    // A new program that cannot start: the message, and this run goes on.
    Env = Working(Dir.Path() / "b");
    // A new program that cannot start brings the message, and Execute returns true so this run
    // goes on.
    Env.Start = [](const std::string&, const std::string&) { return false; };
    QVERIFY(TFrmCheckVersion::Execute(nullptr, Env));
    QCOMPARE(Boxes, std::vector<QString>{QStringLiteral("Impossible de lancer la mise à jour...")});
  }

  void nothing_contacted_without_maker_or_product_name() {
    TestSupport::TempDir Dir;
    const size_t Since = Sim.LogSize();
    TUpdateEnvironment Env = Working(Dir.Path());
    // With no maker address, Execute goes on without any request.
    Env.Maker.clear();
    QVERIFY(TFrmCheckVersion::Execute(nullptr, Env));
    Env = Working(Dir.Path());
    // A program named other than carvelin2 is not checked, so no request is made.
    WriteProgram(Dir.Path() / "autre", "X");
    Env.Exe = (Dir.Path() / "autre").string();
    QVERIFY(TFrmCheckVersion::Execute(nullptr, Env));
    Env.Exe = (Dir.Path() / "CARVELIN2").string();  // the name in any case
    QVERIFY(TFrmCheckVersion::Execute(nullptr, Env));
    QCOMPARE(Sim.LogSize(), Since + 1);  // only the last one asked
    QVERIFY(Boxes.empty());
  }

  void finish_self_update() {
    TestSupport::TempDir Dir;
    WriteProgram(Dir.Path() / "carvelin2", "OLD");
    WriteProgram(Dir.Path() / "carvelin2_new", "NEW");
    std::string Started;
    const TStartProgram Start = [&](const std::string& P, const std::string&) {
      Started = P;
      return true;
    };
    // Given the "_new" path, it puts the new program in place of carvelin2, starts carvelin2 and
    // returns exit code 0.
    QCOMPARE(FinishSelfUpdate((Dir.Path() / "carvelin2_new").string(), Start), std::optional<int>(0));
    QCOMPARE(Started, (Dir.Path() / "carvelin2").string());
    QCOMPARE(RunProgram(Dir.Path() / "carvelin2"), std::string("NEW\n"));
    QVERIFY(!fs::exists(Dir.Path() / "carvelin2_new"));
    // The restarted program deletes a leftover.
    WriteProgram(Dir.Path() / "carvelin2_new", "LEFT");
    // Given the program's own path, it deletes the leftover "_new" and returns nullopt, so the run
    // goes on.
    QCOMPARE(FinishSelfUpdate((Dir.Path() / "carvelin2").string(), Start), std::nullopt);
    QVERIFY(!fs::exists(Dir.Path() / "carvelin2_new"));
    QVERIFY(Boxes.empty());
  }

  void blocked_replacement_warns_once_then_gives_up() {
    TestSupport::TempDir Dir;
    fs::create_directories(Dir.Path() / "carvelin2" / "busy");  // a rename cannot replace it
    WriteProgram(Dir.Path() / "carvelin2_new", "NEW");
    int Waits = 0;
    std::vector<int> BoxAfter;
    // This hook also records the wait count at each box, so the test can check when the two
    // warnings come.
    SetMessageBoxHook([&](QMessageBox& Box) {
      Boxes.push_back(Box.text());
      BoxAfter.push_back(Waits);
      return int(QMessageBox::Ok);
    });
    // The wait callback only counts calls, so the retry loop runs without sleeping.
    const auto Exit = FinishSelfUpdate((Dir.Path() / "carvelin2_new").string(), StartDetached, [&] { ++Waits; });
    // The test expects exit code 100 after 1199 waits, with the first warning after 600 waits and
    // the second after 1199.
    QCOMPARE(Exit, std::optional<int>(100));
    QCOMPARE(Waits, 1199);
    QCOMPARE(Boxes, (std::vector<QString>{
                        QStringLiteral("Impossible de mettre à jour Carvelin, assurez-vous que le programme est arrêté."),
                        QStringLiteral("Impossible de mettre à jour Carvelin, opération abandonnée.")}));
    QCOMPARE(BoxAfter, (std::vector<int>{600, 1199}));
    // The new program stays under its "_new" name when the replacement fails.
    QCOMPARE(RunProgram(Dir.Path() / "carvelin2_new"), std::string("NEW\n"));
    // Puts back the standard hook this test replaced, so later tests record boxes as usual.
    RecordBoxes();
  }

 private:
  // Installs a hook that stores each box's text and answers Ok at once.
  void RecordBoxes() {
    SetMessageBoxHook([this](QMessageBox& Box) {
      Boxes.push_back(Box.text());
      return int(QMessageBox::Ok);
    });
  }
};

// QTEST_MAIN creates the QApplication that the message boxes and dialogs need.
QTEST_MAIN(TUFrmCheckVersionTest)
#include "UFrmCheckVersion.peer.moc"
