// The own TLS engine in memory: handshake tables, the ClientHello bytes,
// the server's first flight and alerts fed as records, record protection
// round trips and tampering, key-exchange checks and record framing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "TestSupport.h"
#include "Vantrel.ByteReader.h"
#include "Vantrel.TinyTLS12.h"

using namespace Vantrel;
using TestSupport::ToHex;

namespace {

// Drives the TLS 1.2 client engine entirely in memory. TEngine builds an engine that has already
// sent its ClientHello, feeds it records built by Record, Handshake and ServerHelloBody, and
// compares the exception text each sequence raises. MakePair derives a client and a server cipher
// from the same randoms and master secret, so records sealed by one side open on the other; Open
// turns a raw record back into a TTLSRecord for Decrypt. The remaining tests check the PRF,
// refusal of bad server key shares, the status-to-alert mapping, and how TTLSRecordReader rebuilds
// whole records from a source that delivers arbitrary pieces.
std::string Unhex(std::string_view Hex) { return TestSupport::FromHex(Hex).value(); }

// Record layout is one type byte, a two-byte version, a two-byte length and the fragment, so
// Record(23, "x") gives 17 03 03 00 01 78; callers keep fragments under 65536 bytes because the
// length is cast to 16 bits.
std::string Record(uint8_t Type, std::string_view Fragment, uint16_t Version = 0x0303) {
  TByteWriter W;
  W.PutU8(Type);
  W.PutU16(Version);
  W.PutU16(uint16_t(Fragment.size()));
  W.PutBytes(Fragment);
  return W.Take();
}

// Handshake header is the type byte and a 24-bit body length, so Handshake(htServerHelloDone, "")
// is that type followed by 00 00 00.
std::string Handshake(uint8_t Type, std::string_view Body) {
  TByteWriter W;
  W.PutU8(Type);
  W.PutU24(uint32_t(Body.size()));
  W.PutBytes(Body);
  return W.Take();
}

// A ServerHello body for Suite with the given extensions block (empty: none).
std::string ServerHelloBody(uint16_t Suite, std::string_view Extensions = {}, uint16_t Version = 0x0303,
                            uint8_t Compression = 0) {
  // Body is version, a 32-byte random of 0x11, session id length 4 and "sess", suite, then
  // compression, 42 bytes without extensions; the "truncated" case cuts at 34, just after the
  // random and before the session id length.
  TByteWriter W;
  W.PutU16(Version);
  W.PutBytes(std::string(32, '\x11'));
  W.PutU8(4);
  W.PutBytes("sess");
  W.PutU16(Suite);
  W.PutU8(Compression);
  // An empty block omits the length field entirely instead of writing 0000, so the engine sees a
  // hello with no extensions.
  if (!Extensions.empty()) {
    W.PutU16(uint16_t(Extensions.size()));
    W.PutBytes(Extensions);
  }
  return W.Take();
}

// renegotiation_info extension with an empty renegotiated_connection, the form the engine accepts;
// the "01 00" case below is refused.
const std::string RenegotiationOk = Unhex("ff01 0001 00");

// An engine that has sent its ClientHello and records what it sent.
struct TEngine {
  TTinyTLS TLS;
  std::string Sent;
  TEngine() {
    // The callback captures this, so a TEngine must stay where it was constructed or Sent would
    // not receive the bytes.
    TLS.OnSendData = [this](TTinyTLS&, const void* Data, size_t Size) {
      Sent.append(static_cast<const char*>(Data), Size);
    };
    TLS.SetHost("example.org");
    // Sending the ClientHello first puts the engine in the state that expects ServerHello, which
    // every first-flight case assumes.
    TLS.SendClientHello();
  }
  // The message of what feeding Records raised; empty when nothing did.
  std::string Feed(const std::vector<std::string>& Records) {
    // Records are fed in order and the first exception stops the loop, so later records are never
    // processed; an empty result means all were accepted.
    try {
      for (const auto& R : Records) TLS.ProcessRecord(R);
    } catch (const std::exception& E) {
      return E.what();
    }
    return {};
  }
};

// ---- Tables ----

TEST(TinyTLS12, handshake_shapes_end_in_change_cipher_spec_then_finished) {
  // Both tables must end ServerHelloDone, send client flight, receive ChangeCipherSpec, receive
  // Finished, and CertificateRequest is the only step allowed to be Optional.
  for (const THandshakeShape* Shape : {&EcdheHandshakeShape(), &RsaHandshakeShape()}) {
    ASSERT_GE(Shape->Count, 4u);
    const THandshakeStep* S = Shape->Steps;
    EXPECT_EQ(S[0].Type, htServerHello);
    EXPECT_EQ(S[Shape->Count - 1].Kind, THandshakeStep::Receive);
    EXPECT_EQ(S[Shape->Count - 1].Type, htFinished);
    EXPECT_EQ(S[Shape->Count - 2].Kind, THandshakeStep::ReceiveChangeCipherSpec);
    EXPECT_EQ(S[Shape->Count - 3].Kind, THandshakeStep::SendClientFlight);
    EXPECT_EQ(S[Shape->Count - 4].Type, htServerHelloDone);
    for (size_t I = 0; I < Shape->Count; ++I) EXPECT_TRUE(!S[I].Optional || S[I].Type == htCertificateRequest);
  }
}

TEST(TinyTLS12, client_hello_is_byte_exact) {
  TEngine E;
  TByteReader R(E.Sent);
  std::string_view Header, Random, Rest;
  // The 11 bytes are the record header (5), the handshake header (4) and the client version (2).
  ASSERT_TRUE(R.ReadBytes(11, Header));
  EXPECT_EQ(ToHex(Header.substr(0, 3)), "160303");
  EXPECT_EQ(size_t(uint8_t(Header[3]) << 8 | uint8_t(Header[4])), E.Sent.size() - 5);
  char Lengths[32];
  // Expected record length as four hex digits, handshake type 01, then the body length as six hex
  // digits: the total minus the 9 header bytes.
  std::snprintf(Lengths, sizeof Lengths, "%04zx01%06zx", E.Sent.size() - 5, E.Sent.size() - 9);
  EXPECT_EQ(ToHex(Header), std::string("160303") + Lengths + "0303");
  // The random changes every run, so it is skipped and everything after it must match exactly.
  ASSERT_TRUE(R.ReadBytes(32, Random));
  Rest = R.Rest();
  // 000a is 10 bytes of suites, five of them; 0039 is 57 extension bytes: 20 + 12 + 6 + 14 + 5.
  EXPECT_EQ(ToHex(Rest),
            "00"                                   // no session id
            "000ac02cc030c02fc028c027"             // suites
            "0100"                                 // null compression
            "0039"                                 // extensions
            "00000010000e00000b6578616d706c652e6f7267"  // server_name example.org
            "000a0008000600170018001d"             // groups
            "000b00020100"                         // point formats
            "000d000a00080203020104010501"         // signature schemes
            "ff01000100");                         // renegotiation_info
}

TEST(TinyTLS12, server_first_flight_checks) {
  // Good picks 0xC02F, one of the offered suites; the three-record case cuts it at bytes 3 and 33,
  // splitting the 4-byte handshake header itself, so the engine must buffer across records.
  std::string Good = Handshake(htServerHello, ServerHelloBody(0xC02F, RenegotiationOk));
  struct {
    const char* Name;
    std::vector<std::string> Records;
    const char* Error;
  } Cases[] = {
      {"accepted", {Record(22, Good)}, ""},
      {"split over three records", {Record(22, Good.substr(0, 3)), Record(22, Good.substr(3, 30)), Record(22, Good.substr(33))}, ""},
      {"renegotiation_info 01 00",
       {Record(22, Handshake(htServerHello, ServerHelloBody(0xC02F, Unhex("ff01 0002 0100"))))},
       "RenegotiationInfo overflow"},
      {"compression", {Record(22, Handshake(htServerHello, ServerHelloBody(0xC02F, {}, 0x0303, 1)))},
       "ServerHello compression handshake failure"},
      {"server version", {Record(22, Handshake(htServerHello, ServerHelloBody(0xC02F, {}, 0x0302)))},
       "Not a TLS 1.2 message handshake failure"},
      {"record version", {Record(22, Good, 0x0301)}, "Not a TLS 1.2 message handshake failure"},
      {"suite", {Record(22, Handshake(htServerHello, ServerHelloBody(0xC013)))}, "Unsupported CipherSuite"},
      {"known suite not offered", {Record(22, Handshake(htServerHello, ServerHelloBody(0x009C)))},
       "CipherSuite not offered handshake failure"},
      {"truncated", {Record(22, Handshake(htServerHello, ServerHelloBody(0xC02F).substr(0, 34)))},
       "HelloServer overflow"},
      {"extension past the block",
       {Record(22, Handshake(htServerHello, ServerHelloBody(0xC02F, Unhex("0000 0009 00"))))},
       "ServerHello Extensions overflow"},
      {"second ServerHello", {Record(22, Good), Record(22, Good)}, "ServerHello out of sync handshake failure"},
      {"ServerHelloDone first", {Record(22, Handshake(htServerHelloDone, ""))}, "ServerHelloDone out of sync"},
      {"Certificate first", {Record(22, Handshake(htCertificate, Unhex("000000")))},
       "Certificates out of sync handshake failure"},
      {"unknown message", {Record(22, Handshake(99, ""))}, "Unexpected Handshake"},
      {"application data", {Record(23, "x")}, "Unexpected Record handshake failure"},
      {"change cipher spec", {Record(22, Good), Record(20, "\x01")}, "Unexpected Record handshake failure"},
      {"message too long", {Record(22, Unhex("02 020000"))}, "Handshake overflow"},
      {"empty handshake record", {Record(22, "")}, "Handshake overflow"},
      {"HelloRequest with a body", {Record(22, Handshake(htHelloRequest, "x"))},
       "ServerHello is not empty handshake failure"},
      {"empty certificate list", {Record(22, Good), Record(22, Handshake(htCertificate, Unhex("000000")))},
       "CertCreateCertificateContext fails to load the certificate handshake failure"},
      {"certificate past its list", {Record(22, Good), Record(22, Handshake(htCertificate, Unhex("000004 000009 00")))},
       "Certificate overflow"},
      {"certificate list length", {Record(22, Good), Record(22, Handshake(htCertificate, Unhex("000009 00")))},
       "Certificates overflow"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh engine per case keeps one case's state from reaching the next.
    TEngine E;
    EXPECT_EQ(E.Feed(C.Records), C.Error);
  }
  TEngine E;
  // A split at byte 10 lands inside the random; afterwards the engine reports the suite it chose.
  ASSERT_EQ(E.Feed({Record(22, Good.substr(0, 10)), Record(22, Good.substr(10))}), "");
  EXPECT_EQ(E.TLS.CipherSuite(), 0xC02F);
}

TEST(TinyTLS12, alerts_raise_with_their_texts) {
  // This hello carries no extensions; it only moves the engine past ServerHello for the AfterHello
  // cases.
  std::string Hello = Record(22, Handshake(htServerHello, ServerHelloBody(0xC030)));
  struct {
    std::string Alert;
    bool AfterHello;
    const char* Message;
  } Cases[] = {
      {"\x02\x28", false, "CiperSuites or SignatureAlgorithms refused by server (fatal handshake_failure)"},
      {"\x02\x28", true, "fatal handshake_failure"},
      {std::string("\x01\x00", 2), true, "warning close_notify"},
      {"\x02\x30", false, "fatal unknown_ca"},
      {"\x02\x2A", false, "fatal bad_certificate"},
      {"\x02\x07", false, "fatal unknown alert"},
      {"\x02", false, "Alert overflow"},
      {"\x03\x28", false, "Unknown alert level"},
  };
  // The same fatal handshake_failure bytes (02 28) give a longer message before ServerHello than
  // after, so the text depends on handshake state; a one-byte alert is "Alert overflow" and level
  // 3 is "Unknown alert level".
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TEngine E;
    std::vector<std::string> Records;
    if (C.AfterHello) Records.push_back(Hello);
    Records.push_back(Record(21, C.Alert));
    EXPECT_EQ(E.Feed(Records), C.Message);
  }
  TEngine E;
  try {
    // The thrown ETLSAlert also carries the raw values: level 2 and description 40 for the bytes
    // 02 28.
    E.TLS.ProcessRecord(Record(21, "\x02\x28"));
    FAIL();
  } catch (const ETLSAlert& A) {
    EXPECT_EQ(A.Alert().level, 2);
    EXPECT_EQ(A.Alert().description, 40);
  }
}

// ---- Record protection ----

struct TCipherPair {
  std::shared_ptr<ICipherAlgorithm> Client, Server;
};

// Bits 128 goes with SHA-256 and 256 with SHA-384; client and server differ only in the last
// constructor argument, and both get the same randoms and master secret, so each opens what the
// other seals.
TCipherPair MakePair(bool GCM, int Bits) {
  TSHA2Hash Hash(Bits == 128 ? 256 : 384);
  TCipherPair P;
  if (GCM) {
    P.Client = std::make_shared<TAESCipherGCM>(Bits, false);
    P.Server = std::make_shared<TAESCipherGCM>(Bits, true);
  } else {
    P.Client = std::make_shared<TAESCipherCBC>(Bits, std::make_shared<TSHA2Hash>(Bits == 128 ? 256 : 384), false);
    P.Server = std::make_shared<TAESCipherCBC>(Bits, std::make_shared<TSHA2Hash>(Bits == 128 ? 256 : 384), true);
  }
  TRandom C{}, S{};
  C.fill(1);
  S.fill(2);
  std::string Master = TestSupport::RandomBytes(48, 5);
  P.Client->SetMasterSecret(C, S, Master, Hash);
  P.Server->SetMasterSecret(C, S, Master, Hash);
  return P;
}

// Decrypts a whole record with Cipher (into Into when given); the error
// text or the plaintext.
std::string Open(ICipherAlgorithm& Cipher, std::string_view Raw, bool& Ok, char* Into = nullptr) {
  // Only the type byte is read from Raw's 5-byte header; the version is forced to 0x0303 and the
  // fragment is everything after byte 5, so Raw must be at least 5 bytes long.
  TTLSRecord R;
  R.ContentType = uint8_t(Raw[0]);
  R.Version = 0x0303;
  R.Fragment = Raw.substr(5);
  try {
    Cipher.Decrypt(R, Into);
    Ok = true;
    // After a successful Decrypt, Fragment holds the plaintext.
    return std::string(R.Fragment);
  } catch (const std::exception& E) {
    Ok = false;
    return E.what();
  }
}

TEST(TinyTLS12, records_round_trip_both_ways) {
  for (bool GCM : {true, false}) {
    for (int Bits : {128, 256}) {
      SCOPED_TRACE(std::string(GCM ? "GCM " : "CBC ") + std::to_string(Bits));
      TCipherPair P = MakePair(GCM, Bits);
      // Sizes cover empty, one byte, either side of the 16-byte AES block, and MaxSize for the
      // largest record.
      for (size_t Size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(1000), P.Client->MaxSize()}) {
        std::string Plain = TestSupport::RandomBytes(Size, Size + 1);
        std::string Out;
        P.Client->Encrypt(23, Plain, Out);
        // EncryptSize must predict the protected fragment exactly; the record adds only its 5
        // header bytes.
        ASSERT_EQ(Out.size(), 5 + P.Client->EncryptSize(Size));
        bool Ok = false;
        EXPECT_EQ(Open(*P.Server, Out, Ok), Plain);
        Out.clear();
        P.Server->Encrypt(23, Plain, Out);
        // Into the reader's memory: GCM writes the plaintext there, CBC keeps its own.
        std::string Reader(Out.size(), '\0');
        EXPECT_EQ(Open(*P.Client, Out, Ok, Reader.data()), Plain);
        EXPECT_TRUE(Ok);
        if (GCM) {
          EXPECT_EQ(Reader.substr(0, Size), Plain);
        }
      }
    }
  }
}

