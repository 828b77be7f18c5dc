/*
 * Checks with the update service at start-up and, when told to, downloads, verifies and installs a
 * replacement program behind a small busy dialog. The dialog's constructor starts a worker thread
 * running CheckVersionThread. That thread calls TUpdateCheck::Ask and, for an archive answer,
 * Download with progress hooks fed by TProgressSocket through TProgressHTTPClient. The thread ends
 * with a blocking call to EndStep on the user-interface thread, which installs, reports and closes
 * the dialog; the destructor then joins the thread. FinishSelfUpdate completes the rename at the
 * next start.
 */
#include "UFrmCheckVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Carvelin.MessageDlg.h"
#include "FLogMessage.h"
#include "ShellTr.h"
#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "VCLPatches.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.Winapi.BCrypt.h"

#ifndef CARVELIN_BUILD
#define CARVELIN_BUILD 0
#endif
#ifndef CARVELIN_VERSION
#define CARVELIN_VERSION ""
#endif

// Q_INIT_RESOURCE cannot be used inside a namespace, so this global helper registers the embedded
// resource that holds the public key before it is read.
static void InitUpdateKey() { Q_INIT_RESOURCE(CarvelinShell); }

namespace Carvelin {

namespace fs = std::filesystem;

namespace {

// Caps the signature download, which is fetched with its own client and size limit.
constexpr size_t MaxSignatureSize = 1024;
// Unpacking copies 1 MiB per read.
constexpr size_t CopyChunk = size_t(1) << 20;

std::string_view Trim(std::string_view S) {
  constexpr std::string_view Blanks = " \t\r\n";
  const size_t First = S.find_first_not_of(Blanks);
  // All-blank input gives an empty view; otherwise the view runs from the first to the last
  // non-blank character.
  return First == std::string_view::npos ? std::string_view() : S.substr(First, S.find_last_not_of(Blanks) - First + 1);
}

// "major.minor.release" as three numbers.
bool ParseVersion(std::string_view Version, int (&Parts)[3]) {
  const char* P = Version.data();
  const char* End = P + Version.size();
  for (int I = 0; I < 3; ++I) {
    // from_chars accepts a minus sign, so negative parts are rejected here. A leading plus sign or
    // blank already fails to parse.
    auto [Next, Ec] = std::from_chars(P, End, Parts[I]);
    if (Ec != std::errc() || Parts[I] < 0) return false;
    P = Next;
    if (I < 2) {
      if (P == End || *P != '.') return false;
      ++P;
    }
  }
  // Text after the third number fails, so "2.0.0-rc" and "2.0" are both rejected.
  return P == End;
}

std::string ExePath() {
  std::error_code Error;
  // On failure the path is empty, which ExeFolder turns into "/".
  const fs::path Path = fs::read_symlink("/proc/self/exe", Error);
  return Error ? std::string() : Path.string();
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t N = write(Fd, Data, Size);
    // An interrupted write is retried. Any other error, or a write that accepts zero bytes, fails
    // the whole call.
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Data += N;
    Size -= size_t(N);
  }
  return true;
}

// A socket that tells what it receives: the size announced by the response
// head (Content-Length), then the body bytes as they arrive.
class TProgressSocket : public Vantrel::TTCPSocket {
 public:
  TProgressSocket(std::unique_ptr<Vantrel::TTCPSocket> Inner, const TDownloadProgress& Progress)
      : FInner(std::move(Inner)), FProgress(Progress) {}
  bool Closed() override { return FInner->Closed(); }
  int Write(const void* Data, size_t Size) override { return FInner->Write(Data, Size); }
  int Read(void* Data, size_t Size) override {
    // The deadline is copied onto the wrapped socket before each read, so a deadline set on this
    // wrapper governs the real connection.
    FInner->SetDeadline(FDeadline);
    const int N = FInner->Read(Data, Size);
    if (N > 0) Seen(static_cast<const char*>(Data), size_t(N));
    return N;
  }

