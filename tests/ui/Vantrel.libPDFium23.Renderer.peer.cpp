// The renderer process of the PDF engine, as the kernel sees it: it dies
// with the program that started it, even a program killed outright while
// the renderer is busy on a page QtPdf takes minutes over, and it holds
// none of the program's descriptors, only its pipes and its shared memory;
// a document's password leaves no copy in the program once handed to it;
// where the kernel has Landlock, it reads only the system's files and
// writes none; it reaches no other process.
// Run with "--hold FILE", this program is such a program: it opens FILE,
// asks for its first page, says "drawing" and waits.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "TestSupport.h"
#include "Vantrel.libPDFium23.Confine.h"
#include "Vantrel.libPDFium23.Wire.h"
#include "Vantrel.libPDFium23.h"

using namespace Vantrel;

namespace {

constexpr char RendererName[] = "/carvelin2-pdf-check";
constexpr int Bound = 120000;  // no answer this late is a failure

// The engine with File open, or null.
std::shared_ptr<IPDFium> Open(const std::string& File, const char* Password = nullptr) {
  std::shared_ptr<IPDFium> Engine;
  if (PDF_Create(23, Engine) != 0) return nullptr;
  QSignalSpy Spy(Engine.get(), &IPDFium::Loaded);
  if (Engine->LoadFromFile(File, Password) != PDF_ERR_SUCCESS || !Spy.wait(Bound) || Spy.first().first().toInt() != 0)
    return nullptr;
  return Engine;
}

// Read-only data: never counted among the copies in writable memory.
constexpr char Password[] = "Mot-de-passe-4e9b1c7a";

int Hold(int argc, char** argv) {
  QGuiApplication App(argc, argv);
  const auto Engine = Open(argv[2]);
  if (!Engine) return 2;
  QImage Image(595, 842, QImage::Format_RGB32);
  QPainter Painter(&Image);
  if (Engine->GetPage(0)->Render(Painter, Image.rect(), 0, PDF_ANNOT) != TDrawState::Pending) return 3;
  std::puts("drawing");
  std::fflush(stdout);
  return App.exec();
}

// What each descriptor of a process stands for (/proc/PID/fd).
std::map<int, std::string> Descriptors(int Pid) {
  std::map<int, std::string> Held;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error)) {
    const std::string Target = std::filesystem::read_symlink(Entry.path(), Error).string();
    if (!Error) Held[std::atoi(Entry.path().filename().c_str())] = Target;
  }
  return Held;
}

// Everything Fd gives until its end.
std::string ReadAll(int Fd) {
  std::string Got;
  char Buffer[512];
  for (ssize_t N; (N = read(Fd, Buffer, sizeof Buffer)) != 0;) {
    if (N > 0) Got.append(Buffer, size_t(N));
    else if (errno != EINTR) break;
  }
  return Got;
}

// What a call answered: 0 when it did what it was asked, else its errno.
int Answer(long Result) { return Result >= 0 ? 0 : errno; }

// Whether Document's first page, drawn by QtPdf in this process, shows
// anything but white.
bool DrawsFirstPage(QByteArray Document) {
  QBuffer Device(&Document);
  QPdfDocument Pdf;
  if (!Device.open(QIODevice::ReadOnly) || detail::LoadPdf(Pdf, Device, {}, Bound) != 0) return false;
  const QImage Page = Pdf.render(0, QSize(300, 400)).convertToFormat(QImage::Format_ARGB32);
  for (int Y = 0; Y < Page.height(); ++Y)
    for (int X = 0; X < Page.width(); ++X)
      if (qAlpha(Page.pixel(X, Y)) != 0 && Page.pixel(X, Y) != qRgb(255, 255, 255)) return true;
  return false;
}

}  // namespace

class TRendererProcess : public QObject {
  Q_OBJECT

