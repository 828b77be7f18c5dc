// The own TLS engine against real peers: openssl s_server over every suite
// and group with client authentication, servers it must refuse, gnutls-serv
// as a second stack, and the PRF and ECDH results against openssl's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "TestPKI.h"
#include "TestSupport.h"
#include "Vantrel.TinyTLS12.h"

using namespace Vantrel;
using TestSupport::Run;
namespace fs = std::filesystem;

namespace {

// ---- Certificates: the test PKI, and a 3072-bit server key it does not hold ----

struct TPKI {
  TestSupport::TempDir Dir;  // server logs, served files, keys made here
  // The client's private key; Fetch uses it to sign the CertificateVerify digest.
  TestSupport::TSoftwareKey Client{TestSupport::PKIFile("client.key")};
  // True only when every step of MakeBigServer succeeded; SetUp fails each test otherwise,
  // printing Error.
  bool Ok = false;
  std::string Error;
  // Path reads from the shared test PKI, while Work names a file in this suite's own temporary
  // folder.
  static std::string Path(std::string_view Name) { return TestSupport::PKIFile(Name); }
  std::string Work(std::string_view Name) const { return (Dir / Name).string(); }
};
// Shared by every test of the suite: created in SetUpTestSuite only when openssl exists, deleted
// in TearDownTestSuite.
TPKI* PKI = nullptr;

// Runs openssl with the given arguments and, on a non-zero exit, appends its stderr to Error
// rather than replacing it, so the caller's message keeps what earlier failures wrote.
bool Openssl(const std::vector<std::string>& Args, std::string& Error) {
  std::vector<std::string> Argv{"openssl"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  auto R = TestSupport::Run(Argv);
  if (R.Status != 0) Error += R.Err;
  return R.Status == 0;
}

// Builds a 3072-bit RSA key, a request for CN=localhost and a certificate signed by the server CA
// with the srv section of ext.cnf. The && chain stops at the first failing step, leaving Ok false
// and that step's stderr in Error.
void MakeBigServer(TPKI& P) {
  TestSupport::WriteFile(P.Dir / "ext.cnf",
                         "[srv]\nbasicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                         "extendedKeyUsage=serverAuth\n");
  P.Ok = Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072", "-out", P.Work("big.key")},
                 P.Error) &&
         Openssl({"req", "-new", "-key", P.Work("big.key"), "-subj", "/CN=localhost", "-out", P.Work("big.csr")},
                 P.Error) &&
         Openssl({"x509", "-req", "-in", P.Work("big.csr"), "-CA", P.Path("ca-serveurs.pem"), "-CAkey",
                  P.Path("ca-serveurs.key"), "-set_serial", "3072", "-days", "30", "-extfile", P.Work("ext.cnf"),
                  "-extensions", "srv", "-out", P.Work("big.pem")},
                 P.Error);
}

class TinyTLSPeer : public ::testing::Test {
 protected:
  // Runs once before the suite's tests; without openssl PKI stays null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (!TestSupport::HaveTool("openssl")) return;
    PKI = new TPKI;
    MakeBigServer(*PKI);
  }
  static void TearDownTestSuite() {
    delete PKI;
    PKI = nullptr;
  }
  void SetUp() override {
    // The skip comes before the assertion so a host without openssl skips the test instead of
    // failing it.
    SKIP_UNLESS_TOOL("openssl");
    ASSERT_TRUE(PKI && PKI->Ok) << PKI->Error;
  }
};

// ---- Servers ----

// openssl s_server on 127.0.0.1, started in Folder, stopped when destroyed.
class TServer {
 public:
  TServer(std::vector<std::string> Args, const fs::path& Folder) {
    // Stop at the start of the lambda ends any child left by an earlier call, so if the lease
    // calls it again for another port no stray server keeps running.
    FLease.Serve([&](int At) {
      Stop();
      std::vector<std::string> Argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(At),
                                       "-tls1_2", "-quiet"};
      Argv.insert(Argv.end(), Args.begin(), Args.end());
      // The log is named after the port, so servers on different ports never write to the same
      // file.
      std::string Log = (Folder / ("server-" + std::to_string(At) + ".log")).string();
      FPid = fork();
      if (FPid == 0) {
        // In the child only: stdin from /dev/null, stdout and stderr into the log, then chdir into
        // Folder so files served by -www and -HTTP are found relative to it.
        int Out = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int In = open("/dev/null", O_RDONLY);
        dup2(In, 0);
        dup2(Out, 1);
        dup2(Out, 2);
        if (chdir(Folder.c_str()) != 0) _exit(127);
        std::vector<char*> C;
        // execvp needs a null-terminated array of char pointers; they point into Argv, which stays
        // alive until the exec replaces the process.
        for (auto& A : Argv) C.push_back(A.data());
        C.push_back(nullptr);
        execvp("openssl", C.data());
        // Reached only when execvp fails; _exit leaves the parent's buffers and exit handlers
        // alone in the forked copy.
        _exit(127);
      }
      return TestSupport::WaitForListener(At, FPid);  // s_server ends when it cannot listen
    });
    Port = FLease.Port();
  }
  ~TServer() { Stop(); }
  int Port;

