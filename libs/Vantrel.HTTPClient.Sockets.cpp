// The socket layer of the HTTP client: POSIX sockets behind the Winsock-style
// errors, the receive buffer and the HTTP framing reads.
#include "Vantrel.HTTPClient.h"
#include "Vantrel.SysUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace Vantrel {

namespace {

// Eight upper-case hex digits, most significant first: Code 10060 on recv gives WINSOCK Error
// #0000274C on function recv.
std::string SocketErrorText(std::string_view Func, uint32_t Code) {
  char Hex[9];
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (int I = 7; I >= 0; --I) {
    Hex[I] = Digits[Code & 0xF];
    Code >>= 4;
  }
  Hex[8] = 0;
  std::string Text = "WINSOCK Error #";
  Text += Hex;
  Text += " on function ";
  Text += Func;
  return Text;
}

// Winsock keeps the BSD numbering offset by 10000 (winsock2.h).
struct TErrnoMap {
  int Errno;
  uint32_t WSA;
};
// WSAErrorFromErrno searches this in order, so the first row for an errno wins; EPIPE reads as a
// reset, 10054.
constexpr TErrnoMap ErrnoMap[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},         {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},          {EAGAIN, 10035},         {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},   {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},       {ENETUNREACH, 10051},    {ENETRESET, 10052},
    {ECONNABORTED, 10053}, {ECONNRESET, 10054},      {EPIPE, 10054},          {ENOBUFS, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},      {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},          {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

constexpr uint32_t WSAETIMEDOUT = 10060;
constexpr uint32_t WSAECONNABORTED = 10053;

// If F_GETFL fails, the flags are left alone; fcntl errors are not reported.
void SetNonBlocking(int Fd, bool On) {
  int Flags = fcntl(Fd, F_GETFL, 0);
  if (Flags >= 0) fcntl(Fd, F_SETFL, On ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK));
}

// One value serves both directions: 2,500 ms becomes 2 s and 500,000 µs, and 0 turns the socket
// time-outs off.
void ApplyTimeout(int Fd, int Milliseconds) {
  timeval Tv{};
  Tv.tv_sec = Milliseconds / 1000;
  Tv.tv_usec = (Milliseconds % 1000) * 1000;
  setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof Tv);
}

// Connects Fd to Addr; 0 or the errno of the failure.
int ConnectOne(int Fd, const sockaddr_in& Addr, int Timeout) {
  // A zero or negative Timeout leaves the wait to the kernel's own connect, retried after a
  // signal.
  if (Timeout <= 0) {
    int Rc;
    do Rc = connect(Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr);
    while (Rc < 0 && errno == EINTR);
    return Rc == 0 ? 0 : errno;
  }
  // While non-blocking, connect returns EINPROGRESS at once, and poll bounds the wait to Timeout
  // milliseconds.
  SetNonBlocking(Fd, true);
  int Err = 0;
  if (connect(Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) < 0) {
    Err = errno;
    if (Err == EINPROGRESS) {
      pollfd P{Fd, POLLOUT, 0};
      int Rc;
      do Rc = poll(&P, 1, Timeout);
      while (Rc < 0 && errno == EINTR);
      // With no event before Timeout, the failure is ETIMEDOUT, which maps to 10060.
      if (Rc == 0) {
        Err = ETIMEDOUT;
      } else {
        socklen_t Len = sizeof Err;
        // SO_ERROR holds the outcome of the pending connect, 0 when it succeeded.
        if (Rc < 0 || getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Err, &Len) < 0) Err = errno;
      }
    }
  }
  // Blocking mode comes back on every path, so later reads and writes rely on SO_RCVTIMEO,
  // SO_SNDTIMEO and WaitReadable.
  SetNonBlocking(Fd, false);
  return Err;
}