 private:
  void Seen(const char* Data, size_t Size) {
    // Once the head is complete, every further byte counts as body.
    if (FHeadDone) {
      FBody += int64_t(Size);
      if (FProgress.Received) FProgress.Received(FBody);
      return;
    }
    FHead.append(Data, Size);
    const size_t End = FHead.find("\r\n\r\n");
    if (End == std::string::npos) {
      // A head that grows past the client's limit without a blank line is no longer parsed.
      // Started is then never called, and later bytes count as body from 0.
      if (FHead.size() > Vantrel::TCustomHTTPClient::MaxHeadSize) FHeadDone = true;
      return;
    }
    FHeadDone = true;
    // Lowering the whole head makes the header-name match case-insensitive.
    const std::string Head = Vantrel::LowerCaseASCII(std::string_view(FHead).substr(0, End));
    int64_t Length = 0;
    // Searching for CRLF before the name skips the status line and any header whose name only ends
    // in content-length. 17 is the length of that search text.
    if (const size_t At = Head.find("\r\ncontent-length:"); At != std::string::npos) {
      const char* P = Head.data() + At + 17;
      while (*P == ' ') ++P;
      // A missing or unparsable value leaves Length at 0, and that is what Started receives.
      std::from_chars(P, Head.data() + Head.size(), Length);
    }
    if (FProgress.Started) FProgress.Started(Length);
    // Bytes after the blank line in the same read are already body. Example: the blank line found
    // at 296 and 400 bytes gathered gives 400 - 296 - 4 = 100 body bytes.
    FBody = int64_t(FHead.size() - End - 4);
    if (FProgress.Received) FProgress.Received(FBody);
  }

  std::unique_ptr<Vantrel::TTCPSocket> FInner;
  // The hooks are held by reference, so the caller's TDownloadProgress must outlive the client and
  // its sockets.
  const TDownloadProgress& FProgress;
  std::string FHead;
  bool FHeadDone = false;
  int64_t FBody = 0;
};

class TProgressHTTPClient : public Vantrel::THTTPClient {
 public:
  explicit TProgressHTTPClient(const TDownloadProgress& Progress) : FProgress(Progress) {}

 protected:
  std::unique_ptr<Vantrel::TTCPSocket> OpenSocket() override {
    // Each socket the client opens is wrapped, so the progress counts whatever this client
    // receives.
    return std::make_unique<TProgressSocket>(THTTPClient::OpenSocket(), FProgress);
  }