TEST(TinyTLS12, record_sizes_follow_the_cipher) {
  TCipherPair G = MakePair(true, 128);
  // 16360 plaintext bytes plus an 8-byte explicit nonce and a 16-byte tag make 16384, the TLS
  // fragment limit.
  EXPECT_EQ(G.Client->MaxSize(), 16360u);
  EXPECT_EQ(G.Client->EncryptSize(16360), 16384u);
  TCipherPair C = MakePair(false, 128);
  std::string Out;
  // An empty plaintext plus the 32-byte MAC is already a multiple of 16, so a whole 16-byte
  // padding block follows.
  C.Client->Encrypt(23, "", Out);
  EXPECT_EQ(Out.size(), 5u + 64u);  // IV 16 + MAC 32 + 16 bytes of padding
  // Two GCM records of the same plaintext differ: the explicit nonce is the
  // record's sequence number, never the same twice under a key.
  std::string A, B;
  G.Client->Encrypt(23, "same", A);
  G.Client->Encrypt(23, "same", B);
  // The nonce sits right after the 5-byte header as 8 big-endian bytes: 0 for the first record, 1
  // for the second.
  EXPECT_EQ(A.substr(5, 8), std::string(8, '\0'));
  EXPECT_EQ(B.substr(5, 8), std::string(7, '\0') + '\1');
  EXPECT_NE(A.substr(13), B.substr(13));
}