// The distinct IPv4 addresses of Host, in the resolver's order.
std::vector<sockaddr_in> ResolveHost(const std::string& Host, uint16_t Port) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_protocol = IPPROTO_TCP;
  char PortText[8];
  // A port has at most five digits, which leaves room in PortText for the terminating NUL that
  // getaddrinfo needs.
  auto End = std::to_chars(PortText, PortText + sizeof PortText - 1, Port).ptr;
  *End = 0;
  addrinfo* List = nullptr;
  int Rc = getaddrinfo(Host.c_str(), PortText, &Hints, &List);
  std::vector<sockaddr_in> Out;
  if (Rc != 0) {
    throw ESocketError("getaddrinfo on host " + Host, WSAErrorFromGai(Rc, errno));
  }
  for (addrinfo* A = List; A; A = A->ai_next) {
    // Only IPv4 entries large enough for sockaddr_in are used; repeats of the same address and
    // port are dropped below.
    if (A->ai_family != AF_INET || A->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in Addr;
    std::memcpy(&Addr, A->ai_addr, sizeof Addr);
    bool Seen = std::any_of(Out.begin(), Out.end(), [&](const sockaddr_in& O) {
      return O.sin_addr.s_addr == Addr.sin_addr.s_addr && O.sin_port == Addr.sin_port;
    });
    if (!Seen) Out.push_back(Addr);
  }
  freeaddrinfo(List);
  // When no IPv4 entry can be used, the error reads as host not found, 11001, like EAI_NONAME.
  if (Out.empty()) throw ESocketError("getaddrinfo on host " + Host, 11001);
  return Out;
}

}  // namespace

// The message is built from Func and Code, and both are kept for callers.
ESocketError::ESocketError(std::string_view Func, uint32_t Code)
    : std::runtime_error(SocketErrorText(Func, Code)), FCode(Code), FFunc(Func) {}

uint32_t WSAErrorFromErrno(int Errno) {
  for (const auto& M : ErrnoMap)
    if (M.Errno == Errno) return M.WSA;
  // An errno with no row passes through as its own number.
  return uint32_t(Errno);
}

uint32_t WSAErrorFromGai(int GaiError, int Errno) {
  switch (GaiError) {
    case 0: return 0;
    case EAI_NONAME: return 11001;  // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;   // WSATRY_AGAIN
    case EAI_FAIL: return 11003;    // WSANO_RECOVERY
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;  // WSANO_DATA
#endif
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 10055;
    case EAI_SYSTEM: return WSAErrorFromErrno(Errno);
    // Any other getaddrinfo error reads as no recovery.
    default: return 11003;
  }
}

// ---- TByteBuffer ----

void TByteBuffer::Consume(size_t Quantity) {
  // The quantity is clamped to the held count; once the buffer is empty, Start goes back to 0 so
  // the next fill writes from the front.
  Quantity = std::min(Quantity, Count);
  Count -= Quantity;
  Start = Count ? Start + Quantity : 0;
}

ptrdiff_t TByteBuffer::IndexOf(std::string_view Str, size_t StartPos) const {
  // StartPos and the result count from the first held byte, not from the start of Data.
  if (StartPos > Count) return -1;
  size_t At = Held().find(Str, StartPos);
  return At == std::string_view::npos ? -1 : ptrdiff_t(At);
}

size_t TByteBuffer::Left() {
  // Held bytes move to the front only when they reach the end of Data, so free space always lies
  // after them.
  if (Start + Count >= Capacity) Trim();
  return Capacity - Start - Count;
}

size_t TByteBuffer::Trim() {
  if (Start) {
    std::memmove(Data.data(), Data.data() + Start, Count);
    Start = 0;
  }
  return Count;
}

// ---- TTCPSocket ----

TTCPSocket::~TTCPSocket() { Close(); }

// Each resolved address is tried in order with a fresh socket registered with FAbort. The first
// one that connects gets TCP_NODELAY and FTimeout and becomes FHandle before OnConnect runs. When
// all fail, the last connect error is thrown as a closed-socket error.
int TTCPSocket::DoConnect(const std::string& Host, uint16_t Port, int Timeout) {
  FHost = Host;
  auto Addresses = ResolveHost(Host, Port);
  int LastErr = 0;
  for (const auto& Addr : Addresses) {
    // A socket whose connect failed is in an unspecified state on POSIX:
    // each address gets a fresh one.
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Fd < 0) throw ESocketError("socket", WSAErrorFromErrno(errno));
    if (FAbort) {
      try {
        FAbort->Enter(Fd);
      } catch (...) {
        // Enter throws once aborted, and the new descriptor is closed before the error goes on.
        close(Fd);
        throw;
      }
    }
    LastErr = ConnectOne(Fd, Addr, Timeout);
    if (LastErr == 0) {
      int One = 1;
      setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
      // Only FTimeout bounds later reads and writes; Timeout bounded the connect alone.
      if (FTimeout > 0) ApplyTimeout(Fd, FTimeout);
      FHandle = Fd;
      OnConnect();
      return 0;
    }
    // Leave comes before close, so Abort, which holds the same lock, never shuts down a number
    // that close has freed.
    if (FAbort) FAbort->Leave(Fd);
    close(Fd);
    // After an abort the remaining addresses are not tried, and LastErr holds the failed attempt's
    // error.
    if (FAbort && FAbort->Aborted()) break;
  }
  throw EClosedSocketError("connect", WSAErrorFromErrno(LastErr));
}