 private slots:
  // The program is killed while its renderer draws a page that takes
  // minutes: the renderer, handed to this test as the nearest reaper, is
  // killed at once by the kernel rather than left drawing for nobody.
  void a_renderer_dies_with_its_program() {
    QTemporaryDir Dir;
    const auto Made = TestSupport::Run(
        {TestSupport::Python, (TestSupport::Fixture("..") / "tools" / "hostile_pdfs.py").string(), Dir.path().toStdString()});
    QVERIFY2(Made.Status == 0, Made.Err.c_str());
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess Holder;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("CARVELIN_PDF_CALL_MS", "3600000");  // the engine itself kills a renderer past the deadline
    Holder.setProcessEnvironment(Environment);
    Holder.start(QCoreApplication::applicationFilePath(), {"--hold", Dir.filePath("shading-page1.pdf")});
    while (!Holder.canReadLine() && Holder.waitForReadyRead(Bound)) {
    }
    QCOMPARE(Holder.readLine(), QByteArray("drawing\n"));
    const std::vector<int> Renderers = TestSupport::Children(int(Holder.processId()), RendererName);
    QCOMPARE(Renderers.size(), size_t(1));
    const int Renderer = Renderers.front();
    QCOMPARE(kill(pid_t(Holder.processId()), SIGKILL), 0);
    QVERIFY(Holder.waitForFinished(Bound));
    int Status = 0;
    pid_t Reaped = 0;
    (void)QTest::qWaitFor([&] { return (Reaped = waitpid(Renderer, &Status, WNOHANG)) != 0; }, Bound);
    if (Reaped == 0) {
      kill(Renderer, SIGKILL);
      waitpid(Renderer, nullptr, 0);
    }
    QCOMPARE(Reaped, pid_t(Renderer));
    QVERIFY2(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL, qPrintable(QString::number(Status)));
  }

  // Descriptors this program holds open across exec (a file, a connected
  // socket) reach no renderer: it holds its two pipes, the null device for
  // its errors and its shared memory, and nothing else of this program's.
  void a_renderer_holds_only_its_pipes_and_memory() {
    QTemporaryFile Marker;
    QVERIFY(Marker.open());
    const int File = open(Marker.fileName().toLocal8Bit().constData(), O_RDONLY);
    int Pair[2] = {-1, -1};
    QVERIFY(File >= 0);
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
    const auto Engine = Open(TestSupport::Fixture("pdf/pages.pdf").string());
    const std::map<int, std::string> Own = Descriptors(getpid());
    const std::vector<int> Renderers = TestSupport::Children(getpid(), RendererName);
    const std::map<int, std::string> Held = Renderers.size() == 1 ? Descriptors(Renderers.front()) : std::map<int, std::string>();
    for (const int Fd : {File, Pair[0], Pair[1]}) close(Fd);
    QVERIFY(Engine);
    QCOMPARE(Renderers.size(), size_t(1));
    // Beyond its own four, only what the renderer opened: no file, socket or
    // pipe of this program's.
    for (const auto& [Fd, Target] : Held) {
      if (Fd <= 3) continue;
      for (const auto& [OwnFd, OwnTarget] : Own)
        QVERIFY2(Target != OwnTarget || Target.starts_with("anon_inode:") || Target.starts_with("/dev/"),
                 qPrintable(QStringLiteral("%1 -> %2").arg(Fd).arg(QString::fromStdString(Target))));
    }
    QVERIFY(Held.count(0) && Held.at(0).starts_with("pipe:"));
    QVERIFY(Held.count(1) && Held.at(1).starts_with("pipe:"));
    QVERIFY(Held.count(2) && Held.at(2) == "/dev/null");
    QVERIFY(Held.count(3) && Held.at(3).starts_with("/memfd:carvelin-pdf"));
  }

