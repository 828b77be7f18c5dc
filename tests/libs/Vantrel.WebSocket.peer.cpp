// The WebSocket client against the websockets package (ws and wss) and a
// hand-written Python peer for crafted answers.
#include "Vantrel.WebSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "TestPKI.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "Vantrel.SChannel.h"
#include "Vantrel.UTF8.Utils.h"

using namespace Vantrel;
using namespace std::chrono_literals;

namespace {

// Runs the WebSocket client against Python servers started as child processes, each reporting its
// port on its first line of output. TWatcher collects messages and disconnect notices from
// handlers on the receiving thread and lets the test wait for the end; TOwnerQueue instead queues
// the tasks the receiving thread posts, so the test thread decides when handlers run. The crafted
// cases read a server log to check what the client sent, and the last tests check that Close
// returns promptly while a handler, a queued delivery or a TLS handshake is pending.
struct TDelivered {
  std::string Message;
  bool Text;
  bool operator==(const TDelivered&) const = default;
};

// What the handlers saw; they run on the receiving thread here.
struct TWatcher {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TDelivered> Messages;
  int Disconnects = 0;

  void Attach(TWebSocket& WS) {
    // Handlers run on the receiving thread, so each write takes Lock and notifies Changed for the
    // waiting test thread.
    WS.SetOnMessage([this](TWebSocket& S) {
      std::lock_guard<std::mutex> G(Lock);
      Messages.push_back({S.Data(), S.Text()});
      Changed.notify_all();
    });
    WS.SetOnDisconnect([this](TWebSocket&) {
      std::lock_guard<std::mutex> G(Lock);
      ++Disconnects;
      Changed.notify_all();
    });
  }
  // Waits up to HangMs for the first disconnect, then 100 ms more so that a second notice would
  // already be counted when callers check Disconnects == 1.
  bool WaitDisconnect() {
    std::unique_lock<std::mutex> L(Lock);
    bool Ended = Changed.wait_for(L, std::chrono::milliseconds(TestSupport::HangMs), [&] { return Disconnects > 0; });
    L.unlock();
    std::this_thread::sleep_for(100ms);  // a second notice would come now
    return Ended;
  }
};

struct TPythonServer {
  HTTPTest::TServerProcess Process;
  int Port;
  // Process is declared before Port, so it starts first; the constructor blocks on the server's
  // first line, and atoi gives 0 for non-numeric output, which callers catch with ASSERT_GT(Port,
  // 0).
  explicit TPythonServer(std::vector<std::string> Args) : Process(Args), Port(std::atoi(Process.ReadLine().c_str())) {}
};

std::string Url(const char* Scheme, int Port, const char* Path = "/") {
  return std::string(Scheme) + "://127.0.0.1:" + std::to_string(Port) + Path;
}

class WebSocketPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in the fixture is skipped when the websockets module cannot be imported.
    if (TestSupport::Run({TestSupport::Python, "-c", "import websockets"}).Status != 0)
      GTEST_SKIP() << "python3-websockets not installed";
  }
  std::string Fixture(const char* Name) { return TestSupport::Fixture(std::string("websocket/") + Name).string(); }
};

TEST_F(WebSocketPeer, websockets_server_over_ws_and_wss) {
  // The extra CA file lets the SChannel engine trust the test server's chain in the wss pass.
  SetExtraCAFile(TestSupport::PKIFile("trust.pem"));
  RegisterSChannelSocketMaker();
  for (bool Secure : {false, true}) {
    std::vector<std::string> Argv{TestSupport::Python, Fixture("ws_server.py")};
    // With the chain and key as arguments the server fixture listens for wss.
    if (Secure) Argv.insert(Argv.end(), {TestSupport::PKIFile("server-chain.pem"), TestSupport::PKIFile("server.key")});
    TPythonServer Server(Argv);
    ASSERT_GT(Server.Port, 0);
    TWebSocket WS;
    WS.SetTLSEngine(TTLSEngine::SChannel);
    TWatcher W;
    W.Attach(WS);
    WS.Open(Url(Secure ? "wss" : "ws", Server.Port));
    ASSERT_TRUE(W.WaitDisconnect()) << Secure;
    // Exactly three text messages must arrive in this order before the single disconnect.
    EXPECT_EQ(W.Messages, (std::vector<TDelivered>{{"abc", true}, {"Hello", true}, {"pong received", true}}))
        << Secure;
    EXPECT_EQ(W.Disconnects, 1);
    EXPECT_FALSE(WS.Active());
  }
}