 private:
  // SIGTERM, then waitpid reaps the child so no zombie remains; resetting FPid to -1 makes a later
  // Stop, such as the destructor's, do nothing.
  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    FPid = -1;
  }
  TestSupport::TPortLease FLease;
  pid_t FPid = -1;
};

// ---- Client ----

struct TFetch {
  std::string Page;
  std::string Error;
  // Filled only from an ECertException; stays zero when the handshake succeeds or fails for
  // another reason.
  uint32_t CertStatus = 0;
  uint16_t Suite = 0;
  // Read after DoConnect returns, so it stays NoCurve when the connection throws.
  TCurveName Curve = TCurveName::NoCurve;
  size_t SignedHashSize = 0;  // digest handed to the signing callback
  bool Requested = false;     // the server asked for a client certificate
  std::vector<uint16_t> RequestedSchemes;
  std::vector<std::string> CANames;
};

// Tests build this by aggregate initialisation in field order: Suites, Groups, ClientCert, CAFile,
// AcceptAnyServer. Empty Suites or Groups keep the engine's defaults.
struct TClientSetup {
  std::vector<uint16_t> Suites;
  std::vector<TCurveName> Groups;
  bool ClientCert = true;
  std::string CAFile;  // empty: the system's authorities only
  bool AcceptAnyServer = false;
};

TFetch Fetch(int Port, const TClientSetup& Setup) {
  TFetch F;
  auto TLS = std::make_shared<TTLS>();
  if (!Setup.Suites.empty()) TLS->CipherSuites() = Setup.Suites;
  if (!Setup.Groups.empty()) TLS->SupportedGroups() = Setup.Groups;
  // The extra CA file is set globally, so each Fetch sets it again, an empty path included, and no
  // test inherits the previous one's authorities.
  SetExtraCAFile(Setup.CAFile);
  if (Setup.ClientCert) {
    // The handlers capture F by reference; they run only during DoConnect, while F is still alive.
    TLS->OnCertificateRequest = [&F](TTinyTLS& Sender, std::vector<std::string>& Chain) {
      F.Requested = true;
      F.RequestedSchemes = Sender.RequestedSignatureSchemes();
      F.CANames = Sender.DistinguishedNames();
      // Only the leaf is sent: the first DER certificate read from client.pem.
      Chain = {TestSupport::CertificatesDER(PKI->Path("client.pem"))[0]};
    };
    TLS->OnCertificateVerify = [&F](TTinyTLS&, const std::string& Hash, std::string& Signature) {
      // The digest length is recorded so the first test can check the hash chosen for the
      // signature: 20 bytes for SHA-1, 32 for SHA-256.
      F.SignedHashSize = Hash.size();
      Signature = PKI->Client.SignDigest(Hash);
    };
  } else {
    // Without a client certificate the chain stays empty; the handler only records that a request
    // came.
    TLS->OnCertificateRequest = [&F](TTinyTLS&, std::vector<std::string>&) { F.Requested = true; };
  }
  // Setting the status to 0 overrides whatever verification result the engine computed, so
  // untrusted or misnamed servers are accepted.
  if (Setup.AcceptAnyServer) TLS->OnVerifyServer = [](TTinyTLS&, const std::vector<std::string>&, uint32_t& S) { S = 0; };
  try {
    TTinyTLSSocket Socket(TLS);
    Socket.SetTimeout(10000);
    // The peer name given is the IP address, which the test certificates carry as a subject
    // alternative name.
    Socket.DoConnect("127.0.0.1", uint16_t(Port), 5000);
    F.Suite = TLS->CipherSuite();
    F.Curve = TLS->NamedCurve();
    // HTTP/1.0 makes the server close after its reply, which ends the read loop below.
    Socket.SendStream("GET / HTTP/1.0\r\n\r\n");
    char Buffer[4096];
    try {
      // Reads until the socket throws EClosedSocketError; any other exception reaches the outer
      // handlers, with Page holding what had arrived.
      for (;;) F.Page.append(Buffer, size_t(Socket.Read(Buffer, sizeof Buffer)));
    } catch (const EClosedSocketError&) {
      // close_notify ends the page
    }
  } catch (const ECertException& E) {
    F.Error = E.what();
    F.CertStatus = E.Status();
  } catch (const std::exception& E) {
    F.Error = E.what();
  }
  return F;
}