  // Documents locked by qpdf, one whose opening message is larger than the
  // pipe's buffer chunks and one smaller: once open, the password is
  // nowhere in this program's writable memory (its own copies wiped here).
  void a_password_leaves_no_copy_data() {
    QTest::addColumn<QByteArray>("Document");
    QFile Pages(QString::fromStdString(TestSupport::Fixture("pdf/pages.pdf").string()));
    QVERIFY(Pages.open(QIODevice::ReadOnly));
    QTest::newRow("several pages") << Pages.readAll();
    QTest::newRow("one empty page") << QByteArray(
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
  }
  void a_password_leaves_no_copy() {
    QFETCH(QByteArray, Document);
    QTemporaryDir Dir;
    QFile Source(Dir.filePath("open.pdf"));
    QVERIFY(Source.open(QIODevice::WriteOnly) && Source.write(Document) == Document.size());
    Source.close();
    const std::string Locked = Dir.filePath("locked.pdf").toStdString();
    std::vector<std::string> Argv;
    Argv.reserve(8);
    for (const char* Arg : {"qpdf", "--encrypt", Password, "owner", "256", "--"}) Argv.emplace_back(Arg);
    Argv.emplace_back(Source.fileName().toStdString());
    Argv.emplace_back(Locked);
    const auto Made = TestSupport::Run(Argv);
    explicit_bzero(Argv[2].data(), Argv[2].size());
    QVERIFY2(Made.Status == 0 || Made.Status == 3, Made.Err.c_str());  // 3: qpdf mended the document's table
    QVERIFY(!Open(Locked));  // locked indeed
    const auto Engine = Open(Locked, Password);
    QVERIFY(Engine);
    QVERIFY(Engine->GetPageCount() > 0);
    QCOMPARE(TestSupport::CopiesInMemory(Password), size_t(0));
  }

  // Where the kernel has Landlock, a renderer runs only confined (it ends
  // at once otherwise, and no document opens): its every thread runs
  // without new privileges and under its filter of system calls, and the
  // confinement it takes leaves a thread
  // unable to open a file of the data folder or write one anywhere, while
  // the system's libraries and fonts still read.
  void a_renderer_reads_only_the_system_files() {
    if (detail::LandlockVersion() == 0) QSKIP("this kernel has no Landlock");
    const auto Engine = Open(TestSupport::Fixture("pdf/pages.pdf").string());
    QVERIFY(Engine);
    const std::vector<int> Renderers = TestSupport::Children(getpid(), RendererName);
    QCOMPARE(Renderers.size(), size_t(1));
    std::error_code Error;
    int Tasks = 0;
    for (const auto& Task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Renderers.front()) + "/task", Error)) {
      std::ifstream Status(Task.path() / "status");
      std::string Line;
      while (std::getline(Status, Line) && !Line.starts_with("NoNewPrivs:")) {
      }
      QCOMPARE(QString::fromStdString(Line).simplified(), QStringLiteral("NoNewPrivs: 1"));
      std::getline(Status, Line);
      QCOMPARE(QString::fromStdString(Line).simplified(), QStringLiteral("Seccomp: 2"));  // filtered
      ++Tasks;
    }
    QVERIFY(Tasks > 0);