TEST(TinyTLS12, tampered_records_are_refused) {
  struct {
    const char* Name;
    bool GCM;
    size_t Size;
    std::function<void(std::string&)> Change;
    const char* Error;
  } Cases[] = {
      {"GCM tag", true, 10, [](std::string& R) { R.back() ^= 1; }, "STATUS_AUTH_TAG_MISMATCH "},
      {"GCM ciphertext", true, 10, [](std::string& R) { R[5 + 8] ^= 1; }, "STATUS_AUTH_TAG_MISMATCH "},
      {"GCM 23 bytes", true, 0, [](std::string& R) { R.pop_back(); }, "Fragment overflow handshake failure"},
      {"CBC MAC", false, 0, [](std::string& R) { R[5] ^= 1; }, "HMAC handshake failure"},
      {"CBC padding", false, 0, [](std::string& R) { R[5 + 47] ^= 1; }, "CBC Padding handshake failure"},
      {"CBC partial block", false, 0, [](std::string& R) { R.pop_back(); }, "Fragment overflow handshake failure"},
      {"CBC too short", false, 0, [](std::string& R) { R.resize(5 + 32); }, "Fragment overflow handshake failure"},
  };
  // Each case seals Size bytes of 'a' with a fresh pair and changes one thing. An empty GCM record
  // is 8 + 16 = 24 bytes, so dropping one gives 23. In the 64-byte CBC record, byte 0 is the IV,
  // which flips the first MAC byte; flipping ciphertext byte 47 flips plaintext byte 63, the
  // padding length; 32 bytes cannot hold IV and MAC.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TCipherPair P = MakePair(C.GCM, 128);
    std::string Out;
    P.Client->Encrypt(23, std::string(C.Size, 'a'), Out);
    C.Change(Out);
    bool Ok = true;
    EXPECT_EQ(Open(*P.Server, Out, Ok), C.Error);
    EXPECT_FALSE(Ok);
  }
  // A forged record decrypted into the reader's memory leaves nothing readable there.
  {
    TCipherPair P = MakePair(true, 128);
    std::string Out;
    P.Client->Encrypt(23, std::string(1000, 'a'), Out);
    Out.back() ^= 1;
    std::string Reader(Out.size(), 'x');
    bool Ok = true;
    EXPECT_EQ(Open(*P.Server, Out, Ok, Reader.data()), "STATUS_AUTH_TAG_MISMATCH ");
    // None of the 1000 'a' bytes may be left in the caller's memory after a failed tag check.
    EXPECT_EQ(Reader.find('a'), std::string::npos);
  }
  // A replayed record fails: its sequence number is gone.
  for (bool GCM : {true, false}) {
    TCipherPair P = MakePair(GCM, 256);
    std::string Out;
    P.Client->Encrypt(23, "once", Out);
    bool Ok = false;
    EXPECT_EQ(Open(*P.Server, Out, Ok), "once");
    // The second open uses the server's next sequence number, not the one the record was sealed
    // under.
    Open(*P.Server, Out, Ok);
    EXPECT_FALSE(Ok);
  }
}