// Four upper-case hex digits, e.g. 0xC030 gives "C030", so a failing suite check prints readably.
std::string Hex4(uint16_t V) {
  char B[8];
  std::snprintf(B, sizeof B, "%04X", V);
  return B;
}

// ---- Tests ----

TEST_F(TinyTLSPeer, every_suite_and_group_with_client_auth_and_small_fragments) {
  // -Verify 1 makes the server demand a client certificate, -max_send_frag 512 splits its replies
  // into records of at most 512 bytes, and -groups limits it to the three groups tested here.
  TServer Server({"-cert", PKI->Path("server.pem"), "-key", PKI->Path("server.key"), "-CAfile", PKI->Path("trust.pem"),
                  "-Verify", "1", "-www", "-max_send_frag", "512", "-groups", "P-256:P-384:X25519"},
                 PKI->Dir.Path());
  struct {
    uint16_t Suite;
    const char* Name;
  } Suites[] = {{0xC030, "ECDHE-RSA-AES256-GCM-SHA384"},
                {0xC02F, "ECDHE-RSA-AES128-GCM-SHA256"},
                {0xC028, "ECDHE-RSA-AES256-SHA384"},
                {0xC027, "ECDHE-RSA-AES128-SHA256"}};
  struct {
    TCurveName Group;
    const char* Name;
  } Groups[] = {{TCurveName::secp256r1, "P-256"}, {TCurveName::secp384r1, "P-384"}, {TCurveName::x25519, "X25519"}};
  // Four suites by three groups: twelve handshakes against the same server.
  for (const auto& S : Suites) {
    for (const auto& G : Groups) {
      SCOPED_TRACE(std::string(S.Name) + " " + G.Name);
      // Offering a single suite and a single group leaves the server one choice, so the suite and
      // curve checks test that the negotiation completes with it.
      TFetch F = Fetch(Server.Port, {{S.Suite}, {G.Group}, true, PKI->Path("trust.pem")});
      ASSERT_EQ(F.Error, "");
      EXPECT_EQ(F.Suite, S.Suite);
      EXPECT_EQ(F.Curve, G.Group);
      // The -www page reports the negotiated cipher by its openssl name.
      EXPECT_NE(F.Page.find(std::string("Cipher is ") + S.Name), std::string::npos) << F.Page.substr(0, 400);
      ASSERT_TRUE(F.Requested);
      // The authorities of trust.pem, in file order (stateOrProvinceName has no short name here).
      EXPECT_EQ(F.CANames,
                (std::vector<std::string>{
                    "/C=FR/ORG:=Carvelin Test/CN:=Carvelin Test Root CA",
                    "/C=FR/8:=Ile-de-France/ORG:=Carvelin Test/OU:=IGC Test/CN:=Carvelin Test CA Personnes",
                    "/C=FR/ORG:=Carvelin Test/OU:=IGC Test/CN:=Carvelin Test CA Serveurs"}));
      // SHA-1 only when the server lists it, else SHA-256.
      bool Sha1 = std::find(F.RequestedSchemes.begin(), F.RequestedSchemes.end(), 0x0201) != F.RequestedSchemes.end();
      EXPECT_EQ(F.SignedHashSize, Sha1 ? 20u : 32u);
    }
  }
  // The RSA key exchange, not offered by default.
  TFetch F = Fetch(Server.Port, {{0x009C}, {}, true, PKI->Path("trust.pem")});
  ASSERT_EQ(F.Error, "");
  EXPECT_EQ(F.Suite, 0x009C);
  EXPECT_NE(F.Page.find("Cipher is AES128-GCM-SHA256"), std::string::npos);
}