 private:
  const TDownloadProgress& FProgress;
};

// GET URL into Body; true for a 200 answer.
bool Fetch(Vantrel::THTTPClient& Client, const std::string& URL, size_t MaxSize, std::string& Body) {
  // Each fetch sets its own settings: a timeout measured without incoming bytes, no keep-alive, a
  // body size cap and the system proxy for this URL.
  Client.SetTimeout(TUpdateCheck::DownloadTimeoutMs);
  Client.SetKeepAlive(false);
  Client.SetMaxBodySize(MaxSize);
  Talven::SetSystemProxy(Client, URL);
  Client.Get(URL, Body);
  // Only the status decides: any other code, redirects included, counts as not received.
  return Client.ResponseCode() == 200;
}

// A new file at Path, mode 0600, never following a link.
bool WriteNewFile(const std::string& Path, std::string_view Bytes) {
  // O_NOFOLLOW refuses a symbolic link placed at Path, and O_TRUNC empties an existing file. The
  // 0600 mode applies only when the file is created.
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  const bool Ok = WriteAll(Fd, Bytes.data(), Bytes.size()) && fsync(Fd) == 0;
  // The descriptor is closed even when writing failed, and a failed close also fails the call.
  return close(Fd) == 0 && Ok;
}

struct TZipClose {
  // zip_discard closes the archive without writing anything back to it.
  void operator()(zip_t* Z) const { zip_discard(Z); }
};
struct TZipFileClose {
  void operator()(zip_file_t* F) const { zip_fclose(F); }
};

// The archive's first entry into Target (through a temporary file beside
// it, synced, mode 0755, then renamed); false leaves Target as it was.
bool UnpackFirstEntry(const std::string& Archive, const std::string& Target) {
  int Error = 0;
  // ZIP_CHECKCONS asks libzip to check the archive's consistency when opening it.
  std::unique_ptr<zip_t, TZipClose> Zip(zip_open(Archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &Error));
  zip_stat_t Stat;
  // The first entry's declared size must be known and within MaxEntrySize before anything is
  // written.
  if (!Zip || zip_get_num_entries(Zip.get(), 0) < 1 || zip_stat_index(Zip.get(), 0, 0, &Stat) != 0 ||
      !(Stat.valid & ZIP_STAT_SIZE) || Stat.size > TUpdateCheck::MaxEntrySize)
    return false;
  std::unique_ptr<zip_file_t, TZipFileClose> Entry(zip_fopen_index(Zip.get(), 0, 0));
  if (!Entry) return false;
  std::string Temp = Target + ".XXXXXX";
  // mkostemp replaces the XXXXXX with a unique name and creates that file, so nothing is written
  // at Target's own name before the rename.
  const int Fd = mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0) return false;
  std::string Chunk(CopyChunk, '\0');
  uint64_t Total = 0;
  bool Ok = true;
  // The copy stops at end of entry (0). A read error (negative), or more bytes than the declared
  // size, fails it.
  for (zip_int64_t N; Ok && (N = zip_fread(Entry.get(), Chunk.data(), Chunk.size())) != 0;) {
    Total += uint64_t(N);
    Ok = N > 0 && Total <= Stat.size && WriteAll(Fd, Chunk.data(), size_t(N));
  }
  // A short entry also fails. The executable mode and fsync come before the rename, so the renamed
  // file is complete and runnable.
  Ok = Ok && Total == Stat.size && fchmod(Fd, 0755) == 0 && fsync(Fd) == 0;
  Ok = close(Fd) == 0 && Ok;
  // The temporary file sits in Target's own folder, so rename replaces Target in one step and
  // Target is always either the old file or the whole new one.
  Ok = Ok && rename(Temp.c_str(), Target.c_str()) == 0;
  // On any failure the temporary file is removed and Target is left untouched.
  if (!Ok) unlink(Temp.c_str());
  return Ok;
}

}  // namespace

// ---- Version strings ----

std::string FormatProductVersion(std::string_view Version, int Build) {
  int P[3];
  // Example: "2.0.0" with Build 3 gives "V2.0.0 RC3"; with Build 0 it gives "V2.0.0".
  if (!ParseVersion(Version, P)) return "DEBUG";
  std::string Text = "V" + std::to_string(P[0]) + "." + std::to_string(P[1]) + "." + std::to_string(P[2]);
  if (Build != 0) Text += " RC" + std::to_string(Build);
  return Text;
}

std::string FormatBuildString(std::string_view Version, int Build) {
  int P[3] = {0, 0, 0};
  if (!ParseVersion(Version, P)) P[0] = P[1] = P[2] = Build = 0;
  return std::to_string(P[0]) + "." + std::to_string(P[1]) + "." + std::to_string(P[2]) + "." + std::to_string(Build);
}

const std::string& GetProductVersion() {
  // Computed on the first call; a function-local static is initialised once, even when several
  // threads call at the same time.
  static const std::string Version = FormatProductVersion(CARVELIN_VERSION, CARVELIN_BUILD);
  return Version;
}

const std::string& GetBuildString() {
  static const std::string Build = FormatBuildString(CARVELIN_VERSION, CARVELIN_BUILD);
  return Build;
}

const std::string& ExeFolder() {
  // If /proc/self/exe cannot be read, the path is empty and the folder is just "/".
  static const std::string Folder = fs::path(ExePath()).parent_path().string() + "/";
  return Folder;
}

const std::string& ExeFileName() {
  static const std::string Name = fs::path(ExePath()).filename().string();
  return Name;
}

// ---- The update service ----