struct TRawCase {
  const char* Mode;
  std::vector<TDelivered> Expected;
};

TEST_F(WebSocketPeer, crafted_answers) {
  TRawCase Cases[] = {
      {"tokens", {{"ok", true}}},  // "keep-alive, Upgrade" and "WebSocket" are accepted
      {"notoken", {}},             // "Upgraded" is no Upgrade token
      {"badaccept", {}},           // nothing is delivered after a wrong accept value
      {"ping", {{"done", true}}},
  };
  for (const auto& Case : Cases) {
    TestSupport::TempDir Dir;
    // The mode selects the server's crafted answer, and the log file records what it received and
    // ends with "closed".
    TPythonServer Server({TestSupport::Python, Fixture("raw_server.py"), Case.Mode, (Dir / "log").string()});
    ASSERT_GT(Server.Port, 0);
    TWebSocket WS;
    WS.SetUserAgent("Carvelin test");
    TWatcher W;
    W.Attach(WS);
    WS.Open(Url("ws", Server.Port, "/hello?id=1"));
    ASSERT_TRUE(W.WaitDisconnect()) << Case.Mode;
    EXPECT_EQ(W.Messages, Case.Expected) << Case.Mode;
    EXPECT_EQ(W.Disconnects, 1) << Case.Mode;
    // The server must exit on its own before its log is read.
    ASSERT_TRUE(Server.Process.WaitExit());
    std::string Log = TestSupport::ReadFile(Dir / "log");
    EXPECT_TRUE(Log.ends_with("closed")) << Log;
    if (std::string_view(Case.Mode) == "ping") {
      EXPECT_NE(Log.find("\npong 8a 129 07\n"), std::string::npos) << Log;
    }
    if (std::string_view(Case.Mode) != "tokens") continue;
    // The request must begin with exactly these lines in this order, including the Keep-Alive
    // Connection line before Connection: Upgrade.
    EXPECT_TRUE(Log.starts_with("GET /hello?id=1 HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1:" +
                                std::to_string(Server.Port) + "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"))
        << Log;
    EXPECT_NE(Log.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
    size_t K = Log.find("Sec-WebSocket-Key: ");
    ASSERT_NE(K, std::string::npos);
    // 19 is the length of "Sec-WebSocket-Key: "; the key runs to the end of its line.
    std::string Key = Log.substr(K + 19, Log.find("\r\n", K) - K - 19);
    // 24 base64 characters decode to the 16 bytes the protocol requires.
    EXPECT_EQ(Key.size(), 24u);
    std::string Raw = Base64Decode(Key);
    ASSERT_EQ(Raw.size(), 16u);
    EXPECT_EQ(Raw[0], '\0');
  }
}

// The owner's thread: tasks posted by the receiving thread wait here until
// the test serves them.
struct TOwnerQueue {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::function<void()>> Tasks;

  TWebSocket::TPoster Poster() {
    // The returned function only queues the task and notifies; it is called from the receiving
    // thread.
    return [this](std::function<void()> Task) {
      std::lock_guard<std::mutex> G(Lock);
      Tasks.push_back(std::move(Task));
      Changed.notify_all();
    };
  }
  // Runs the next task; false when none came in time.
  bool ServeOne(std::chrono::milliseconds Wait = std::chrono::milliseconds(TestSupport::HangMs)) {
    // The lock is released before the task runs, so the task may post more tasks without deadlock.
    std::unique_lock<std::mutex> L(Lock);
    if (!Changed.wait_for(L, Wait, [&] { return !Tasks.empty(); })) return false;
    auto Task = std::move(Tasks.front());
    Tasks.pop_front();
    L.unlock();
    Task();
    return true;
  }
};

TEST_F(WebSocketPeer, close_from_a_message_handler_returns_promptly) {
  TestSupport::TempDir Dir;
  TPythonServer Server({TestSupport::Python, Fixture("raw_server.py"), "hold", (Dir / "log").string()});
  ASSERT_GT(Server.Port, 0);
  TOwnerQueue Owner;
  TWebSocket WS;
  // With a poster set, handlers run only when the test calls ServeOne.
  WS.SetPoster(Owner.Poster());
  std::vector<std::string> Got;
  int Disconnects = 0;
  WS.SetOnMessage([&](TWebSocket& S) {
    Got.push_back(S.Data());
    S.Close();  // the dialog closes while the receiving thread waits for this handler
  });
  WS.SetOnDisconnect([&](TWebSocket&) { ++Disconnects; });
  WS.Open(Url("ws", Server.Port));
  // The first task delivers "one" and its handler closes, so the socket is already inactive
  // afterwards.
  ASSERT_TRUE(Owner.ServeOne());
  EXPECT_FALSE(WS.Active());
  // Drains anything still queued until 200 ms pass with no new task.
  while (Owner.ServeOne(200ms)) {}
  EXPECT_EQ(Got, std::vector<std::string>{"one"});
  // Closing from the handler gives no disconnect notice.
  EXPECT_EQ(Disconnects, 0);
  ASSERT_TRUE(Server.Process.WaitExit());
  EXPECT_TRUE(TestSupport::ReadFile(Dir / "log").ends_with("closed"));
}

TEST_F(WebSocketPeer, close_while_a_delivery_waits_drops_it) {
  TestSupport::TempDir Dir;
  TPythonServer Server({TestSupport::Python, Fixture("raw_server.py"), "hold", (Dir / "log").string()});
  ASSERT_GT(Server.Port, 0);
  TOwnerQueue Owner;
  int Messages = 0, Disconnects = 0;
  {
    TWebSocket WS;
    WS.SetPoster(Owner.Poster());
    WS.SetOnMessage([&](TWebSocket&) { ++Messages; });
    WS.SetOnDisconnect([&](TWebSocket&) { ++Disconnects; });
    WS.Open(Url("ws", Server.Port));
    {
      std::unique_lock<std::mutex> L(Owner.Lock);
      // Waits until a delivery is queued, without running it.
      ASSERT_TRUE(Owner.Changed.wait_for(L, std::chrono::milliseconds(TestSupport::HangMs), [&] { return !Owner.Tasks.empty(); }));
    }
    WS.Close();  // the receiving thread is waiting for the owner
  }
  // By now the TWebSocket is destroyed at the end of the block above.
  while (Owner.ServeOne(200ms)) {}  // the queued delivery finds the session gone
  EXPECT_EQ(Messages, 0);
  EXPECT_EQ(Disconnects, 0);
  ASSERT_TRUE(Server.Process.WaitExit());
  EXPECT_TRUE(TestSupport::ReadFile(Dir / "log").ends_with("closed"));
}

// A relay that takes the connection but never answers the TLS handshake: the
// dialog closing meanwhile must not wait for the connection's time-out.
TEST(WebSocketClose, close_during_the_tls_handshake_returns_promptly) {
  // A loopback listener on a port chosen by the system that never accepts or answers.
  const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Listener, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), Length), 0);
  ASSERT_EQ(listen(Listener, 1), 0);
  // getsockname reads back the port that bind chose.
  ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
  RegisterSChannelSocketMaker();
  auto WS = std::make_unique<TWebSocket>();  // the connection's time-out stays the default minute
  WS->SetTLSEngine(TTLSEngine::SChannel);
  WS->Open(Url("wss", ntohs(Address.sin_port)));
  pollfd Pending{Listener, POLLIN, 0};
  ASSERT_EQ(poll(&Pending, 1, TestSupport::HangMs), 1);  // the client is connected and waits for the server's hello
  // Close runs on another thread so the test can limit it to 20 s, well under the one-minute
  // time-out.
  auto Closing = std::async(std::launch::async, [&] { WS->Close(); });
  EXPECT_EQ(Closing.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(WS->Active());
  close(Listener);
}

}  // namespace