void TTCPSocket::SetTimeout(int Milliseconds) {
  // A negative value counts as 0, meaning no time-out; it applies at once when connected, and
  // otherwise at the next connect.
  FTimeout = std::max(Milliseconds, 0);
  if (FHandle >= 0) ApplyTimeout(FHandle, FTimeout);
}

// Both directions are shut down before the descriptor is closed.
void TTCPSocket::OnDisconnect() { shutdown(FHandle, SHUT_RDWR); }

void TTCPSocket::Close() {
  // Because FHandle is -1 afterwards, a second Close does nothing.
  if (FHandle < 0) return;
  OnDisconnect();
  if (FAbort) FAbort->Leave(FHandle);
  close(FHandle);
  FHandle = -1;
}

void TAbortSignal::Abort() {
  const std::lock_guard Lock(FLock);
  // The flag is set under the lock, so Enter refuses any socket offered afterwards and every
  // socket registered before is shut down here.
  FAborted = true;
  for (int Fd : FHandles) shutdown(Fd, SHUT_RDWR);
}

void TAbortSignal::Enter(int Fd) {
  const std::lock_guard Lock(FLock);
  if (FAborted) throw ESocketError("connect", WSAECONNABORTED);
  FHandles.push_back(Fd);
}

void TAbortSignal::Leave(int Fd) {
  const std::lock_guard Lock(FLock);
  std::erase(FHandles, Fd);
}

// Ends both directions but keeps the descriptor until Close.
void TTCPSocket::Disconnect() {
  if (FHandle >= 0) shutdown(FHandle, SHUT_RDWR);
}

bool TTCPSocket::Closed() {
  if (FHandle < 0) return true;
  // Nothing may be waiting on an idle HTTP connection: readable means the
  // peer closed (or sent bytes nobody asked for), and either way the
  // connection cannot carry the next request.
  if (FRecv.Count) return true;
  pollfd P{FHandle, POLLIN | POLLOUT, 0};
  if (poll(&P, 1, 0) < 0) return true;
  // A usable idle connection polls writable and nothing else; an error, a hang-up, readable bytes
  // or a missing POLLOUT all count as closed.
  return (P.revents & (POLLERR | POLLHUP | POLLNVAL | POLLIN)) || !(P.revents & POLLOUT);
}

bool WaitReadable(int Fd, std::chrono::steady_clock::time_point Deadline) {
  using namespace std::chrono;
  // The max time point stands for no deadline, and recv then waits under SO_RCVTIMEO alone.
  if (Deadline == steady_clock::time_point::max()) return true;
  for (;;) {
    // The remainder is recomputed on each pass, so a poll cut short by a signal does not extend
    // the deadline; it is capped at 2^30 ms to fit poll's int.
    auto Left = duration_cast<milliseconds>(Deadline - steady_clock::now()).count();
    if (Left <= 0) return false;
    pollfd P{Fd, POLLIN, 0};
    int Rc = poll(&P, 1, int(std::min<int64_t>(Left, 1 << 30)));
    if (Rc > 0) return true;  // bytes, the peer's close or an error: the receive tells
    if (Rc < 0 && errno != EINTR) return true;
  }
}

int TTCPSocket::Read(void* Data, size_t Size) {
  // A server dripping bytes never lets a receive time out: the deadline
  // bounds the whole read.
  if (!WaitReadable(FHandle, FDeadline)) throw ESocketError("recv", WSAETIMEDOUT);
  ssize_t Got;
  // Capped at 2^30 bytes so the count fits the int result.
  Size = std::min<size_t>(Size, 1 << 30);
  do Got = recv(FHandle, Data, Size, 0);
  while (Got < 0 && errno == EINTR);
  if (Got > 0) return int(Got);
  // recv returning 0 is the peer's orderly close, code 0; ReadUntilClosed takes that code as the
  // end of the body.
  if (Got == 0) throw EClosedSocketError("recv", 0);
  // A time-out is no closed connection: the request may have reached the
  // server, so it must not be sent again.
  if (errno == EAGAIN || errno == EWOULDBLOCK) throw ESocketError("recv", WSAETIMEDOUT);
  throw EClosedSocketError("recv", WSAErrorFromErrno(errno));
}