bool StartDetached(const std::string& Program, const std::string& Folder) {
  return QProcess::startDetached(QString::fromStdString(Program), {}, QString::fromStdString(Folder));
}

std::string UpdatePublicKey(const std::string& KeyFile) {
  // A named key file takes precedence over the key embedded in the resources.
  if (!KeyFile.empty()) return Vantrel::FileToUTF8(KeyFile);
  InitUpdateKey();
  QFile Key(QStringLiteral(":/shell/update/update-key.pem"));
  // A resource that cannot be opened gives an empty key, and every signature check then fails.
  return Key.open(QIODevice::ReadOnly) ? Key.readAll().toStdString() : std::string();
}

TUpdateEnvironment DefaultUpdateEnvironment(const std::string& KeyFile) {
  TUpdateEnvironment Env;
  Env.Maker = Talven::HostsConfig().Maker;
  Env.PublicKeyPEM = UpdatePublicKey(KeyFile);
  Env.Exe = ExeFolder() + ExeFileName();
  return Env;
}

TUpdateAnswer ReadUpdateAnswer(int Status, std::string_view StatusLine, std::string_view ContentType,
                               std::string_view Body) {
  // The trailing carriage return separates the message from the status line or error text appended
  // after it.
  const std::string Failure = ShellTr::tr("Impossible d'accéder à Internet\r").toStdString();
  // A 407 is the proxy's refusal, so it gets its own message whatever the body holds.
  if (Status == 407)
    return {TUpdateVerdict::Failure, ShellTr::tr("Impossible de s'authentifier sur votre Proxy").toStdString()};
  const std::string Text(Trim(Body));
  // An HTML page is treated as a failure even with status 200. It is detected by its content type
  // or by its opening tag.
  const bool Html = Vantrel::StartsText("text/html", ContentType) || Vantrel::StartsText("<!doctype", Text) ||
                    Vantrel::StartsText("<html", Text);
  if (Status != 200 || Html) return {TUpdateVerdict::Failure, Failure + std::string(StatusLine)};
  // Any answer containing ".zip" anywhere is taken as an archive path. Download checks its safety
  // later.
  if (Text.find(".zip") != std::string::npos) return {TUpdateVerdict::Archive, Text};
  // Only the exact trimmed text "ok" means go on. Any other text, including an empty one, becomes
  // a Message verdict.
  if (Text == "ok") return {TUpdateVerdict::Go, {}};
  return {TUpdateVerdict::Message, Text};
}

bool IsSafeArchivePath(std::string_view Path) {
  // A leading or doubled slash would leave the maker's base. ":" is not in the allowed set, so a
  // scheme cannot appear either.
  if (Path.empty() || Path.front() == '/' || Path.find("//") != std::string_view::npos) return false;
  for (char C : Path)
    if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '.' || C == '_' || C == '~' || C == '/'))
      return false;
  // Each slash-separated segment is checked so ".." cannot climb out of the base: "a/../b" fails
  // while "a/..b" passes.
  for (std::string_view Rest = Path; !Rest.empty();) {
    const size_t Slash = Rest.find('/');
    if (Rest.substr(0, Slash) == "..") return false;
    Rest = Slash == std::string_view::npos ? std::string_view() : Rest.substr(Slash + 1);
  }
  return true;
}

TUpdateCheck::TUpdateCheck(TUpdateEnvironment Env) : FEnv(std::move(Env)) {}

// The archive and the new program are written in the working copy's folder, so Install's rename
// stays inside one folder.
std::string TUpdateCheck::Folder() const { return fs::path(FEnv.Exe).parent_path().string() + "/"; }
std::string TUpdateCheck::NewExe() const { return Folder() + std::string(NewExeName); }