// ---- Key schedule and key exchange ----

TEST(TinyTLS12, prf_output_is_a_prefix_of_a_longer_one) {
  TSHA2Hash Hash(256);
  std::string Short, Long;
  Hash.PRF("label", "random", "secret", Short, 40);
  Hash.PRF("label", "random", "secret", Long, 64);
  EXPECT_EQ(Short.size(), 40u);
  // Asking for 40 bytes gives the first 40 of the 64-byte output, so callers can ask for exactly
  // the key-block length they need.
  EXPECT_EQ(Long.substr(0, 40), Short);
  EXPECT_THROW(TSHA2Hash(100), std::runtime_error);
}

// A 31-byte x25519 key is too short, a point starting with 02 is compressed, the zero point fails
// in the status check rather than the engine's own checks, and curve id 25 is unsupported.
TEST(TinyTLS12, key_exchange_refuses_bad_server_points) {
  struct {
    TCurveName Curve;
    std::string Point;
    const char* Error;
  } Cases[] = {
      {TCurveName::x25519, std::string(31, '\x09'), "ServerKey Size handshake failure"},
      {TCurveName::secp256r1, "\x02" + std::string(64, '\x01'), "ServerKey compression handshake failure"},
      {TCurveName::secp256r1, "\x04" + std::string(64, '\x00'), "STATUS_INVALID_PARAMETER"},
      {TCurveName(25), std::string(133, '\x04'), "Unsupported Curve handshake failure"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Error);
    try {
      // The constructor itself checks the point, so reaching the next line means the point was
      // accepted.
      TECDHE_RSAKeyExchange Exchange(C.Curve, C.Point);
      ADD_FAILURE() << "accepted";
    } catch (const TLSAlert& E) {
      EXPECT_STREQ(E.what(), C.Error);
    }
  }
}