int TTCPSocket::Write(const void* Data, size_t Size) {
  ssize_t Sent;
  Size = std::min<size_t>(Size, 1 << 30);
  // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
  do Sent = send(FHandle, Data, Size, MSG_NOSIGNAL);
  while (Sent < 0 && errno == EINTR);
  if (Sent > 0) return int(Sent);
  // EAGAIN here means SO_SNDTIMEO ran out.
  if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw ESocketError("send", WSAETIMEDOUT);
  throw EClosedSocketError("send", Sent == 0 ? 0 : WSAErrorFromErrno(errno));
}

// Loops until every byte is sent, since send may take only part of the data.
bool TTCPSocket::WriteAll(const void* Data, size_t Size) {
  auto* P = static_cast<const char*>(Data);
  while (Size) {
    int Sent = Write(P, Size);
    if (Sent < 1) return false;
    P += Sent;
    Size -= size_t(Sent);
  }
  return true;
}

// Bytes 0 turns the check off; otherwise each window of length Window must bring at least Bytes.
void TTCPSocket::SetMinimumProgress(size_t Bytes, std::chrono::milliseconds Window) {
  FProgressBytes = Bytes;
  FProgressWindow = Window;
  FWindowEnd = std::chrono::steady_clock::now() + Window;
  FWindowReceived = 0;
}

// With 1,000 bytes per 10 s, a window that closes on 600 bytes throws a time-out, and one that
// closes on 1,500 starts the next window. FDeadline is lowered for this read only and restored on
// every path.
int TTCPSocket::Receive(void* Data, size_t Size) {
  const auto Deadline = FDeadline;
  if (FProgressBytes) {
    const auto Now = std::chrono::steady_clock::now();
    if (Now >= FWindowEnd) {
      if (FWindowReceived < FProgressBytes) throw ESocketError("recv", WSAETIMEDOUT);
      FWindowEnd = Now + FProgressWindow;
      FWindowReceived = 0;
    }
    // A window still short of its bytes ends this read at its close.
    if (FWindowReceived < FProgressBytes) FDeadline = std::min(FDeadline, FWindowEnd);
  }
  int Got;
  try {
    Got = Read(Data, Size);
  } catch (...) {
    FDeadline = Deadline;
    throw;
  }
  FDeadline = Deadline;
  if (Got > 0) {
    FReceived += uint64_t(Got);
    FWindowReceived += size_t(Got);
  }
  return Got;
}

size_t TTCPSocket::FillBuffer() {
  size_t Free = FRecv.Left();
  if (!Free) return 0;
  // Written after the held bytes; Left has already moved them to the front when needed.
  int Got = Receive(FRecv.Data.data() + FRecv.Start + FRecv.Count, Free);
  if (Got <= 0) return 0;
  FRecv.Count += size_t(Got);
  return size_t(Got);
}

void TTCPSocket::FillOrFail() {
  // FillBuffer gives 0 when the buffer has no room or nothing arrived, and both read as a close.
  if (!FillBuffer()) throw EClosedSocketError("recv", 0);
}

void TTCPSocket::ReadBytes(std::string& Bytes, size_t ACount) {
  while (ACount) {
    // Refills only when the buffer is empty, then serves from it.
    if (!FRecv.Count && !FillBuffer()) throw std::runtime_error("read error");
    size_t Take = std::min(ACount, FRecv.Count);
    Bytes.append(FRecv.Held().substr(0, Take));
    FRecv.Consume(Take);
    ACount -= Take;
  }
}

std::string TTCPSocket::ReadLen(size_t Len) {
  std::string Out;
  ReadBytes(Out, Len);
  return Out;
}