TUpdateAnswer TUpdateCheck::Ask() const {
  Vantrel::THTTPClient Client;
  try {
    // This limit covers the whole exchange, unlike the download's timeout, which counts only time
    // without incoming bytes.
    Client.SetExchangeTimeout(FEnv.AnswerTimeoutMs);
    Client.SetKeepAlive(false);
    Client.SetMaxBodySize(MaxAnswerSize);
    const std::string URL = FEnv.Maker + "/carvelin2.php";
    Talven::SetSystemProxy(Client, URL);
    std::string Body =
        Client.Post(URL, {{"Version", GetProductVersion()}, {"Build", GetBuildString()}, {"EXE", FEnv.Exe}});
    return ReadUpdateAnswer(Client.ResponseCode(), Client.Response(), Client.GetHeader("Content-Type"), Body);
  } catch (const std::exception& E) {
    // A proxy refusal that ends in an exception is still recognised by its response code.
    if (Client.ResponseCode() == 407) return ReadUpdateAnswer(407, {}, {}, {});
    return {TUpdateVerdict::Failure, ShellTr::tr("Impossible d'accéder à Internet\r").toStdString() + E.what()};
  }
}

bool TUpdateCheck::Download(const std::string& Path, std::string& Refusal, const TDownloadProgress& Progress) const {
  // Refusal doubles as the result: it stays empty only when every step succeeded.
  Refusal.clear();
  if (!IsSafeArchivePath(Path)) {
    Refusal = ShellTr::tr("chemin non sûr").toStdString();
    return false;
  }
  // The archive has a fixed name beside the program and is removed at the end, whatever happened.
  const std::string Archive = Folder() + std::string(UpdateArchiveName);
  try {
    const std::string URL = FEnv.Maker + "/" + Path;
    std::string Bytes, Signature;
    TProgressHTTPClient Client(Progress);
    // The signature has its own plain client, so its bytes do not reach the progress hooks.
    Vantrel::THTTPClient SigClient;
    if (!Fetch(Client, URL, MaxArchiveSize, Bytes)) {
      Refusal = ShellTr::tr("archive non reçue (%1)").arg(QString::fromStdString(Client.Response())).toStdString();
    } else if (!Fetch(SigClient, URL + ".sig", MaxSignatureSize, Signature)) {
      Refusal = ShellTr::tr("signature absente (%1)").arg(QString::fromStdString(SigClient.Response())).toStdString();
    } else {
      // The verifier pulls the archive through this source, which hands out successive slices of
      // Bytes and returns 0 once they are used up.
      std::string_view Rest = Bytes;
      const Vantrel::TByteSource Source = [&Rest](char* Buffer, size_t Size) {
        const size_t N = std::min(Size, Rest.size());
        std::copy_n(Rest.data(), N, Buffer);
        Rest.remove_prefix(N);
        return N;
      };
      // Nothing is written to disk until the signature over the whole archive checks out against
      // the environment's public key.
      if (Vantrel::VerifyECDSASHA256(FEnv.PublicKeyPEM, Source, Signature) != Vantrel::STATUS_SUCCESS)
        Refusal = ShellTr::tr("signature invalide").toStdString();
      else if (!WriteNewFile(Archive, Bytes) || !UnpackFirstEntry(Archive, NewExe()))
        Refusal = ShellTr::tr("archive illisible ou impossible à écrire").toStdString();
    }
  } catch (const std::exception& E) {
    Refusal = E.what();
  }
  std::error_code Ignored;
  // Errors are ignored here, including the archive not existing after an early refusal.
  fs::remove(Archive, Ignored);
  return Refusal.empty();
}

void ReportRefusedUpdate(std::string_view Path, std::string_view Refusal) {
  // The path is the service's text: only its start, on one line.
  std::string Shown(Path.substr(0, 200));
  std::replace_if(Shown.begin(), Shown.end(), [](char C) { return C == '\r' || C == '\n'; }, ' ');
  const std::string Line = ShellTr::tr("Mise à jour refusée : %1 (%2)")
                               .arg(QString::fromStdString(Shown), QString::fromUtf8(Refusal.data(), qsizetype(Refusal.size())))
                               .toStdString();
  AddLogLine(Line);
  Vantrel::WriteProgramLog(UpdateLogExtension, Line + "\n");
}