TEST_F(TinyTLSPeer, server_without_client_auth_gets_the_first_suite) {
  // Without -CAfile and -Verify the server sends no certificate request.
  TServer Server({"-cert", PKI->Path("server.pem"), "-key", PKI->Path("server.key"), "-www"}, PKI->Dir.Path());
  TFetch F = Fetch(Server.Port, {{}, {}, true, PKI->Path("trust.pem")});
  ASSERT_EQ(F.Error, "");
  EXPECT_FALSE(F.Requested);
  // With the client's default suite list this server settles on 0xC030.
  EXPECT_EQ(Hex4(F.Suite), "C030");
  EXPECT_NE(F.Page.find("Cipher is ECDHE-RSA-AES256-GCM-SHA384"), std::string::npos);
}

// Authorities in a server's request list whose names hold more than X.520
// strings (an e-mail address, a multi-valued name longer than 127 bytes) are
// names like any other: the handshake goes on and the texts say what they hold.
TEST_F(TinyTLSPeer, any_well_formed_authority_name_is_read) {
  std::string Error;
  // Two 60-byte values in one multi-valued name push that name's encoding past 127 bytes.
  const std::string Unit(60, 'U'), Common(60, 'C');
  ASSERT_TRUE(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                       "-subj", "/C=FR/emailAddress=ac@example.fr/OU=" + Unit + "+CN=" + Common,
                       "-multivalue-rdn", "-keyout", PKI->Work("names.key"), "-out", PKI->Work("names.pem")},
                      Error))
      << Error;
  // The server's CA list is the new self-signed name followed by ca-personnes, the order the
  // expected names below follow.
  TestSupport::WriteFile(PKI->Dir / "names-ca.pem", TestSupport::ReadFile(PKI->Work("names.pem")) +
                                                        TestSupport::ReadFile(PKI->Path("ca-personnes.pem")));
  TServer Server({"-cert", PKI->Path("server.pem"), "-key", PKI->Path("server.key"), "-CAfile",
                  PKI->Work("names-ca.pem"), "-Verify", "1", "-www"},
                 PKI->Dir.Path());
  // Only the request contents are checked here, not whether the handshake ends in success.
  TFetch F = Fetch(Server.Port, {{}, {}, true, PKI->Path("trust.pem")});
  EXPECT_TRUE(F.Requested);
  EXPECT_EQ(F.CANames,
            (std::vector<std::string>{
                // DER sorts a SET: CN before OU.
                "/C=FR/1.2.840.113549.1.9.1=ac@example.fr/CN:=" + Common + "/OU:=" + Unit,
                "/C=FR/8:=Ile-de-France/ORG:=Carvelin Test/OU:=IGC Test/CN:=Carvelin Test CA Personnes"}));
}

TEST_F(TinyTLSPeer, client_without_certificate_is_refused_by_the_server) {
  TServer Server({"-cert", PKI->Path("server.pem"), "-key", PKI->Path("server.key"), "-CAfile", PKI->Path("trust.pem"),
                  "-Verify", "1", "-www"},
                 PKI->Dir.Path());
  // ClientCert false: the client answers the request with an empty chain.
  TFetch F = Fetch(Server.Port, {{}, {}, false, PKI->Path("trust.pem")});
  EXPECT_TRUE(F.Requested);
  EXPECT_NE(F.Error, "");  // an alert, or the connection dropped
}