TEST(TinyTLS12, failed_status_is_a_fatal_decrypt_error_alert) {
  try {
    // A failed status becomes a fatal (2) decrypt_error (51) alert whose text is the status name.
    CheckStatus(STATUS_NOT_SUPPORTED);
    FAIL();
  } catch (const TLSAlert& E) {
    EXPECT_EQ(E.Level(), 2);
    EXPECT_EQ(E.Description(), 51);
    EXPECT_STREQ(E.what(), "STATUS_NOT_SUPPORTED");
  }
}

// ---- Framing ----

TEST(TinyTLS12, record_reader_hands_out_whole_records) {
  // A is 305 bytes and B is 20005; sources that give 1, 7, 4096 or all bytes at a time must yield
  // the same records.
  std::string A = Record(22, std::string(300, 'a')), B = Record(23, std::string(20000, 'b'));
  std::string Stream = A + B + A;
  for (size_t Piece : {size_t(1), size_t(7), size_t(4096), Stream.size()}) {
    SCOPED_TRACE(Piece);
    size_t At = 0;
    TTLSRecordReader Reader;
    auto Source = [&](void* Data, size_t Size) {
      // Take is limited by what the reader asks for, the piece size and what is left, and is 0
      // once the stream is used up.
      size_t Take = std::min({Size, Piece, Stream.size() - At});
      std::memcpy(Data, Stream.data() + At, Take);
      At += Take;
      return Take;
    };
    EXPECT_EQ(Reader.Next(Source), A);
    EXPECT_EQ(Reader.Next(Source), B);
    EXPECT_EQ(Reader.Next(Source), A);
    // When the source returns 0 after the last record, Next throws runtime_error "Read Error",
    // which is checked and then rethrown.
    EXPECT_THROW(
        {
          try {
            Reader.Next(Source);
          } catch (const std::runtime_error& E) {
            EXPECT_STREQ(E.what(), "Read Error");
            throw;
          }
        },
        std::runtime_error);
  }
  // Many records through the 64 KiB buffer, never past its end.
  std::string Many;
  // Records of 5000 to 10909 bytes, about 159 KB in all, more than twice the buffer, delivered in
  // pieces of at most 9000 bytes.
  for (int I = 0; I < 20; ++I) Many += Record(23, std::string(size_t(5000 + I * 311), char('a' + I)));
  size_t At = 0;
  TTLSRecordReader Reader;
  auto Source = [&](void* Data, size_t Size) {
    size_t Take = std::min({Size, size_t(9000), Many.size() - At});
    std::memcpy(Data, Many.data() + At, Take);
    At += Take;
    return Take;
  };
  // Each record comes back whole, 5-byte header included.
  for (int I = 0; I < 20; ++I) EXPECT_EQ(Reader.Next(Source).size(), size_t(5 + 5000 + I * 311));
}

}  // namespace