bool TUpdateCheck::Install() const {
  // If the rename fails, nothing is started and the new copy stays under NewExe().
  if (rename(NewExe().c_str(), FEnv.Exe.c_str()) != 0) return false;
  return FEnv.Start(FEnv.Exe, Folder());
}

std::optional<int> FinishSelfUpdate(const std::string& Exe, const TStartProgram& Start,
                                    const std::function<void()>& Wait) {
  const fs::path Path(Exe);
  const std::string Folder = Path.parent_path().string() + "/";
  // An ordinary start only removes a new copy left by an earlier attempt; errors are ignored.
  if (Path.filename() != NewExeName) {
    std::error_code Ignored;
    fs::remove(Folder + std::string(NewExeName), Ignored);
    return std::nullopt;
  }
  const std::string Target = Folder + std::string(ProductExeName);
  // The rename is retried while the old name may still be held. At the default 100 ms wait, 600
  // failures take about a minute and bring a warning; 1200 give up with exit code 100.
  for (int Failures = 0;;) {
    if (rename(Exe.c_str(), Target.c_str()) == 0) {
      // A failed start is reported, but the rename has already happened, so this run still ends
      // with code 0.
      if (!Start(Target, Folder))
        MessageDlg(nullptr, QMessageBox::Critical,
                   ShellTr::tr("Impossible de mettre à jour Carvelin, veuillez contacter le support."));
      return 0;
    }
    ++Failures;
    if (Failures == 1200) {
      MessageDlg(nullptr, QMessageBox::Critical, ShellTr::tr("Impossible de mettre à jour Carvelin, opération abandonnée."));
      return 100;
    }
    // A supplied Wait replaces the default 100 ms sleep between attempts.
    if (Wait)
      Wait();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The warning is shown once, after the 600th wait, and the attempts then go on.
    if (Failures == 600)
      MessageDlg(nullptr, QMessageBox::Warning,
                 ShellTr::tr("Impossible de mettre à jour Carvelin, assurez-vous que le programme est arrêté."));
  }
}

// ---- The dialog ----