TEST_F(TinyTLSPeer, refused_servers_give_their_codes) {
  struct {
    const char* Name;
    const char* Cert;
    bool TrustCA;
    uint32_t Status;
  } Cases[] = {
      {"self-signed", "self-signed", true, CERT_E_UNTRUSTEDROOT},
      {"wrong host name", "wrong-name", true, CERT_E_CN_NO_MATCH},
      {"expired", "expired", true, CERT_E_EXPIRED},
      {"issuer unknown: no chain", "server", false, CERT_E_CHAINING},
  };
  // Each case starts its own server with that case's certificate and key.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Cert = C.Cert;
    TServer Server({"-cert", PKI->Path(Cert + ".pem"), "-key", PKI->Path(Cert + ".key"), "-www"}, PKI->Dir.Path());
    // Without trust.pem only the system's authorities are known, so the test CA chain cannot be
    // built.
    TFetch F = Fetch(Server.Port, {{}, {}, false, C.TrustCA ? PKI->Path("trust.pem") : ""});
    EXPECT_EQ(F.Error, "Invalid certificate");
    EXPECT_EQ(F.CertStatus, C.Status) << std::hex << F.CertStatus;
    // An OnVerifyServer handler that clears the status accepts the server.
    TFetch Accepted = Fetch(Server.Port, {{}, {}, false, C.TrustCA ? PKI->Path("trust.pem") : "", true});
    EXPECT_EQ(Accepted.Error, "");
    EXPECT_NE(Accepted.Page.find("Cipher is"), std::string::npos);
  }
}

TEST_F(TinyTLSPeer, server_offering_only_a_refused_suite_answers_an_alert) {
  // The server allows only AES128-SHA, which the client does not offer by default.
  TServer Server({"-cert", PKI->Path("server.pem"), "-key", PKI->Path("server.key"), "-cipher", "AES128-SHA", "-www"},
                 PKI->Dir.Path());
  TFetch F = Fetch(Server.Port, {{}, {}, false, PKI->Path("trust.pem")});
  // The text is matched as the engine writes it, spelling included.
  EXPECT_EQ(F.Error, "CiperSuites or SignatureAlgorithms refused by server (fatal handshake_failure)");
}

// A 3072-bit server key: the RSA key exchange encrypts to the key's own size.
TEST_F(TinyTLSPeer, rsa_key_exchange_with_a_3072_bit_server_key) {
  // big.pem and big.key are the files MakeBigServer wrote in SetUpTestSuite.
  TServer Server({"-cert", PKI->Work("big.pem"), "-key", PKI->Work("big.key"), "-www"}, PKI->Dir.Path());
  // 0x009C is the RSA key exchange suite, reported by openssl as AES128-GCM-SHA256.
  TFetch F = Fetch(Server.Port, {{0x009C}, {}, false, PKI->Path("trust.pem")});
  ASSERT_EQ(F.Error, "");
  EXPECT_NE(F.Page.find("Cipher is AES128-GCM-SHA256"), std::string::npos);
}

// An ECDSA server key: the suite 0xC02C with the one ECDSA scheme offered
// (SHA-1, which the server allows only at security level 0).
TEST_F(TinyTLSPeer, ecdsa_server_key_with_the_ecdsa_suite) {
  TServer Server({"-cert", PKI->Path("server-ec.pem"), "-key", PKI->Path("server-ec.key"), "-cipher",
                  "ECDHE-ECDSA-AES256-GCM-SHA384:@SECLEVEL=0", "-www"},
                 PKI->Dir.Path());
  TFetch F = Fetch(Server.Port, {{}, {}, false, PKI->Path("trust.pem")});
  ASSERT_EQ(F.Error, "");
  EXPECT_EQ(Hex4(F.Suite), "C02C");
  EXPECT_NE(F.Page.find("Cipher is ECDHE-ECDSA-AES256-GCM-SHA384"), std::string::npos);
}