// Max bounds the line without its CRLF. The search starts again at the front of the buffer on each
// pass, and held bytes move into Line only when the buffer is full.
std::string TTCPSocket::ReadLn(size_t Max) {
  std::string Line;
  for (;;) {
    ptrdiff_t At = FRecv.IndexOf("\r\n");
    if (At >= 0) {
      if (Line.size() + size_t(At) > Max) throw std::runtime_error("Line too long");
      Line.append(FRecv.Held().substr(0, size_t(At)));
      FRecv.Consume(size_t(At) + 2);
      return Line;
    }
    // A CR at the end may be the first half of the CRLF.
    size_t Known = FRecv.Count - (FRecv.Count && FRecv.Held().back() == '\r' ? 1 : 0);
    if (Line.size() + Known > Max) throw std::runtime_error("Line too long");
    // If a full buffer holds abc and then a CR, abc goes to Line and the CR stays to meet the LF
    // that may follow.
    if (FRecv.Count == TByteBuffer::Capacity) {
      Line.append(FRecv.Held().substr(0, Known));
      FRecv.Consume(Known);
    }
    FillOrFail();
  }
}

// Appends the header with its closing blank line; MaxSize counts only the bytes this call adds,
// terminator included.
void TTCPSocket::ReadHeader(std::string& Header, size_t MaxSize) {
  size_t Before = Header.size();
  for (;;) {
    ptrdiff_t At = FRecv.IndexOf("\r\n\r\n");
    size_t Taken = Header.size() - Before;
    if (At >= 0) {
      if (Taken + size_t(At) + 4 > MaxSize) throw std::runtime_error("Response header too large");
      Header.append(FRecv.Held().substr(0, size_t(At) + 4));
      FRecv.Consume(size_t(At) + 4);
      return;
    }
    if (Taken + FRecv.Count > MaxSize) throw std::runtime_error("Response header too large");
    // Keep the last bytes buffered so that a CRLF CRLF split by a read is found.
    if (FRecv.Count > 1028) {
      // Moving 1,024 bytes while more than 1,028 are held leaves at least five, so a terminator
      // whose first three bytes end the buffer stays whole.
      Header.append(FRecv.Held().substr(0, 1024));
      FRecv.Consume(1024);
    }
    FillOrFail();
  }
}

// Bytes already buffered go first; the rest is received directly into Stream without passing
// through FRecv.
void TTCPSocket::ReadStream(std::string& Stream, size_t Size) {
  size_t Take = std::min(Size, FRecv.Count);
  Stream.append(FRecv.Held().substr(0, Take));
  FRecv.Consume(Take);
  size_t Want = Size - Take;
  if (!Want) return;
  // Grow once and receive straight into the caller's memory.
  size_t At = Stream.size();
  Stream.reserve(At + Want);
  AdviseLargeBuffer(Stream.data() + At, Want);
  Stream.resize(At + Want);
  try {
    while (Want) {
      int Got = Receive(Stream.data() + At, Want);
      // A zero receive means the connection closed before Size bytes arrived.
      if (Got <= 0) throw EClosedSocketError("recv", 0);
      At += size_t(Got);
      Want -= size_t(Got);
    }
  } catch (...) {
    Stream.resize(At);  // keep what arrived, never zero filler
    throw;
  }
}

namespace {

// A chunk-size line taken whole as hexadecimal (no extensions, no blanks).
uint64_t ParseChunkSize(std::string_view Line) {
  // 1A gives 26; an empty line, a line with an extension such as 1a;x, or a value past 64 bits is
  // rejected.
  uint64_t Size = 0;
  auto [End, Ec] = std::from_chars(Line.data(), Line.data() + Line.size(), Size, 16);
  if (Line.empty() || Ec == std::errc::result_out_of_range || Ec != std::errc() ||
      End != Line.data() + Line.size())
    throw std::runtime_error("'" + std::string(Line) + "' is not a valid chunk size");
  return Size;
}

}  // namespace

// MaxSize caps the chunk data of the whole body, and comparing with MaxSize - Read cannot
// overflow: with MaxSize 100 and Read 90, a 20-byte chunk throws.
void TTCPSocket::ReadChunks(std::string& Stream, size_t MaxSize) {
  size_t Read = 0;
  for (;;) {
    uint64_t Size = ParseChunkSize(ReadLn(1024));
    if (!Size) break;
    if (Size > MaxSize - Read) throw std::runtime_error("Response body too large");
    ReadStream(Stream, size_t(Size));
    Read += size_t(Size);
    // Each chunk's data must be followed at once by a CRLF, which reads as an empty line.
    if (!ReadLn(1024).empty()) throw std::runtime_error("chunk CR/LF not found");
  }
  // Trailer fields are not supported: the last chunk must end at once.
  if (!ReadLn(1024).empty()) throw std::runtime_error("Last chunk CR/LF not found");
}