TFrmCheckVersion::TFrmCheckVersion(QWidget* Owner, const TUpdateEnvironment& Env) : QDialog(Owner) {
  setObjectName(QStringLiteral("FrmCheckVersion"));
  setWindowTitle(ShellTr::tr("Vérification de la version..."));
  // With no close button and reject() doing nothing, neither Escape nor the title bar ends the
  // dialog; only EndStep's accept does.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* Layout = new QVBoxLayout(this);
  Label1 = new QLabel(ShellTr::tr("Vérification de la version en cours..."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  PaintBox1 = new TPaintBox(this);
  PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
  PaintBox1->setAccessibleName(ShellTr::tr("Activité en cours"));
  const int H = fontMetrics().height();
  // The busy indicator is three text lines wide and one line high.
  PaintBox1->setFixedSize(H * 3, H);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setAccessibleName(ShellTr::tr("Téléchargement"));
  ProgressBar->hide();
  Layout->addWidget(Label1);
  Layout->addWidget(PaintBox1, 0, Qt::AlignHCenter);
  Layout->addWidget(ProgressBar);
  setFixedWidth(fontMetrics().horizontalAdvance(Label1->text()) + 4 * H);
  SetBusyIndicator(PaintBox1, true);
  // The thread starts last, once every widget it posts to exists. Env is copied into the thread.
  FThread = std::thread(&TFrmCheckVersion::CheckVersionThread, this, Env);
}

TFrmCheckVersion::~TFrmCheckVersion() {
  // The thread's last step is the end step, which closes this dialog.
  if (FThread.joinable()) FThread.join();
  SetBusyIndicator(PaintBox1, false);
}

void TFrmCheckVersion::CheckVersionThread(TUpdateEnvironment Env) {
  // The results are locals of this thread. FMessage is the only dialog field written here, and it
  // is written before the blocking EndStep call, so it is set by the time exec returns.
  const TUpdateCheck Check(std::move(Env));
  bool FUpdate = false;
  std::string FError;
  try {
    const TUpdateAnswer Answer = Check.Ask();
    switch (Answer.Verdict) {
      case TUpdateVerdict::Failure: FError = Answer.Text; break;
      case TUpdateVerdict::Message: FMessage = Answer.Text; break;
      case TUpdateVerdict::Go: break;
      case TUpdateVerdict::Archive: {
        // Widgets are changed only on the user-interface thread, so every change is posted as a
        // queued call.
        QMetaObject::invokeMethod(this, [this] { Label1->setText(ShellTr::tr("Téléchargement de la mise à jour...")); },
                                  Qt::QueuedConnection);
        // Position updates are posted at most once per percent.
        std::atomic<int64_t> Size = 0;
        int64_t Posted = -1;
        TDownloadProgress Progress;
        Progress.Started = [&](int64_t S) {
          Size = S;
          QMetaObject::invokeMethod(this, [this, S] {
            // The maximum is clamped to the int range that QProgressBar takes.
            ProgressBar->setMaximum(int(std::min<int64_t>(S, INT32_MAX)));
            ProgressBar->show();
          }, Qt::QueuedConnection);
        };
        Progress.Received = [&](int64_t R) {
          // Example: a 50,000,000-byte archive gives a step of 500,000, so about 100 updates are
          // posted, and the final byte is always posted so the bar reaches its end. A size of 0
          // gives a step of 1, so every read is posted.
          const int64_t Step = std::max<int64_t>(Size / 100, 1);
          if (R / Step == Posted && R != Size) return;
          Posted = R / Step;
          QMetaObject::invokeMethod(this, [this, R] { ProgressBar->setValue(int(std::min<int64_t>(R, INT32_MAX))); },
                                    Qt::QueuedConnection);
        };
        std::string Refusal;
        // Download never throws. A refused update leaves FError empty, so it is only logged and
        // the current version goes on.
        FUpdate = Check.Download(Answer.Text, Refusal, Progress);
        if (!FUpdate) ReportRefusedUpdate(Answer.Text, Refusal);
        break;
      }
    }
  } catch (const std::exception& E) {
    FError = E.what();
  }
  // BlockingQueuedConnection keeps this thread waiting until EndStep returns, so the locals
  // captured by reference stay valid.
  QMetaObject::invokeMethod(this, [&] { EndStep(FUpdate, FError, Check); }, Qt::BlockingQueuedConnection);
}

void TFrmCheckVersion::EndStep(bool FUpdate, const std::string& FError, const TUpdateCheck& Check) {
  if (FUpdate) {
    // FStarted tells Execute that the new program runs and this run should stop.
    FStarted = Check.Install();
    if (!FStarted) MessageDlg(this, QMessageBox::Warning, ShellTr::tr("Impossible de lancer la mise à jour..."));
  }
  if (!FError.empty()) MessageDlg(this, QMessageBox::Warning, QString::fromStdString(FError));
  // accept ends exec while the worker is still waiting on the blocking call; the destructor joins
  // it afterwards.
  accept();
}

bool TFrmCheckVersion::Execute(QWidget* Sender, const TUpdateEnvironment& Env) {
  // The check runs only when the file name matches ProductExeName and a maker is set; any other
  // name, such as the new copy, goes straight on.
  if (!Vantrel::SameText(fs::path(Env.Exe).filename().string(), ProductExeName) || Env.Maker.empty()) return true;
  std::string Message;
  bool Started = false;
  {
    // The inner scope destroys the dialog, joining the worker, before the service message is
    // shown.
    TFrmCheckVersion Frm(Sender, Env);
    Frm.exec();
    Message = Frm.FMessage;
    Started = Frm.FStarted;
  }
  if (!Message.empty()) MessageDlg(Sender, QMessageBox::Information, QString::fromStdString(Message));
  // The program goes on only when there is no service message and no new program was started.
  return Message.empty() && !Started;
}

// An empty key file name selects the key embedded in the resources.
bool TFrmCheckVersion::Execute(QWidget* Sender) { return Execute(Sender, DefaultUpdateEnvironment({})); }

}  // namespace Carvelin
