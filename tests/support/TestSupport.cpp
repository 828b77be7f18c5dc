#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace TestSupport {

namespace {

void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

// Feeds Input and drains both outputs together so that neither side blocks.
void Pump(int InFd, int OutFd, int ErrFd, std::string_view Input, RunResult& R) {
  size_t Written = 0;
  if (Input.empty()) CloseFd(InFd);
  // A blocking write of a large input would stall while the child waits
  // for us to drain its output: write only what the pipe takes.
  if (InFd >= 0) fcntl(InFd, F_SETFL, fcntl(InFd, F_GETFL) | O_NONBLOCK);
  char Buf[65536];
  while (OutFd >= 0 || ErrFd >= 0) {
    pollfd P[3];
    int N = 0;
    if (InFd >= 0) P[N++] = {InFd, POLLOUT, 0};
    if (OutFd >= 0) P[N++] = {OutFd, POLLIN, 0};
    if (ErrFd >= 0) P[N++] = {ErrFd, POLLIN, 0};
    if (poll(P, N, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int I = 0; I < N; ++I) {
      if (!P[I].revents) continue;
      if (P[I].fd == InFd) {
        ssize_t W = write(InFd, Input.data() + Written, Input.size() - Written);
        if (W > 0) Written += size_t(W);
        if ((W < 0 && errno != EAGAIN) || Written == Input.size()) CloseFd(InFd);
      } else {
        ssize_t Got = read(P[I].fd, Buf, sizeof Buf);
        if (Got > 0) {
          (P[I].fd == OutFd ? R.Out : R.Err).append(Buf, size_t(Got));
        } else if (P[I].fd == OutFd) {
          CloseFd(OutFd);
        } else {
          CloseFd(ErrFd);
        }
      }
    }
  }
  CloseFd(InFd);
}

sockaddr_in Loopback(int Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(uint16_t(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return A;
}

}  // namespace

RunResult Run(const std::vector<std::string>& Argv, std::string_view Input) {
  RunResult R;
  int In[2], Out[2], Err[2];
  if (pipe2(In, O_CLOEXEC) || pipe2(Out, O_CLOEXEC) || pipe2(Err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
  posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
  std::vector<char*> Args;
  for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid;
  int Rc = posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  close(In[0]);
  close(Out[1]);
  close(Err[1]);
  if (Rc != 0) {
    close(In[1]);
    close(Out[0]);
    close(Err[0]);
    R.Err = "cannot start " + Argv[0];
    return R;
  }
  signal(SIGPIPE, SIG_IGN);
  Pump(In[1], Out[0], Err[0], Input, R);
  int WStatus = 0;
  while (waitpid(Pid, &WStatus, 0) < 0 && errno == EINTR) {
  }
  R.Status = WIFEXITED(WStatus) ? WEXITSTATUS(WStatus) : -1;
  return R;
}

RunResult RunPython(std::string_view Script, const std::vector<std::string>& Args,
                    std::string_view Input) {
  TempDir Dir;
  auto File = Dir / "script.py";
  WriteFile(File, Script);
  std::vector<std::string> Argv{Python, File.string()};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return Run(Argv, Input);
}

bool HaveTool(const std::string& Program) {
  if (Program.find('/') != std::string::npos) return access(Program.c_str(), X_OK) == 0;
  const char* Path = getenv("PATH");
  std::stringstream Dirs(Path ? Path : "/usr/bin:/bin");
  std::string Dir;
  while (std::getline(Dirs, Dir, ':'))
    if (!Dir.empty() && access((Dir + "/" + Program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ToolPath(std::string_view Name) {
  return std::string(CARVELIN_TOOLS_DIR) + "/" + std::string(Name);
}

std::filesystem::path Fixture(std::string_view Relative) {
  return std::filesystem::path(CARVELIN_FIXTURES) / Relative;
}

std::filesystem::path SharedData(std::string_view Relative) {
  auto P = std::filesystem::path(CARVELIN_SHARED_DATA) / Relative;
  std::error_code Ec;
  return std::filesystem::exists(P, Ec) ? P : std::filesystem::path();
}

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + Path.string());
  std::ostringstream S;
  S << F.rdbuf();
  return S.str();
}

TFedFifo::TFedFifo(const std::filesystem::path& Path, std::string Data)
    : FMade(mkfifo(Path.c_str(), 0600) == 0) {
  if (!FMade) return;
  FFeeder = std::jthread([Path, Data = std::move(Data)](std::stop_token Stop) {
    // A reader may close between the open and the write: the write then
    // fails with EPIPE instead of killing the test with SIGPIPE.
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
    while (!Stop.stop_requested()) {
      // Opening for writing without waiting succeeds only while a reader has it open.
      if (const int Fd = open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); Fd >= 0) {
        if (write(Fd, Data.data(), Data.size()) < 0) {}
        close(Fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

void WriteFile(const std::filesystem::path& Path, std::string_view Data) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(Data.data(), std::streamsize(Data.size()));
  if (!F) throw std::runtime_error("cannot write " + Path.string());
}

TempDir::TempDir() {
  std::string Templ = (std::filesystem::temp_directory_path() / "carvelin-test-XXXXXX").string();
  if (!mkdtemp(Templ.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Templ;
}

TempDir::~TempDir() {
  std::error_code Ec;
  std::filesystem::remove_all(FPath, Ec);
}

void SetProxyEnvironment(const char* Http, const char* Https, const char* NoProxy) {
  for (const char* V : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"})
    unsetenv(V);
  if (Http) setenv("http_proxy", Http, 1);
  if (Https) setenv("https_proxy", Https, 1);
  if (NoProxy) setenv("no_proxy", NoProxy, 1);
}

namespace {

// The locks of the leased ports, one file per port.
constexpr const char* LeaseFolder = "/tmp/carvelin-ports";

// The tests' ports: below the ephemeral range, or above it when there is
// no room below.
std::pair<int, int> LeaseRange() {
  int Low = 32768, High = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> Low >> High;
  constexpr int Size = 8000;
  if (Low - Size >= 1024) return {Low - Size, Low - 1};
  return {High + 1, std::min(65535, High + Size)};
}

// True when Fd can be bound to Address (the socket is closed).
bool Binds(int Fd, const sockaddr* Address, socklen_t Length) {
  if (Fd < 0) return false;
  const bool Ok = bind(Fd, Address, Length) == 0;
  close(Fd);
  return Ok;
}

// Nothing is bound to Port on 127.0.0.1, nor on ::1 where the system has it.
bool Unbound(int Port) {
  sockaddr_in A = Loopback(Port);
  if (!Binds(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), reinterpret_cast<sockaddr*>(&A), sizeof A)) return false;
  const int Fd6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd6 < 0) return true;
  int Only = 1;
  setsockopt(Fd6, IPPROTO_IPV6, IPV6_V6ONLY, &Only, sizeof Only);
  sockaddr_in6 A6{};
  A6.sin6_family = AF_INET6;
  A6.sin6_addr = in6addr_loopback;
  A6.sin6_port = htons(uint16_t(Port));
  const bool Free = bind(Fd6, reinterpret_cast<sockaddr*>(&A6), sizeof A6) == 0 || errno == EADDRNOTAVAIL;
  close(Fd6);
  return Free;
}

}  // namespace

TPortLease::~TPortLease() {
  if (FLock >= 0) close(FLock);
}

void TPortLease::Next() {
  const auto [First, Count] = [] {
    const auto [Low, High] = LeaseRange();
    return std::pair{Low, High - Low + 1};
  }();
  // Each program starts at its own place in the range and walks on from there.
  static std::atomic<int> Cursor = int(getpid() * 7919L % Count);
  // Shared by every user's tests, whatever the umask.
  if (mkdir(LeaseFolder, 01777) == 0) chmod(LeaseFolder, 01777);
  for (int Tried = 0; Tried < Count; ++Tried) {
    const int Port = First + Cursor++ % Count;
    const std::string File = std::string(LeaseFolder) + "/" + std::to_string(Port) + ".lock";
    const int Fd = open(File.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (Fd < 0) continue;
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0 || !Unbound(Port)) {
      close(Fd);
      continue;
    }
    if (FLock >= 0) close(FLock);
    FLock = Fd;
    FPort = Port;
    return;
  }
  throw std::runtime_error("no free loopback port in the tests' range");
}

bool TPortLease::Serve(const std::function<bool(int Port)>& Listen) {
  for (int Attempt = 0; Attempt < 20; ++Attempt, Next())
    if (Listen(FPort)) return true;
  return false;
}

int ConnectLoopback(int Port) {
  int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  sockaddr_in A = Loopback(Port);
  if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

bool WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Done()) return true;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool WaitForListener(int Port, int Child, int TimeoutMs) {
  bool Ended = false;
  const bool Listens = WaitFor(
      [&] {
        siginfo_t Info{};
        Ended = Child > 0 && (waitid(P_PID, id_t(Child), &Info, WEXITED | WNOHANG | WNOWAIT) != 0 || Info.si_pid == Child);
        if (Ended) return true;
        const int Fd = ConnectLoopback(Port);
        if (Fd >= 0) close(Fd);
        return Fd >= 0;
      },
      TimeoutMs);
  return Listens && !Ended;
}

bool WaitForPort(int Port, int TimeoutMs) { return WaitForListener(Port, 0, TimeoutMs); }

std::string RandomBytes(size_t Count, uint64_t Seed) {
  std::mt19937_64 Gen(Seed);
  std::string S(Count, '\0');
  for (auto& C : S) C = char(Gen() & 0xFF);
  return S;
}

std::string ToHex(std::string_view Bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string S;
  S.reserve(Bytes.size() * 2);
  for (unsigned char C : Bytes) {
    S += Digits[C >> 4];
    S += Digits[C & 15];
  }
  return S;
}

namespace {

// Calls Scan(Begin, End) for each run of pages of [Begin, End) that hold
// data: present in memory or swapped out. A page never touched holds only
// zeros, and reading it through /proc/self/mem would give it memory of its
// own: hundreds of mebibytes for the address sanitizer's shadow alone.
void ForEachRunWithData(int Pagemap, uintptr_t Begin, uintptr_t End,
                        const std::function<void(uintptr_t, uintptr_t)>& Scan) {
  constexpr uint64_t Present = uint64_t(1) << 63, Swapped = uint64_t(1) << 62;
  const uintptr_t Page = uintptr_t(sysconf(_SC_PAGESIZE));
  std::vector<uint64_t> Entries(4096);
  uintptr_t RunBegin = 0;  // 0: no run open
  uintptr_t At = Begin;
  while (At < End) {
    const size_t Count = std::min<uintptr_t>(Entries.size(), (End - At) / Page);
    const ssize_t Read = pread(Pagemap, Entries.data(), Count * sizeof(uint64_t), off_t(At / Page * sizeof(uint64_t)));
    if (Read <= 0) break;
    for (size_t I = 0; I < size_t(Read) / sizeof(uint64_t); ++I, At += Page) {
      const bool Data = (Entries[I] & (Present | Swapped)) != 0;
      if (Data && !RunBegin) RunBegin = At;
      if (!Data && RunBegin) {
        Scan(RunBegin, At);
        RunBegin = 0;
      }
    }
  }
  if (RunBegin) Scan(RunBegin, At);
}

// The scan of CopiesInMemory, with Buffer (Chunk bytes) left out.
size_t ScanMemory(std::string_view Needle, char* Buffer, size_t Chunk) {
  constexpr uintptr_t Reservation = uintptr_t(64) << 30;
  const uintptr_t Own = reinterpret_cast<uintptr_t>(Buffer);
  const int Mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  const int Pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  size_t Count = 0;
  // Chunks overlap by the needle's length less one: no copy is cut, none is
  // counted twice.
  const auto Scan = [&](uintptr_t Begin, uintptr_t End) {
    for (uintptr_t At = Begin; At < End; At += Chunk - Needle.size() + 1) {
      const ssize_t N = pread(Mem, Buffer, std::min<uintptr_t>(Chunk, End - At), off_t(At));
      if (N <= 0) break;
      const std::string_view View(Buffer, size_t(N));
      for (size_t Found = View.find(Needle); Found != std::string_view::npos; Found = View.find(Needle, Found + 1))
        ++Count;
      if (At + size_t(N) >= End) break;
    }
  };
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (Mem >= 0 && Pagemap >= 0 && std::getline(Maps, Line)) {
    uintptr_t Begin = 0, End = 0;
    char Perms[5] = {};
    if (std::sscanf(Line.c_str(), "%lx-%lx %4s", &Begin, &End, Perms) != 3 || Perms[0] != 'r' || Perms[1] != 'w' ||
        Begin == Own || End - Begin >= Reservation)
      continue;
    ForEachRunWithData(Pagemap, Begin, End, Scan);
  }
  if (Mem >= 0) close(Mem);
  if (Pagemap >= 0) close(Pagemap);
  return Mem >= 0 && Pagemap >= 0 ? Count : size_t(-1);
}

}  // namespace

size_t CopiesInMemory(std::string_view Needle) {
  // The scan runs on a thread of its own, whose buffer and stack are one
  // shared mapping, left out by its address (a shared mapping is never
  // merged with its neighbours): the scan's own frames neither leave copies
  // of the needle behind, to be counted by a later scan, nor overwrite
  // those that this thread's stack holds below its frame. The count then
  // does not depend on how the build laid out the scan's frames.
  constexpr size_t Chunk = 1 << 20, StackSize = 1 << 20;
  void* Own = mmap(nullptr, Chunk + StackSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (Own == MAP_FAILED) return size_t(-1);
  struct TScan {
    std::string_view Needle;
    char* Buffer;
    size_t Count = size_t(-1);
  } Job{Needle, static_cast<char*>(Own)};
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  pthread_attr_setstack(&Attributes, static_cast<char*>(Own) + Chunk, StackSize);
  pthread_t Thread;
  const auto Run = [](void* Scan) -> void* {
    auto& J = *static_cast<TScan*>(Scan);
    J.Count = ScanMemory(J.Needle, J.Buffer, Chunk);
    return nullptr;
  };
  if (pthread_create(&Thread, &Attributes, Run, &Job) == 0) pthread_join(Thread, nullptr);
  pthread_attr_destroy(&Attributes);
  munmap(Own, Chunk + StackSize);
  return Job.Count;
}

int ChildrenRunning(std::string_view Name) { return int(Children(getpid(), Name).size()); }

std::vector<int> Children(int Parent, std::string_view Name) {
  std::vector<int> Found;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
    // /proc/PID/stat: "PID (COMM) STATE PPID ...", COMM possibly holding blanks.
    std::ifstream Stat(Entry.path() / "stat");
    std::string Line;
    if (!std::getline(Stat, Line) || Line.rfind(')') == std::string::npos) continue;
    std::istringstream Fields(Line.substr(Line.rfind(')') + 1));
    char State = 0;
    long Of = 0;
    if (!(Fields >> State >> Of) || Of != long(Parent) || State == 'Z') continue;
    std::error_code Error;
    const std::string Program = std::filesystem::read_symlink(Entry.path() / "exe", Error).string();
    if (!Error && std::string_view(Program).ends_with(Name)) Found.push_back(std::atoi(Entry.path().filename().c_str()));
  }
  return Found;
}


std::optional<std::string> FromHex(std::string_view Hex) {
  auto Digit = [](char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  std::string Bytes;
  int High = -1;
  for (char C : Hex) {
    if (C == ' ' && High < 0) continue;
    const int Value = Digit(C);
    if (Value < 0) return std::nullopt;
    if (High < 0) {
      High = Value;
    } else {
      Bytes += char(High << 4 | Value);
      High = -1;
    }
  }
  if (High >= 0) return std::nullopt;
  return Bytes;
}

}  // namespace TestSupport
