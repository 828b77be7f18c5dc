/*
 * Runs the client side of a WebSocket connection over the HTTP client. It sends the upgrade
 * request and checks the server's 101 reply and accept value. It then reads frames on a worker
 * thread, answers pings and joins fragments into whole messages for the owner's OnMessage. Each
 * message and the final OnDisconnect may be posted through FPoster to another thread, and the
 * receiving thread waits until that handler returns. TShared outlives the object, and its Session
 * counter, moved on by Open and Close, makes each task queued for an older session or a destroyed
 * owner drop itself.
 */
#include "Vantrel.WebSocket.h"

#include <charconv>
#include <stdexcept>

#include "Vantrel.SHA1.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.Winapi.BCrypt.h"

namespace Vantrel {

namespace {

// RFC 6455 §1.3: appended to the key before hashing.
constexpr std::string_view AcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Throws rather than returns, so no frame mask or handshake key is built from bytes the generator
// did not fill.
void RandomBytes(uint8_t* Out, size_t Count) {
  if (GenRandom(Out, Count) != STATUS_SUCCESS) throw std::runtime_error("No random bytes available");
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// Token is one of the comma-separated items of Value (repeated header lines
// arrive joined with ';'), compared without regard to case.
bool HasToken(std::string_view Value, std::string_view Token) {
  // Walks the items left to right: Value "keep-alive, Upgrade" fails on "keep-alive", then matches
  // " Upgrade" once trimmed. An empty Value is one empty item.
  for (;;) {
    size_t End = Value.find_first_of(",;");
    if (SameText(TrimBlanks(Value.substr(0, End)), Token)) return true;
    if (End == std::string_view::npos) return false;
    Value.remove_prefix(End + 1);
  }
}

void CheckHeadText(std::string_view S) {
  // Refuses control characters other than tab, and DEL, so no value put in the request head can
  // end a header line early or start a new one.
  for (char C : S)
    if ((uint8_t(C) < 0x20 && C != '\t') || C == 0x7F) throw std::invalid_argument("Invalid character in HTTP request");
}

uint64_t BigEndian(std::string_view Bytes) {
  uint64_t V = 0;
  // Reads the most significant byte first, so bytes 01 2C give 300. Callers pass at most eight
  // bytes, so nothing is shifted out.
  for (char C : Bytes) V = (V << 8) | uint8_t(C);
  return V;
}

}  // namespace

// ---- Frames ----

std::string EncodeClientFrame(uint8_t Opcode, std::string_view Data) {
  std::string Frame;
  // At most 14 header bytes: the opcode, the length byte, eight extended length bytes and the
  // four-byte mask.
  Frame.reserve(Data.size() + 14);
  Frame += char(Opcode);
  uint64_t N = Data.size();
  // Uses the three length forms of RFC 6455, each with the mask bit 0x80 set as client frames
  // require; a 300-byte payload gives 0xFE, then 0x01 0x2C.
  if (N <= 125) {
    Frame += char(0x80 | N);
  } else if (N <= 65535) {
    Frame += char(0x80 | 126);
    Frame += char(N >> 8);
    Frame += char(N);
  } else {
    Frame += char(0x80 | 127);
    for (int Shift = 56; Shift >= 0; Shift -= 8) Frame += char(N >> Shift);
  }
  uint8_t Key[4];
  RandomBytes(Key, sizeof Key);
  Frame.append(reinterpret_cast<const char*>(Key), sizeof Key);
  size_t At = Frame.size();
  Frame.append(Data);
  for (size_t I = 0; I < Data.size(); ++I) Frame[At + I] = char(Frame[At + I] ^ Key[I & 3]);
  return Frame;
}

void TWebSocketMessage::SetData(std::string_view Data, bool IsText) {
  // 0x81 and 0x82 mark a final text or binary frame, so the whole message goes in one frame.
  // FStart 0 means no header is parsed yet, which keeps Complete false.
  FData = EncodeClientFrame(IsText ? 0x81 : 0x82, Data);
  FStart = 0;
  FSize = 0;
}

// Returns false until the length bytes and the mask key are all present. With a second byte of
// 0xFE, the 16-bit length sits in bytes 2 and 3, the header is 4 bytes, the mask 4, and the
// payload starts at offset 8.
bool TWebSocketMessage::PayloadLength() {
  if (FData.size() < 2) return false;
  uint8_t Form = uint8_t(FData[1]) & 0x7F;
  size_t Header = Form == 126 ? 4 : Form == 127 ? 10 : 2;
  size_t Mask = uint8_t(FData[1]) & 0x80 ? 4 : 0;
  if (FData.size() < Header + Mask) return false;
  FSize = Form < 126 ? Form : BigEndian(std::string_view(FData).substr(2, Header - 2));
  FStart = Header + Mask;
  return true;
}

// FStart is at least 2 once a header is parsed, so 0 can stand for no header.
bool TWebSocketMessage::Complete() const { return FStart && FData.size() - FStart >= FSize; }

void TWebSocketMessage::CheckWhole() const {
  if (!Complete()) throw std::logic_error("Incomplete WebSocket frame");
}

bool TWebSocketMessage::IsPing() const {
  CheckWhole();
  return (uint8_t(FData[0]) & 0x0F) == 9;
}

namespace {

// The payload of a whole frame at the front of Frame, unmasked.
std::string FramePayload(const TWebSocketMessage& Frame) {
  // The mask key is the four bytes just before the payload, where PayloadLength placed FStart.
  std::string Payload = Frame.FData.substr(Frame.FStart, size_t(Frame.FSize));
  if (uint8_t(Frame.FData[1]) & 0x80) {
    const char* Key = Frame.FData.data() + Frame.FStart - 4;
    for (size_t I = 0; I < Payload.size(); ++I) Payload[I] = char(Payload[I] ^ Key[I & 3]);
  }
  return Payload;
}

}  // namespace

std::string TWebSocketMessage::MakePong() const {
  CheckWhole();
  return EncodeClientFrame(0x8A, FramePayload(*this));
}

bool TWebSocketMessage::TakePayload(std::string& Message, bool& Text) const {
  CheckWhole();
  uint8_t B0 = uint8_t(FData[0]);
  // A close frame adds nothing and returns false, the same answer as a fragment that is not final.
  if ((B0 & 0x0F) == 8) return false;
  Message += FramePayload(*this);
  // A continuation frame (opcode 0) leaves Text as the first fragment set it. The FIN bit returned
  // tells whether the message is now whole.
  if (B0 & 0x0F) Text = (B0 & 0x0F) == 1;
  return B0 & 0x80;
}

void TWebSocketMessage::DropFrame() {
  CheckWhole();
  // Any bytes after this frame stay at the front of FData for the next header.
  FData.erase(0, FStart + size_t(FSize));
  FStart = 0;
  FSize = 0;
}

void ReceiveFrames(TTCPSocket& Socket, const std::function<void(const std::string& Message, bool Text)>& Deliver,
                   const std::atomic<bool>& Stop) {
  std::string Message;
  bool Text = false;
  TWebSocketMessage Frame;
  while (!Stop) {
    Frame.FData.clear();
    Frame.FStart = 0;
    try {
      Socket.ReadBytes(Frame.FData, 2);
    } catch (const EClosedSocketError& E) {
      // Any other closed-socket code goes on to the caller as an error.
      if (E.Code() == 0) return;  // the server closed the connection
      throw;
    }
    uint8_t B0 = uint8_t(Frame.FData[0]), B1 = uint8_t(Frame.FData[1]);
    if ((B0 & 0x0F) == 8) return;  // close frame
    if (B1 & 0x80) return;         // a server never masks its frames
    uint8_t Form = B1 & 0x7F;
    // Reads the 16- or 64-bit extended length, or no bytes for lengths up to 125; a server frame
    // carries no mask key.
    Socket.ReadBytes(Frame.FData, Form == 126 ? 2 : Form == 127 ? 8 : 0);
    Frame.PayloadLength();
    // Checks the message being assembled, not only this frame. Each accepted frame passed this
    // test, so Message.size() never exceeds MaxWebSocketMessage and the subtraction cannot wrap.
    if (Frame.FSize > MaxWebSocketMessage - Message.size()) return;
    Socket.ReadStream(Frame.FData, size_t(Frame.FSize));
    // A ping may arrive between fragments; answering it here leaves a half-built Message
    // untouched.
    if (Frame.IsPing()) {
      Socket.SendStream(Frame.MakePong());
      continue;
    }
    if ((B0 & 0x0F) == 0xA) continue;  // unsolicited pong
    // Only a final frame delivers, and Message is then cleared for the next message.
    if (Frame.TakePayload(Message, Text)) {
      Deliver(Message, Text);
      Message.clear();
    }
  }
}

// ---- Session ----

struct TWebSocket::TShared {
  std::mutex Lock;
  std::condition_variable Changed;
  TWebSocket* Owner = nullptr;  // nullptr once the object is gone
  uint64_t Session = 0;         // moved on by Open and Close: older tasks are dropped
  uint64_t Ticket = 0;          // the last message handed to the owner
  uint64_t Done = 0;            // the last message whose handler returned
};

TWebSocketThread::TWebSocketThread(TWebSocket& Owner) : FThread([this, &Owner] { Owner.RunSession(FTerminated); }) {}

TWebSocketThread::~TWebSocketThread() {
  // Joining here is what makes FThread.reset() in Close wait for the worker to end.
  if (FThread.joinable()) FThread.join();
}

TWebSocket::TWebSocket() : FShared(std::make_shared<TShared>()) { FShared->Owner = this; }

// Close runs first, so the worker is gone. Owner is then cleared under the lock, so tasks still
// queued on the poster find no object.
TWebSocket::~TWebSocket() {
  Close();
  std::lock_guard<std::mutex> Guard(FShared->Lock);
  FShared->Owner = nullptr;
}

void TWebSocket::Open(std::string_view AURL) {
  // A handler's Open would replace FThread from the worker itself, destroying the thread object
  // whose destructor joins the thread running this call.
  if (FThread && FThread->IsCurrent()) throw std::logic_error("Open from a WebSocket handler needs a poster");
  FURL = std::string(AURL);
  // Ends any previous session before the session number moves on, so that session's late tasks are
  // dropped.
  Close();
  {
    std::lock_guard<std::mutex> Guard(FShared->Lock);
    ++FShared->Session;
  }
  // A signal of its own for each session: Close aborts the connection in any
  // phase, the connect and the TLS handshake included, and a later session
  // must not start aborted.
  ShareAbortSignal(std::make_shared<TAbortSignal>());
  FThread = std::make_unique<TWebSocketThread>(*this);
}

void TWebSocket::Close() {
  if (FThread) {
    // Order matters: Terminate and the new session number come first, then Abort ends the
    // connection, then the notify wakes a Deliver waiting on its handler so it rechecks Stop.
    FThread->Terminate();
    {
      std::lock_guard<std::mutex> Guard(FShared->Lock);
      ++FShared->Session;
    }
    Abort();
    FShared->Changed.notify_all();
    // From a handler on the receiving thread: it ends by itself.
    if (FThread->IsCurrent()) {
      FActive = false;
      return;
    }
    FThread.reset();
  }
  FActive = false;
  TCustomHTTPClient::Close();
}

void TWebSocket::DoMessage() {
  if (FOnMessage) FOnMessage(*this);
}

// Without a poster the task runs at once on the calling thread, which for RunSession is the
// receiving thread.
void TWebSocket::RunOnOwner(std::function<void()> Task) {
  if (FPoster) FPoster(std::move(Task));
  else Task();
}

std::string TWebSocket::BuildHead(std::string_view AURL, std::string_view Key) {
  std::string URL(AURL);
  // The ws schemes are HTTP's with the upgrade (RFC 6455 §3).
  if (URL.size() >= 5 && SameText(URL.substr(0, 5), "ws://")) URL = "http://" + URL.substr(5);
  else if (URL.size() >= 6 && SameText(URL.substr(0, 6), "wss://")) URL = "https://" + URL.substr(6);
  TURL U;
  U.Decode(URL, false);
  int Port = 0;
  // The whole port text must be a decimal number from 1 to 65535; "8080x" stops at 'x' and is
  // refused.
  auto [End, Error] = std::from_chars(U.Port.data(), U.Port.data() + U.Port.size(), Port);
  if (Error != std::errc() || End != U.Port.data() + U.Port.size() || Port < 1 || Port > 65535)
    throw std::invalid_argument("'" + U.Port + "' is not a valid port number");
  // Not through SetHost and the like: their Close is the owner's one here.
  if (FHost != U.HostName || FPort != Port || FUseTLS != (U.Protocol == "https")) TCustomHTTPClient::Close();
  FHost = U.HostName;
  FPort = Port;
  FUseTLS = U.Protocol == "https";
  const std::string& AcceptText = FAccept.empty() ? std::string("*/*") : FAccept;
  const std::string& Agent = FUserAgent.empty() ? DefaultUserAgent() : FUserAgent;
  // Every value is checked before any of them is written into the head.
  for (std::string_view S : {std::string_view(U.URI), std::string_view(U.HostName), std::string_view(AcceptText),
                             std::string_view(Agent), Key})
    CheckHeadText(S);
  std::string Head;
  Head.append("GET ").append(U.URI).append(" HTTP/1.1\r\n");
  Head.append("Connection: Keep-Alive\r\n");
  Head.append("Host: ").append(U.Authority()).append("\r\n");  // RFC 6455 §4.1: the port unless the default
  Head.append("Connection: Upgrade\r\n");
  Head.append("Upgrade: websocket\r\n");
  Head.append("Content-Type: application/json\r\n");
  Head.append("Accept: ").append(AcceptText).append("\r\n");
  Head.append("Accept-Encoding: gzip\r\n");
  Head.append("User-Agent: ").append(Agent).append("\r\n");
  Head.append("Sec-WebSocket-Key: ").append(Key).append("\r\n");
  Head.append("Sec-WebSocket-Version: 13\r\n");
  auto AddLine = [&](std::string_view Line) {
    CheckHeadText(Line);
    // Lines are trimmed of blanks, and a blank line, such as an empty cookie line, adds nothing.
    if (!TrimBlanks(Line).empty()) Head.append(TrimBlanks(Line)).append("\r\n");
  };
  for (const auto& Line : FCustomHeaders) AddLine(Line);
  AddLine(CookieLine());
  if (!FAuthorization.empty()) AddLine("Authorization: " + FAuthorization);
  Head.append("\r\n");
  return Head;
}

void TWebSocket::ReceiveLoop(const std::atomic<bool>& Stop) {
  uint8_t Raw[16];
  RandomBytes(Raw, sizeof Raw);
  // The first byte is zero and each other byte is reduced mod 255, so none is 0xFF. The 16 bytes
  // encode to a 24-character key.
  Raw[0] = 0;
  for (size_t I = 1; I < sizeof Raw; ++I) Raw[I] = uint8_t(Raw[I] % 255);
  std::string Key = Base64EncodeBuffer(Raw, sizeof Raw);
  // The Sec-WebSocket-Accept value the server must send back: the Base64 of the SHA-1 of the key
  // plus the GUID.
  FSign = SHA1Base64(Key + std::string(AcceptGUID));
  SendRequest(BuildHead(FURL, Key));
  ReadResponseHead();
  // Any handshake mismatch returns quietly; RunSession then closes the connection and, unless
  // stopping, reports the end through OnDisconnect.
  if (FResponseCode != 101 || !HasToken(GetHeader("Connection"), "Upgrade") ||
      !SameText(TrimBlanks(GetHeader("Upgrade")), "websocket") || GetHeader("Sec-Websocket-Accept") != FSign)
    return;
  FSocket->SetTimeout(0);  // messages come whenever the other side sends one
  ReceiveFrames(
      *FSocket, [&](const std::string& Message, bool Text) { Deliver(Message, Text, Stop); }, Stop);
}

void TWebSocket::Deliver(const std::string& Message, bool Text, const std::atomic<bool>& Stop) {
  std::shared_ptr<TShared> Shared = FShared;
  uint64_t Session, Ticket;
  {
    std::lock_guard<std::mutex> Guard(Shared->Lock);
    Session = Shared->Session;
    // Tickets rise by one per message, and the wait below ends when Done reaches this one.
    Ticket = ++Shared->Ticket;
  }
  auto Task = [Shared, Session, Ticket, Message, Text] {
    TWebSocket* Owner;
    {
      std::lock_guard<std::mutex> Guard(Shared->Lock);
      // A task from an older session, or one for a destroyed owner, runs no handler but still
      // marks its ticket done, so the waiting thread is released.
      Owner = Shared->Session == Session ? Shared->Owner : nullptr;
    }
    if (Owner) {
      Owner->FData = Message;
      Owner->FText = Text;
      try {
        Owner->DoMessage();
      } catch (...) {
        // A handler's failure must not cross into the receiving thread.
      }
    }
    {
      std::lock_guard<std::mutex> Guard(Shared->Lock);
      // FData is cleared only while the same owner is still alive, checked under the lock the
      // destructor takes to clear Owner.
      if (Owner && Shared->Owner == Owner) {
        Owner->FData.clear();
        Owner->FText = false;
      }
      Shared->Done = std::max(Shared->Done, Ticket);
    }
    Shared->Changed.notify_all();
  };
  if (!FPoster) {
    Task();
    return;
  }
  FPoster(std::move(Task));
  std::unique_lock<std::mutex> Wait(Shared->Lock);
  // Holds the receiving thread until the handler returns, so messages are handled one at a time
  // and in order. Stop, woken by Close's notify, ends the wait early.
  Shared->Changed.wait(Wait, [&] { return Shared->Done >= Ticket || Stop; });
}

void TWebSocket::RunSession(const std::atomic<bool>& Stop) {
  uint64_t Session;
  {
    std::lock_guard<std::mutex> Guard(FShared->Lock);
    // Records the session this run belongs to; OnDisconnect is dropped once Open or Close has
    // moved the number on.
    Session = FShared->Session;
  }
  FActive = true;
  try {
    try {
      ReceiveLoop(Stop);
    } catch (const ESSLError& E) {
      // An expired TLS context gets one fresh connection and handshake unless the session is
      // stopping; any other TLS error ends the session.
      if (Stop || E.Code() != SEC_I_CONTEXT_EXPIRED) throw;
      TCustomHTTPClient::Close();
      ReceiveLoop(Stop);
    }
  } catch (...) {
    // The owner learns of the end through OnDisconnect.
  }
  TCustomHTTPClient::Close();
  // A stop asked for by Close or Open reports no disconnect.
  if (Stop) return;
  std::shared_ptr<TShared> Shared = FShared;
  RunOnOwner([Shared, Session] {
    TWebSocket* Owner;
    {
      std::lock_guard<std::mutex> Guard(Shared->Lock);
      Owner = Shared->Session == Session ? Shared->Owner : nullptr;
    }
    if (Owner) Owner->SessionEnded();
  });
}

void TWebSocket::SessionEnded() {
  FActive = false;
  try {
    if (FOnDisconnect) FOnDisconnect(*this);
  } catch (...) {
    // A handler's failure must not cross into the caller's thread.
  }
}

}  // namespace Vantrel