TEST_F(TinyTLSPeer, http_client_fetches_a_large_body_with_the_driver) {
  std::string Body = TestSupport::RandomBytes(300000, 8);
  // With -HTTP s_server sends the file as it is, so the file carries its own status line and
  // Content-Length.
  TestSupport::WriteFile(PKI->Dir / "big.bin",
                         "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body);
  TServer Server({"-cert", PKI->Path("server.pem"), "-key", PKI->Path("server.key"), "-CAfile", PKI->Path("trust.pem"),
                  "-Verify", "1", "-HTTP"},
                 PKI->Dir.Path());
  // The https-get tool is the client here, presenting client.pem because the server demands a
  // certificate.
  auto R = TestSupport::Run({TestSupport::ToolPath("https-get"), "--cert", PKI->Path("client.pem"), "--key", PKI->Path("client.key"),
                "--cafile", PKI->Path("trust.pem"), "https://127.0.0.1:" + std::to_string(Server.Port) + "/big.bin"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.size(), Body.size());
  // EXPECT_TRUE on the comparison avoids printing 300000 bytes on a mismatch; the size check above
  // gives the useful number.
  EXPECT_TRUE(R.Out == Body);
}

// gnutls-serv cannot be bound to loopback only: it runs with the driver in
// a network namespace of its own, where loopback is the only interface.
TEST_F(TinyTLSPeer, gnutls_server_with_client_certificate_required) {
  SKIP_UNLESS_TOOL("gnutls-serv");
  SKIP_UNLESS_TOOL("unshare");
  // Probes whether this host lets an unprivileged process create a network namespace.
  if (TestSupport::Run({"unshare", "-n", "true"}).Status != 0) GTEST_SKIP() << "no network namespace here";
  struct {
    const char* Priority;
    const char* Cipher;
  } Cases[] = {{"NORMAL:-VERS-ALL:+VERS-TLS1.2", "AES-256-GCM"},
               {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-CBC:+SHA256", "AES-128-CBC"}};
  // One log path for every case; each run truncates it, so a failure shows the last server's
  // output.
  const std::string ServerLog = (PKI->Dir / "gnutls-serv.log").string();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Priority);
    // The driver starts once the server listens; a server that ended, or
    // does not listen at the bound of a hang, is exit status 4.
    std::string Script =
        "ip link set lo up || exit 3\n"
        "gnutls-serv --http --port 4433 --x509certfile '" + PKI->Path("server.pem") + "' --x509keyfile '" +
        PKI->Path("server.key") + "' --x509cafile '" + PKI->Path("trust.pem") +
        "' --require-client-cert --priority '" + C.Priority + "' >'" + ServerLog + "' 2>&1 &\n"
        "S=$!\n"
        "until (exec 3<>/dev/tcp/127.0.0.1/4433) 2>/dev/null; do\n"
        "  kill -0 $S 2>/dev/null && [ $SECONDS -lt " + std::to_string(TestSupport::HangMs / 1000) + " ] ||\n"
        "    { kill $S 2>/dev/null; wait $S; exit 4; }\n"
        "  sleep 0.05\n"
        "done\n"
        "'" + TestSupport::ToolPath("https-get") + "' --raw --cert '" + PKI->Path("client.pem") + "' --key '" +
        PKI->Path("client.key") + "' --cafile '" + PKI->Path("trust.pem") + "' https://127.0.0.1:4433/\n"
        "R=$?\nkill $S\nwait $S\nexit $R\n";
    // unshare -n gives the whole script, server and client, the same private network namespace.
    auto R = TestSupport::Run({"unshare", "-n", "bash", "-c", Script});
    if (R.Status == 3) GTEST_SKIP() << "no network namespace here: " << R.Err;
    ASSERT_NE(R.Status, 4) << "gnutls-serv did not listen: " << TestSupport::ReadFile(ServerLog);
    EXPECT_EQ(R.Status, 0) << R.Err;
    // The --raw output includes the session description that names the protocol and cipher.
    EXPECT_NE(R.Out.find("TLS1.2"), std::string::npos) << R.Out.substr(0, 500);
    EXPECT_NE(R.Out.find(C.Cipher), std::string::npos) << R.Out.substr(0, 2000);
  }
}

// ---- Key schedule and key agreement against openssl ----

TEST_F(TinyTLSPeer, prf_agrees_with_openssl_kdf) {
  struct {
    int Bits;
    const char* Digest;
    size_t Len;
  } Cases[] = {{256, "SHA256", 48}, {256, "SHA256", 100}, {384, "SHA384", 12}, {384, "SHA384", 97}};
  std::string Secret = TestSupport::RandomBytes(48, 1);
  // The label goes at the front of the seed, and openssl receives the same bytes, so both compute
  // the PRF over the same label and seed.
  std::string Seed = "key expansion" + TestSupport::RandomBytes(64, 2);
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Bits) + "/" + std::to_string(C.Len));
    TSHA2Hash Hash(C.Bits);
    std::string Ours;
    Hash.PRF(Seed, Secret, Ours, C.Len);
    auto R = TestSupport::Run({"openssl", "kdf", "-keylen", std::to_string(C.Len), "-kdfopt", std::string("digest:") + C.Digest,
                  "-kdfopt", "hexsecret:" + TestSupport::ToHex(Secret), "-kdfopt", "hexseed:" + TestSupport::ToHex(Seed),
                  "TLS1-PRF"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    std::string Theirs;
    // Keeps only hex digits, lower-cased, so separators and line breaks in openssl's output do not
    // affect the comparison with ToHex.
    for (char Ch : R.Out)
      if (std::isxdigit(static_cast<unsigned char>(Ch))) Theirs += char(std::tolower(static_cast<unsigned char>(Ch)));
    EXPECT_EQ(TestSupport::ToHex(Ours), Theirs);
  }
}

TEST_F(TinyTLSPeer, ecdh_secret_agrees_with_openssl_pkeyutl) {
  struct {
    TCurveName Curve;
    const char* GenArgs;
    const char* SpkiPrefix;  // DER of the SubjectPublicKeyInfo before the point
  } Cases[] = {
      {TCurveName::secp256r1, "EC:ec_paramgen_curve:P-256", "3059301306072a8648ce3d020106082a8648ce3d030107034200"},
      {TCurveName::secp384r1, "EC:ec_paramgen_curve:P-384", "3076301006072a8648ce3d020106052b81040022036200"},
      {TCurveName::x25519, "X25519:", "302a300506032b656e032100"},
  };
  int Index = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.GenArgs);
    std::string Spec = C.GenArgs;
    // Algorithm is the text before the first colon and Option the rest; "X25519:" leaves Option
    // empty, so no -pkeyopt is added.
    std::string Algorithm = Spec.substr(0, Spec.find(':'));
    std::string Option = Spec.substr(Spec.find(':') + 1);
    std::string PeerKey = PKI->Work("peer" + std::to_string(++Index) + ".pem");
    std::vector<std::string> Gen = {"openssl", "genpkey", "-algorithm", Algorithm, "-out", PeerKey};
    if (!Option.empty()) Gen.insert(Gen.end(), {"-pkeyopt", Option});
    ASSERT_EQ(TestSupport::Run(Gen).Status, 0);
    auto Pub = TestSupport::Run({"openssl", "pkey", "-in", PeerKey, "-pubout", "-outform", "DER"});
    ASSERT_EQ(Pub.Status, 0);
    // The public point is the last CurvePointSize bytes of the DER SubjectPublicKeyInfo, taken
    // from its end.
    std::string Point = Pub.Out.substr(Pub.Out.size() - CurvePointSize(C.Curve));
    TECDHE_RSAKeyExchange Exchange(C.Curve, Point);
    std::string ClientKey = Exchange.ClientKey();
    // ClientKey is a length byte followed by the point, so it is one byte longer than the point
    // and starts with the point's size.
    ASSERT_EQ(ClientKey.size(), CurvePointSize(C.Curve) + 1);
    ASSERT_EQ(uint8_t(ClientKey[0]), CurvePointSize(C.Curve));
    // Our point as a SubjectPublicKeyInfo for openssl.
    std::string Spki;
    // Parses the prefix two hex characters at a time into bytes, then appends our point without
    // its length byte to form a SubjectPublicKeyInfo openssl can read.
    for (size_t I = 0; C.SpkiPrefix[I]; I += 2) Spki += char(std::stoi(std::string(C.SpkiPrefix + I, 2), nullptr, 16));
    Spki += ClientKey.substr(1);
    std::string OursFile = PeerKey + ".ours.der";
    TestSupport::WriteFile(OursFile, Spki);
    // openssl combines its private key with our public point, while the exchange combined our
    // private key with openssl's point; both must reach the same pre-master secret.
    auto Derived = TestSupport::Run({"openssl", "pkeyutl", "-derive", "-inkey", PeerKey, "-peerkey", OursFile, "-peerform", "DER"});
    ASSERT_EQ(Derived.Status, 0) << Derived.Err;
    EXPECT_EQ(TestSupport::ToHex(Exchange.PreMasterSecret()), TestSupport::ToHex(Derived.Out));
  }
}

}  // namespace