// Takes the held bytes, then receives in blocks of at most 64 KiB until the peer closes with code
// 0. With MaxSize 100,000 the reads are 65,536, then 34,464, then a one-byte probe.
void TTCPSocket::ReadUntilClosed(std::string& Stream, size_t MaxSize) {
  size_t Start = Stream.size();
  auto Held = FRecv.Held();
  if (Held.size() > MaxSize) throw std::runtime_error("Response body too large");
  Stream.append(Held);
  FRecv.Clear();
  constexpr size_t Block = 65536;
  for (;;) {
    size_t At = Stream.size();
    if (At - Start >= MaxSize) {
      // One byte more than allowed tells a full body from an oversized one.
      char Probe;
      int Got;
      try {
        Got = Receive(&Probe, 1);
      } catch (const EClosedSocketError& E) {
        if (E.Code() != 0) throw;
        return;
      }
      if (Got <= 0) return;
      throw std::runtime_error("Response body too large");
    }
    size_t Want = std::min(Block, MaxSize - (At - Start));
    // Stream grows before the receive and is cut back to what arrived, so no filler survives.
    Stream.resize(At + Want);
    int Got;
    try {
      Got = Receive(Stream.data() + At, Want);
    } catch (const EClosedSocketError& E) {
      Stream.resize(At);
      if (E.Code() != 0) throw;  // a reset is no end of the body
      return;
    } catch (...) {
      Stream.resize(At);
      throw;
    }
    Stream.resize(At + size_t(std::max(Got, 0)));
    if (Got <= 0) return;
  }
}

void TTCPSocket::SendStream(std::string_view Stream) {
  if (!WriteAll(Stream.data(), Stream.size())) throw EClosedSocketError("send", 0);
}

// ---- TCustomTLSSocket ----

void TCustomTLSSocket::OnConnect() {
  TTCPSocket::OnConnect();
  // The plaintext buffer is emptied for the new connection; unless FExplicit is set, the handshake
  // starts at once.
  FStart = FCount = 0;
  if (!FExplicit) StartTLS();
}

// Connects to the proxy, lets Tunnel speak to it in plain bytes, then starts TLS over the same
// connection.
void TCustomTLSSocket::ConnectThrough(const std::string& ProxyHost, uint16_t ProxyPort, const std::string& Host,
                                      int Timeout, const std::function<void(TTCPSocket&)>& Tunnel) {
  FExplicit = true;  // plain bytes until the tunnel stands
  DoConnect(ProxyHost, ProxyPort, Timeout);
  Tunnel(*this);
  // The server says nothing before the client's hello: bytes held now are
  // the proxy's, and the handshake reads past this buffer.
  if (FRecv.Count) throw std::runtime_error("Unexpected bytes from the proxy after its answer");
  // DoConnect left the proxy's name in FHost, and the target's name replaces it before StartTLS.
  FHost = Host;
  StartTLS();
}

size_t TCustomTLSSocket::TakePlaintext(void* Data, size_t Size) {
  // Copies out at most FCount plaintext bytes from FStart; an emptied buffer restarts at 0.
  size_t Take = std::min(Size, FCount);
  std::memcpy(Data, FData.data() + FStart, Take);
  FStart += Take;
  FCount -= Take;
  if (!FCount) FStart = 0;
  return Take;
}

bool TCustomTLSSocket::PutPlaintext(std::string_view Bytes) {
  // Refused while plaintext is still waiting or when Bytes is larger than FData, and nothing is
  // copied then.
  if (FCount || Bytes.size() > FData.size()) return false;
  std::memcpy(FData.data(), Bytes.data(), Bytes.size());
  FStart = 0;
  FCount = Bytes.size();
  return true;
}

// ---- TMemorySocket ----

int TMemorySocket::Read(void* Data, size_t Size) {
  // Once Incoming is used up, every read reports an orderly close.
  if (FAt >= Incoming.size()) throw EClosedSocketError("recv", 0);
  // Each read returns at most PieceSize bytes, so readers meet input split across receives.
  size_t Take = std::min({Size, PieceSize, Incoming.size() - FAt});
  std::memcpy(Data, Incoming.data() + FAt, Take);
  FAt += Take;
  return int(Take);
}

int TMemorySocket::Write(const void* Data, size_t Size) {
  // Every byte is accepted and kept in Outgoing.
  Outgoing.append(static_cast<const char*>(Data), Size);
  return int(Size);
}

}  // namespace Vantrel