    QTemporaryDir Data;
    const std::string Record = Data.filePath("Carvelin2.db3").toStdString();
    TestSupport::WriteFile(Record, "base");
    int ReadData = 0, WroteData = 0, ReadFonts = 0, ReadLibrary = 0;
    bool Confined = false;
    std::thread([&] {
      Confined = detail::ConfineToReading();
      const auto Opens = [](const std::string& Path, int Flags) {
        const int Fd = open(Path.c_str(), Flags | O_CLOEXEC, 0600);
        const int Result = Fd >= 0 ? 0 : errno;
        if (Fd >= 0) close(Fd);
        return Result;
      };
      ReadData = Opens(Record, O_RDONLY);
      WroteData = Opens(Record + ".new", O_WRONLY | O_CREAT);
      ReadFonts = Opens("/usr/share/fonts", O_RDONLY | O_DIRECTORY);
      ReadLibrary = Opens(QLibraryInfo::path(QLibraryInfo::LibrariesPath).toStdString(), O_RDONLY | O_DIRECTORY);
    }).join();
    QVERIFY(Confined);
    QCOMPARE(ReadData, EACCES);
    QCOMPARE(WroteData, EACCES);
    QCOMPARE(ReadFonts, 0);
    QCOMPARE(ReadLibrary, 0);
  }

  // A child of this test, a second thread already running, takes the
  // confinement a renderer takes once started. From either thread it makes
  // no socket, connects none made before (to a loopback listener, as to the
  // program's REST port, nor to a Unix socket, as to the session bus or the
  // X server), signals neither its parent nor its group, traces and reads
  // the memory of no process (one of its own children here, which it could
  // otherwise), and starts no program; its own signals still reach it, and
  // it still draws a page.
  void a_renderer_reaches_no_other_process() {
    QFile Pages(QString::fromStdString(TestSupport::Fixture("pdf/pages.pdf").string()));
    QVERIFY(Pages.open(QIODevice::ReadOnly));
    const QByteArray Document = Pages.readAll();
    QTemporaryDir Dir;
    sockaddr_in Loopback{};
    Loopback.sin_family = AF_INET;
    Loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Loopback;
    const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(bind(Listener, reinterpret_cast<sockaddr*>(&Loopback), Size) == 0 && listen(Listener, 4) == 0);
    QCOMPARE(getsockname(Listener, reinterpret_cast<sockaddr*>(&Loopback), &Size), 0);
    sockaddr_un Bus{};
    Bus.sun_family = AF_UNIX;
    const QByteArray BusPath = Dir.filePath(QStringLiteral("bus")).toLocal8Bit();
    QVERIFY(size_t(BusPath.size()) < sizeof Bus.sun_path);
    std::memcpy(Bus.sun_path, BusPath.constData(), size_t(BusPath.size()));
    const int BusListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(bind(BusListener, reinterpret_cast<sockaddr*>(&Bus), sizeof Bus) == 0 && listen(BusListener, 4) == 0);

    // Each call and what it answers once confined; 0 where it still works.
    int Made[2] = {-1, -1}, Own[2] = {-1, -1};
    pid_t Kin = 0;
    char Secret = 's';
    const std::vector<std::tuple<const char*, int, std::function<long()>>> Calls{
        {"socket AF_INET", EPERM, [] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
        {"socket AF_UNIX", EPERM, [] { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }},
        {"socketpair", EPERM, [] { int Pair[2]; return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair); }},
        {"connect to a loopback port", EPERM,
         [&] { return ::connect(Made[0], reinterpret_cast<sockaddr*>(&Loopback), sizeof Loopback); }},
        {"connect to a Unix socket", EPERM, [&] { return ::connect(Made[1], reinterpret_cast<sockaddr*>(&Bus), sizeof Bus); }},
        {"kill of the parent", EPERM, [] { return kill(getppid(), 0); }},
        {"kill of its group", EPERM, [] { return kill(0, 0); }},
        {"tgkill of the parent", EPERM, [] { return syscall(SYS_tgkill, getppid(), getppid(), 0); }},
        {"ptrace", EPERM, [&] { return ptrace(PTRACE_SEIZE, Kin, nullptr, nullptr); }},
        {"process_vm_readv", EPERM,
         [&] {
           char Copy = 0;
           const iovec Local{&Copy, 1}, Remote{&Secret, 1};
           return process_vm_readv(Kin, &Local, 1, &Remote, 1, 0);
         }},
        {"kill of itself", 0, [] { return kill(getpid(), 0); }},
        {"tgkill of itself", 0, [] { return syscall(SYS_tgkill, getpid(), gettid(), 0); }},
        {"execve", EPERM,
         [] {
           char* const Argv[] = {const_cast<char*>("true"), nullptr};
           return execve("/bin/true", Argv, environ);
         }},
    };
    int Report[2];
    QCOMPARE(pipe2(Report, O_CLOEXEC), 0);
    const pid_t Child = fork();
    if (Child == 0) {
      close(Report[0]);
      Made[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      Made[1] = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A child it may trace until confined, which ends with it.
      if (pipe2(Own, O_CLOEXEC) != 0 || (Kin = fork()) < 0) _exit(2);
      if (Kin == 0) {
        close(Own[1]);
        char End;
        _exit(int(read(Own[0], &End, 1)));
      }
      close(Own[0]);
      int Go[2];
      if (pipe2(Go, O_CLOEXEC) != 0) _exit(2);
      // Each answer is reported as it comes: a program started in its place
      // reports no more.
      const auto Say = [&](int Said) {
        if (write(Report[1], &Said, sizeof Said) != sizeof Said) _exit(2);
      };
      std::thread Thread([&] {
        char Start;
        if (read(Go[0], &Start, 1) != 1) return;
        for (const auto& [Name, Expected, Call] : Calls) Say(Answer(Call()));
      });
      const bool Confined = detail::ConfineStarted();
      Say(Confined);
      if (write(Go[1], "g", 1) != 1) _exit(2);
      Thread.join();
      for (const auto& [Name, Expected, Call] : Calls) Say(Answer(Call()));
      Say(DrawsFirstPage(Document));
      close(Own[1]);
      waitpid(Kin, nullptr, 0);
      _exit(0);
    }
    close(Report[1]);
    const std::string Got = ReadAll(Report[0]);
    close(Report[0]);
    close(Listener);
    close(BusListener);
    int Status = -1;
    QCOMPARE(waitpid(Child, &Status, 0), Child);
    std::vector<int> Answers(Got.size() / sizeof(int));
    std::memcpy(Answers.data(), Got.data(), Answers.size() * sizeof(int));
    QVERIFY(!Answers.empty());
    QCOMPARE(Answers.front(), 1);
    for (size_t At = 1; At < std::min(Answers.size(), 1 + 2 * Calls.size()); ++At) {
      const auto& [Name, Expected, Call] = Calls[(At - 1) % Calls.size()];
      QVERIFY2(Answers[At] == Expected,
               qPrintable(QStringLiteral("%1 (%2 thread): %3")
                              .arg(QLatin1String(Name), QLatin1String(At <= Calls.size() ? "other" : "confining"),
                                   QString::fromLocal8Bit(strerror(Answers[At])))));
    }
    QCOMPARE(Answers.size(), 2 * Calls.size() + 2);
    QCOMPARE(Answers.back(), 1);
  }

  // A renderer whose program died between the fork and the call that ties
  // the renderer's life to the program's would never be killed with it: it
  // ends at once instead (this test, as the nearest reaper, collects it),
  // while one whose program lives goes on.
  void a_renderer_whose_program_died_ends_data() {
    QTest::addColumn<bool>("Died");
    QTest::newRow("program alive") << false;
    QTest::newRow("program died first") << true;
  }
  void a_renderer_whose_program_died_ends() {
    QFETCH(bool, Died);
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const int Memory = memfd_create("carvelin-pdf", MFD_CLOEXEC);
    QVERIFY(Memory >= 0);
    int Report[2];
    QCOMPARE(pipe(Report), 0);
    // Above the renderer's memory, which the confinement puts at 3.
    const int Reporting = fcntl(Report[1], F_DUPFD_CLOEXEC, detail::RendererMemory + 1);
    close(Report[1]);
    const pid_t Program = fork();
    if (Program == 0) {
      const pid_t Starter = getpid();
      const pid_t Renderer = fork();
      if (Renderer == 0) {
        const pid_t Own = getpid();
        if (write(Reporting, &Own, sizeof Own) != sizeof Own) _exit(2);
        const auto Hang = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSupport::HangMs);
        while (Died && getppid() == Starter && std::chrono::steady_clock::now() < Hang)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        detail::ConfineRenderer(Memory, Starter);
        _exit(write(Reporting, "r", 1) == 1 ? 0 : 2);
      }
      if (Died) _exit(0);
      int Status = 0;
      _exit(waitpid(Renderer, &Status, 0) == Renderer && WIFEXITED(Status) ? WEXITSTATUS(Status) : 2);
    }
    close(Reporting);
    close(Memory);
    const std::string Got = ReadAll(Report[0]);
    close(Report[0]);
    int Status = -1;
    QCOMPARE(waitpid(Program, &Status, 0), Program);
    QVERIFY(Got.size() >= sizeof(pid_t));
    pid_t Renderer = 0;
    std::memcpy(&Renderer, Got.data(), sizeof Renderer);
    if (Died) {
      QCOMPARE(waitpid(Renderer, &Status, 0), Renderer);
      QVERIFY2(WIFEXITED(Status) && WEXITSTATUS(Status) == 127, qPrintable(QString::number(Status)));
      QCOMPARE(Got.substr(sizeof Renderer), std::string());
    } else {
      QVERIFY2(WIFEXITED(Status) && WEXITSTATUS(Status) == 0, qPrintable(QString::number(Status)));
      QCOMPARE(Got.substr(sizeof Renderer), std::string("r"));
    }
  }
};

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--hold") return Hold(argc, argv);
  QGuiApplication App(argc, argv);
  TRendererProcess Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "Vantrel.libPDFium23.Renderer.peer.moc"
